#!/usr/bin/env python3
"""The sysop's attached console, with figures.

Runs the real binary headless (its console a transcript to /dev/null, as a
BBS daemon starts it) on a copy of the example node, the caller on an
inherited socket speaking telnet, and a console socket. `gazetron --attach`
runs on a pseudo-terminal this script holds, as the sysop's terminal.
Prints, never asserts:

  - CPU of the door waiting at the menu for 10 s, headless and not
    attached, then with the sysop attached (and the client's own CPU)
  - a key typed on the attached console to its echo drawn there, in chat:
    median and 99th percentile of 1000 keys, next to the caller's key
    echoed to the caller in the same chat

Usage: bench/attach.py [path/to/gazetron]   (default: build-release/gazetron)
"""
import fcntl
import os
import pty
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

from session import ROOT, Caller, caller_echo_delays, cpu_seconds, node

WAIT = 10.0
KEYS = 1000


class Terminal:
    """The sysop's terminal: a pty whose screen text is read without the
    control sequences."""

    def __init__(self, master):
        self.master = master
        self.state = "text"
        self.text = ""

    def feed(self, data):
        for ch in data.decode("utf-8", "replace"):
            if self.state == "text":
                if ch == "\x1b":
                    self.state = "esc"
                elif ch >= " ":
                    self.text += ch
            elif self.state == "esc":
                self.state = {"[": "csi", "]": "osc", "(": "charset", ")": "charset"}.get(ch, "text")
            elif self.state == "csi":
                if "@" <= ch <= "~":
                    self.state = "text"
            elif self.state == "osc":
                if ch == "\x07":
                    self.state = "text"
            else:
                self.state = "text"

    def read_until(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        while text not in self.text:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no {text!r} on the attached console; last {self.text[-200:]!r}")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.feed(os.read(self.master, 65536))
        self.text = self.text[self.text.index(text) + len(text):]

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.feed(os.read(self.master, 65536))
        self.text = ""


def start_headless(binary, work, sock_path):
    door_end, caller_end = socket.socketpair()
    os.set_inheritable(door_end.fileno(), True)
    env = dict(os.environ, FOSSIL_COM1="fd:3,telnet", GAZETRON_CONSOLE=sock_path)
    fd = door_end.fileno()
    proc = subprocess.Popen(
        [binary, "node1/"], cwd=work, env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=lambda: os.dup2(fd, 3), close_fds=False)
    door_end.close()
    return proc, Caller(caller_end)


def attach(binary, sock_path):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    env = dict(os.environ, TERM="xterm-256color")
    proc = subprocess.Popen([binary, "--attach", sock_path], env=env, stdin=slave,
                            stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    return proc, Terminal(master)


def cpu_over(pids, seconds, term=None):
    c0 = [cpu_seconds(p) for p in pids]
    if term is not None:
        term.drain(seconds)
    else:
        time.sleep(seconds)
    return [(cpu_seconds(p) - c) / seconds for p, c in zip(pids, c0)]


def percentiles(delays):
    delays = sorted(delays)
    return statistics.median(delays) * 1000, delays[int(len(delays) * 0.99)] * 1000


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-release", "gazetron")
    binary = os.path.abspath(binary)
    work, _ = node()
    sock_path = os.path.join(work, "console.sock")
    door = client = None
    try:
        door, caller = start_headless(binary, work, sock_path)
        caller.read_until(b"Please select desired news item!")
        time.sleep(0.5)
        (alone,) = cpu_over([door.pid], WAIT)
        print(f"CPU of the headless door at the menu, {WAIT:.0f} s, nobody attached: "
              f"{alone * 100:.3f}% of a core")

        client, term = attach(binary, sock_path)
        term.read_until("Please select desired news item!")
        term.drain(0.5)
        attached, client_cpu = cpu_over([door.pid, client.pid], WAIT, term)
        print(f"CPU of the door at the menu, {WAIT:.0f} s, sysop attached: "
              f"{attached * 100:.3f}% of a core (the client: {client_cpu * 100:.3f}%)")

        os.write(term.master, b"\x1bc")
        caller.read_until(b"Chat mode engaged\n\r\n\r")
        term.read_until("Chat mode engaged")
        term.drain(0.2)
        delays = []
        for i in range(KEYS):
            key = chr(ord("a") + i % 26)
            t = time.monotonic()
            os.write(term.master, key.encode())
            term.read_until(key, timeout=5)
            delays.append(time.monotonic() - t)
            caller.read_until(key.encode(), timeout=5)
            if i % 60 == 59:
                os.write(term.master, b"\r")
                caller.read_until(b"\n\r\n\r", timeout=5)
                term.drain(0.05)
        median, p99 = percentiles(delays)
        # The attached terminal keeps being read meanwhile.
        caller_delays = caller_echo_delays(caller, KEYS, lambda: term.drain(0))
        c_median, c_p99 = percentiles(caller_delays)
        print(f"key on the attached console to its echo there, in chat, {KEYS} keys: median "
              f"{median:.3f} ms, 99th percentile {p99:.3f} ms (the caller's key to its echo "
              f"at the caller in the same chat: median {c_median:.3f} ms, 99th percentile "
              f"{c_p99:.3f} ms)")

        os.write(term.master, b"\x1bc\x1d")  # the chat ends, the sysop detaches
        end = time.monotonic() + 10
        while client.poll() is None and time.monotonic() < end:
            try:
                term.drain(0.1)
            except OSError:  # the client has closed the terminal
                break
        client.wait(timeout=10)
        door.terminate()
        door.wait(timeout=10)
        print(f"client exit code {client.returncode}, door exit code {door.returncode}")
    finally:
        for p in (client, door):
            if p is not None and p.poll() is None:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
