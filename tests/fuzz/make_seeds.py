#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/.

The seeds are small inputs that already reach the interesting paths: real
files for the file readers, and for the targets that take their steps from
FuzzedDataProvider, inputs laid out the way it reads them (strings from the
front, numbers from the back, last byte first).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Steps:
    """An input for FuzzedDataProvider: strings in front, numbers at the back."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order they are consumed

    def string(self, data):
        self.front += data.replace(b"\\", b"\\\\") + b"\\E"

    def raw(self, data):
        self.front += data

    def number(self, value, lo, hi):
        """An integer in [lo, hi], in as many bytes as the range needs."""
        span, value = hi - lo, value - lo
        width = 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        self.back += [(value >> (8 * (width - 1 - k))) & 0xFF for k in range(width)]

    def bool(self, value):
        self.number(1 if value else 0, 0, 255)

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def config():
    write("config", "example-crlf",
          b"3\r\nB4\r\nClub meeting moved to Friday\r\n10\r\nNew upload areas are open\r\n5\r\n"
          b"Rules update\r\n0\r\n")
    write("config", "example-lf", b"2 items\nd8\nOne\n15 seconds\nTwo\n-\n")
    write("config", "long-lines", b"1\n" + b"A" * 90 + b"\n" + b"T" * 79 + b"\n7\n")
    write("config", "ctrlz-and-zero", b"12\nA1\nAB\x00CD\n5\x1aTwo\n6\n")


def dropfile():
    write("dropfile", "example",
          b"HARBOUR LIGHT BBS\r\nCHRIS\r\nSAMPLE\r\nCOM2\r\n2400 BAUD,N,8,1\r\n0\r\nPAT\r\n"
          b"EXAMPLE\r\nSOMEWHERE\r\n1\r\n50\r\n45\r\n")
    write("dropfile", "short-remote", b"BBS\nS\nO\nCOM4\n115200\n")
    write("dropfile", "long-lines",
          b"N" * 70 + b"\n" + b"x" * 80 + b"\nCOM0\n0\n\n" + b"F" * 20 + b"\n" + b"L" * 20 +
          b"\n\n2\n\n-5\n")


def door32():
    write("door32", "synchronet",
          b"2\n17\n115200\nSynchronet BBS for Linux v3.20\n42\nPat Example\npatx\n50\n45\n1\n3\n")
    write("door32", "local-crlf", b"0\r\n0\r\n0\r\nMystic BBS\r\n1\r\nSysop\r\n\r\n255\r\n60\r\n0\r\n1\r\n")
    write("door32", "long-and-junk",
          b"1\n-4\nfast\n" + b"B" * 120 + b"\n\n\x00zero\nalias\n\nlots\n9\n70000\n")


def doorsys():
    lines = [b"COM2:", b"38400", b"8", b"4", b"38400", b"Y", b"N", b"Y", b"Y", b"Pat Example",
             b"Somewhere", b"555-0100", b"555-0101", b"secret", b"50", b"12", b"01/02/26", b"2712",
             b"45", b"GR", b"24", b"N", b"", b"", b"12/31/99", b"42", b"Z", b"0", b"0", b"0",
             b"9999", b"01/01/80", b"C:\\BBS", b"C:\\MSG", b"Chris Sample", b"patx"]
    lines += [b"0"] * (52 - len(lines))
    write("doorsys", "long-form-lf", b"\n".join(lines) + b"\n")
    write("doorsys", "short-form-crlf", b"\r\n".join(lines[:31]) + b"\r\n")
    write("doorsys", "local-junk", b"COM0:\n0\n8\nx\n" + b"N" * 200 + b"\n" * 10 + b"RIP\n")


def dosfile():
    # Text mode, CR LF lines and a Ctrl-Z: lines, bytes, a seek back, blocks.
    s = Steps()
    s.bool(True)
    s.string(b"first\r\nsecond\r\n\r\nlast\x1aafter")
    for op, args in [(1, [(80, 1, 200)]), (0, []), (4, []), (3, [(0, 0, 2), (0, 0, 38)]),
                     (2, [(3, 1, 8), (5, 0, 64)]), (5, []), (1, [(2, 1, 200)]), (6, [(0x55, 0, 2**64 - 1)]),
                     (7, [])]:
        s.number(op, 0, 7)
        for value, lo, hi in args:
            s.number(value, lo, hi)
    write("dosfile", "text-mixed", s.bytes())
    s = Steps()
    s.bool(False)
    s.string(bytes(range(256)))
    for op, args in [(2, [(8, 1, 8), (64, 0, 64)]), (3, [(2, 0, 2), (3, 0, 260)]), (0, []), (5, [])]:
        s.number(op, 0, 7)
        for value, lo, hi in args:
            s.number(value, lo, hi)
    write("dosfile", "binary-blocks", s.bytes())


def ansi():
    art = (b"\x1b[2J\x1b[1;33;44mNEWS\x1b[0m\r\n\x1b[5;10H\x1b[7mreverse\x1b[27m\x1b[K"
           b"\x1b[s\x1b[20;70H\xb0\xb1\xb2\xdb\x1b[u\x1b[3A\x1b[12C\t|\x08\x07\x1b[?7l"
           + b"W" * 90 + b"\x1b[?7h\x1b[1J\x1b[6n\x1b[=7h\x1b[38;5;200m\x1b(B\n" * 3)
    write("ansi", "bytes-art", art + b"\x01\x02\x03\x04" + b"\x00")
    s = Steps()
    s.number(1, 0, 255)
    for op in range(12):
        s.number(op % 3, 0, 2)
        if op % 3 == 0:
            s.string(b"line %d\r\n\x1b[%dm" % (op, 30 + op))
        elif op % 3 == 1:
            for v in (2, 10, 30, 90, 1, 0x1E):
                s.number(v, 0, 255)
        else:
            s.number(24, 0, 255)
            s.number(200, 0, 255)
    write("ansi", "mixed-bios", s.bytes())
    s = Steps()
    s.number(2, 0, 255)
    for kind in range(4):
        s.number(kind, 0, 3)
        if kind < 2:
            s.bool(True)
            s.number(ord("?"), ord("<"), ord("?"))
            s.number(3, 0, 20)
            for _ in range(3):
                s.number(1, 0, 15)
                s.bool(True)
                s.number(99999, 0, 2**32 - 1)
            s.number(1, 0, 3)
            s.number(0x24, 0x20, 0x2F)
            s.number(1, 0, 7)
            s.number(ord("h"), 0x40, 0x7E)
        elif kind == 2:
            s.number(0, 0, 3)
            s.number(ord("c"), 0x30, 0x7E)
    write("ansi", "sequences", s.bytes())


def exitinfo():
    def record(size, flags=b"\xff\xff\xff\xff"):
        body = bytearray((i * 37 + 11) & 0xFF for i in range(size))
        body[361:365] = flags[: max(0, min(4, size - 361))]
        return bytes(body)

    for name, line, size in [("a1", b"A1\n", 2363), ("d8-lower", b"d8\n", 476),
                             ("blank-before-number", b"A 3\n", 500), ("no-such-set", b"E1\n", 476),
                             ("empty-line", b"", 476), ("short-file", b"B4\n", 300)]:
        s = Steps()
        s.string(line)
        s.raw(record(size))
        write("exitinfo", name, s.bytes())


def keys():
    # Keys of xterm, the Linux console and rxvt, Alt as ESC and as 8-bit
    # meta, UTF-8, a lone ESC and Ctrl-C, split at odd places.
    keys = (b"\x1b[A\x1bOB\x1b[1;5C\x1b[5~\x1b[15;3~\x1b[[A\x1b[2$\x1bh\xe8\x1b\x1b[Z"
            b"\xc3\xa9x\r\x7f\x03\x1b[99;99q\x1b")
    s = Steps()
    s.number(0, 0, 255)
    s.string(keys)
    for n in (3, 1, 7, 2, 5, 11, 1, 4):
        s.number(n, 1, 32)
    write("keys", "split-terminal-keys", s.bytes())
    s = Steps()
    s.number(1, 0, 255)
    for piece, pause in ((b"\x1b", 10), (b"[", 60), (b"\x1b[1;", 5), (b"2A\xe8", 80)):
        s.string(piece)
        s.number(pause, 0, 100)
    write("keys", "timed-escapes", s.bytes())
    s = Steps()
    s.number(2, 0, 255)
    for c in b"Caf\x82 \xb0\xdb\xe1~":
        s.number(c, 0, 255)
    s.number(0, 0, 255)
    for n in (2, 3, 1):
        s.number(n, 1, 32)
    write("keys", "cp437-text", s.bytes())


def utf8():
    # The door's side: a menu in colour with box drawing and a split
    # sequence; the caller's side: UTF-8 typed, with faults in between.
    s = Steps()
    s.bool(False)
    s.string(b"\x1b[2J\x1b[1;33m\xc9\xcd\xcd\xbb\x1b[0m\r\n\x01\x7f\x1b[?7h\x1b(\x82\xff\x18\x1b[5")
    for n in (3, 1, 16, 2, 7):
        s.number(n, 1, 16)
    write("utf8", "door-menu", s.bytes())
    s = Steps()
    s.bool(True)
    s.string("café ░▓ ".encode() + b"\xe2\x96\xc3\xa9\x80\xf4\x90\x80\x80\xed\xa0\x80ok\r")
    for n in (1, 2, 5, 3, 16):
        s.number(n, 1, 16)
    write("utf8", "caller-typing", s.bytes())


def viewer():
    # A plain item of two and a half pages; an ANSI item that moves the
    # cursor onto the status bar, erases, has a line of 400 characters, a
    # NUL and text after Ctrl-Z.
    for name, plain, page, pause, ansi, text in [
        ("plain-pages", True, 5, 0, False,
         b"".join(b"line %d of the news\r\n" % i for i in range(58))),
        ("ansi-art", False, 5, 1, True,
         b"\x1b[1;33mHEADLINE\x1b[0m\r\n\x1b[25;1Hbar?\x1b[J\x1b[2J" + b"w" * 400 +
         b"\n\ttab\x07\x0c\x00hidden\nafter\x1ano more\n"),
    ]:
        s = Steps()
        s.bool(plain)
        s.number(page, 0, 5)
        s.number(pause, 0, 2)
        s.bool(ansi)
        s.raw(text)
        write("viewer", name, s.bytes())


IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254


def telnet():
    # A Linux telnet client's opening, a terminal-type subnegotiation, CR LF,
    # CR NUL and an escaped 0xFF; then a subnegotiation cut short.
    opening = bytes([IAC, DO, 1, IAC, WILL, 24, IAC, DO, 3, IAC, WILL, 31, IAC, WILL, 32,
                     IAC, SB, 24, 0, 65, 78, 83, 73, IAC, SE, IAC, SB, 31, 0, 80, IAC, IAC, 0, 25,
                     IAC, SE])
    data = b"hello\r\n1\r\x00\xff\xff" + bytes([IAC, SB, 24, 1, IAC, WONT, 1]) + b"x\r"
    write("telnet", "filter-client", opening + data + b"\x05\x00\x00\x00" + b"\x00")
    # Every two-byte command (NOP to GA) and a stray IAC pair between data
    # bytes, then the same inside a subnegotiation, where each cuts it short.
    commands = b"".join(b"%c" % (65 + k) + bytes([IAC, verb]) for k, verb in
                        enumerate(list(range(241, 250)) + [ord("x")]))
    sub = bytes([IAC, SB, 24]) + commands
    write("telnet", "filter-commands",
          commands + b"\r\n" + sub + b"z" + b"\x05\x00\x00\x00" + b"\x00")
    # The driver: a negotiation flood while the connection refuses, then
    # the door reads and sends 0xFF, and the connection takes everything.
    for utf8 in (False, True):
        s = Steps()
        s.bool(True)
        s.bool(utf8)
        s.number(0, 0, 5)
        s.string(bytes([IAC, DO, 24]) * 20 + "key é\r\n".encode())
        s.bool(False)
        s.number(64, 1, 64)
        s.number(1, 0, 5)
        s.number(2, 0, 5)
        s.number(100, 1, 8192)
        s.number(3, 0, 5)
        s.string(b"\x1b[2Jmenu \xff\xb0\r\n")
        s.number(4, 0, 5)
        s.number(500, 0, 70000)
        s.number(2, 0, 5)
        s.number(8192, 1, 8192)
        s.number(5, 0, 5)
        s.number(4, 0, 5)
        s.number(70000, 0, 70000)
        write("telnet", "driver-flood-utf8" if utf8 else "driver-flood", s.bytes())
    # A negotiation flood the door purges while nothing can be sent.
    s = Steps()
    s.bool(True)
    s.bool(False)
    for _ in range(6):
        s.number(0, 0, 5)
        s.string(bytes([IAC, DO, 24]) * 80)
        s.bool(False)
        s.number(64, 1, 64)
    s.number(5, 0, 5)
    write("telnet", "driver-purge-flood", s.bytes())


def attach():
    def frame(kind, payload):
        return kind + len(payload).to_bytes(4, "big") + payload

    def size(rows, cols):
        return rows.to_bytes(2, "big") + cols.to_bytes(2, "big")

    # A client's opening, keys and a resize, whole and in small pieces.
    opening = (frame(b"C", b"utf8") + frame(b"H", size(25, 80) + b"xterm-256color") +
               frame(b"K", b"\x1b[A1\r") + frame(b"S", size(50, 132)))
    for name, pieces in (("client", []), ("client-in-pieces", [1, 4, 2, 7, 3, 5])):
        s = Steps()
        s.number(len(pieces), 0, 64)
        for n in pieces:
            s.number(n, 1, 32)
        s.raw(opening)
        write("attach", name, s.bytes())
    # A frame longer than the reader takes, and a bad hello.
    s = Steps()
    s.number(0, 0, 64)
    s.raw(frame(b"H", size(0, 80) + b"-x") + b"K\x00\x01\x00\x00")
    write("attach", "bad", s.bytes())


def terminfo():
    # Real compiled entries from the database here: the legacy format
    # (linux), the one with 32-bit numbers and an extended section
    # (xterm-256color), cursor moves in another form (vt52), a type that
    # cannot move the cursor (dumb).
    for name in ("linux", "xterm-256color", "vt52", "dumb"):
        for folder in ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"):
            path = os.path.join(folder, name[0], name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    write("terminfo", name, f.read())
                break


if __name__ == "__main__":
    for make in (config, dropfile, door32, doorsys, exitinfo, viewer, dosfile, ansi, keys, utf8,
                 telnet, attach, terminfo):
        make()
    sys.exit(0)
