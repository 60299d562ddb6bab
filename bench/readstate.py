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

  bench/readstate.py [--rounds N] [gazetron]   (default: build-release/gazetron)
"""
import os
import re
import shutil
import socket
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
    os.environ["GAZETRON_STATE"] = db
    try:
        d = startup.Door([binary, "node1/"], True)
        d.read_until(startup.PROMPT)
        for key in (b"1", b"2", b"3"):
            read_key(d, key)
        d.end()
    finally:
        del os.environ["GAZETRON_STATE"]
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
        for what, own in runs.items():
            extra = own[0] - exitinfo[0]
            objs = {k: own[1].get(k, 0) - exitinfo[1].get(k, 0) for k in own[1]}
            top = sorted(objs.items(), key=lambda kv: -kv[1])[:3]
            print(f"    its own store, {what}: {own[0] / 1e6:.2f} M, {extra / 1e6:.2f} M more"
                  f" (goal: at most 0.5 M more); of it "
                  + ", ".join(f"{k} {v / 1e6:.3f} M" for k, v in top))
    finally:
        os.chdir(here)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
