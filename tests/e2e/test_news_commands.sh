# gazetron --news: each command against a door folder (what it changes in
# gazetron.cfg and the nwsfile<n> files, and every byte it must leave), its
# refusals, and a SIGKILL at any moment of a remove: the folder is the old
# set or the new one once the next command (or door run) has looked at it,
# and gazetron --check finds it clean. A caller who read an item is not
# given it again after a move or a remove.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

python3 - "$BIN" "$ROOT" "$WORK" <<'EOF'
import os, random, shutil, signal, subprocess, sys, time

BIN, ROOT, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []
env = dict(os.environ, LC_ALL="C.UTF-8")
env.pop("GAZETRON_NEWS_CHARSET", None)

def news(d, *args, code=0):
    r = subprocess.run([BIN, "--news", "--dir", d] + list(args), capture_output=True, env=env)
    if r.returncode != code:
        failures.append("--news %s: code %d, not %d: %s%s" % (" ".join(args), r.returncode, code,
                                                            r.stdout.decode(), r.stderr.decode()))
    return r

def folder(name, items=3, tail=b""):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    cfg = b"%d items\r\nA1\r\n" % items
    for n in range(1, items + 1):
        cfg += b"Item %d\r\n%d\r\n" % (n, n)
        open(os.path.join(d, "nwsfile%d.ANS" % n), "wb").write(b"\x1b[1mANSI %d\r\n" % n)
        open(os.path.join(d, "nwsfile%d.ASC" % n), "wb").write(b"plain %d\r\n" % n)
    open(os.path.join(d, "gazetron.cfg"), "wb").write(cfg + tail)
    return d

def snapshot(d):
    return {n: open(os.path.join(d, n), "rb").read() for n in sorted(os.listdir(d))
            if os.path.isfile(os.path.join(d, n))}

def expect(what, got, want):
    if got != want:
        failures.append("%s:\n  got  %r\n  want %r" % (what, got, want))

tail = b"notes: kept after the last item\r\n\x1aSAUCE-ish tail"

# list
d = folder("list")
out = news(d, "list").stdout.decode()
expect("list", out.splitlines()[0:2], ["1  Item 1", "   pause 1 s; nwsfile1.ANS, nwsfile1.ASC"])

# add: a UTF-8 title in CP437, a plain draft as .ASC (it serves both), art
# with --plain as .ANS and .ASC, the drafts copied, not linked; the rest of
# the file byte for byte.
d = folder("add", tail=tail)
draft = os.path.join(WORK, "draft.txt")
open(draft, "wb").write(b"Plain draft\r\n")
news(d, "add", "Caf\u00e9 hours \u2014 new", draft, "--pause", "4")
s = snapshot(d)
expect("add: cfg", s["gazetron.cfg"],
       b"4 items\r\nA1\r\nItem 1\r\n1\r\nItem 2\r\n2\r\nItem 3\r\n3\r\nCaf\x82 hours - new\r\n4\r\n" + tail)
expect("add: plain draft", (s.get("nwsfile4.ASC"), "nwsfile4.ANS" in s), (b"Plain draft\r\n", False))
if os.stat(os.path.join(d, "nwsfile4.ASC")).st_nlink != 1:
    failures.append("add: the news file is a link to the draft")
art = os.path.join(WORK, "art.ans")
open(art, "wb").write(b"\x1b[31m\xdb\xdb\r\n")
news(d, "add", "Art", art, "--plain", draft)
s = snapshot(d)
expect("add: art and plain", (s["nwsfile5.ANS"], s["nwsfile5.ASC"]), (b"\x1b[31m\xdb\xdb\r\n", b"Plain draft\r\n"))
# Art alone: plain callers would see nothing, and the sysop is told so.
r = news(d, "add", "Art only", art)
expect("add: art alone", ("nwsfile6.ANS" in snapshot(d), "nwsfile6.ASC" in snapshot(d),
                          b"see nothing" in r.stdout), (True, False, True))
# The first item of a folder without a configuration makes one, flag A1
# (said), DOS line ends.
d = os.path.join(WORK, "fresh")
os.mkdir(d)
r = news(d, "add", "First news", draft)
expect("fresh: cfg", (snapshot(d).get("gazetron.cfg"), b"flag A1" in r.stderr),
       (b"1\r\nA1\r\nFirst news\r\n0\r\n", True))
# With --dir, the files add names are where the sysop typed them, not in
# DIR, whatever DIR holds by that name.
d = folder("typed")
open(os.path.join(d, "draft.txt"), "wb").write(b"the door folder's own\r\n")
r = subprocess.run([BIN, "--news", "--dir", d, "add", "Typed here", "draft.txt"], cwd=WORK,
                   capture_output=True, env=env)
expect("add with --dir: the draft where typed", (r.returncode, snapshot(d).get("nwsfile4.ASC")),
       (0, b"Plain draft\r\n"))
# A draft larger than the memory the command may take is copied all the
# same, a piece at a time, not read whole (which ended in std::bad_alloc).
import resource
d = folder("big")
big = os.path.join(WORK, "big.asc")
with open(big, "wb") as f:
    f.truncate(96 << 20)
    f.seek(0)
    f.write(b"Big news\r\n")
r = subprocess.run([BIN, "--news", "--dir", d, "add", "Big", big], capture_output=True, env=env,
                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (64 << 20, 64 << 20)))
expect("add a big draft", (r.returncode, os.path.getsize(os.path.join(d, "nwsfile4.ASC")) if
                           os.path.exists(os.path.join(d, "nwsfile4.ASC")) else None, r.stderr[-80:]),
       (0, 96 << 20, b""))
os.unlink(big)
shutil.rmtree(d)
# A tenth item is refused, and nothing changes.
d = folder("ten", items=9)
before = snapshot(d)
r = news(d, "add", "Ten", draft, code=1)
expect("tenth: said", b"9 items" in r.stderr, True)
expect("tenth: unchanged", snapshot(d), before)

# remove: the items after it move up, their files with them; the old last
# names go; notes and tail stay.
d = folder("remove", items=4, tail=tail)
news(d, "remove", "2")
s = snapshot(d)
expect("remove: cfg", s["gazetron.cfg"],
       b"3 items\r\nA1\r\nItem 1\r\n1\r\nItem 3\r\n3\r\nItem 4\r\n4\r\n" + tail)
expect("remove: files", {k: v for k, v in s.items() if k.startswith("nwsfile")},
       {"nwsfile1.ANS": b"\x1b[1mANSI 1\r\n", "nwsfile1.ASC": b"plain 1\r\n",
        "nwsfile2.ANS": b"\x1b[1mANSI 3\r\n", "nwsfile2.ASC": b"plain 3\r\n",
        "nwsfile3.ANS": b"\x1b[1mANSI 4\r\n", "nwsfile3.ASC": b"plain 4\r\n"})

# move: 4 to 1, the others close up; names of any case are replaced.
d = folder("move", items=4)
os.rename(os.path.join(d, "nwsfile2.ASC"), os.path.join(d, "NWSFILE2.asc"))
news(d, "move", "4", "1")
s = snapshot(d)
expect("move: cfg", s["gazetron.cfg"],
       b"4 items\r\nA1\r\nItem 4\r\n4\r\nItem 1\r\n1\r\nItem 2\r\n2\r\nItem 3\r\n3\r\n")
expect("move: files", {k: v for k, v in s.items() if k.startswith(("nwsfile", "NWSFILE"))},
       {"nwsfile1.ANS": b"\x1b[1mANSI 4\r\n", "nwsfile1.ASC": b"plain 4\r\n",
        "nwsfile2.ANS": b"\x1b[1mANSI 1\r\n", "nwsfile2.ASC": b"plain 1\r\n",
        "nwsfile3.ANS": b"\x1b[1mANSI 2\r\n", "nwsfile3.ASC": b"plain 2\r\n",
        "nwsfile4.ANS": b"\x1b[1mANSI 3\r\n", "nwsfile4.ASC": b"plain 3\r\n"})

# A configuration named in DOS's capitals is replaced, not left beside the
# new gazetron.cfg, and its mode is kept.
d = folder("capitals")
os.rename(os.path.join(d, "gazetron.cfg"), os.path.join(d, "GAZETRON.CFG"))
os.chmod(os.path.join(d, "GAZETRON.CFG"), 0o640)
news(d, "title", "1", "New")
expect("GAZETRON.CFG replaced", ([n for n in os.listdir(d) if n.lower() == "gazetron.cfg"],
                                 oct(os.stat(os.path.join(d, "gazetron.cfg")).st_mode & 0o777)),
       (["gazetron.cfg"], oct(0o640)))

# A configuration whose last line has no line end: the line moved up gets
# one, and nothing runs together.
d = folder("no-last-eol")
open(os.path.join(d, "gazetron.cfg"), "wb").write(b"3\r\nA1\r\nItem 1\r\n1\r\nItem 2\r\n2\r\nItem 3\r\n3")
news(d, "move", "3", "1")
expect("move without a last line end", snapshot(d)["gazetron.cfg"],
       b"3\r\nA1\r\nItem 3\r\n3\r\nItem 1\r\n1\r\nItem 2\r\n2\r\n")
news(d, "remove", "3")
expect("remove after it", snapshot(d)["gazetron.cfg"], b"2\r\nA1\r\nItem 3\r\n3\r\nItem 1\r\n1\r\n")

# title and pause: that line alone, its line end kept, and the file's mode.
d = folder("edit", tail=tail)
os.chmod(os.path.join(d, "gazetron.cfg"), 0o640)
news(d, "title", "2", "Club \u201cnews\u201d")
expect("title: mode", oct(os.stat(os.path.join(d, "gazetron.cfg")).st_mode & 0o777), oct(0o640))
news(d, "pause", "3", "15")
expect("title and pause", snapshot(d)["gazetron.cfg"],
       b"3 items\r\nA1\r\nItem 1\r\n1\r\nClub \"news\"\r\n2\r\nItem 3\r\n15\r\n" + tail)

# A configuration written in UTF-8 stays one the door reads as intended: it
# becomes CP437 as a whole.
d = folder("utf8cfg")
open(os.path.join(d, "gazetron.cfg"), "wb").write("2\nA1\nCaf\u00e9\n0\nItem 2\n0\n".encode())
news(d, "title", "2", "Th\u00e9 \u00e0 deux")
expect("UTF-8 configuration", snapshot(d)["gazetron.cfg"], b"2\nA1\nCaf\x82\n0\nTh\x82 \x85 deux\n0\n")

# Refusals change nothing: usage (2), a configuration that disagrees (1).
d = folder("refuse")
before = snapshot(d)
for args, code in ((["remove", "4"], 2), (["move", "1", "9"], 2), (["pause", "1", "-3"], 2),
                   (["title", "1", "two\nlines"], 1), (["title", "1", "x" * 79], 1), (["frob"], 2),
                   (["title", "1", "   "], 1), (["title", "1", "\u2665 love"], 1),
                   (["add", "T", "/nonexistent"], 1)):
    news(d, *args, code=code)
expect("refusals: unchanged", snapshot(d), before)
open(os.path.join(d, "gazetron.cfg"), "wb").write(b"5\r\nA1\r\nItem 1\r\n1\r\n")
news(d, "remove", "1", code=1)

# SIGKILL at any moment of a remove. The reference: the same remove whole.
ref = folder("reference", items=5)
news(ref, "remove", "2")
new_set = snapshot(ref)
old_set = snapshot(folder("original", items=5))
outcomes = {"old": 0, "new": 0, "finished by the next command": 0, "dropped by the next command": 0}
rng = random.Random(27)
for i in range(150):
    d = folder("kill", items=5)
    p = subprocess.Popen([BIN, "--news", "--dir", d, "remove", "2"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=env)
    time.sleep(rng.uniform(0, 0.004))
    p.send_signal(signal.SIGKILL)
    p.wait()
    pending = os.path.exists(os.path.join(d, ".gazetron-news"))
    committed = os.path.exists(os.path.join(d, ".gazetron-news", "commit"))
    if not pending:
        s = snapshot(d)
        if s not in (old_set, new_set):
            failures.append("kill %d: neither the old set nor the new one: %r" % (i, s))
            break
        outcomes["old" if s == old_set else "new"] += 1
        continue
    news(d, "list")
    s = snapshot(d)
    # Committed, the new set is owed; not, the staging folder is one not
    # yet committed (the old set stands) or one emptied after the change
    # was done (the new set stands).
    if s != new_set and (committed or s != old_set) or os.path.exists(os.path.join(d, ".gazetron-news")):
        failures.append("kill %d: after the next command %r, not the %s set" % (i, s, "new" if committed else "old or new"))
        break
    outcomes["finished by the next command" if committed else "dropped by the next command"] += 1
    r = subprocess.run([BIN, "--check", "--dir", d], capture_output=True, env=env)
    if r.returncode != 0:
        failures.append("kill %d: --check: %s" % (i, r.stdout.decode()))
        break
print("kills during remove: " + ", ".join("%s %d" % kv for kv in outcomes.items()))

# A door run finishes a committed change before it reads the configuration.
d = folder("door", items=2)
os.makedirs(os.path.join(d, "node"))
shutil.copy(os.path.join(ROOT, "examples", "node1", "DORINFO1.DEF"), os.path.join(d, "node"))
staging = os.path.join(d, ".gazetron-news")
os.mkdir(staging)
open(os.path.join(staging, "nwsfile2.ASC"), "wb").write(b"new plain 2\r\n")
open(os.path.join(staging, "gazetron.cfg"), "wb").write(b"2\r\nA1\r\nItem 1\r\n1\r\nNew 2\r\n0\r\n")
open(os.path.join(staging, "commit"), "w").write("R nwsfile2.ASC\nD nwsfile2.ANS\nR gazetron.cfg\n")
r = subprocess.run([BIN, "node/"], cwd=d, capture_output=True, stdin=subprocess.DEVNULL, env=env, timeout=30)
s = snapshot(d)
expect("door run: finished", (s.get("nwsfile2.ASC"), "nwsfile2.ANS" in s, os.path.exists(staging),
                              s["gazetron.cfg"].endswith(b"New 2\r\n0\r\n")),
       (b"new plain 2\r\n", False, False, True))

# A caller who read an item is not given it again because it was moved or
# another was removed: the door's own read state knows it by its content.
import select
def call(d, key=None):
    """One plain-mode call on standard input and output: reads item `key`
    when given, then hangs up at the next menu; the menus' bytes."""
    e = dict(env, FOSSIL_COM1="stdio", GAZETRON_LOG="off", GAZETRON_STATE=os.path.join(d, "state.db"))
    p = subprocess.Popen([BIN, "node/"], cwd=d, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=e)
    out = b""
    steps = [(b"Please select", 1, key), (b"Hit [Enter]", 1, b"\r"), (b"Please select", 2, None)]
    if key is None:
        steps = [(b"Please select", 1, None)]
    deadline = time.time() + 20
    for text, times, send in steps:
        while out.count(text) < times and time.time() < deadline:
            if select.select([p.stdout], [], [], 0.5)[0]:
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    break
                out += chunk
        if send is not None:
            p.stdin.write(send)
            p.stdin.flush()
    time.sleep(0.2)
    p.stdin.close()
    p.stdin = None
    out += p.communicate(timeout=20)[0]
    return out.decode("latin-1")

d = folder("read", items=3)
os.makedirs(os.path.join(d, "node"))
drop = open(os.path.join(ROOT, "examples", "node1", "DORINFO1.DEF"), "rb").read().split(b"\r\n")
drop[3], drop[4], drop[9] = b"COM1", b"38400", b"0"
open(os.path.join(d, "node", "DORINFO1.DEF"), "wb").write(b"\r\n".join(drop))
call(d, b"1")
news(d, "move", "1", "3")
menu = call(d)
expect("moved: the read item keeps its mark",
       ("[*] Item 1" in menu, "[1] Item 2" in menu, "[2] Item 3" in menu), (True, True, True))
news(d, "remove", "1")
menu = call(d)
expect("another removed: the read item keeps its mark",
       ("[1] Item 3" in menu, "[*] Item 1" in menu, "Item 2" in menu), (True, True, False))

# A symbolic link planted as the staging folder (whoever may write the door
# folder can) empties nothing it points to: neither a command nor a door
# run follows it, and the command says so.
d = folder("planted", items=2)
victim = os.path.join(WORK, "victim")
os.mkdir(victim)
open(os.path.join(victim, "precious"), "w").write("keep me")
open(os.path.join(victim, "commit"), "w").write("D nwsfile1.ANS\n")
os.symlink(victim, os.path.join(d, ".gazetron-news"))
r = news(d, "list", code=1)
os.makedirs(os.path.join(d, "node"))
shutil.copy(os.path.join(ROOT, "examples", "node1", "DORINFO1.DEF"), os.path.join(d, "node"))
subprocess.run([BIN, "node/"], cwd=d, capture_output=True, stdin=subprocess.DEVNULL, env=env, timeout=30)
expect("planted staging link: followed by nothing",
       (sorted(os.listdir(victim)), "nwsfile1.ANS" in os.listdir(d), b"symbolic link" in r.stderr),
       (["commit", "precious"], True, True))

# Nor one put in its place while a command stages its change: held up just
# after making the staging folder, the command finds a link there instead.
if shutil.which("strace"):
    d = folder("swapped", items=2)
    for n in os.listdir(victim):
        os.unlink(os.path.join(victim, n))
    open(os.path.join(victim, "precious"), "w").write("keep me")
    p = subprocess.Popen(["strace", "-f", "-o", "/dev/null", "-e", "trace=mkdir,mkdirat", "-e",
                          "inject=mkdir,mkdirat:delay_exit=1500000", BIN, "--news", "--dir", d, "add",
                          "Swapped", draft], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    staging = os.path.join(d, ".gazetron-news")
    deadline = time.time() + 10
    while not os.path.isdir(staging) and time.time() < deadline:
        time.sleep(0.01)
    os.rename(staging, os.path.join(WORK, "swapped-away"))
    os.symlink(victim, staging)
    out, err = p.communicate(timeout=30)
    expect("staging folder swapped for a link: nothing written through it",
           sorted(os.listdir(victim)), ["precious"])

# A symbolic link for gazetron.cfg is refused, not replaced by a file of
# its own: whatever else reads its target would miss the change.
d = folder("linked")
os.rename(os.path.join(d, "gazetron.cfg"), os.path.join(WORK, "linked.cfg"))
os.symlink(os.path.join(WORK, "linked.cfg"), os.path.join(d, "gazetron.cfg"))
before = open(os.path.join(WORK, "linked.cfg"), "rb").read()
r = news(d, "title", "1", "Changed", code=1)
expect("linked cfg: refused, kept", (os.path.islink(os.path.join(d, "gazetron.cfg")),
                                     open(os.path.join(WORK, "linked.cfg"), "rb").read() == before,
                                     b"symbolic link" in r.stderr), (True, True, True))
news(d, "list")

# Run as root in a BBS user's folder with a private umask, the files a
# change writes are the folder's user's and readable to the door run as
# that user; a change stopped after its commit point is finished by that
# user, never taken for one not committed.
if os.geteuid() == 0 and shutil.which("setpriv") and shutil.which("strace"):
    as_bbs = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    os.chmod(WORK, 0o755)
    def bbs_folder(name):
        d = folder(name)
        for f in [d] + [os.path.join(d, n) for n in os.listdir(d)]:
            os.chown(f, 65534, 65534)
        return d
    def as_root(*args, inject=None):
        pre = ["strace", "-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e", inject] if inject else []
        return subprocess.run(pre + [BIN, "--news", "--dir"] + list(args), capture_output=True,
                              env=env, preexec_fn=lambda: os.umask(0o077))
    d = bbs_folder("owned")
    as_root(d, "add", "Root news", draft)
    as_root(d, "move", "4", "1")
    owners = {n: (st.st_uid, st.st_mode & 0o777) for n in os.listdir(d)
              for st in [os.stat(os.path.join(d, n))] if n != "."}
    expect("root in a BBS folder: owners and modes",
           sorted(set(v for k, v in owners.items() if k.startswith(("nwsfile", "gazetron")))),
           [(65534, 0o644)])
    r = subprocess.run(as_bbs + [BIN, "--check", "--dir", d], capture_output=True, env=env)
    expect("root in a BBS folder: the BBS user reads it", (r.returncode, r.stdout.decode()[-60:]),
           (0, r.stdout.decode()[-60:]))
    # Killed at the first rename after the commit point (the plan's is the
    # commit itself): the BBS user's next look finishes it.
    d = bbs_folder("owned-kill")
    as_root(d, "remove", "1", inject="inject=rename,renameat,renameat2:signal=KILL:when=2")
    expect("root killed after commit: pending", os.path.exists(os.path.join(d, ".gazetron-news", "commit")), True)
    r = subprocess.run(as_bbs + [BIN, "--news", "--dir", d, "list"], capture_output=True, env=env)
    s = snapshot(d)
    expect("root killed after commit: the BBS user finishes it",
           (r.returncode, s["gazetron.cfg"][:2], s.get("nwsfile1.ANS"), "nwsfile3.ANS" in s,
            os.path.exists(os.path.join(d, ".gazetron-news"))),
           (0, b"2 ", b"\x1b[1mANSI 2\r\n", False, False))
    # A commit list the user cannot look for is not taken for none.
    d = bbs_folder("owned-closed")
    staging = os.path.join(d, ".gazetron-news")
    os.mkdir(staging, 0o700)
    open(os.path.join(staging, "commit"), "w").write("D nwsfile3.ANS\n")
    r = subprocess.run(as_bbs + [BIN, "--news", "--dir", d, "list"], capture_output=True, env=env)
    expect("closed staging folder: said, not listed", (r.returncode, b"cannot look into" in r.stderr),
           (1, True))
else:
    print("not root, or no setpriv or strace: the owner of a root's change is not tried")

if failures:
    print("\n".join(failures))
    sys.exit(1)
EOF
