# gazetron --check over door folders broken one fault at a time: each fault
# is named on one line with its file and line and gives code 1, a clean
# folder (and one whose faults are only notes) gives 0, a usage error 2, and
# no case changes a byte of the folder.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

python3 - "$BIN" "$ROOT" <<'EOF'
import hashlib, os, shutil, subprocess, sys

BIN, ROOT = sys.argv[1], sys.argv[2]
failures = []

def cfg(count, flag="A1", items=None):
    items = items if items is not None else [("Item %d" % n, "0") for n in range(1, 4)]
    lines = [str(count).encode(), flag.encode()]
    for title, pause in items:
        lines += [title if isinstance(title, bytes) else title.encode(), pause.encode()]
    return b"\r\n".join(lines) + b"\r\n"

def base(n=3):
    files = {"gazetron.cfg": cfg(n, items=[("Item %d" % i, "0") for i in range(1, n + 1)])}
    for i in range(1, n + 1):
        files["nwsfile%d.ANS" % i] = b"\x1b[1;31m" + ("News %d " % i).encode() * 8 + b"\x1b[0m\r\n"
        files["nwsfile%d.ASC" % i] = b"News %d\r\n" % i
    return files

sauce = b"SAUCE00" + b"Harbour art".ljust(35) + b"Morgan Keel".ljust(20) + b"".ljust(20) + b"\0" * 46
assert len(sauce) == 128

def case(name, change, code, want=(), notes=()):
    return name, change, code, want, notes

def set_(key, value):
    return lambda files: files.__setitem__(key, value)

def drop(key):
    return lambda files: files.pop(key)

ten = [("Item %d" % i, "0") for i in range(1, 11)]
cases = [
    case("clean", lambda f: None, 0),
    case("count above the pairs", set_("gazetron.cfg", cfg(3, items=[("Item 1", "0"), ("Item 2", "0")])), 1,
         ["gazetron.cfg:1: the count says 3 items but the file has title and pause lines for 2"]),
    case("count below the pairs", set_("gazetron.cfg", cfg(2)), 1,
         ['gazetron.cfg:7: this looks like the title and pause of a further item, "Item 3"']),
    case("count not a number", set_("gazetron.cfg", b"three\r\nA1\r\n"), 1,
         ['gazetron.cfg:1: the count "three" is not a number: the door reads 0']),
    case("ten items", lambda f: (f.update(base(9)), f.__setitem__("gazetron.cfg", cfg(10, items=ten))), 1,
         ["gazetron.cfg:1: a count of 10: callers pick an item with one digit key"]),
    case("flag", set_("gazetron.cfg", cfg(3, flag="Z9")), 1, ['gazetron.cfg:2: the flag "Z9" names no flag']),
    case("flag number", set_("gazetron.cfg", cfg(3, flag="a0")), 1, ['gazetron.cfg:2: the flag "a0"']),
    case("pause not a number",
         set_("gazetron.cfg", cfg(3, items=[("Item 1", "abc"), ("Item 2", "0"), ("Item 3", "0")])), 1,
         ["gazetron.cfg:4: item 1's pause \"abc\" is not a number of seconds"]),
    case("pause negative",
         set_("gazetron.cfg", cfg(3, items=[("Item 1", "0"), ("Item 2", "-5"), ("Item 3", "0")])), 1,
         ["gazetron.cfg:6: item 2's pause -5 is negative"]),
    case("empty title",
         set_("gazetron.cfg", cfg(3, items=[("Item 1", "0"), ("", "0"), ("Item 3", "0")])), 1,
         ['gazetron.cfg:5: item 2 has an empty title']),
    case("blank title",
         set_("gazetron.cfg", cfg(3, items=[("Item 1", "0"), ("   ", "0"), ("Item 3", "0")])), 1,
         ['gazetron.cfg:5: item 2 has an empty title']),
    case("no file", lambda f: (f.pop("nwsfile2.ANS"), f.pop("nwsfile2.ASC")), 1,
         ["gazetron.cfg:5: item 2 has neither nwsfile2.ANS nor nwsfile2.ASC"]),
    case("ANSI file only", drop("nwsfile3.ASC"), 1,
         ["gazetron.cfg:7: item 3 has nwsfile3.ANS only: callers without ANSI graphics see nothing"]),
    case("plain file only serves both", drop("nwsfile3.ANS"), 0),
    case("lower-case names serve", lambda f: f.__setitem__("NWSFILE1.asc", f.pop("nwsfile1.ASC")), 0),
    case("unreadable", set_("nwsfile1.ASC", None), 1, ["nwsfile1.ASC: cannot be read (it is a directory)"]),
    case("UTF-8 with look-alikes", set_("nwsfile1.ASC", "Caf\u00e9 hours \u2014 changed\u2026\r\n".encode()), 1,
         ['nwsfile1.ASC: UTF-8, read as CP437: 2 characters CP437 lacks reach every caller as look-alikes '
          '(\u2014 as "-", \u2026 as "...")']),
    # A C1 control is a CSI to many terminals: named by its code point.
    case("UTF-8 with a C1 control", set_("nwsfile1.ASC", "Caf\u00e9 \u009b2J\r\n".encode()), 1,
         ['nwsfile1.ASC: UTF-8, read as CP437: 1 characters CP437 lacks reach every caller as look-alikes '
          '(U+009B as "?")']),
    # CP437 art whose one box corner pair is valid UTF-8: the way out is said.
    case("UTF-8 by chance", set_("nwsfile1.ASC", b"Corners \xc9\xbb here\r\n"), 1,
         ['nwsfile1.ASC: UTF-8, read as CP437: 1 characters CP437 lacks reach every caller as look-alikes '
          '(\u027b as "?"); if it was drawn in CP437, GAZETRON_NEWS_CHARSET=cp437 shows it as drawn']),
    case("UTF-8 the page has", set_("nwsfile1.ASC", "Caf\u00e9 \u2554\u2550\u2557\r\n".encode()), 0, [],
         ["nwsfile1.ASC: note: UTF-8, read as CP437: every character is one CP437 has"]),
    case("UTF-8 title", set_("gazetron.cfg", cfg(3, items=[("Item 1", "0"), ("Caf\u00e9 \u2014 open".encode(), "0"),
                                                          ("Item 3", "0")])), 1,
         ['gazetron.cfg:5: item 2\'s title is UTF-8: callers see "Caf\u00e9 - open" (\u2014 as "-")']),
    case("wide line", set_("nwsfile2.ASC", b"x" * 85 + b"\r\nshort\r\n"), 1,
         ["nwsfile2.ASC:1: 85 columns wide"]),
    case("line in pieces", set_("nwsfile2.ANS", (b"\x1b[1;31mab" * 20) + b"\r\n"), 1,
         ["nwsfile2.ANS:1: 181 bytes with its line end: the viewer shows it in 2 pieces"]),
    case("text after Ctrl-Z", set_("nwsfile1.ANS", b"one\r\ntwo\r\n\x1athree\r\n"), 1,
         ["nwsfile1.ANS:3: a Ctrl-Z ends the text here: the 7 bytes after it never reach the caller"]),
    case("SAUCE after Ctrl-Z", set_("nwsfile1.ANS", b"one\r\n\x1a" + sauce), 0, [],
         ['nwsfile1.ANS:2: note: a Ctrl-Z ends the text; the SAUCE record after it ("Harbour art" by '
          '"Morgan Keel") is not shown']),
    case("SAUCE without Ctrl-Z", set_("nwsfile1.ANS", b"one\r\n" + sauce), 1,
         ["nwsfile1.ANS:2: a SAUCE record with no Ctrl-Z before it"]),
    case("no configuration", drop("gazetron.cfg"), 1,
         ["gazetron.cfg: cannot be read (No such file or directory)"]),
]

def tree_hash(d):
    h = hashlib.sha256()
    for root, dirs, names in sorted(os.walk(d)):
        dirs.sort()
        for n in sorted(names) + dirs:
            p = os.path.join(root, n)
            st = os.lstat(p)
            h.update(p.encode() + str(st.st_mode).encode() + str(st.st_mtime_ns).encode())
            if os.path.isfile(p):
                h.update(open(p, "rb").read())
    return h.hexdigest()

env = dict(os.environ, LC_ALL="C.UTF-8")
env.pop("GAZETRON_NEWS_CHARSET", None)
for name, change, code, want, notes in cases:
    d = os.path.join(os.getcwd(), "case-" + name.replace(" ", "-"))
    os.mkdir(d)
    files = base()
    change(files)
    for k, v in files.items():
        if v is None:
            os.mkdir(os.path.join(d, k))
        else:
            open(os.path.join(d, k), "wb").write(v)
    before = tree_hash(d)
    r = subprocess.run([BIN, "--check", "--dir", d], capture_output=True, env=env, cwd="/")
    out = r.stdout.decode("utf-8", "replace")
    lines = out.splitlines()
    faults = [l for l in lines[:-1] if ": note: " not in l]
    got_notes = [l for l in lines[:-1] if ": note: " in l]
    problems = []
    if r.returncode != code:
        problems.append("code %d, not %d" % (r.returncode, code))
    for w in want:
        if not any(l.startswith(w) for l in faults):
            problems.append("no line starting %r" % w)
    if len(faults) != len(want):
        problems.append("%d fault lines, not %d" % (len(faults), len(want)))
    for w in notes:
        if not any(l.startswith(w) for l in got_notes):
            problems.append("no note starting %r" % w)
    summary = lines[-1] if lines else ""
    if not (summary.startswith("No faults") if code == 0 else " fault" in summary):
        problems.append("summary %r" % summary)
    utf8 = 1 if name.startswith("UTF-8 ") and name != "UTF-8 title" else 0
    if files.get("gazetron.cfg") is not None and "as UTF-8)" not in summary or \
            ("as UTF-8)" in summary and not summary.endswith(", %d as UTF-8)." % utf8)):
        problems.append("summary %r: not %d file(s) read as UTF-8" % (summary, utf8))
    if tree_hash(d) != before:
        problems.append("the folder changed")
    if any(ord(ch) < 0x20 and ch != "\n" or 0x7F <= ord(ch) < 0xA0 for ch in out):
        problems.append("a control character reaches the sysop's terminal")
    if problems:
        failures.append("%s: %s\n%s%s" % (name, "; ".join(problems), out, r.stderr.decode()))

# Read as UTF-8 by force, bytes that are none (an ESC among them) are shown
# as hex, never sent to the sysop's terminal.
d = os.path.join(os.getcwd(), "forced-utf8")
os.mkdir(d)
for k, v in base().items():
    open(os.path.join(d, k), "wb").write(v)
open(os.path.join(d, "nwsfile1.ASC"), "wb").write(b"x\xc2\x1b[2Jy\r\n")
r = subprocess.run([BIN, "--check", "--dir", d], capture_output=True,
                   env=dict(env, GAZETRON_NEWS_CHARSET="utf8"))
if b"\x1b" in r.stdout or b"\\xC2\\x1B as" not in r.stdout:
    failures.append("forced UTF-8: %r" % r.stdout)

# The example node is clean; a usage error is code 2 and changes nothing.
r = subprocess.run([BIN, "--check", "--dir", os.path.join(ROOT, "examples")], capture_output=True)
if r.returncode != 0:
    failures.append("examples: code %d\n%s" % (r.returncode, r.stdout.decode()))
for args in (["--bogus"], ["--dir"], ["--dir", "/nonexistent/folder"]):
    r = subprocess.run([BIN, "--check"] + args, capture_output=True)
    if r.returncode != 2 or not r.stderr.startswith(b"gazetron --check: "):
        failures.append("%s: code %d, %r" % (args, r.returncode, r.stderr))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("%d folders checked" % len(cases))
EOF
