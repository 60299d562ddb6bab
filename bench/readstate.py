#!/usr/bin/env python3
"""The door's own read state at the size of a board: figures printed beside
their goals, never judged.

For a database of 1, 1,000 and 100,000 callers (made with the door's own
schema: a first call makes it, the other callers are added with their marks
of every item), the door runs headless with the caller on an inherited
socket (fd:3,telnet) on a copy of the example node without EXITINFO.BBS:

  - the nothing-new call: a caller who has read everything ("No news since
    your last call.");
  - the recording of an item: the same caller after item 1 changed, who
    reads it.

Each is counted in instructions inside the store's entry points (callgrind,
collected only within readstate_*: opening, the caller's marks, the
recording, the close), and timed from exec to the "No news" line (min /
median of interleaved rounds). Goal: 100,000 callers cost at most 1.2
times one caller.

Then the instructions to the first prompt of a run with its own store
(a new caller) against a run with EXITINFO.BBS, whole process (goal: at
most 0.5 M more).

Last, side by side in the same run, SQLite and PostgreSQL (a server this
script starts: initdb and pg_ctl as nobody, on a socket of its own, when
it runs as root and the server is installed): the nothing-new call (its
store instructions and time) and 50 doors at once for 50 callers (wall
time), each on a database of 1,000 callers.

  bench/readstate.py [--rounds N] [gazetron]   (default: build-release/gazetron)
"""
import os
import re
import shutil
import socket
import pwd
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402  (the example node with every pause 0)
import startup  # noqa: E402  (the door on fd 3, callgrind to the first prompt)

NO_NEWS = b"No news since your last call."
SIZES = [1, 1000, 100000]


def call(binary, work, db, read=False, prefix=()):
    """One call on node1/ of the caller PAT EXAMPLE; returns seconds from
    exec to "No news" (or to the menu) and the caller's bytes."""
    env_state = os.environ.get("GAZETRON_STATE")
    os.environ["GAZETRON_STATE"] = db
    try:
        d = startup.Door([binary, "node1/"], True, prefix)
    finally:
        if env_state is None:
            del os.environ["GAZETRON_STATE"]
        else:
            os.environ["GAZETRON_STATE"] = env_state
    try:
        if read:
            t = d.read_until(startup.PROMPT)
            read_key(d, b"1")
        else:
            t = d.read_until(NO_NEWS)
        seen = d.seen
    finally:
        d.end()
    return t, seen


def read_key(d, key):
    """Chooses item `key` at the menu and reads it to the next menu, or to
    the end of the call."""
    d.caller.sendall(key)
    while True:
        while startup.CONTINUE not in d.seen and startup.PROMPT not in d.seen:
            try:
                d.pump(1.0)
            except RuntimeError:  # the door hung up: every item read
                return
        if startup.PROMPT in d.seen:
            d.seen = d.seen[d.seen.index(startup.PROMPT) + len(startup.PROMPT):]
            return
        d.seen = d.seen[d.seen.index(startup.CONTINUE) + len(startup.CONTINUE):]
        d.caller.sendall(b"\r")


def make_database(binary, work, callers):
    """A database of `callers` callers: the door makes it with PAT's call
    of every item, the others get the same marks, each with a number."""
    db = os.path.join(work, f"state-{callers}.db")
    fill(binary, work, db)
    con = sqlite3.connect(db)
    with con:
        marks = con.execute("SELECT item, file, hash, shown FROM marks").fetchall()
        assert len(marks) >= 3, marks
        for n in range(1, callers):
            cur = con.execute(
                "INSERT INTO callers (board, who, name_key, bbs, name) VALUES ('', ?, ?, 'B', ?)",
                (f"#{n}", f"caller {n}", f"Caller {n}"))
            con.executemany(
                "INSERT INTO marks (caller, item, file, hash, shown) VALUES (?, ?, ?, ?, ?)",
                [(cur.lastrowid,) + m for m in marks])
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()
    return db


def postgres_server(work):
    """Starts a PostgreSQL server of this run (as nobody, on a socket in
    `work`); returns (connection string, stop) or None."""
    bins = sorted(d for d in (os.path.join("/usr/lib/postgresql", v, "bin")
                              for v in (os.listdir("/usr/lib/postgresql")
                                        if os.path.isdir("/usr/lib/postgresql") else []))
                  if os.path.exists(os.path.join(d, "initdb")))
    if os.getuid() != 0 or not bins:
        return None
    pgbin = bins[-1]
    pg = os.path.join(work, "pg")
    os.makedirs(pg)
    nobody = pwd.getpwnam("nobody")
    os.chown(pg, nobody.pw_uid, nobody.pw_gid)
    os.chmod(work, 0o755)
    as_nobody = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"]
    subprocess.run(as_nobody + [pgbin + "/initdb", "-D", pg + "/data", "-A", "trust", "-U", "gazetron",
                                "--no-sync"], check=True, capture_output=True)
    subprocess.run(as_nobody + [pgbin + "/pg_ctl", "-D", pg + "/data", "-l", pg + "/log", "-w", "-o",
                                f"-k {pg} -p 5432 -c listen_addresses='' -c max_connections=120"
                                " -c synchronous_commit=on", "start"],
                   check=True, capture_output=True)

    def stop():
        subprocess.run(as_nobody + [pgbin + "/pg_ctl", "-D", pg + "/data", "-m", "fast", "stop"],
                       capture_output=True)
    return f"host={pg} port=5432 dbname=postgres user=gazetron", stop


def fill(binary, work, db):
    """PAT's call of every item, on any store (the door makes its tables)."""
    os.environ["GAZETRON_STATE"] = db
    try:
        d = startup.Door([binary, "node1/"], True)
        d.read_until(startup.PROMPT)
        for key in (b"1", b"2", b"3"):
            read_key(d, key)
        d.end()
    finally:
        del os.environ["GAZETRON_STATE"]


def many_at_once(binary, work, db, doors=50):
    """Wall seconds for `doors` doors at once, each a caller of its own
    reading everything (tests/e2e/readstate_stress.py's calls)."""
    sys.path.insert(0, os.path.join(session.ROOT, "tests", "e2e"))
    import readstate_stress as stress  # noqa: E402
    import concurrent.futures
    here = tempfile.mkdtemp(dir=work)
    stress.prepare(here)
    names = [f"MANY {i:02d}" for i in range(doors)]
    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(doors) as pool:
        results = list(pool.map(lambda n: stress.full_call(binary, here, n, db), names))
    wall = time.monotonic() - t0
    bad = sum(1 for code, log, got, _ in results if code != 0 or log.strip())
    return wall, bad


def store_instructions(binary, work, db, read):
    """Instructions inside readstate_* of one call (callgrind)."""
    out = os.path.join(work, "callgrind.store")
    if os.path.exists(out):
        os.unlink(out)
    call(binary, work, db, read, ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                  "--toggle-collect=readstate_*"])
    for _ in range(600):
        if os.path.exists(out) and os.path.getsize(out) > 0:
            break
        time.sleep(0.05)
    total, _ = startup.by_object(out)
    return total


def main():
    args = sys.argv[1:]
    rounds = 7
    if len(args) >= 2 and args[0] == "--rounds":
        rounds = int(args[1])
        args = args[2:]
    binary = os.path.abspath(args[0]) if args else os.path.join(
        session.ROOT, "build-release", "gazetron")
    if shutil.which("valgrind") is None:
        print("valgrind not installed: no instruction counts")
        return
    work, _ = session.node()
    here = os.getcwd()
    os.chdir(work)
    os.unlink(os.path.join(work, "node1", "EXITINFO.BBS"))
    item1 = os.path.join(work, "nwsfile1.ANS")
    original = open(item1, "rb").read()
    try:
        dbs = {n: make_database(binary, work, n) for n in SIZES}
        times = {n: [] for n in SIZES}
        for _ in range(rounds):
            for n in SIZES:
                times[n].append(call(binary, work, dbs[n])[0])
        print("the read state at the size of the board (headless, caller on fd 3)")
        nothing = {n: store_instructions(binary, work, dbs[n], False) for n in SIZES}
        recording = {}
        for n in SIZES:
            with open(item1, "ab") as f:
                f.write(b"A line more.\r\n")
            recording[n] = store_instructions(binary, work, dbs[n], True)
        open(item1, "wb").write(original)
        for n in SIZES:
            lo, med = min(times[n]), statistics.median(times[n])
            print(f"  {n:>7,} callers: nothing-new call {nothing[n] / 1e3:8.1f} k instructions in the"
                  f" store ({nothing[n] / nothing[1]:.2f} x 1 caller), exec to its line"
                  f" {lo * 1e3:.2f} / {med * 1e3:.2f} ms (min / median of {rounds});"
                  f" a call recording an item {recording[n] / 1e3:8.1f} k"
                  f" ({recording[n] / recording[1]:.2f} x 1 caller)")
        print("  goal: 100,000 callers at most 1.2 x 1 caller, for both")

        # Before the first prompt: a caller with something new on a database
        # of 1,000 callers, and the first call on a new database, against a
        # run with EXITINFO.BBS.
        with open(item1, "ab") as f:
            f.write(b"Yet a line more.\r\n")
        runs = {}
        for what, db in (("a caller with news, 1,000 callers", dbs[1000]),
                         ("the first call, a new database", os.path.join(work, "fresh.db"))):
            os.environ["GAZETRON_STATE"] = db
            runs[what] = startup.instructions([binary, "node1/"], True, work)
            del os.environ["GAZETRON_STATE"]
        open(item1, "wb").write(original)
        shutil.copy(os.path.join(session.ROOT, "examples", "node1", "EXITINFO.BBS"),
                    os.path.join(work, "node1", "EXITINFO.BBS"))
        exitinfo = startup.instructions([binary, "node1/"], True, work)
        print(f"  to the first prompt, headless: with EXITINFO.BBS {exitinfo[0] / 1e6:.2f} M instructions")
        # The goal is a returning caller's; making the database is paid once.
        goals = {"a caller with news, 1,000 callers": "goal: at most 0.5 M more",
                 "the first call, a new database": "once, when the database is made"}
        for what, own in runs.items():
            extra = own[0] - exitinfo[0]
            objs = {k: own[1].get(k, 0) - exitinfo[1].get(k, 0) for k in own[1]}
            top = sorted(objs.items(), key=lambda kv: -kv[1])[:3]
            print(f"    its own store, {what}: {own[0] / 1e6:.2f} M, {extra / 1e6:.2f} M more"
                  f" ({goals[what]}); of it "
                  + ", ".join(f"{k} {v / 1e6:.3f} M" for k, v in top))

        # SQLite and PostgreSQL side by side.
        server = postgres_server(work)
        if server is None:
            print("  PostgreSQL: not measured (needs root and the postgresql package)")
        else:
            conn, stop = server
            try:
                fill(binary, work, conn)
                # 999 more callers with the same marks, as the SQLite one has.
                sql = ("INSERT INTO callers (board, who, name_key, bbs, name) SELECT ''::bytea,"
                       " convert_to('#' || g, 'UTF8'), convert_to('caller ' || g, 'UTF8'), 'B'::bytea,"
                       " convert_to('Caller ' || g, 'UTF8') FROM generate_series(1, 999) g;"
                       "INSERT INTO marks (caller, item, file, hash, shown) SELECT c.id, m.item, m.file,"
                       " m.hash, m.shown FROM callers c CROSS JOIN (SELECT * FROM marks WHERE caller ="
                       " (SELECT min(id) FROM callers)) m WHERE c.id <> (SELECT min(id) FROM callers);")
                subprocess.run(["psql", conn, "-q", "-v", "ON_ERROR_STOP=1"], input=sql.encode(),
                               check=True, capture_output=True)
                pg_times = [call(binary, work, conn)[0] for _ in range(rounds)]
                pg_ins = store_instructions(binary, work, conn, False)
                sq_wall, sq_bad = many_at_once(binary, work, dbs[1000])
                pg_wall, pg_bad = many_at_once(binary, work, conn)
                print("  SQLite and PostgreSQL side by side, 1,000 callers:")
                print(f"    nothing-new call: SQLite {nothing[1000] / 1e3:.1f} k instructions in the store,"
                      f" {min(times[1000]) * 1e3:.2f} / {statistics.median(times[1000]) * 1e3:.2f} ms;"
                      f" PostgreSQL {pg_ins / 1e3:.1f} k, {min(pg_times) * 1e3:.2f} /"
                      f" {statistics.median(pg_times) * 1e3:.2f} ms (min / median, exec to the line)")
                print(f"    50 doors at once, every item read: SQLite {sq_wall:.2f} s ({sq_bad} failed),"
                      f" PostgreSQL {pg_wall:.2f} s ({pg_bad} failed), wall time, each call"
                      " ending with the farewell's second")
            finally:
                stop()
    finally:
        os.chdir(here)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
