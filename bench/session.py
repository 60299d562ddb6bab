#!/usr/bin/env python3
"""A whole door session driven by a scripted caller, with figures.

Runs the real binary on a copy of the example node with every pause set to
0. The caller is the far end of a socket the door inherits (fd:3,telnet);
the sysop's console is a pseudo-terminal this script holds, so the hot keys
can be typed. Prints, never asserts:

  - start-up to the first menu byte at the caller (console a terminal)
  - time per item, from the caller's key to the menu back
  - peak memory of the door
  - CPU of the door waiting at the menu for 10 s, next to a loop that polls
    20 times a second as door kits do
  - the caller's key echoed in chat: median and 99th percentile of 1000
  - CPU of a chat left idle for 10 s

Usage: bench/session.py [path/to/gazetron]   (default: build-release/gazetron)
"""
import os
import pty
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpu_seconds(pid):
    """Time on a CPU, to the nanosecond (clock ticks are too coarse here)."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Caller:
    """The caller's end of the door's socket, speaking just enough telnet."""

    def __init__(self, sock):
        self.sock = sock
        self.seen = b""

    def read_until(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        while text not in self.seen:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no {text!r}; last bytes {self.seen[-200:]!r}")
            self.sock.settimeout(left)
            data = self.sock.recv(65536)
            if not data:
                raise RuntimeError(f"connection closed waiting for {text!r}")
            self.seen += data
        at = self.seen.index(text) + len(text)
        self.seen = self.seen[at:]

    def send(self, data):
        self.sock.sendall(data)


def caller_echo_delays(caller, count, every_100=None):
    """Seconds from each of `count` keys the caller types in a chat to its
    echo at the caller; an Enter after every 60. `every_100` is called after
    every hundredth key."""
    delays = []
    for i in range(count):
        key = bytes([ord("a") + i % 26])
        t = time.monotonic()
        caller.send(key)
        caller.read_until(key, timeout=5)
        delays.append(time.monotonic() - t)
        if i % 60 == 59:
            caller.send(b"\r")
            caller.read_until(b"\n\r\n\r", timeout=5)
        if every_100 is not None and i % 100 == 99:
            every_100()
    return delays


def node():
    work = tempfile.mkdtemp(prefix="gazetron-bench-")
    shutil.copytree(os.path.join(ROOT, "examples"), work, dirs_exist_ok=True)
    lines = open(os.path.join(work, "gazetron.cfg"), "rb").read().split(b"\r\n")
    count = int(lines[0])
    for i in range(count):
        lines[3 + 2 * i] = b"0"  # no pauses
    open(os.path.join(work, "gazetron.cfg"), "wb").write(b"\r\n".join(lines))
    drop = os.path.join(work, "node1", "DORINFO1.DEF")
    d = open(drop, "rb").read().split(b"\r\n")
    d[3], d[4] = b"COM1", b"38400 BAUD,N,8,1"
    open(drop, "wb").write(b"\r\n".join(d))
    return work, count


def start(binary, work):
    """The door with its console on a pty and the caller on fd 3."""
    door_end, caller_end = socket.socketpair()
    master, slave = pty.openpty()
    os.set_inheritable(door_end.fileno(), True)
    env = dict(os.environ, FOSSIL_COM1="fd:3,telnet", TERM="xterm-256color")
    t0 = time.monotonic()
    fd = door_end.fileno()
    proc = subprocess.Popen(
        [binary, "node1/"], cwd=work, env=env, stdin=slave, stdout=slave, stderr=slave,
        preexec_fn=lambda: os.dup2(fd, 3), close_fds=False)
    os.close(slave)
    door_end.close()
    return proc, Caller(caller_end), master, t0


def drain_pty(master):
    """Keeps the sysop's terminal read, as a terminal would."""
    import threading

    def run():
        try:
            while os.read(master, 65536):
                pass
        except OSError:
            pass

    threading.Thread(target=run, daemon=True).start()


def polling_reference(seconds):
    """CPU of a process that polls 20 times a second."""
    code = "import time\nend=time.monotonic()+%f\nwhile time.monotonic()<end: time.sleep(0.05)\n" % seconds
    p = subprocess.Popen([sys.executable, "-c", code])
    time.sleep(0.3)
    c0 = cpu_seconds(p.pid)
    time.sleep(seconds - 0.5)
    c1 = cpu_seconds(p.pid)
    p.wait()
    return (c1 - c0) / (seconds - 0.5)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-release", "gazetron")
    binary = os.path.abspath(binary)
    work, count = node()
    try:
        proc, caller, master, t0 = start(binary, work)
        drain_pty(master)
        caller.read_until(b"Please select desired news item!")
        first_menu = time.monotonic() - t0
        print(f"start-up to the whole first menu at the caller: {first_menu * 1000:.1f} ms")

        wait = 10.0
        c0 = cpu_seconds(proc.pid)
        time.sleep(wait)
        door_cpu = (cpu_seconds(proc.pid) - c0) / wait
        ref = polling_reference(wait)
        print(f"CPU waiting at the menu for {wait:.0f} s: {door_cpu * 100:.3f}% of a core "
              f"(goal: no regression; the kit, measured elsewhere: 0.13-0.16%; a loop polling "
              f"20 times a second: {ref * 100:.3f}%)")

        # The sysop opens the chat (Alt+C as Esc c); the caller types.
        os.write(master, b"\x1bc")
        caller.read_until(b"Chat mode engaged\n\r\n\r")
        c0 = cpu_seconds(proc.pid)
        time.sleep(wait)
        chat_cpu = (cpu_seconds(proc.pid) - c0) / wait
        print(f"CPU of a chat left idle for {wait:.0f} s: {chat_cpu * 100:.3f}% of a core")
        delays = caller_echo_delays(caller, 1000)
        delays.sort()
        print(f"chat echo of a caller's key over 1000 keys: median "
              f"{statistics.median(delays) * 1000:.3f} ms, 99th percentile "
              f"{delays[int(len(delays) * 0.99)] * 1000:.3f} ms (goal: no regression; the kit, "
              "measured elsewhere: 0.14 ms median)")
        os.write(master, b"\x1bc")
        caller.read_until(b"Chat mode ended")

        times = []
        for item in range(1, count + 1):
            t = time.monotonic()
            caller.send(str(item).encode())
            while True:
                caller.read_until(b"Hit [Enter] to continue")
                caller.send(b"\r")
                # Another page, or back at the menu (or the farewell).
                caller.sock.settimeout(10)
                while (b"Hit [Enter] to continue" not in caller.seen and
                       b"Please select desired news item!" not in caller.seen and
                       b"GAZETRON" not in caller.seen):
                    data = caller.sock.recv(65536)
                    if not data:
                        break
                    caller.seen += data
                if b"Hit [Enter] to continue" not in caller.seen:
                    break
            times.append(time.monotonic() - t)
        hwm = peak_kib(proc.pid)
        proc.wait(timeout=20)
        print("time per item, key to menu (pauses 0): " +
              ", ".join(f"{x * 1000:.1f} ms" for x in times))
        print(f"peak memory of the door: {hwm / 1024:.1f} MB (goal: under 8 MB)")
        print(f"exit code {proc.returncode}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
