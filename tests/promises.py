"""Promises of docs/architecture.md that a reading of the sources can check.

- settings: no GAZETRON_* variable is read from the environment outside
  platform/host/settings.cpp (the run's settings are read once, there).
- doubles: no class of src/ is named as a test double (Simulated*, Fake*,
  Mock*, Stub*, Test*, Dummy*, Spy*), and no Clock but SystemClock: those
  live in tests/support.
- no destructors across dos_exit: dos_exit (and an end that ends a fuzz
  input) longjmps over the frames between the door's call and the exit
  handler, so no object with a destructor may live there (pc.h). Checked
  where a reading can: door code uses no class types of the standard
  library and defines no destructor, and a function of the machine that
  calls service_signals, dos_exit or longjmp declares no local of a type
  with a destructor (std::string, a container, a smart pointer, a
  std::function, a UniqueFd, a lock).
- the PC's state: a machine file keeps no variable of its own beyond a
  call (namespace scope, or a local static), but for the few of the
  process listed below: a second Machine is a fresh PC.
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


def code_lines(text, strings=False):
    """The lines of a source, numbered from 1, with its comments blanked and,
    unless `strings`, the contents of its string literals too (what a string
    says is no call)."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    literal = re.compile(r'"(\\.|[^"\\])*"')
    for number, line in enumerate(text.split("\n"), 1):
        # A // inside a string is no comment: the code is cut at the first
        # // outside the literals.
        blank = literal.sub(lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', line)
        cut = blank.find("//")
        if cut >= 0:
            line, blank = line[:cut], blank[:cut]
        yield number, line if strings else blank


# The variable's name is a string: this one reads the literals.
getenv = re.compile(r"\b(secure_)?getenv\s*\(\s*\"GAZETRON_")
for rel, text in sources():
    if rel == "platform/host/settings.cpp":
        continue
    for number, line in code_lines(text, strings=True):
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


double = re.compile(r"\b(class|struct)\s+((Simulated|Fake|Mock|Stub|Test|Dummy|Spy)\w*)")
# The product has one clock, the system's: any other is a double, whatever
# its name.
other_clock = re.compile(r"\b(class|struct)\s+(\w+)\s*(final\s*)?:\s*(public\s+)?(pc::)?Clock\b")
for rel, text in sources():
    for number, line in code_lines(text):
        m = double.search(line)
        if m:
            bad.append(f"{rel}:{number}: {m.group(2)} is a test double in the product (tests/support)")
            continue
        m = other_clock.search(line)
        if m and m.group(2) != "SystemClock":
            bad.append(f"{rel}:{number}: {m.group(2)} is a clock beside the system's: a test "
                       f"double in the product (tests/support)")


# No destructors across dos_exit.
# The classes, and the calls that make one (to_string is a std::string).
std_class = re.compile(r"\bstd::(string|wstring|string_view|vector|array|deque|list|map|set|"
                       r"unordered_\w+|unique_ptr|shared_ptr|function|optional|variant|"
                       r"\w*stream|lock_guard|unique_lock|scoped_lock|thread|mutex|"
                       r"to_w?string|make_unique|make_shared)\b")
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
                          r"scoped_lock)\b[^;(]*|UniqueFd|UniquePipe)\s+\w+\s*[;({=]|"
                          # auto, of a call that makes one
                          r"^\s*(const\s+)?auto\s+\w+\s*=\s*(std::(to_w?string|make_unique|"
                          r"make_shared|string|vector|function)|UniqueFd)\b")
for rel, text in sources():
    if not rel.startswith("platform/machine/"):
        continue
    lines = list(code_lines(text))
    i = 0
    while i < len(lines):
        number, line = lines[i]
        # A function defined at the top of the file (its head may take a few
        # lines): its body to the brace that closes it.
        head, last = line, i
        if re.match(r"^[A-Za-z]", line) and not re.match(r"^(namespace|extern|using)\b", line):
            while (not re.search(r"[;{}]\s*$", head) and last + 1 < len(lines)
                   and last - i < 8):
                last += 1
                head += " " + lines[last][1]
        if re.match(r"^[A-Za-z].*\)\s*(const\s*)?(noexcept\s*)?\{\s*$", head):
            i = last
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


# The PC's state is Machine's: a variable of a machine file that outlives a
# call (at namespace scope, or a local static) would carry one PC's state
# into the next Machine. The few that are the process's, not a PC's:
process_wide = {
    # The real PC's parts, made once by boot_real and seat_real.
    ("platform/machine/boot.cpp", "*"),
    # Which Machine is installed.
    ("platform/machine/machine.cpp", "installed_machine"),
    # The C library's global the door sets, as its DOS compiler had it.
    ("platform/machine/dos.cpp", "directvideo"),
    # The handle table of a program run without a PC (--state).
    ("platform/machine/dosfile.cpp", "without_machine"),
    # Whether the process's connection to the system log is open, and the
    # writer of its standard error (the one descriptor reports write to).
    ("platform/machine/report.cpp", "opened"),
    ("platform/machine/report.cpp", "out"),
}
not_a_variable = re.compile(r"^\s*(using|namespace|typedef|extern|template|struct|class|enum|"
                            r"union|friend|return|static_assert|goto|case|default|delete|throw|"
                            r"break|continue|public|private|protected)\b")
for rel, text in sources():
    if not rel.startswith("platform/machine/") or not rel.endswith(".cpp"):
        continue
    depth = 0  # of braces that are not a namespace's
    for number, line in code_lines(text):
        stripped = line.strip()
        at_namespace_scope = depth == 0
        declaration = None
        if re.match(r"^static\s", stripped) or at_namespace_scope:
            declaration = stripped
        if declaration and not not_a_variable.match(declaration) and \
                re.search(r";\s*$", declaration) and "constexpr" not in declaration and \
                not re.match(r"^(static\s+)?const\b", declaration):
            # A declaration of a variable: its name before = { ( [ or ;, and
            # no ( before it (a function's declaration).
            m = re.match(r"^(static\s+)?(inline\s+)?[\w:<>,*&\s]+?[\s*&](\w+)\s*(\[[^\]]*\])?"
                         r"\s*([=({;])", declaration)
            # At namespace scope, name(...) whose parentheses are empty or
            # hold parameters (a type, then a name) declares a function.
            arguments = declaration[m.end():] if m else ""
            function = (m and m.group(5) == "(" and at_namespace_scope and
                        re.match(r"^\s*(\)|(const\s+)?[\w:<>]+[\s*&]+\w+\s*[,)=\[])", arguments))
            if m and not function:
                name = m.group(3)
                if (rel, name) not in process_wide and (rel, "*") not in process_wide:
                    bad.append(f"{rel}:{number}: {name} outlives the Machine it serves: "
                               f"the PC's state is a field of Machine")
        for c in line:
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
        if re.match(r"^\s*(inline\s+)?namespace\b[^;]*\{\s*$", line):
            depth -= 1  # a namespace's body is namespace scope
        elif depth < 0:
            depth = 0  # the brace that closed a namespace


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
