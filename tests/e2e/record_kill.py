#!/usr/bin/env python3
"""Kills the door with SIGKILL at random moments around its flag update.

    record_kill.py RUNS path/to/gazetron

Each run copies the example node (every pause 0) into a fresh directory, a
scripted telnet caller reads every item, and once it has pressed Enter at
the last item's prompt the door is killed after a random delay. The delays
cover a window twice as long as the door takes, in a few runs measured
first, from that Enter to its write of EXITINFO.BBS, so some kills come
before the update and some after it.

After every run EXITINFO.BBS must be the example's record as it was, or
with flag A1 cleared and nothing else changed: never shorter, never longer,
never different anywhere else. Prints how the runs ended; exit status 1
when any record was damaged.
"""
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller  # noqa: E402
FLAG_BYTE = 361


def free_port():
    """A loopback port below the kernel's range for outgoing connections
    (32768 on), whose ports the callers of other tests hold without
    listening."""
    while True:
        port = random.randrange(20000, 32000)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            s.close()


def prepare(work):
    shutil.copytree(os.path.join(ROOT, "examples"), work, dirs_exist_ok=True)
    cfg = os.path.join(work, "gazetron.cfg")
    lines = open(cfg, "rb").read().split(b"\r\n")
    items = int(lines[0])
    for i in range(items):
        lines[3 + 2 * i] = b"0"
    open(cfg, "wb").write(b"\r\n".join(lines))
    drop = b"HARBOUR LIGHT BBS\r\nCHRIS\r\nSAMPLE\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nPAT\r\n" \
           b"EXAMPLE\r\nSOMEWHERE\r\n1\r\n50\r\n45\r\n"
    open(os.path.join(work, "node1", "DORINFO1.DEF"), "wb").write(drop)
    return items


def run(binary, work, items, record, delay):
    """One call; kills the door `delay` seconds after the last item's Enter
    (None: lets it end, and returns how long the record took to change)."""
    path = os.path.join(work, "node1", "EXITINFO.BBS")
    open(path, "wb").write(record)
    port = free_port()
    env = dict(os.environ, FOSSIL_COM1=f"listen:127.0.0.1:{port},telnet")
    door = subprocess.Popen([binary, "node1/"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=1)
            break
        except OSError:
            if time.monotonic() > deadline or door.poll() is not None:
                door.kill()
                raise SystemExit("the door did not answer its call")
            time.sleep(0.005)
    sock.settimeout(10)
    _, hung_up = caller.answer_all(sock, lambda menus, prompts: menus == items)
    if hung_up:
        raise SystemExit("the door hung up before the last item")
    last_enter = time.monotonic()
    took = None
    if delay is None:
        while open(path, "rb").read() == record and time.monotonic() - last_enter < 5:
            time.sleep(0.0001)
        took = time.monotonic() - last_enter
    else:
        time.sleep(max(0.0, delay - (time.monotonic() - last_enter)))
        door.send_signal(signal.SIGKILL)
    code = door.wait(timeout=20)
    sock.close()
    return code, open(path, "rb").read(), took


def main():
    runs, binary = int(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="gazetron-kill-")
    try:
        items = prepare(work)
        record = open(os.path.join(ROOT, "examples", "node1", "EXITINFO.BBS"), "rb").read()
        updated = bytearray(record)
        updated[FLAG_BYTE] &= 0xFE
        times = sorted(run(binary, work, items, record, None)[2] for _ in range(5))
        window = 2 * times[len(times) // 2]
        outcome = {"untouched": 0, "flag cleared": 0}
        ended = damaged = 0
        for i in range(runs):
            code, after, _ = run(binary, work, items, record, random.uniform(0, window))
            if code != -signal.SIGKILL:
                ended += 1
            if after == record:
                outcome["untouched"] += 1
            elif after == bytes(updated):
                outcome["flag cleared"] += 1
            else:
                damaged += 1
                diff = [j for j in range(max(len(after), len(record)))
                        if j >= len(after) or j >= len(record) or after[j] != record[j]]
                print(f"run {i + 1}: EXITINFO.BBS is {len(after)} bytes, differs at {diff[:10]}")
        print(f"{runs} runs killed at random within {window * 1000:.1f} ms of the last Enter "
              f"(the update came {times[0] * 1000:.1f}-{times[-1] * 1000:.1f} ms after it): "
              f"{outcome['untouched']} records untouched, {outcome['flag cleared']} with the flag "
              f"cleared, {damaged} damaged; {ended} doors had ended before the kill")
        return 1 if damaged else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
