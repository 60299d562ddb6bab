#!/usr/bin/env python3
"""Many doors on one read-state database, and doors killed while recording.

    readstate_stress.py timing path/to/gazetron
    readstate_stress.py concurrent path/to/gazetron
    readstate_stress.py kill RUNS path/to/gazetron

Every door is the real binary with a telnet caller on a socket handed to it
(fd:N, as a BBS hands over a call) who reads each of the three one-page
items in turn; no node has an EXITINFO.BBS, so
the doors keep their own read state in one database (GAZETRON_STATE).

timing: figures (never asserted) for a caller with nothing new.

concurrent: 50 doors at once for 50 callers, then 10 at once for one and
the same caller. STRESS_DB names another store (a PostgreSQL connection
string), STRESS_PREFIXES commands the doors run under in turn, separated by
';' (such as "ip netns exec a;ip netns exec b": two machines). Every door must end with code 0 and no report, the
database must hold every caller's three items, and PRAGMA integrity_check
must say ok.

kill: RUNS doors killed with SIGKILL at random moments, 8 at a time against
one database: most right after the caller's Enter at a random item's prompt
(within twice the time a mark takes to land), some at random moments from
the door's start on a database of their own (while it is being made). After
every kill the door's own `--state DB list` opens the database, PRAGMA
integrity_check is ok, and the caller's marks are the old ones (items 1 to
k-1) or the new ones (1 to k); a database a kill left behind serves the next
call in full.

Prints the figures; exit status 1 when anything was wrong.
"""
import concurrent.futures
import json
import os
import random
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller  # noqa: E402

MENU = b"Please select desired news item!"
PROMPT = b"Hit [Enter] to continue"
FAREWELL = b"Thanks for using the"
ITEMS = 3


def prepare(work):
    cfg = f"{ITEMS}\r\nA1\r\n"
    for n in range(1, ITEMS + 1):
        cfg += f"Item {n}\r\n0\r\n"
        for ext in ("ANS", "ASC"):
            with open(os.path.join(work, f"nwsfile{n}.{ext}"), "wb") as f:
                f.write(f"News item {n}\r\nOne page of it.\r\n".encode())
    with open(os.path.join(work, "gazetron.cfg"), "wb") as f:
        f.write(cfg.encode())


def node(work, name):
    """A node directory in `work` for caller `name` (first and last name),
    by its name there."""
    first, last = name.split(" ", 1)
    rel = f"n-{first}-{last}"
    path = os.path.join(work, rel)
    os.makedirs(path, exist_ok=True)
    drop = ["HARBOUR LIGHT BBS", "CHRIS", "SAMPLE", "COM1", "38400 BAUD,N,8,1", "0", first, last,
            "SOMEWHERE", "1", "50", "45"]
    # Put in place whole: another door of the same caller may be reading it.
    # Written beside the node, not in it, where a door looking for the
    # newest drop file would see the half-written one too.
    tmp = os.path.join(work, f".drop-{rel}.{threading.get_ident()}")
    with open(tmp, "wb") as f:
        f.write(("\r\n".join(drop) + "\r\n").encode())
    os.replace(tmp, os.path.join(path, "DORINFO1.DEF"))
    return rel


class Door:
    """A door whose caller is one end of a socket pair handed to it as its
    port (fd:N), the way a BBS hands over a call: no TCP port to pick, so no
    door meets another program on one, however many run on the machine."""

    def __init__(self, binary, work, node_dir, db, prefix=()):
        self.caller, line = socket.socketpair()
        self.log = tempfile.TemporaryFile()  # standard error: the sysop's reports
        env = dict(os.environ, FOSSIL_COM1=f"fd:{line.fileno()},telnet", GAZETRON_STATE=db)
        env.pop("GAZETRON_ON_COMPLETE", None)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(list(prefix) + [binary, node_dir + "/"], cwd=work, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.log, pass_fds=[line.fileno()])
        line.close()

    def connect(self):
        self.caller.settimeout(20)
        return self.caller

    def end(self):
        code = self.proc.wait(timeout=30)
        self.caller.close()
        self.log.seek(0)
        return code, self.log.read().decode(errors="replace")


def play(sock, after_enter=None):
    """Reads every item in turn; after the Enter at item k's prompt calls
    after_enter(k), which stops the call when it returns True. Returns the
    bytes received."""
    stop = (lambda menus, prompts: after_enter(prompts)) if after_enter else None
    return caller.answer_all(sock, stop)[0]


def full_call(binary, work, name, db, prefix=()):
    """One call that reads everything: (code, report lines, received)."""
    door = Door(binary, work, node(work, name), db, prefix)
    sock = door.connect()
    got = play(sock) if sock else b""
    if sock:
        sock.close()
    code, log = door.end()
    return code, log, got, time.monotonic() - door.started


def marks(db, name=None):
    """The items read (an item has a mark for each of its files)."""
    con = sqlite3.connect(db, timeout=10)
    try:
        if name is None:
            return con.execute(
                "SELECT DISTINCT c.name, m.item FROM marks m JOIN callers c ON c.id = m.caller"
                " ORDER BY c.name, m.item").fetchall()
        return [r[0] for r in con.execute(
            "SELECT DISTINCT m.item FROM marks m JOIN callers c ON c.id = m.caller"
            " WHERE c.name = ? ORDER BY m.item", (name,)).fetchall()]
    finally:
        con.close()


def listed(binary, db):
    """The items read, as the door's own `--state --json list` gives them."""
    out = subprocess.run([binary, "--state", db, "--json", "list"], capture_output=True, check=True)
    return sorted({(e["name"], e["item"]) for e in json.loads(out.stdout) if e["item"] > 0})


def checked(binary, db):
    out = subprocess.run([binary, "--state", db, "check"], capture_output=True, text=True)
    return "ok" if out.returncode == 0 and ": ok" in out.stdout else out.stdout + out.stderr


def integrity(db):
    con = sqlite3.connect(db, timeout=10)
    try:
        return con.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        con.close()


def concurrent_test(binary):
    work = tempfile.mkdtemp(prefix="gazetron-many-")
    try:
        prepare(work)
        db = os.environ.get("STRESS_DB") or os.path.join(work, "state.db")
        prefixes = [p.split() for p in os.environ.get("STRESS_PREFIXES", "").split(";")]
        problems = []
        for label, names in (("50 callers", [f"CALLER {i:02d}" for i in range(50)]),
                             ("one caller 10 times", ["SAME CALLER"] * 10)):
            start = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
                results = list(pool.map(
                    lambda i: full_call(binary, work, names[i], db, prefixes[i % len(prefixes)]),
                    range(len(names))))
            wall = time.monotonic() - start
            for name, (code, log, got, _) in zip(names, results):
                if code != 0 or log.strip() or FAREWELL not in got:
                    problems.append(f"{label}: {name}: code {code}, log {log.strip()!r}")
            took = sorted(r[3] for r in results)
            print(f"{label}: {len(names)} doors at once, all ended in {wall:.2f} s; "
                  f"a call took {took[0]:.2f}-{took[-1]:.2f} s (median {took[len(took) // 2]:.2f})")
        rows = marks(db) if "STRESS_DB" not in os.environ else listed(binary, db)
        want = sorted([(f"CALLER {i:02d}", n) for i in range(50) for n in range(1, ITEMS + 1)] +
                      [("SAME CALLER", n) for n in range(1, ITEMS + 1)])
        if rows != want:
            problems.append(f"marks: {len(rows)} rows, want {len(want)}")
        check = integrity(db) if "STRESS_DB" not in os.environ else checked(binary, db)
        if check != "ok":
            problems.append(f"integrity_check: {check}")
        print(f"database: {len(rows)} marks (want {len(want)}), integrity_check {check}; "
              f"{sum('locked' in p for p in problems)} doors reported 'database is locked', "
              f"{len(problems)} anything else")
        for p in problems:
            print("FAIL:", p)
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def kill_run(binary, work, db, name, item, delay):
    """Kills the door `delay` s after the Enter of item `item`; returns the
    caller's marks before and after."""
    door = Door(binary, work, node(work, name), db)
    sock = door.connect()

    def after_enter(k):
        if k != item:
            return False
        time.sleep(delay)
        door.proc.send_signal(signal.SIGKILL)
        return True

    if sock:
        play(sock, after_enter)
        sock.close()
    door.proc.kill()
    door.end()


def measure_mark(binary, work, db, name):
    """Seconds from the last item's Enter until its mark is in the database."""
    door = Door(binary, work, node(work, name), db)
    sock = door.connect()
    took = [None]

    def after_enter(k):
        if k == ITEMS:
            t = time.monotonic()
            while ITEMS not in marks(db, name) and time.monotonic() - t < 5:
                time.sleep(0.0002)
            took[0] = time.monotonic() - t
        return False

    play(sock, after_enter)
    sock.close()
    door.end()
    return took[0]


def kill_test(runs, binary):
    work = tempfile.mkdtemp(prefix="gazetron-kill-state-")
    try:
        prepare(work)
        db = os.path.join(work, "state.db")
        times = sorted(measure_mark(binary, work, db, f"MEASURE N{i}") for i in range(5))
        window = 2 * times[len(times) // 2]
        fresh_runs = runs // 5
        problems = []
        lock = threading.Lock()
        outcome = {"old": 0, "new": 0}

        def one(i):
            name = f"KILLED N{i}"
            others = [r for r in marks(db) if r[0] != name]
            item = random.randint(1, ITEMS)
            kill_run(binary, work, db, name, item, random.uniform(0, window))
            got = marks(db, name)
            check = integrity(db)
            listed = subprocess.run([binary, "--state", db, "list"], cwd=work,
                                    capture_output=True).returncode
            with lock:
                if got == list(range(1, item)):
                    outcome["old"] += 1
                elif got == list(range(1, item + 1)):
                    outcome["new"] += 1
                else:
                    problems.append(f"run {i}: killed after item {item}: marks {got}")
                if check != "ok" or listed != 0:
                    problems.append(f"run {i}: integrity {check}, --state list code {listed}")
                still = [r for r in marks(db) if r[0] != name]
                if not set(others) <= set(still):
                    problems.append(f"run {i}: other callers' marks were lost")

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(one, range(runs - fresh_runs)))

        # Killed while the database is made: from the door's start on, within
        # the time the door takes to its first menu.
        def to_menu(path):
            door = Door(binary, work, node(work, "FRESH ONE"), path)
            sock = door.connect()
            got = b""
            while MENU not in got:
                data = sock.recv(65536) if sock else b""
                if not data:
                    break
                got += data
            took = time.monotonic() - door.started
            door.proc.kill()
            door.end()
            return took

        menu_time = sorted(to_menu(os.path.join(work, f"t{i}.db")) for i in range(5))[2]
        made = {"no file yet": 0, "empty file": 0, "made": 0}

        def fresh(i):
            path = os.path.join(work, f"fresh{i}.db")
            door = Door(binary, work, node(work, "FRESH ONE"), path)
            sock = door.connect()
            time.sleep(max(0.0, random.uniform(0, 2 * menu_time) - (time.monotonic() - door.started)))
            door.proc.kill()
            door.end()
            if sock:
                sock.close()
            with lock:
                if not os.path.exists(path):
                    made["no file yet"] += 1
                elif os.path.getsize(path) == 0:
                    made["empty file"] += 1
                else:
                    made["made"] += 1
            if os.path.exists(path):
                listed = subprocess.run([binary, "--state", path, "list"], cwd=work,
                                        capture_output=True).returncode
                check = integrity(path)
                if listed != 0 or check != "ok":
                    with lock:
                        problems.append(f"fresh {i}: --state list code {listed}, {check}")
            code, log, got, _ = full_call(binary, work, "FRESH ONE", path)
            if code != 0 or log.strip() or marks(path, "FRESH ONE") != list(range(1, ITEMS + 1)):
                with lock:
                    problems.append(f"fresh {i}: the next call: code {code}, {log.strip()!r}")

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(fresh, range(fresh_runs)))

        print(f"{runs - fresh_runs} doors killed at random within {window * 1000:.1f} ms of an "
              f"item's Enter (a mark landed {times[0] * 1000:.1f}-{times[-1] * 1000:.1f} ms after "
              f"it): {outcome['old']} with the old marks, {outcome['new']} with the new; "
              f"{fresh_runs} killed within {2 * menu_time * 1000:.0f} ms of their start on a new "
              f"database: {made['no file yet']} before the file, {made['empty file']} left it "
              f"empty, {made['made']} after making it; every database opened and checked ok"
              if not problems else "")
        for p in problems:
            print("FAIL:", p)
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def timing_test(binary):
    """Figures for a caller with nothing new: from the door's start to the
    line, and the door's whole run (the farewell's second included)."""
    work = tempfile.mkdtemp(prefix="gazetron-time-")
    try:
        prepare(work)
        db = os.path.join(work, "state.db")
        full_call(binary, work, "PAT EXAMPLE", db)
        line, runs = [], []
        for _ in range(5):
            door = Door(binary, work, node(work, "PAT EXAMPLE"), db)
            sock = door.connect()
            got = bytearray()
            seen = None
            while True:
                data = sock.recv(65536)
                if not data:
                    break
                got += data
                if seen is None and b"No news since your last call." in got:
                    seen = time.monotonic() - door.started
            sock.close()
            code, log = door.end()
            if code != 0 or seen is None or MENU in got:
                print(f"FAIL: code {code}, {log!r}, {bytes(got)!r}")
                return 1
            line.append(seen)
            runs.append(time.monotonic() - door.started)
        line.sort()
        runs.sort()
        print(f"nothing new: the line {line[0] * 1000:.1f}-{line[-1] * 1000:.1f} ms after the "
              f"door was started (median {line[2] * 1000:.1f}); the whole run "
              f"{runs[0] * 1000:.0f}-{runs[-1] * 1000:.0f} ms, 1000 of them the farewell's sleep")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if sys.argv[1] == "timing":
        return timing_test(os.path.abspath(sys.argv[2]))
    if sys.argv[1] == "concurrent":
        return concurrent_test(os.path.abspath(sys.argv[2]))
    return kill_test(int(sys.argv[2]), os.path.abspath(sys.argv[3]))


if __name__ == "__main__":
    sys.exit(main())
