"""Promises of docs/architecture.md that a reading of the sources can check.

- settings: no GAZETRON_* variable is read from the environment outside
  platform/host/settings.cpp (the run's settings are read once, there).
- doubles: no class of src/ is named as a test double (Simulated*, Fake*,
  Mock*, Stub*): those live in tests/support.
- no destructors across dos_exit: dos_exit (and an end that ends a fuzz
  input) longjmps over the frames between the door's call and the exit
  handler, so no object with a destructor may live there (pc.h). Checked
  where a reading can: door code uses no class types of the standard
  library and defines no destructor, and a function of the machine that
  calls service_signals, dos_exit or longjmp declares no local of a type
  with a destructor (std::string, a container, a smart pointer, a
  std::function, a UniqueFd, a lock).
- descriptors: the result of a call that makes a descriptor (open, pipe,
  socket, accept, dup, openpty ...) goes straight into a UniqueFd (its
  constructor or reset) in the statement that makes it, except in the few
  places that own descriptors otherwise, listed below by name.

Usage: promises.py SOURCE-DIRECTORY
"""
import os
import re
import sys

src = os.path.join(sys.argv[1], "src")
bad = []


def sources():
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, src), open(path).read()


def code_lines(text):
    """The lines of a source, numbered from 1, with its comments and the
    contents of its string literals blanked (what a string says is no call)."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    for number, line in enumerate(text.split("\n"), 1):
        line = re.sub(r'"(\\.|[^"\\])*"', lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', line)
        yield number, line.split("//")[0]


getenv = re.compile(r"\b(secure_)?getenv\s*\(\s*\"GAZETRON_")
for rel, text in sources():
    if rel == "platform/host/settings.cpp":
        continue
    for number, line in code_lines(text):
        if getenv.search(line):
            bad.append(f"{rel}:{number}: reads a GAZETRON_ variable itself (platform/host/settings.h)")

def unique_members(folder, cache={}):
    """The names declared as UniqueFds in the files of a folder of src/."""
    if folder not in cache:
        names = set()
        for name in os.listdir(os.path.join(src, folder)):
            if name.endswith((".cpp", ".h")):
                with open(os.path.join(src, folder, name)) as f:
                    names.update(re.findall(r"\bUniqueFd\s+(\w+)\s*[;{=]", f.read()))
        cache[folder] = names
    return cache[folder]


double = re.compile(r"\b(class|struct)\s+((Simulated|Fake|Mock|Stub)\w*)")
for rel, text in sources():
    for number, line in code_lines(text):
        m = double.search(line)
        if m:
            bad.append(f"{rel}:{number}: {m.group(2)} is a test double in the product (tests/support)")


# No destructors across dos_exit.
std_class = re.compile(r"\bstd::(string|wstring|string_view|vector|array|deque|list|map|set|"
                       r"unordered_\w+|unique_ptr|shared_ptr|function|optional|variant|"
                       r"\w*stream|lock_guard|unique_lock|scoped_lock|thread|mutex)\b")
for rel, text in sources():
    if not rel.startswith("door/"):
        continue
    for number, line in code_lines(text):
        m = std_class.search(line)
        if m:
            bad.append(f"{rel}:{number}: std::{m.group(1)} in door code: dos_exit longjmps over it")
        if re.search(r"~\w+\s*\(", line):
            bad.append(f"{rel}:{number}: a destructor in door code: dos_exit longjmps over it")
ends = re.compile(r"\b(service_signals|dos_exit|longjmp)\s*\(")
owning_local = re.compile(r"^\s*(const\s+)?(std::(string|vector|deque|list|map|set|unordered_\w+|"
                          r"unique_ptr|shared_ptr|function|\w*stream|lock_guard|unique_lock|"
                          r"scoped_lock)\b[^;(]*|UniqueFd|UniquePipe)\s+\w+\s*[;({=]")
for rel, text in sources():
    if not rel.startswith("platform/machine/"):
        continue
    lines = list(code_lines(text))
    i = 0
    while i < len(lines):
        number, line = lines[i]
        # A function defined at the top of the file: its body to the brace
        # that closes it.
        if re.match(r"^[A-Za-z].*\)\s*(const\s*)?(noexcept\s*)?\{\s*$", line):
            depth, body = 0, []
            while i < len(lines):
                body.append(lines[i])
                depth += lines[i][1].count("{") - lines[i][1].count("}")
                i += 1
                if depth == 0:
                    break
            if any(ends.search(l) for _, l in body[1:]):
                for n, l in body[1:]:
                    if owning_local.search(l):
                        bad.append(f"{rel}:{n}: a local with a destructor in a function that may "
                                   f"end the run by longjmp: {l.strip()}")
            continue
        i += 1


# Calls that make a descriptor. dup2 is not among them: it puts one on a
# number the caller holds already.
maker = re.compile(r"(?<![\w.>])(?:::)?(open|openat|creat|pipe|pipe2|socket|socketpair|accept|accept4|"
                   r"dup|dup3|openpty|posix_openpt|memfd_create|eventfd|signalfd|epoll_create1|"
                   r"inotify_init1|mkstemp|mkostemp)\s*\(|F_DUPFD")
# The descriptors owned otherwise (docs/architecture.md, "Descriptors"):
# file and calls of each place.
owned_otherwise = {
    # UniquePipe: both ends go into UniqueFds.
    ("platform/host/unique_fd.h", "pipe2"),
    # The wake pipe of the signal handlers lives as long as the process;
    # the standard descriptors found closed at start are held open on
    # /dev/null for the process.
    ("platform/host/signals.cpp", "pipe2"),
    ("platform/host/signals.cpp", "open"),
    # Between fork and exec: the child's streams, closed by the exec.
    ("platform/host/child.cpp", "open"),
    ("platform/host/child.cpp", "F_DUPFD"),
    # The pty's two ends, handed into UniqueFds at once.
    ("platform/host/terminal_mode.cpp", "openpty"),
    # The DOS file handles: the handle table closes them at dos_fclose and
    # at exit.
    ("platform/machine/dosfile.cpp", "open"),
    # SQLite's own open (its unix VFS calls it): the descriptor is SQLite's.
    ("readstate/sqlite_lib.cpp", "open"),
}
for rel, text in sources():
    lines = list(code_lines(text))
    for number, line in lines:
        for m in maker.finditer(line):
            name = m.group(1) or "F_DUPFD"
            before = line[: m.start()]
            if (rel, name) in owned_otherwise or re.search(r"\w::$", before):
                continue  # owned otherwise, or a member of a class (Store::open)
            # A name after a type is a declaration or a definition.
            word = re.search(r"([\w>*&]+)\s*$", before)
            if word and word.group(1) not in ("return", "co_return"):
                continue
            # The statement up to the call hands the result to a UniqueFd:
            # on this line, or on the line this one continues.
            if not before.strip() and number > 1:
                before = lines[number - 2][1] + before
            if re.search(r"(UniqueFd(\s+\w+)?\s*[({]|\.reset\()\s*$", before):
                continue
            # A member initialised with it (`fd_(open(...))`), declared a
            # UniqueFd in its folder.
            member = re.search(r"(\w+)\s*[({]\s*$", before)
            if member and member.group(1) in unique_members(os.path.dirname(rel)):
                continue
            bad.append(f"{rel}:{number}: {name}() kept outside a UniqueFd: {line.strip()}")

if bad:
    print("promises of docs/architecture.md broken:")
    print("\n".join(bad))
    sys.exit(1)
