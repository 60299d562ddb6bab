#!/usr/bin/env python3
"""Starts the door the ways today's BBS packages start it, with a caller.

    bbs_harness.py GAZETRON SOURCE_TREE [RECIPE...]

Each recipe is one BBS family's way of handing a call to a native door: the
drop file it writes (name, format, line ends), how the caller's line reaches
the door (one pseudo-terminal for standard input, output and error; a pty
with standard error a pipe into the BBS's log; an inherited socket named in
DOOR32.SYS; a temporary TCP server the door connects back to) and the door
command with its environment, exactly as the sysop guide gives it. The
caller reads the whole menu, chooses the one item, reads it and presses
Enter at its prompt; the door then ends.

Every byte the caller receives must be the door's: the menu prompt exactly
once, the item's CP437 art as CP437 (no UTF-8 box bytes) unless the link is
,utf8, no telnet negotiation on a raw link, no line meant for the sysop. The
exit code and where the sysop's lines went (the BBS's log, GAZETRON_LOG, or
nowhere) are checked too. The guide must hold each recipe's command line.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

MENU = b"Please select desired news item!"
PROMPT = b"Hit [Enter] to continue"
ITEM = b"Harbour news"
# The item's CP437 box: top-left, horizontal, top-right corners.
ART = b"\xc9\xcd\xcd\xbb"
ART_UTF8 = "\u2554\u2550\u2550\u2557".encode()
HOSTILE = b"\x1bjtouch pwned\r"
SYSOP_WORDS = [b"jumped to DOS", b"GAZETRON_", b"gazetron:", b"Error opening", b"Lost carrier",
               b"User time-out", b"COM1"]

BIN, ROOT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
WORK = tempfile.mkdtemp(prefix="gazetron-bbs-")


def lines(values, eol):
    return "".join(v + eol for v in values).encode()


def dorinfo(remote=True, eol="\n"):
    return lines(["HARBOUR LIGHT BBS", "CHRIS", "SAMPLE", "COM1",
                  "38400 BAUD,N,8,1" if remote else "0", "0", "PAT", "EXAMPLE",
                  "SOMEWHERE", "1", "50", "45"], eol)


def door32(comm, handle, eol="\n"):
    return lines([str(comm), str(handle), "38400", "Synchronet BBS for Linux v3.20", "7",
                  "Pat Example", "patx", "50", "45", "1", "2"], eol)


def doorsys(eol="\n"):
    values = ["COM1:", "38400", "8", "2", "38400", "Y", "N", "Y", "Y", "Pat Example",
              "Somewhere", "555-0100", "555-0101", "", "50", "12", "01/02/26", "2700", "45",
              "GR", "24", "N", "", "", "12/31/99", "7", "Z", "0", "0", "0", "9999",
              "01/01/80", "", "", "Chris Sample", "patx"]
    values += ["0"] * (52 - len(values))
    return lines(values, eol)


def door_directory():
    door = os.path.join(WORK, "door")
    os.makedirs(door, exist_ok=True)
    # Each call is a first call: the door's own read state starts afresh.
    for name in os.listdir(door):
        if name.startswith("gazetron.db"):
            os.remove(os.path.join(door, name))
    with open(os.path.join(door, "gazetron.cfg"), "wb") as f:
        f.write(b"1\r\nA1\r\nHarbour news\r\n0\r\n")
    for ext in ("ANS", "ASC"):
        with open(os.path.join(door, "nwsfile1." + ext), "wb") as f:
            f.write(b"Harbour news\r\n" + ART + b"\r\n\xba tide \xba\r\n\xc8\xcd\xcd\xbc\r\n")
    return door


def node(name, files):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for fname, data in files.items():
        with open(os.path.join(d, fname), "wb") as f:
            f.write(data)
    return d


class Caller:
    """The caller's end of the line: reads, answers the menu and the prompt."""

    def __init__(self, fd, telnet=False, hostile=False):
        self.fd = fd
        self.hostile = hostile
        os.set_blocking(fd, False)
        self.got = bytearray()
        self.telnet = telnet
        self.step = 0
        self.started = time.monotonic()
        self.menu_ms = None  # when the menu prompt came: a figure, never a bound

    def feed(self, data):
        self.got += data
        if self.step == 0 and MENU in self.got:
            self.menu_ms = (time.monotonic() - self.started) * 1000
            if self.hostile:
                # What a terminal sends for Alt+J, then a command for a shell.
                self.send(HOSTILE)
            self.send(b"1")
            self.step = 1
        if self.step == 1 and PROMPT in self.got:
            self.send(b"\r\n" if self.telnet else b"\r")
            self.step = 2

    def send(self, data):
        try:
            os.write(self.fd, data)
        except OSError:
            pass


def serve(caller, proc, seconds=20, log_fd=None, forward=False):
    """Plays the call until the door has ended and the line is closed; with
    `forward`, what comes on `log_fd` reaches the caller too (Synchronet's
    Translate Character Set mode shows the caller the door's standard
    error)."""
    log = bytearray()
    deadline = time.monotonic() + seconds
    fds = [caller.fd] + ([log_fd] if log_fd is not None else [])
    while fds and time.monotonic() < deadline:
        ready, _, _ = select.select(fds, [], [], 0.1)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                fds.remove(fd)
            elif fd == caller.fd:
                caller.feed(data)
            else:
                log += data
                if forward:
                    caller.feed(data)
        if proc.poll() is not None and caller.fd in fds and not ready:
            # The door has ended; what it sent last is read, then the line.
            try:
                data = os.read(caller.fd, 65536)
            except OSError:
                data = b""
            if data:
                caller.feed(data)
            else:
                fds.remove(caller.fd)
    try:
        code = proc.wait(timeout=max(0.1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        proc.kill()
        code = "hung"
    return code, bytes(log)


def controlling_tty(slave):
    def setup():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    return setup


def environment(extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("FOSSIL_COM") and not k.startswith("GAZETRON_")}
    env["TERM"] = "xterm"
    # The sysop's shell is on, as for a sysop who uses it at the local
    # keyboard: a caller's Esc j must never reach that keyboard at all.
    env["GAZETRON_SHELL"] = "on"
    env.update(extra)
    return env


def run_pty(args, env, stderr="pty", telnet=False, hostile=False, pass_fds=(), forward=False,
            program=None):
    """One pty for the caller: standard input, output and, unless `stderr` is
    "pipe", standard error too (as forkpty gives it). Returns (code, caller
    bytes, log bytes)."""
    master, slave = pty.openpty()
    err_r = err_w = None
    if stderr == "pipe":
        err_r, err_w = os.pipe()
    proc = subprocess.Popen((program or [BIN]) + args, cwd=door_directory(),
                            env=environment(env),
                            stdin=slave, stdout=slave, stderr=err_w if err_w else slave,
                            preexec_fn=controlling_tty(slave), pass_fds=pass_fds)
    os.close(slave)
    if err_w:
        os.close(err_w)
    caller = Caller(master, telnet, hostile)
    code, log = serve(caller, proc, log_fd=err_r, forward=forward)
    os.close(master)
    if err_r:
        os.close(err_r)
    run_pty.menu_ms = caller.menu_ms
    return code, bytes(caller.got), log


def start_logged(args, env, std=None, pass_fds=(), program=None):
    """Starts the door (or `program`) with standard input /dev/null and output
    and error a pipe into the BBS's log (or all three on descriptor `std`)."""
    err_r, err_w = os.pipe()
    with open(os.devnull, "rb") as null:
        proc = subprocess.Popen((program or [BIN]) + args, cwd=door_directory(), env=environment(env),
                                stdin=null if std is None else std,
                                stdout=err_w if std is None else std,
                                stderr=err_w if std is None else std, pass_fds=pass_fds)
    os.close(err_w)
    return proc, err_r


def call_logged(proc, err_r, fd, telnet=False, hostile=False):
    """Plays the call on `fd`; returns (code, caller bytes, log bytes)."""
    caller = Caller(fd, telnet, hostile)
    code, log = serve(caller, proc, log_fd=err_r)
    os.close(err_r)
    return code, bytes(caller.got), log


def run_socket(args, env, handle, everywhere=False):
    """A socket pair: the door's end inherited as descriptor `handle`, its
    standard input /dev/null, output and error a pipe into the BBS's log;
    or, `everywhere`, the same socket on all three as well."""
    door_end, caller_end = socket.socketpair()
    os.dup2(door_end.fileno(), handle)
    door_end.close()
    proc, err_r = start_logged(args, env, handle if everywhere else None, (handle,))
    os.close(handle)
    result = call_logged(proc, err_r, caller_end.fileno())
    caller_end.close()
    return result


def run_connect(args_for, env_for, program=None):
    """The BBS's temporary TCP server on loopback; the door connects to it."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    proc, err_r = start_logged(args_for(port), env_for(port), program=program)
    server.settimeout(10)
    conn, _ = server.accept()
    server.close()
    result = call_logged(proc, err_r, conn.fileno())
    conn.close()
    return result


def run_no_keyboard(args, env):
    with open(os.devnull, "rb") as null:
        start = time.monotonic()
        proc = subprocess.run([BIN] + args, cwd=door_directory(), env=environment(env),
                              stdin=null, capture_output=True, timeout=30)
        took = time.monotonic() - start
    return proc.returncode, proc.stdout, proc.stderr, took


# ---- the recipes ----

FAILS = []


def check(name, ok, what, detail=b""):
    if not ok:
        FAILS.append(name)
        print(f"FAIL {name}: {what}")
        if detail:
            print("   ", bytes(detail[-600:]))


def caller_saw_only_the_door(name, got, utf8=False, raw=True):
    check(name, got.count(MENU) == 1, f"menu prompt {got.count(MENU)} times, want once", got)
    check(name, got.count(PROMPT) == 1, "the item's prompt not exactly once", got)
    check(name, ITEM in got, "the item never came", got)
    if utf8:
        check(name, ART_UTF8 in got, "no UTF-8 art on a ,utf8 link", got)
    else:
        check(name, ART in got, "the CP437 art did not come as CP437", got)
        check(name, b"\xe2\x94" not in got and b"\xe2\x95" not in got,
              "UTF-8 box bytes (a transcript) on a CP437 link", got)
    for w in SYSOP_WORDS:
        check(name, w not in got, f"a sysop line reached the caller: {w!r}", got)
    if raw:
        check(name, b"\xff" not in got, "telnet negotiation on a raw link", got)
    # A clear homes the cursor on every link.
    check(name, b"\x1b[2J\x1b[H" in got, "a clear without the home", got)


def enigma_dorinfo_stdio():
    """ENiGMA: dropFileType DORINFO, io: stdio; node 2, {dropFileDir} without
    its separator, no EXITINFO.BBS (the door keeps its own read state)."""
    d = node("enigma/node2", {"DORINFO2.DEF": dorinfo()})
    code, got, _ = run_pty([d], {"FOSSIL_COM1": "stdio"})
    check("enigma-dorinfo", code == 0, f"exit code {code}")
    caller_saw_only_the_door("enigma-dorinfo", got)
    if run_pty.menu_ms is not None:
        print(f"node 2 on a pty: the menu prompt after {run_pty.menu_ms:.0f} ms")
    # The same with the separator.
    code, got, _ = run_pty([d + "/"], {"FOSSIL_COM1": "stdio"})
    check("enigma-dorinfo-slash", code == 0, f"exit code {code}")
    caller_saw_only_the_door("enigma-dorinfo-slash", got)


def enigma_door32_stdio():
    """ENiGMA: dropFileType DOOR32 on io: stdio; the sysop's FOSSIL_COM1 wins."""
    d = node("enigma/node3", {"DOOR32.SYS": door32(2, 0)})
    code, got, _ = run_pty([d], {"FOSSIL_COM1": "stdio"})
    check("enigma-door32", code == 0, f"exit code {code}")
    caller_saw_only_the_door("enigma-door32", got)


def enigma_utf8():
    """ENiGMA with encoding: utf8: the door sends UTF-8 itself."""
    d = node("enigma/node4", {"DORINFO4.DEF": dorinfo()})
    code, got, _ = run_pty([d], {"FOSSIL_COM1": "stdio,utf8"})
    check("enigma-utf8", code == 0, f"exit code {code}")
    caller_saw_only_the_door("enigma-utf8", got, utf8=True)


def guide_script(first_line):
    """The guide's script whose code block starts with `first_line`, written
    out with `gazetron` on its PATH; returns the command that runs it."""
    with open(os.path.join(ROOT, "docs/sysop-guide.md")) as f:
        guide = f.read()
    at = guide.index(first_line)
    start = guide.rindex("```sh\n", 0, at) + len("```sh\n")
    body = guide[start:guide.index("```", at)]
    bindir = os.path.join(WORK, "bin")
    os.makedirs(bindir, exist_ok=True)
    if not os.path.exists(os.path.join(bindir, "gazetron")):
        os.symlink(BIN, os.path.join(bindir, "gazetron"))
    script = os.path.join(WORK, "run-gazetron")
    with open(script, "w") as f:
        f.write(body.replace("exec gazetron", f"PATH={bindir}:$PATH exec gazetron")
                .replace("cd /bbs/doors/gazetron", f"cd {door_directory()}"))
    return ["sh", script]


def enigma_socket():
    """ENiGMA: io: socket; {srvPort} comes in args only, so the guide's
    script takes it as its second argument and the door connects to it."""
    d = node("enigma/node5", {"DORINFO5.DEF": dorinfo()})
    script = guide_script("# run-gazetron DROPDIR PORT: ENiGMA's io: socket")
    code, got, log = run_connect(lambda port: [d, str(port)], lambda port: {}, program=script)
    check("enigma-socket", code == 0, f"exit code {code}")
    caller_saw_only_the_door("enigma-socket", got)


def synchronet_stdio():
    """Synchronet: native program on stdio through a pty, standard error a
    pipe into its log; DORINFO<n>.DEF with LF line ends; EXITINFO.BBS whose
    flag the door clears."""
    record = bytes([0x20] * 361 + [0xFF] * 4 + [0x20] * 538)  # Synchronet's 903 bytes
    d = node("sbbs/node2", {"DORINFO2.DEF": dorinfo(), "EXITINFO.BBS": record})
    code, got, log = run_pty([d + "/"], {"FOSSIL_COM1": "stdio"}, stderr="pipe")
    check("sbbs-stdio", code == 0, f"exit code {code}")
    caller_saw_only_the_door("sbbs-stdio", got)
    # The pipe is the BBS's: what it reads there it may show the caller.
    check("sbbs-stdio", MENU not in log, "the transcript went into the BBS's pipe", log)
    with open(os.path.join(d, "EXITINFO.BBS"), "rb") as f:
        after = f.read()
    check("sbbs-stdio", after[361] == 0xFE and after[:361] + after[362:] ==
          record[:361] + record[362:], "flag A1 not cleared alone in EXITINFO.BBS")
    # GAZETRON_LOG keeps the transcript out of the BBS's log.
    logfile = os.path.join(WORK, "door.log")
    code, got, log = run_pty([d + "/"], {"FOSSIL_COM1": "stdio", "GAZETRON_LOG": logfile},
                             stderr="pipe")
    check("sbbs-log", code == 0 and log == b"", f"exit code {code}; BBS log got {len(log)} bytes",
          log)
    with open(logfile, "rb") as f:
        check("sbbs-log", MENU in f.read(), "GAZETRON_LOG did not get the transcript")
    code, got, log = run_pty([d + "/"], {"FOSSIL_COM1": "stdio", "GAZETRON_LOG": "off"},
                             stderr="pipe")
    check("sbbs-log-off", code == 0 and log == b"", f"exit code {code}; log {log[:200]!r}")


def synchronet_door32():
    """Synchronet: DOOR32.SYS naming its loopback socket (raw: no telnet);
    no FOSSIL_COM1 at all."""
    d = node("sbbs/node3", {"door32.sys": door32(2, 17)})
    code, got, log = run_socket([d + "/DOOR32.SYS"], {}, 17)
    check("sbbs-door32", code == 0, f"exit code {code}", log)
    caller_saw_only_the_door("sbbs-door32", got)
    # The same socket as standard input, output and error too: the sysop's
    # transcript must still not reach the caller.
    code, got, log = run_socket([d + "/DOOR32.SYS"], {}, 17, everywhere=True)
    check("sbbs-door32-std", code == 0, f"exit code {code}", log)
    caller_saw_only_the_door("sbbs-door32-std", got)


def door32_unusable_handle():
    """A DOOR32.SYS whose handle the door cannot use, with the BBS's socket
    on descriptor 17: no descriptor at all (and standard input /dev/null, no
    connection either), or one of the door's own (3, its first: nothing else
    is handed over). The run ends at once with code 3 and says why; it never
    turns to a serial port or takes its own pipe for the caller's line."""
    for handle, want, words in (("socket", 3, b"standard input is a device that is no terminal"
                                 b" (/dev/null), not the caller's connection"),
                                ("3", 3, b"one of the door's own descriptors")):
        name = f"door32-handle-{handle}"
        d = node("sbbs/node4", {"DOOR32.SYS": door32(2, handle)})
        start = time.monotonic()
        code, got, log = run_socket([d], {}, 17)
        check(name, code == want, f"exit code {code}, want {want}", log)
        check(name, words in log, "the sysop was not told why", log)
        check(name, b"Lost carrier" not in log, "its own descriptor taken for the line", log)
        check(name, got == b"", "the caller got bytes", got)
        print(f"{name}: ended in {(time.monotonic() - start) * 1000:.0f} ms")


def doorsys_pty():
    """A DOOR.SYS BBS (Synchronet's DOOR.SYS type too): 52 LF lines, stdio."""
    d = node("doorsys/node2", {"DOOR.SYS": doorsys()})
    code, got, _ = run_pty([os.path.join(d, "DOOR.SYS")], {"FOSSIL_COM1": "stdio"})
    check("doorsys", code == 0, f"exit code {code}")
    caller_saw_only_the_door("doorsys", got)


def remoteaccess():
    """The RemoteAccess family: DORINFO1.DEF with CR LF and EXITINFO.BBS in the
    directory given with its separator; the caller on a serial line (a pty)."""
    with open(os.path.join(ROOT, "examples/node1/EXITINFO.BBS"), "rb") as f:
        record = f.read()
    d = node("ra/node1", {"DORINFO1.DEF": dorinfo(eol="\r\n"), "EXITINFO.BBS": record})
    master, slave = pty.openpty()
    proc, err_r = start_logged([d + "/"], {"FOSSIL_COM1": os.ttyname(slave)})
    code, got, log = call_logged(proc, err_r, master)
    os.close(slave)
    os.close(master)
    check("ra", code == 0, f"exit code {code}", log)
    caller_saw_only_the_door("ra", got)
    with open(os.path.join(d, "EXITINFO.BBS"), "rb") as f:
        after = f.read()
    check("ra", after[361] == record[361] & 0xFE and len(after) == len(record),
          "flag A1 not cleared in EXITINFO.BBS")


def missing_drop_file():
    """No drop file and standard input at /dev/null: nobody can answer the
    local run, so it ends at once with the idle code and says why."""
    d = node("missing/node7", {})
    code, out, err, took = run_no_keyboard([d], {})
    check("missing", code == 2, f"exit code {code}", err)
    check("missing", b"gazetron: no drop file at " + d.encode() in err, "no warning", err)
    check("missing", b"nobody could answer this local run" in err, "no reason to end", err)
    check("missing", b"User time-out" not in out + err, "it waited out the idle time", out)
    print(f"missing drop file: ended in {took * 1000:.0f} ms")


def no_shell(name, got):
    """The caller's Esc j and a command ran nothing."""
    pwned = os.path.join(WORK, "door", "pwned")
    check(name, not os.path.exists(pwned), "the caller's Alt+J ran a command")
    if os.path.exists(pwned):
        os.remove(pwned)
    check(name, b"jumped to DOS" not in got, "the caller saw the shell's line", got)


def wwiv_files(d, handle, remote_speed="38400"):
    """WWIV's handover: all six drop files written fresh at every door run;
    DOOR32.SYS comm type 0 with the caller's socket on line 2 (its Linux
    form), DOOR.SYS line 1 COM1 without a colon."""
    values = doorsys().decode().split("\n")[:-1]
    values[0] = "COM1"
    files = {"DOOR32.SYS": door32(0, handle), "DOOR.SYS": lines(values, "\n"),
             "DORINFO1.DEF": dorinfo(), "CHAIN.TXT": b"1\npatx\n", "CALLINFO.BBS": b"patx\n",
             "PCBOARD.SYS": b"-1\n"}
    d = node(d, files)
    now = time.time()
    for fname in files:
        os.utime(os.path.join(d, fname), (now, now))
    return d


def enigma_door32_handle_minus_one():
    """ENiGMA: dropFileType DOOR32 on io: stdio writes comm type 2 and handle
    -1; one pty, no FOSSIL_COM1. The caller is on standard input and output,
    never the sysop's keyboard."""
    d = node("enigma/node6", {"DOOR32.SYS": door32(2, -1)})
    code, got, _ = run_pty([d + "/DOOR32.SYS"], {}, hostile=True)
    check("enigma-door32-1", code == 0, f"exit code {code}", got)
    caller_saw_only_the_door("enigma-door32-1", got)
    no_shell("enigma-door32-1", got)


def enigma_dorinfo_no_setting():
    """ENiGMA: DORINFO on io: stdio without FOSSIL_COM1; one pty. No serial
    device is guessed: the caller is on standard input and output."""
    d = node("enigma/node7", {"DORINFO7.DEF": dorinfo()})
    code, got, _ = run_pty([d], {}, hostile=True)
    check("enigma-dorinfo-bare", code == 0, f"exit code {code}", got)
    caller_saw_only_the_door("enigma-dorinfo-bare", got)
    no_shell("enigma-dorinfo-bare", got)


def wwiv_stdio():
    """WWIV's STDIO mode: the door on a pty WWIV relays (forkpty), the caller's
    socket still open on a descriptor named in DOOR32.SYS (comm type 0);
    also its DOOR.SYS (COM1, no colon) without FOSSIL_COM1."""
    sock, peer = socket.socketpair()
    os.set_inheritable(sock.fileno(), True)
    script = guide_script("# run-gazetron DIR [SOCKET]: WWIV")
    for name, program, pick in (("wwiv-stdio-door32", [BIN], "DOOR32.SYS"),
                                ("wwiv-stdio-guide", script, "")):
        d = wwiv_files("wwiv/node1", sock.fileno())
        code, got, _ = run_pty([os.path.join(d, pick) if pick else d], {}, hostile=True,
                               pass_fds=(sock.fileno(),), program=program)
        check(name, code == 0, f"exit code {code}", got)
        caller_saw_only_the_door(name, got)
        no_shell(name, got)
    peer.setblocking(False)
    try:
        check("wwiv-stdio", peer.recv(4096) == b"", "the idle socket got bytes")
    except BlockingIOError:
        pass
    sock.close()
    peer.close()


def wwiv_socket():
    """WWIV's socket mode: the caller's raw telnet socket at %H, the BBS's own
    standard descriptors (nothing, a log): DOOR32.SYS comm type 0 naming it,
    and the guide's script with %H and DOOR.SYS."""
    script = guide_script("# run-gazetron DIR [SOCKET]: WWIV")
    for name, program, pick in (("wwiv-socket-door32", None, "DOOR32.SYS"),
                                ("wwiv-socket-guide", script, "")):
        d = wwiv_files("wwiv/node2", 21)
        door_end, caller_end = socket.socketpair()
        os.dup2(door_end.fileno(), 21)
        door_end.close()
        args = [os.path.join(d, pick)] if pick else [d, "21"]
        proc, err_r = start_logged(args, {}, None, (21,), program=program)
        os.close(21)
        code, got, log = call_logged(proc, err_r, caller_end.fileno(), telnet=True, hostile=True)
        caller_end.close()
        check(name, code == 0, f"exit code {code}", log)
        caller_saw_only_the_door(name, got, raw=False)
        check(name, b"\xff\xfb" in got, "no telnet negotiation on the caller's own socket", got)
        no_shell(name, got)


def synchronet_door32_standard():
    """Synchronet: DOOR32.SYS with I/O Method Standard, which it accepts and
    writes as comm type 0 and handle -1, the door on the caller's pty with
    standard error a pipe into its log. That pty is the caller's line: the
    caller gets the door's screens, never the sysop's console or keys."""
    d = node("sbbs/node5", {"DOOR32.SYS": door32(0, -1)})
    code, got, log = run_pty([d + "/DOOR32.SYS"], {}, stderr="pipe", hostile=True)
    check("sbbs-door32-standard", code == 0, f"exit code {code}", got)
    caller_saw_only_the_door("sbbs-door32-standard", got)
    # The sysop's console drawn on a terminal switches to its alternate screen.
    check("sbbs-door32-standard", b"\x1b[?1049h" not in got, "the sysop's console on the caller's pty",
          got)
    check("sbbs-door32-standard", MENU not in log, "the transcript went into the BBS's pipe", log)
    no_shell("sbbs-door32-standard", got)


def synchronet_translate():
    """Synchronet with Translate Character Set: Yes shows the caller what the
    door writes to standard error: none of it may be the sysop's."""
    d = node("sbbs/node6", {"DORINFO6.DEF": dorinfo()})
    for name, env in (("sbbs-translate", {"FOSSIL_COM1": "stdio"}), ("sbbs-translate-bare", {})):
        code, got, log = run_pty([d], env, stderr="pipe", hostile=True, forward=True)
        check(name, code == 0, f"exit code {code}", got)
        caller_saw_only_the_door(name, got)
        check(name, log.count(b"\0") == 0 and MENU not in log, "the transcript went to standard error",
              log)
        no_shell(name, got)


def door32_standard_handles():
    """The caller's socket as standard input, output and error at once, with
    DOOR32.SYS naming descriptor 0, 1 or 2 of it."""
    for handle in (0, 1, 2):
        name = f"door32-std-{handle}"
        d = node("sbbs/node7", {"DOOR32.SYS": door32(2, handle)})
        door_end, caller_end = socket.socketpair()
        proc = subprocess.Popen([BIN, d], cwd=door_directory(), env=environment({}),
                                stdin=door_end, stdout=door_end, stderr=door_end)
        door_end.close()
        caller = Caller(caller_end.fileno(), hostile=True)
        code, _ = serve(caller, proc)
        caller_end.close()
        check(name, code == 0, f"exit code {code}", caller.got)
        caller_saw_only_the_door(name, bytes(caller.got))
        no_shell(name, bytes(caller.got))


def door32_not_a_connection():
    """A DOOR32.SYS handle that is no connection: a regular file, a directory,
    /dev/null, one end of a pipe, a listening socket, a socket with no peer.
    Refused at once with code 3 and why."""
    plain = os.path.join(WORK, "plain.txt")
    with open(plain, "w") as f:
        f.write("x")
    r, w = os.pipe()
    listening = socket.socket()
    listening.bind(("127.0.0.1", 0))
    listening.listen(1)
    lone = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    for what, opener, words in (
            ("file", lambda: os.open(plain, os.O_RDONLY), b"a regular file"),
            ("dir", lambda: os.open(WORK, os.O_RDONLY), b"a directory"),
            ("null", lambda: os.open(os.devnull, os.O_RDWR), b"a device that is no terminal"),
            ("pipe", lambda: os.dup(r), b"a pipe"),
            ("listening", lambda: os.dup(listening.fileno()), b"a listening socket"),
            ("lone", lambda: os.dup(lone.fileno()), b"a socket with no peer")):
        name = f"door32-{what}"
        fd = opener()
        os.dup2(fd, 19)
        os.close(fd)
        d = node("sbbs/node8", {"DOOR32.SYS": door32(2, 19)})
        proc, err_r = start_logged([d], {}, None, (19,))
        os.close(19)
        code, log = serve(Caller(os.open(os.devnull, os.O_RDONLY)), proc, log_fd=err_r)
        os.close(err_r)
        check(name, code == 3, f"exit code {code}, want 3", log)
        check(name, words in log and b"code 3" in log, "the sysop was not told why", log)
        check(name, b"Lost carrier" not in log, "taken for a line that then dropped", log)
    os.close(r)
    os.close(w)
    listening.close()
    lone.close()


def syslog_when_stderr_is_the_caller():
    """One pty for everything and no GAZETRON_LOG: the sysop's lines go to the
    system log (ident gazetron, the node), heard here on a socket put at
    /dev/log in a mount namespace of the test's own."""
    if shutil.which("unshare") is None or os.geteuid() != 0:
        print("syslog: skipped (needs root and unshare)")
        return
    path = os.path.join(WORK, "log.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    listener.setblocking(False)
    old = os.path.join(WORK, "olddev")
    os.makedirs(old, exist_ok=True)
    # /dev of its own, made of links to the real one, with /dev/log the test's.
    setup = (f"mount --make-rprivate / && mount --rbind /dev {old} && "
             f"mount -t tmpfs none /dev && for e in {old}/*; do ln -s \"$e\" /dev/; done && "
             f"ln -s {path} /dev/log && exec \"$@\"")
    d = node("enigma/node3", {"DOOR32.SYS": door32(2, -1)})
    empty = os.path.join(WORK, "nocfg")
    os.makedirs(empty, exist_ok=True)
    master, slave = pty.openpty()
    proc = subprocess.Popen(["unshare", "-m", "sh", "-c", setup, "sh", BIN, d], cwd=empty,
                            env=environment({}), stdin=slave, stdout=slave, stderr=slave,
                            preexec_fn=controlling_tty(slave))
    os.close(slave)
    caller = Caller(master)
    code, _ = serve(caller, proc)
    os.close(master)
    heard = b""
    try:
        while True:
            heard += listener.recv(4096) + b"\n"
    except BlockingIOError:
        pass
    listener.close()
    print("syslog heard:", heard.decode(errors="replace").strip())
    check("syslog", code == 0, f"exit code {code}", caller.got)
    check("syslog", b"gazetron[" in heard and b"node 2: cannot open " + empty.encode() +
          b"/gazetron.cfg: No such file or directory" in heard, "the system log heard no line",
          heard)
    check("syslog", b"gazetron:" not in caller.got and b"No such file" not in caller.got,
          "the sysop's line reached the caller", caller.got)


RECIPES = {
    "enigma-dorinfo": enigma_dorinfo_stdio,
    "enigma-door32": enigma_door32_stdio,
    "enigma-utf8": enigma_utf8,
    "enigma-socket": enigma_socket,
    "sbbs-stdio": synchronet_stdio,
    "sbbs-door32": synchronet_door32,
    "door32-handle": door32_unusable_handle,
    "doorsys": doorsys_pty,
    "ra": remoteaccess,
    "missing": missing_drop_file,
    "enigma-door32-1": enigma_door32_handle_minus_one,
    "enigma-dorinfo-bare": enigma_dorinfo_no_setting,
    "wwiv-stdio": wwiv_stdio,
    "wwiv-socket": wwiv_socket,
    "sbbs-door32-standard": synchronet_door32_standard,
    "sbbs-translate": synchronet_translate,
    "door32-std": door32_standard_handles,
    "door32-no-connection": door32_not_a_connection,
    "syslog": syslog_when_stderr_is_the_caller,
}

# The command lines of the guide's recipes, which the runs above are.
GUIDE_COMMANDS = [
    'args: [ "{dropFileDir}" ]',
    'FOSSIL_COM1: "stdio"',
    'FOSSIL_COM1: "stdio,utf8"',
    'args: [ "{dropFileDir}", "{srvPort}" ]',
    'FOSSIL_COM1="connect:127.0.0.1:$2" exec gazetron "$1"',
    "FOSSIL_COM1=stdio exec gazetron \"$1\"",
    "exec gazetron \"$1/DOOR32.SYS\"",
    "FOSSIL_COM1=stdio exec gazetron \"$1/DOOR.SYS\"",
    "/bbs/doors/gazetron/run-gazetron %R %H",
    "exec gazetron /bbs/node1/",
]


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    names = sys.argv[3:] or list(RECIPES)
    try:
        for name in names:
            RECIPES[name]()
        with open(os.path.join(ROOT, "docs/sysop-guide.md")) as f:
            guide = f.read()
        for command in GUIDE_COMMANDS:
            check("guide", command in guide, f"the guide lacks the recipe line {command!r}")
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    if FAILS:
        print("failed:", " ".join(sorted(set(FAILS))))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
