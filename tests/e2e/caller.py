#!/usr/bin/env python3
"""A scripted caller for the end-to-end tests and the benchmarks.

    caller.py MODE PORT OUT [SECONDS]

Connects to the door on 127.0.0.1:PORT (or uses the connected socket on
descriptor 3 when PORT is "fd"), plays one kind of caller and writes every
byte it receives to OUT as it comes. SECONDS bounds the whole call (default
30). Modes:

  read-all   reads every item in turn, Enter at each prompt, until the door
             hangs up
  stall      reads the menu, chooses item 1, then reads nothing more while
             pressing Enter now and then (its receive buffer is small)
  slow       as read-all, but stops reading twice for two seconds in the
             middle of item 1 (its receive buffer is small)
  reset      chooses item 1 and resets the connection (SO_LINGER 0) in the
             middle of its first page
  halfclose  reads the menu, shuts its sending side down, reads to the end
  flood      floods the menu with keys that choose nothing and telnet
             commands, reading, then as read-all
  wait-menu  reads the menu and waits there, reading, until the door hangs up
  choose:N   reads the menu, chooses item N and reads, pressing nothing more,
             until the door hangs up
  hangup:N:TEXT[:KEYS]
             reads the menu, chooses item N, reads until TEXT has come,
             types KEYS keys that choose nothing (default none) and hangs up

Exit status 0 when the call went as the mode expects (the door hung up, or
the mode's last step was done), 1 otherwise.
"""
import os
import socket
import struct
import sys
import time

MENU = b"Please select desired news item!"
PROMPT = b"Hit [Enter] to continue"
IAC = 255


class Call:
    def __init__(self, sock, out, seconds):
        self.sock = sock
        self.out = open(out, "wb")  # written as bytes come, for whoever watches
        self.got = bytearray()
        self.deadline = time.monotonic() + seconds
        self.ended = False

    def left(self):
        return self.deadline - time.monotonic()

    def read_some(self, wait):
        """Reads what comes within `wait` seconds; False once the door hung up."""
        if self.ended:
            return False
        self.sock.settimeout(max(0.001, min(wait, self.left())))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        except (ConnectionResetError, BrokenPipeError):
            data = b""
        if not data:
            self.ended = True
            return False
        self.got += data
        self.out.write(data)
        self.out.flush()
        return True

    def until(self, text, count=1):
        """Reads until `text` has come `count` times; False on hang-up or time-out."""
        while self.got.count(text) < count:
            if self.left() <= 0 or not self.read_some(self.left()):
                return False
        return True

    def send(self, data):
        try:
            self.sock.settimeout(max(0.001, self.left()))
            self.sock.sendall(data)
            return True
        except OSError:
            return False

    def to_end(self):
        """Reads until the door hangs up; True when it did in time."""
        while self.read_some(self.left()):
            if self.left() <= 0:
                return False
        return self.ended

    def save(self):
        self.out.close()


def connect(port, rcvbuf=None):
    if port == "fd":
        return socket.socket(fileno=3)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    deadline = time.monotonic() + 10
    while True:
        try:
            s.connect(("127.0.0.1", int(port)))
            return s
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def answer_all(sock, stop=None):
    """A plain caller on a connected socket, for the scripts that start many
    doors: chooses item n at the n-th menu and presses Enter at every prompt;
    after each Enter, stop(menus, prompts) ends the call when it returns
    True. Returns the bytes received and whether the door hung up."""
    got = bytearray()
    menus = prompts = 0
    while True:
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            return bytes(got), True
        got += data
        while got.count(MENU) > menus:
            menus += 1
            sock.sendall(str(menus).encode())
        while got.count(PROMPT) > prompts:
            prompts += 1
            sock.sendall(b"\r")
            if stop and stop(menus, prompts):
                return bytes(got), False


def read_all(call, pause_in_item=None, menus=0):
    """Chooses items 1, 2, ... at each menu from the next one on (`menus` have
    been seen already) and presses Enter at each prompt."""
    prompts = 0
    seen = menus
    while True:
        if not call.read_some(call.left()) or call.left() <= 0:
            return call.ended
        while call.got.count(MENU) > menus:
            menus += 1
            item = menus - seen
            if not call.send(str(item).encode()):
                return False
            if pause_in_item and item == 1:
                pause_in_item(call)
        while call.got.count(PROMPT) > prompts:
            prompts += 1
            if not call.send(b"\r"):
                return False


def stall(call):
    if not call.until(MENU):
        return False
    call.send(b"1")
    # Reads nothing more; Enter now and then moves the door past its pages
    # while it can still send them. The door must end the call.
    while call.left() > 0:
        time.sleep(0.3)
        if not call.send(b"\r"):
            return True  # the door has hung up
    return False


def slow(call):
    def pauses(c):
        for _ in range(2):
            c.until(b"Line 1")  # the item has begun
            time.sleep(2)
            c.read_some(0.05)
    return read_all(call, pauses)


def reset(call):
    if not call.until(MENU):
        return False
    call.send(b"1")
    if not call.until(b"Line 3 "):
        return False
    call.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    call.sock.close()
    return True


def halfclose(call):
    if not call.until(MENU):
        return False
    call.sock.shutdown(socket.SHUT_WR)
    return call.to_end()


def flood(call):
    """At the menu: a megabyte of keys that choose nothing and telnet commands
    that need no answer, then 16 KB of requests that each need one, sent as
    fast as the door takes them while reading; then as read-all."""
    if not call.until(MENU):
        return False
    quiet = (bytes([IAC, 251, 3, IAC, 250, 24, 0]) + b"xterm" +
             bytes([IAC, 240, IAC, 241, IAC, 244, IAC, 249, IAC, 250]) + b"x" * 40 +
             bytes([IAC, 240]) + b"x0\r\n9\x1b[A\x00" + bytes([IAC, IAC]))
    answered = bytes([IAC, 253, 1, IAC, 254, 1, IAC, 246]) + b"\r\x00"
    data = quiet * ((1 << 20) // len(quiet)) + answered * (16384 // len(answered))
    sent = 0
    while sent < len(data) and call.left() > 0:
        try:
            call.sock.setblocking(False)
            sent += call.sock.send(data[sent:sent + 65536])
        except (BlockingIOError, TimeoutError):
            pass
        except OSError:
            return False
        if not call.read_some(0.001):
            return False
    return read_all(call, menus=call.got.count(MENU) - 1)


def wait_menu(call):
    if not call.until(MENU):
        return False
    return call.to_end()


def choose(call, item):
    if not call.until(MENU) or not call.send(item.encode()):
        return False
    return call.to_end()


def hangup(call, item, text, keys=0):
    if not call.until(MENU) or not call.send(item.encode()) or not call.until(text.encode()):
        return False
    if keys and not call.send(b"x" * keys):
        return False
    call.sock.close()
    return True


MODES = {
    "read-all": read_all,
    "stall": stall,
    "slow": slow,
    "reset": reset,
    "halfclose": halfclose,
    "flood": flood,
    "wait-menu": wait_menu,
}


def main():
    mode = sys.argv[1] if len(sys.argv) >= 4 else ""
    if mode.startswith("choose:"):
        MODES[mode] = lambda call: choose(call, mode[7:])
    if mode.startswith("hangup:"):
        item, _, rest = mode[7:].partition(":")
        text, _, keys = rest.partition(":")
        MODES[mode] = lambda call: hangup(call, item, text, int(keys or 0))
    if mode not in MODES:
        sys.stderr.write(__doc__)
        return 2
    port, out = sys.argv[2:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30
    sock = connect(port, rcvbuf=2048 if mode in ("stall", "slow") else None)
    call = Call(sock, out, seconds)
    try:
        ok = MODES[mode](call)
    finally:
        call.save()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
