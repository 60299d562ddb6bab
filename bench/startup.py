#!/usr/bin/env python3
"""Start-up and memory of the real door, next to a program that only
writes one byte, in the same run (printed, never judged).

Each binary named runs on a copy of the example node with every pause 0,
the caller on an inherited socket speaking telnet (fd:3,telnet), in two
set-ups: the console on a pseudo-terminal this script holds and reads (as
a terminal emulator would), and headless (console and keyboard on
/dev/null). Figures, for each binary and set-up:

  - exec to the caller's first byte, and to the whole first prompt, ms,
    min / median of interleaved rounds; the reference is a C program that
    writes one byte to the same socket, started the same way
  - instructions to the first prompt (callgrind, dumped when the caller
    has seen the prompt), every one counted to its object file: the
    dynamic linker, the door, each library
  - system calls to the first prompt (strace -f, counted up to the write
    that carries the prompt), the most frequent ones by name
  - private memory (Private_Clean + Private_Dirty of smaps_rollup), of
    it the anonymous memory, and VmHWM while serving: at the first prompt
    and after the caller read the first item

Each figure is printed beside its goal and, where one was taken, the
figure of the OpenDoors 6.30 door kit (measured elsewhere: session of
2027-01-04, its test doors statically linked).

Several binaries are measured round by round in turn, so that a build
before a change and one after it see the same machine:

  bench/startup.py [--rounds N] [gazetron ...]   (default: build-release/gazetron)
"""
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402  (the example node with every pause 0)

ROOT = session.ROOT
PROMPT = b"Please select desired news item!"
CONTINUE = b"Hit [Enter] to continue"

REFERENCE_C = r"""
#include <unistd.h>
int main(void) { return write(3, "x", 1) == 1 ? 0 : 1; }
"""


def reference_binary(work):
    src = os.path.join(work, "first_byte.c")
    exe = os.path.join(work, "first_byte")
    with open(src, "w") as f:
        f.write(REFERENCE_C)
    subprocess.run(["cc", "-O2", "-o", exe, src], check=True)
    return exe


class Door:
    """One run of a binary: the console on a pty (or /dev/null), the caller
    on fd 3. `prefix` runs it under a tool (valgrind, strace)."""

    def __init__(self, argv, headless, prefix=()):
        self.caller, door_end = socket.socketpair()
        if headless:
            self.master = None
            slave = os.open(os.devnull, os.O_RDWR)
        else:
            self.master, slave = os.openpty()
            os.set_blocking(self.master, False)
        env = dict(os.environ, FOSSIL_COM1="fd:3,telnet", TERM="xterm-256color",
                   LINES="25", COLUMNS="80")
        actions = [(os.POSIX_SPAWN_DUP2, slave, 0), (os.POSIX_SPAWN_DUP2, slave, 1),
                   (os.POSIX_SPAWN_DUP2, slave, 2), (os.POSIX_SPAWN_DUP2, door_end.fileno(), 3)]
        args = list(prefix) + list(argv)
        path = shutil.which(args[0]) or args[0]
        self.t0 = time.monotonic()
        self.pid = os.posix_spawn(path, args, env, file_actions=actions)
        os.close(slave)
        door_end.close()
        self.first_byte = None
        self.seen = b""
        self.drawn = 0

    def pump(self, timeout):
        """Reads what is there from the caller's socket and the terminal."""
        fds = [self.caller] + ([self.master] if self.master is not None else [])
        ready, _, _ = select.select(fds, [], [], timeout)
        for f in ready:
            if f is self.caller:
                data = self.caller.recv(65536)
                if not data:
                    raise RuntimeError(f"connection closed; last bytes {self.seen[-200:]!r}")
                if self.first_byte is None:
                    self.first_byte = time.monotonic() - self.t0
                self.seen += data
            else:
                try:
                    self.drawn += len(os.read(self.master, 65536))
                except (BlockingIOError, OSError):
                    pass

    def read_until(self, text, timeout=60.0):
        end = time.monotonic() + timeout
        while text not in self.seen:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no {text!r}; last bytes {self.seen[-200:]!r}")
            self.pump(left)
        at = self.seen.index(text) + len(text)
        self.seen = self.seen[at:]
        return time.monotonic() - self.t0

    def read_item(self):
        """Reads an item chosen by "1", page by page, back to the menu."""
        self.caller.sendall(b"1")
        while True:
            end = time.monotonic() + 30
            while CONTINUE not in self.seen and PROMPT not in self.seen:
                if time.monotonic() > end:
                    raise RuntimeError("the item did not end")
                self.pump(1.0)
            if PROMPT in self.seen:
                self.seen = self.seen[self.seen.index(PROMPT) + len(PROMPT):]
                return
            self.seen = self.seen[self.seen.index(CONTINUE) + len(CONTINUE):]
            self.caller.sendall(b"\r")

    def end(self):
        """Hangs up and waits for the door (or its tool) to end."""
        self.caller.close()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.master is not None:
                try:
                    while os.read(self.master, 65536):
                        pass
                except OSError:
                    pass
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                break
            time.sleep(0.01)
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        if self.master is not None:
            os.close(self.master)


def memory(pid):
    """Private memory, VmHWM and anonymous memory (the process's own data:
    heap, stack, written pages) of a running process, in KiB. Private
    memory also counts the pages of files that only this process maps, the
    binary's own code among them; a second door of the same binary shares
    those."""
    private = anonymous = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
            if line.startswith("Anonymous:"):
                anonymous = int(line.split()[1])
    hwm = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    return private, hwm, anonymous


def timed_round(argv, headless):
    d = Door(argv, headless)
    try:
        prompt = d.read_until(PROMPT)
        first = d.first_byte
        private, hwm, anon = memory(d.pid)
        d.read_item()
        private2, hwm2, anon2 = memory(d.pid)
    finally:
        d.end()
    return first, prompt, max(private, private2), max(hwm, hwm2), (private, hwm), max(anon, anon2)


def reference_round(exe):
    caller, door_end = socket.socketpair()
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
               (os.POSIX_SPAWN_DUP2, null, 2), (os.POSIX_SPAWN_DUP2, door_end.fileno(), 3)]
    t0 = time.monotonic()
    pid = os.posix_spawn(exe, [exe], dict(os.environ), file_actions=actions)
    caller.recv(1)
    first = time.monotonic() - t0
    os.waitpid(pid, 0)
    os.close(null)
    door_end.close()
    caller.close()
    return first


def instructions(argv, headless, work):
    """Callgrind's count to the first prompt: all, and by object file."""
    if shutil.which("valgrind") is None or shutil.which("callgrind_control") is None:
        return None
    out = os.path.join(work, "callgrind.out")
    for f in os.listdir(work):
        if f.startswith("callgrind.out"):
            os.unlink(os.path.join(work, f))
    d = Door(argv, headless, ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out])
    try:
        d.read_until(PROMPT, timeout=120)
        subprocess.run(["callgrind_control", "-d", str(d.pid)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        dumps = []
        for _ in range(600):
            dumps = sorted(f for f in os.listdir(work) if re.fullmatch(r"callgrind\.out\.\d+", f))
            if dumps:
                break
            time.sleep(0.05)
    finally:
        d.end()
    if not dumps:
        return None
    return by_object(os.path.join(work, dumps[0]))


def by_object(path):
    """Every instruction of a callgrind file counted to its object file.

    callgrind_annotate names a function's object only on the lines of the
    function's own source file; the lines of code inlined from headers
    (most of the dynamic linker's symbol look-ups) come without one, so a
    tally of its lines loses them. The file itself always says which object
    a cost line belongs to: the latest "ob=" line. A cost line right after
    "calls=" is the inclusive cost of a call, already counted in the callee,
    and is left out. The total is callgrind's own summary; the objects'
    shares add up to it."""
    names = {}
    current = "?"
    inclusive = False
    counts = {}
    total = 0
    with open(path, errors="replace") as f:
        for line in f:
            c = line[:1]
            if c.isdigit() or c in "+-*":
                if inclusive:
                    inclusive = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    counts[current] = counts.get(current, 0) + int(fields[1])
            elif line.startswith(("ob=", "cob=")):
                # Names are compressed: "(n) path" the first time, "(n)" after,
                # numbered in one sequence for ob= and cob=.
                m = re.match(r"c?ob=(?:\((\d+)\))?\s*(.*)$", line.rstrip("\n"))
                number, name = m.group(1), m.group(2)
                if number is not None and name:
                    names[number] = name
                if line.startswith("ob="):
                    current = names.get(number, name) if number is not None else name
            elif line.startswith("calls="):
                inclusive = True
            elif line.startswith("summary:"):
                total = int(line.split()[1])
    objects = {}
    for name, n in counts.items():
        base = os.path.basename(name) or "?"
        objects[base] = objects.get(base, 0) + n
    return total or sum(counts.values()), objects


def syscalls(argv, headless, work):
    """System calls up to the write that carries the prompt, by name."""
    if shutil.which("strace") is None:
        return None
    out = os.path.join(work, "strace.out")
    d = Door(argv, headless, ["strace", "-f", "-qq", "-s", "4096", "-o", out])
    try:
        d.read_until(PROMPT, timeout=60)
    finally:
        d.end()
    counts = {}
    with open(out, errors="replace") as f:
        for line in f:
            body = line.split(None, 1)[1] if line[:1].isdigit() else line
            if body.startswith(("<...", "---", "+++")):
                continue
            m = re.match(r"([a-z0-9_]+)\(", body)
            if not m:
                continue
            counts[m.group(1)] = counts.get(m.group(1), 0) + 1
            if "desired news item" in body and m.group(1) in ("write", "sendto", "writev",
                                                                 "sendmsg"):
                break
    return counts


def mid(values):
    return min(values), statistics.median(values)


def main():
    args = sys.argv[1:]
    rounds = 7
    if len(args) >= 2 and args[0] == "--rounds":
        rounds = int(args[1])
        args = args[2:]
    binaries = [os.path.abspath(a) for a in args] or [
        os.path.join(ROOT, "build-release", "gazetron")]
    work, _ = session.node()
    here = os.getcwd()
    os.chdir(work)
    try:
        ref = reference_binary(tempfile.mkdtemp(dir=work))
        setups = [("console on a pty", False), ("headless", True)]
        times = {(b, s): [] for b in binaries for s, _ in setups}
        refs = []
        for _ in range(rounds):
            for b in binaries:
                for s, headless in setups:
                    times[(b, s)].append(timed_round([b, "node1/"], headless))
                refs.append(reference_round(ref))
        lo, med = mid(refs)
        print(f"exec to the first byte of a program that only writes one: "
              f"{lo * 1e3:.2f} / {med * 1e3:.2f} ms (min / median of {rounds})")
        for b in binaries:
            print(f"== {os.path.relpath(b, here)}")
            for s, headless in setups:
                t = times[(b, s)]
                fb, pr = mid([x[0] for x in t]), mid([x[1] for x in t])
                print(f"  {s}:")
                print(f"    exec to the caller's first byte  {fb[0] * 1e3:6.2f} / "
                      f"{fb[1] * 1e3:6.2f} ms (min / median; goal: no regression; "
                      f"the kit, measured elsewhere: 4.0 ms)")
                print(f"    exec to the whole first prompt   {pr[0] * 1e3:6.2f} / "
                      f"{pr[1] * 1e3:6.2f} ms")
                at_prompt = statistics.median([x[4][0] for x in t])
                anon = statistics.median([x[5] for x in t])
                print(f"    private memory serving           {statistics.median([x[2] for x in t]) / 1024:.2f} MB "
                      f"(at the first prompt {at_prompt / 1024:.2f} MB; anonymous {anon / 1024:.2f} MB), "
                      f"VmHWM {statistics.median([x[3] for x in t]) / 1024:.2f} MB (medians; "
                      f"goal headless: VmHWM at most 2.5 MB; the kit, measured elsewhere: 1.8 MB)")
                n = instructions([b, "node1/"], headless, work)
                if n is None:
                    print("    instructions to the first prompt: valgrind not usable")
                else:
                    total, objs = n
                    top = sorted(objs.items(), key=lambda kv: -kv[1])[:6]
                    goal = "1.0" if headless else "1.5"
                    print(f"    instructions to the first prompt {total / 1e6:.2f} M (callgrind; "
                          f"goal: at most {goal} M; the kit, measured elsewhere: 0.21 M), "
                          "by object: " + ", ".join(f"{k} {v / 1e6:.3f} M" for k, v in top))
                c = syscalls([b, "node1/"], headless, work)
                if c is None:
                    print("    system calls to the first prompt: strace not installed")
                else:
                    top = sorted(c.items(), key=lambda kv: -kv[1])[:8]
                    print(f"    system calls to the first prompt {sum(c.values())} (strace -f; goal: "
                          f"at most 150; the kit, measured elsewhere: 47): " +
                          ", ".join(f"{k} {v}" for k, v in top))
    finally:
        os.chdir(here)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
