# gazetron --preview: the menu and each item are byte for byte what a real
# caller of the same mode gets from a door run (CP437 and UTF-8 alike),
# page by page with the prompts; on a real terminal in tmux the item shows
# and Enter ends it; and nothing of the folder changes: no EXITINFO.BBS
# flag, no read state, no completion program.
source "$(dirname "$0")/lib.sh" "$@"
make_node
no_pauses
cd "$WORK"
cat > complete.sh <<'EOF'
#!/bin/sh
touch "$E2E_SCRATCH_DIR/completed"
EOF
chmod +x complete.sh
export GAZETRON_ON_COMPLETE="$WORK/complete.sh" GAZETRON_STATE="$WORK/state.db"

python3 - "$BIN" "$WORK" <<'EOF'
import os, select, shutil, subprocess, sys, time

BIN, WORK = sys.argv[1], sys.argv[2]
PROMPT = b"Hit [Enter] to continue"
SELECT = b"Please select desired news item!"
failures = []

def drive(args, env, steps, cwd):
    """Runs args with pipes; for each (text, times, send) waits until text has
    come `times` times, then sends; then closes standard input (a hang-up)
    and returns everything written and the exit code."""
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env, cwd=cwd)
    out = b""
    deadline = time.time() + 30
    for text, times, send in steps:
        while out.count(text) < times:
            if time.time() > deadline:
                p.kill()
                raise SystemExit("timed out waiting for %r in %r" % (text, out[-300:]))
            r, _, _ = select.select([p.stdout], [], [], 0.5)
            if r:
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    break
                out += chunk
        if send is not None:
            try:
                p.stdin.write(send)
                p.stdin.flush()
            except BrokenPipeError:
                p.wait()
                raise SystemExit("%s ended with %d before %r: %r %r" % (args, p.returncode, text, p.stderr.read(), out[-300:]))
    # Let what follows the last step come out before hanging up.
    time.sleep(0.3)
    p.stdin.close()
    p.stdin = None
    rest, err = p.communicate(timeout=30)
    return out + rest, p.returncode, err

def caller_run(env, ansi, key, prompts):
    node = os.path.join(WORK, "node-real")
    shutil.rmtree(node, ignore_errors=True)
    shutil.copytree(os.path.join(WORK, "node1"), node)
    drop = open(os.path.join(node, "DORINFO1.DEF"), "rb").read().split(b"\r\n")
    drop[3], drop[4], drop[9] = b"COM1", b"38400", b"1" if ansi else b"0"
    open(os.path.join(node, "DORINFO1.DEF"), "wb").write(b"\r\n".join(drop))
    steps = [(SELECT, 1, key)] + [(PROMPT, n, b"\r") for n in range(1, prompts + 1)]
    steps.append((SELECT, 2, None))
    # A plain call: no read state of its own, no completion program.
    e = dict(env, GAZETRON_LOG="off")
    e.pop("GAZETRON_STATE", None)
    e.pop("GAZETRON_ON_COMPLETE", None)
    out, code, err = drive([BIN, "node-real/"], e, steps, WORK)
    return out

def preview(env, args, prompts):
    steps = [(PROMPT, n, b"\r") for n in range(1, prompts + 1)]
    out, code, err = drive([BIN, "--preview"] + args, env, steps, WORK)
    if code != 0:
        failures.append("--preview %s: code %d, %r" % (args, code, err))
    return out

base = {k: v for k, v in os.environ.items() if not k.startswith("FOSSIL_")}
for charset, locale, setting in (("cp437", "C", "stdio"), ("utf8", "C.UTF-8", "stdio,utf8")):
    env = dict(base, LC_ALL=locale, FOSSIL_COM1=setting)
    env.pop("GAZETRON_CHARSET", None)
    who = ["--name", "PAT EXAMPLE", "--bbs", "HARBOUR LIGHT BBS"]
    for ansi, item, prompts in ((True, 1, 2), (False, 2, 1), (True, 3, 1)):
        mode = [] if ansi else ["--plain"]
        real = caller_run(env, ansi, str(item).encode(), prompts)
        menu = preview(env, mode + who, 0)
        shown = preview(env, [str(item)] + mode + who, prompts)
        tag = "%s %s item %d" % (charset, "ANSI" if ansi else "plain", item)
        # Both begin as start-up does; the preview's last byte is the line
        # end the door's end sends every caller.
        start = b"\x1b[0;1;37m" if ansi else b""
        if not (menu.startswith(start) and shown.startswith(start) and menu.endswith(b"\n\r")
                and shown.endswith(b"\n\r")):
            failures.append("%s: the preview does not start or end as a run: %r ... %r"
                            % (tag, shown[:40], shown[-40:]))
            continue
        menu_bytes = menu[:-2]
        item_bytes = shown[len(start):-2]
        if not real.startswith(menu_bytes):
            failures.append("%s: the menu differs from the caller's:\n%r\n%r"
                            % (tag, menu_bytes[-200:], real[:len(menu_bytes)][-200:]))
        elif not real[len(menu_bytes):].startswith(item_bytes):
            at = next((i for i in range(min(len(item_bytes), len(real) - len(menu_bytes)))
                       if item_bytes[i] != real[len(menu_bytes) + i]), None)
            failures.append("%s: the item differs from the caller's at byte %s:\n%r\n%r"
                            % (tag, at, item_bytes[max(0, (at or 0) - 60):(at or 0) + 60],
                               real[len(menu_bytes):][max(0, (at or 0) - 60):(at or 0) + 60]))
        if shown.count(PROMPT) != prompts or PROMPT + b"\b \b" * 23 not in shown:
            failures.append("%s: %d prompts, not %d" % (tag, shown.count(PROMPT), prompts))
        if charset == "utf8" and ansi and "\u2550".encode() not in shown:
            failures.append("%s: no UTF-8 box line" % tag)
        if charset == "cp437" and ansi and b"\xcd" not in shown:
            failures.append("%s: no CP437 box line" % tag)

# Names typed in UTF-8 are the door's CP437, as a drop file's would be: a
# CP437 terminal gets the byte, a UTF-8 one the character back.
for locale, want in (("C", b"Caf\x82 Harbour's"), ("C.UTF-8", "Caf\u00e9 Harbour's".encode())):
    env = dict(base, LC_ALL=locale)
    env.pop("GAZETRON_CHARSET", None)
    menu = preview(env, ["--bbs", "Caf\u00e9 Harbour"], 0)
    if want not in menu:
        failures.append("--bbs in %s: %r" % (locale, menu[:300]))

# Usage errors: code 2, a word on standard error, nothing run.
for args in (["--bogus"], ["12"], ["0"], ["--name"], ["4"]):
    r = subprocess.run([BIN, "--preview"] + args, cwd=WORK, capture_output=True, stdin=subprocess.DEVNULL)
    if r.returncode != 2 or b"--preview" not in r.stderr and b"no item 4" not in r.stderr:
        failures.append("--preview %s: code %d, %r" % (args, r.returncode, r.stderr))

if failures:
    print("\n".join(failures))
    sys.exit(1)
EOF

# On a real terminal: the item's text and the prompt, Enter ends it, code 0.
before=$(md5sum node1/EXITINFO.BBS gazetron.cfg nwsfile*)
tmux -L "$TMUX_SOCK" new-session -d -s door -x 80 -y 25 \
    "cd '$WORK' && LC_ALL=C.UTF-8 GAZETRON_ON_COMPLETE='$GAZETRON_ON_COMPLETE' GAZETRON_STATE='$GAZETRON_STATE' '$BIN' --preview 3; echo \"preview ended: \$?\"; sleep 30"
for _ in $(seq 100); do
    tmux -L "$TMUX_SOCK" capture-pane -p -t door | grep -q "Hit \[Enter\] to continue" && break
    sleep 0.1
done
screen=$(tmux -L "$TMUX_SOCK" capture-pane -p -t door)
grep -q "Hit \[Enter\] to continue" <<<"$screen" || fail "no prompt on the terminal"
grep -q "Swap Shop" <<<"$screen" || fail "item 3's text not on the terminal"
tmux -L "$TMUX_SOCK" send-keys -t door Enter
for _ in $(seq 100); do
    tmux -L "$TMUX_SOCK" capture-pane -p -t door | grep -q "preview ended: " && break
    sleep 0.1
done
tmux -L "$TMUX_SOCK" capture-pane -p -t door | grep -q "preview ended: 0" || fail "the preview did not end with code 0"

# Ctrl-C leaves a preview at its prompt (the terminal is raw, so it is a key
# on the caller's line, not a signal), and the terminal is a cooked one again.
tmux -L "$TMUX_SOCK" kill-session -t door
tmux -L "$TMUX_SOCK" new-session -d -s door -x 80 -y 25 \
    "cd '$WORK' && LC_ALL=C.UTF-8 GAZETRON_ON_COMPLETE='$GAZETRON_ON_COMPLETE' GAZETRON_STATE='$GAZETRON_STATE' '$BIN' --preview 1; echo \"interrupted: \$? \$(stty -a | grep -o -- '-\\?icanon')\"; sleep 30"
for _ in $(seq 100); do
    tmux -L "$TMUX_SOCK" capture-pane -p -t door | grep -q "Hit \[Enter\] to continue" && break
    sleep 0.1
done
tmux -L "$TMUX_SOCK" send-keys -t door C-c
for _ in $(seq 100); do
    tmux -L "$TMUX_SOCK" capture-pane -p -t door | grep -q "interrupted: " && break
    sleep 0.1
done
screen=$(tmux -L "$TMUX_SOCK" capture-pane -p -t door)
grep -q "interrupted: 0 icanon" <<<"$screen" || fail "Ctrl-C did not end the preview with code 0 and a cooked terminal: $screen"

# With nothing on standard input the caller's line hangs up at once: said,
# not a silent code 1.
if "$BIN" --preview 1 </dev/null >out 2>err; then fail "--preview </dev/null succeeded"; fi
grep -q "standard input is empty" err || fail "--preview </dev/null says nothing: $(cat err)"

[ "$(md5sum node1/EXITINFO.BBS gazetron.cfg nwsfile*)" = "$before" ] || fail "the preview changed the folder"
[ ! -e completed ] || fail "the preview ran the completion program"
[ ! -e state.db ] || fail "the preview made a read state"
