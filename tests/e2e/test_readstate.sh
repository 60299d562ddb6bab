# The door's own read state with the real binary and telnet callers on a
# node without EXITINFO.BBS: a second call with nothing new passes in one
# line; gazetron --state lists and forgets with its exit codes and never
# makes a database; a read-only database is told to the sysop and changes
# nothing; the completion program gets no descriptor of the caller's line.
# (Its bound is a scenario test, on the simulated PC's clock.)
source "$(dirname "$0")/lib.sh" "$@"
make_node
cd "$WORK"
no_pauses
remote_drop node 1
rm node/EXITINFO.BBS

# First call: every item, the farewell, no word of exitinfo.bbs.
call_door
[ "$CODE" = 0 ] || fail "first call: code $CODE: $(cat door.err)"
grep -q "Thanks for using the" caller.bin || fail "first call: no farewell"
! grep -qi exitinfo door.out door.err || fail "first call: $(cat door.out door.err)"
[ -s gazetron.db ] || fail "no gazetron.db beside gazetron.cfg"

# Second call: the one line and the farewell, code 0, no menu.
call_door
[ "$CODE" = 0 ] || fail "second call: code $CODE"
[ "$(grep -c "No news since your last call." caller.bin)" = 1 ] || fail "second call: $(cat -v caller.bin)"
! grep -q "Please select" caller.bin || fail "second call showed the menu"
[ ! -s door.err ] || fail "second call: $(cat door.err)"

# The sysop's commands.
state() { "$BIN" --state "$@" > state.out 2> state.err && SCODE=0 || SCODE=$?; }
state list
[ "$SCODE" = 0 ] || fail "list: code $SCODE: $(cat state.err)"
grep -q "^PAT EXAMPLE (HARBOUR LIGHT BBS), last call [-0-9]* [:0-9]* UTC$" state.out || fail "list: $(cat state.out)"
[ "$(grep -c "current$" state.out)" = 3 ] || fail "list: $(cat state.out)"
printf 'Changed.\r\n' >> nwsfile2.ANS
state list
grep -qiE "item 2 +nwsfile2.ANS +read .* changed$" state.out || fail "list after a change: $(cat state.out)"
# From anywhere: the news files are those beside the database (or --dir).
(cd / && "$BIN" --state "$WORK/gazetron.db" list) > state.out || fail "list from /: $?"
[ "$(grep -c "^  item" state.out)" = 3 ] && [ "$(grep -c "current$" state.out)" = 2 ] ||
    fail "list from /: $(cat state.out)"
mkdir -p elsewhere
(cd elsewhere && "$BIN" --state ../gazetron.db --dir "$WORK/elsewhere" list) > state.out
[ "$(grep -c " gone$" state.out)" = 3 ] || fail "list with --dir: $(cat state.out)"
# Scripts get JSON; stats counts who has read each item as it is now.
state --json list
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert len(d) == 3 and d[0]["name"] == "PAT EXAMPLE" and d[1]["state"] == "changed", d'     state.out || fail "json list: $(cat state.out)"
state stats
grep -qE "^item 1  changed .* UTC  read by 1 of the 1 caller since$" state.out &&
    grep -qE "^item 2  changed .* UTC  read by 0 of the 0 callers since$" state.out ||
    fail "stats: $(cat state.out)"
state --json stats
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert [e["read"] for e in d] == [1, 0, 1], d'     state.out || fail "json stats: $(cat state.out)"
state check
[ "$SCODE" = 0 ] && [ "$(cat state.out)" = "$WORK/gazetron.db: ok" ] || fail "check: $SCODE $(cat state.out)"
# Messages name the database by its whole path.
(cd "$WORK" && "$BIN" --state none.db list) 2> state.err && fail "none.db listed"
grep -q "^gazetron: read-state database $WORK/none.db: No such file or directory$" state.err ||
    fail "relative path: $(cat state.err)"
state "$WORK/gazetron.db" forget "  pat   EXAMPLE"
[ "$SCODE" = 0 ] && [ "$(cat state.out)" = "Forgot   pat   EXAMPLE: 3 read items." ] ||
    fail "forget: code $SCODE: $(cat state.out) $(cat state.err)"
state forget "pat example"
[ "$SCODE" = 1 ] && grep -q "no caller named" state.err || fail "forget again: $SCODE $(cat state.err)"
state forget --all
[ "$SCODE" = 0 ] || fail "forget --all: code $SCODE"
state list
[ "$(cat state.out)" = "No caller has read anything yet." ] || fail "empty list: $(cat state.out)"
state frobnicate
[ "$SCODE" = 2 ] || fail "a wrong command: code $SCODE"
state "$WORK/none.db" list
[ "$SCODE" = 2 ] && [ ! -e none.db ] || fail "a missing database: code $SCODE, or it was made"
GAZETRON_STATE="$WORK/gazetron.db" "$BIN" --state list > /dev/full 2> state.err && fail "list to /dev/full succeeded"
true

# Names from drop files as the sysop's terminal can show them: a CP437
# letter as its glyph in UTF-8, UTF-8 as it is, a control character of any
# kind (C0, DEL, C1 also in UTF-8) as '?'.
mkdir -p node2
printf '%b\r\n' 'EVIL\033[2J\177 BBS\302\233' CHRIS SAMPLE COM1 '38400 BAUD,N,8,1' 0 'JOS\220' \
    'N\303\272\303\261ez\302\2332J' SOMEWHERE 1 50 45 > node2/DORINFO1.DEF
NODE=node2 call_door
[ "$CODE" = 0 ] || fail "names: code $CODE: $(cat door.err)"
state list
grep -q "^JOSÉ Núñez?2J (EVIL?\[2J? BBS?), last call" state.out || fail "names: $(cat -v state.out)"
state --json list
python3 -c 'import json,sys; json.load(open(sys.argv[1]))' state.out || fail "names: json: $(cat -v state.out)"
state forget --all

# `forget '#42'` is user 42 alone, never a caller who calls themselves
# "#42" (here one whose drop file gives no number).
printf '%s\r\n' "HARBOUR LIGHT BBS" CHRIS SAMPLE COM1 "38400 BAUD,N,8,1" 0 '#42' '' SOMEWHERE 1 \
    50 45 > node2/DORINFO1.DEF
NODE=node2 call_door
[ "$CODE" = 0 ] || fail "#42: code $CODE: $(cat door.err)"
python3 - gazetron.db <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""
    INSERT INTO callers (board, who, name_key, bbs, name)
        VALUES ('', '#42', 'robin example', 'X', 'Robin Example');
    INSERT INTO marks (caller, item, file, hash)
        SELECT id, 1, 'nwsfile1.ans', '0' FROM callers WHERE who = '#42';""")
EOF
state forget '#42'
[ "$SCODE" = 0 ] && [ "$(cat state.out)" = "Forgot #42: 1 read item." ] ||
    fail "forget #42: $SCODE $(cat state.out state.err)"
state list
grep -q "^#42 *(HARBOUR LIGHT BBS), last call" state.out && ! grep -q "Robin" state.out ||
    fail "after forget #42: $(cat state.out)"
state forget --all

# A read-only database, as a user for whom permissions hold: the sysop is
# told once with the path, the caller reads everything, nothing changes.
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
    chmod 755 "$WORK"
    chmod 666 door.out door.err 2> /dev/null || true
    "$BIN" --state list > /dev/null  # the write-ahead log folded back
    chown 65534 gazetron.db
    chmod 444 gazetron.db
    # Each file of the database by itself: ls -la pads its columns to the
    # widest entry, and the link count of .. (/tmp) changes with every test
    # that makes or removes a directory there.
    files() { stat -c '%n %A %s %y' gazetron.db*; md5sum gazetron.db; }
    before=$(files)
    call_door setpriv --reuid=65534 --regid=65534 --clear-groups
    after=$(files)
    [ "$CODE" = 0 ] || fail "read-only: code $CODE: $(cat door.err)"
    [ "$(grep -c "Please select" caller.bin)" -ge 3 ] || fail "read-only: the caller was not served"
    [ "$(grep -c "gazetron: read-state database $WORK/gazetron.db: read-only" door.err)" = 1 ] &&
        [ "$(wc -l < door.err)" = 1 ] || fail "read-only: $(cat door.err)"
    [ "$before" = "$after" ] || fail "read-only: $after"
    # The sysop may look at it and check it, in a folder they cannot write.
    nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    nobody "$BIN" --state "$WORK/gazetron.db" list > state.out 2> state.err &&
        [ -s state.out ] || fail "read-only: list: $(cat state.err)"
    nobody "$BIN" --state "$WORK/gazetron.db" check > state.out 2> state.err ||
        fail "read-only: check: $(cat state.err)"
    [ "$before" = "$(files)" ] || fail "read-only: changed by list or check: $(files)"
    # A folder the door may not write is blamed for what it is.
    call_door setpriv --reuid=65534 --regid=65534 --clear-groups env GAZETRON_STATE="$WORK/new.db"
    [ "$CODE" = 0 ] && grep -q "read-state database $WORK/new.db: Permission denied; this call" door.err ||
        fail "unwritable folder: $(cat door.err)"
    chown 0 gazetron.db
    chmod 600 gazetron.db
else
    echo "not root or no setpriv: the read-only case is left out" >&2
fi

# A disk that fills up while an item is recorded: told once, the caller
# served to the end with code 0, the database as it was; with room again the
# item is recorded. Needs a small file system of its own (tmpfs, as root).
FULL=$WORK/full
mkdir -p "$FULL"
if mount -t tmpfs -o size=512k tmpfs "$FULL" 2> /dev/null; then
    trap 'umount "$FULL" 2> /dev/null || true; cleanup' EXIT
    call_door env GAZETRON_STATE="$FULL/state.db"
    [ "$CODE" = 0 ] || fail "disk full: first call: code $CODE: $(cat door.err)"
    printf 'Changed again.\r\n' >> nwsfile1.ANS
    # Room for the shared-memory index a door maps (32 KB), none for the log.
    free=$(df --output=avail -k "$FULL" | tail -1)
    head -c $(((free - 32) * 1024)) /dev/zero > "$FULL/filler" 2> /dev/null || true
    before=$(md5sum < "$FULL/state.db")
    call_door env GAZETRON_STATE="$FULL/state.db"
    [ "$CODE" = 0 ] || fail "disk full: code $CODE: $(cat door.err)"
    grep -q "Thanks for using the" caller.bin || fail "disk full: no farewell"
    [ "$(grep -c "cannot record item 1" door.err)" = 1 ] && [ "$(wc -l < door.err)" = 1 ] &&
        grep -q "full" door.err || fail "disk full: $(cat door.err)"
    [ "$before" = "$(md5sum < "$FULL/state.db")" ] || fail "disk full: the database changed"
    rm "$FULL/filler"
    "$BIN" --state "$FULL/state.db" --dir "$WORK" list > state.out || fail "disk full: list: $?"
    grep -qE "item 1 .* changed$" state.out || fail "disk full: $(cat state.out)"
    call_door env GAZETRON_STATE="$FULL/state.db"
    "$BIN" --state "$FULL/state.db" --dir "$WORK" list > state.out
    [ "$(grep -c "current$" state.out)" = 3 ] || fail "disk full, then room: $(cat state.out)"
    umount "$FULL"
else
    echo "no tmpfs to fill: the disk-full case is left out" >&2
fi

# The completion program: no descriptor of the door's beyond 0-2 (so not
# the caller's socket), standard input empty, the caller's name in its
# environment; its line for the sysop on standard error, not to the caller.
"$BIN" --state forget --all > /dev/null
cat > hook <<'EOF'
#!/bin/sh
ls -l /proc/$$/fd > hook.fds
cat > hook.stdin
echo "$GAZETRON_USER on node $GAZETRON_NODE" > hook.env
echo "hook ran"
EOF
chmod 755 hook
call_door env GAZETRON_ON_COMPLETE="$WORK/hook"
[ "$CODE" = 0 ] || fail "hook: code $CODE"
[ "$(cat hook.env)" = "PAT EXAMPLE on node 1" ] || fail "hook: $(cat hook.env)"
[ ! -s hook.stdin ] || fail "hook: standard input had $(cat hook.stdin)"
! grep -q socket hook.fds || fail "hook: the caller's line was open: $(cat hook.fds)"
grep -q "gazetron: $WORK/hook: hook ran" door.err &&
    grep -q "GAZETRON_ON_COMPLETE $WORK/hook for PAT EXAMPLE: exit status 0" door.err ||
    fail "hook: $(cat door.err)"
! grep -q "hook ran" caller.bin || fail "hook: its output reached the caller"

echo "ok"
