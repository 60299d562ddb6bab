# The door line without a BBS (examples/door-line/): socket activation runs
# the door once for every call, several callers at once, with the call as
# descriptor 3 (fd:3,telnet, as systemd's Accept=yes gives it) or as
# standard input and output (stdio,telnet, as inetd gives it), with the art
# in CP437 or UTF-8. Every caller reads a menu of their own, and no node
# directory is left afterwards.
source "$(dirname "$0")/lib.sh" "$@"
activate=$(command -v systemd-socket-activate || echo /lib/systemd/systemd-socket-activate)
[ -x "$activate" ] || fail "systemd-socket-activate is missing (Debian package systemd)"
make_node
cd "$WORK"
# The node directories go here.
CALLS=$(mktemp -d /tmp/gzdl.XXXXXX)
trap 'cleanup; rm -rf "$CALLS"' EXIT
LINE=$ROOT/examples/door-line/gazetron-door-line
MENU="Please select desired news item!"

# A login-free door for anyone who connects runs boxed in: systemd rates
# the service's exposure 2.5 or lower.
unit=$ROOT/examples/door-line/gazetron-door@.service
level=$(systemd-analyze security --offline=true "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
[ -n "$level" ] || fail "systemd-analyze security gave no level"
awk -v l="$level" 'BEGIN { exit !(l <= 2.5) }' || fail "exposure level $level, above 2.5"
PROMPT="Hit [Enter] to continue"

# Starts the door line on a free port ($PORT) with the activator's extra
# options $@; its log goes to $LOG and its process is $LINE_PID.
start_line() {
    LOG=$1
    shift
    PORT=$(free_port)
    "$activate" -l "127.0.0.1:$PORT" -E GAZETRON_BIN="$BIN" \
        -E GAZETRON_DOOR_DIR="${LINE_DOOR_DIR:-$WORK}" -E TMPDIR="${LINE_TMPDIR:-$CALLS}" "$@" \
        > "$LOG" 2>&1 &
    LINE_PID=$!
    PIDS+=($LINE_PID)
    wait_for 10 port_listening "$PORT" || fail "the door line does not listen: $(cat "$LOG")"
}
# Whether log $1 has $3 calls that ended with code $2.
ends() {
    [ "$(grep -c "ended with code $2\$" "$1")" -eq "$3" ]
}

# Caller $1 calls with socat: what it gets goes to $1.bin, keys $1 TEXT
# types, hang_up $1 puts the receiver down.
declare -A KEYS
dial() {
    mkfifo "$1.in"
    # Without the other callers' key pipes, so that hanging up one of them
    # reaches its socat.
    (
        for fd in "${KEYS[@]}"; do eval "exec $fd>&-"; done
        exec socat "TCP:127.0.0.1:$PORT" STDIO < "$1.in" > "$1.bin" 2> /dev/null
    ) &
    PIDS+=($!)
    local fd
    exec {fd}> "$1.in"
    KEYS[$1]=$fd
}
keys() {
    printf '%s' "$2" >&"${KEYS[$1]}"
}
hang_up() {
    eval "exec ${KEYS[$1]}>&-"
}
# Whether caller $1 got text $2 at least $3 times (default once).
saw() {
    [ "$(LC_ALL=C grep -aoF -- "$2" "$1.bin" | wc -l)" -ge "${3:-1}" ]
}
# Caller $1 got the telnet offer first and nothing meant for the sysop.
telnet_first() {
    head -c 6 "$1.bin" | od -An -tx1 | grep -q "ff fb 01 ff fb 03" ||
        fail "$1: no telnet offer first: $(od -An -tx1 "$1.bin" | head -2)"
    ! grep -qa "gazetron-door-line\|Lost carrier" "$1.bin" || fail "$1 got the sysop's lines"
}
no_node_left() {
    [ -z "$(ls -A "$CALLS")" ] || fail "$1: node directories left: $(ls "$CALLS")"
}

# Descriptor 3: a telnet caller in a terminal and three socat callers, all
# at their menus at once, each in a run and a node directory of its own.
start_line fd.log -E GAZETRON_CHARSET=cp437 --accept "$LINE"
start_terminal 80 25
type_line "telnet 127.0.0.1 $PORT"
for c in a b c; do dial $c; done
for c in a b c; do wait_for 10 saw $c "$MENU" || fail "$c: no menu: $(cat -v $c.bin)"; done
wait_for 10 screen_has "$MENU" || fail "telnet caller: no menu"
screen_has "Welcome to GAZETRON DOOR LINE's" || fail "telnet caller: not the door line's menu"
[ "$(ls "$CALLS" | wc -l)" -eq 4 ] || fail "four calls, node directories: $(ls "$CALLS")"
# b and c pick different items and get what they picked.
keys b 2
keys c 3
wait_for 10 saw b "$PROMPT" && wait_for 10 saw c "$PROMPT" || fail "b or c got no item"
saw b "news 2 of 3" && ! saw b "news 3 of 3" || fail "b did not get item 2 alone"
saw c "news 3 of 3" && ! saw c "news 2 of 3" || fail "c did not get item 3 alone"
# The art's box corner and lines as the file has them, in CP437.
saw b $'\xc9\xcd\xcd' || fail "b did not get the art in CP437"
# a reads every item to the end: a clean end with code 0.
n=0
for item in 1:2 2:1 3:1; do
    keys a "${item%:*}"
    for _ in $(seq "${item#*:}"); do
        n=$((n + 1))
        wait_for 15 saw a "$PROMPT" $n || fail "a: prompt $n missing: $(cat -v a.bin | tail -5)"
        keys a $'\r'
    done
done
wait_for 10 saw a "Thanks for using the" || fail "a: no farewell"
wait_for 10 ends fd.log 0 1 || fail "a's call did not end with code 0: $(cat fd.log)"
# b hangs up; c's call is ended from outside (as when the service stops).
hang_up b
wait_for 10 ends fd.log 1 1 || fail "b's call did not end with code 1: $(cat fd.log)"
tmux -L "$TMUX_SOCK" send-keys -t door C-]
wait_for 5 screen_has "telnet>" || fail "no telnet prompt"
type_line quit
wait_for 10 ends fd.log 1 2 || fail "the telnet call did not end with code 1: $(cat fd.log)"
pkill -TERM -P "$LINE_PID" || fail "no call of c's to end"
wait_for 10 ends fd.log 1 3 || fail "c's call did not end with code 1: $(cat fd.log)"
for c in a b c; do
    hang_up $c 2> /dev/null || true
    telnet_first $c
done
no_node_left fd
# systemd-socket-activate sets no REMOTE_ADDR: the door names each caller
# from the connection itself.
[ "$(grep -c "COM1: call from 127\.0\.0\.1:[0-9]" fd.log)" -eq 4 ] ||
    fail "the callers' addresses are not in the log: $(cat fd.log)"
! grep -q "unknown" fd.log || fail "a call from unknown: $(cat fd.log)"
cmp -s "$ROOT/examples/node1/EXITINFO.BBS" "$WORK/node1/EXITINFO.BBS" ||
    fail "a call changed the example EXITINFO.BBS"

# Standard input and output, with the log beside the call as
# systemd-socket-activate leaves it, then with standard error on the call
# itself as inetd gives it: the caller gets the door and nothing of the log
# or the local screen.
start_line stdio.log --inetd --accept "$LINE" --stdio
dial s
wait_for 10 saw s "$MENU" || fail "stdio caller: no menu: $(cat -v s.bin)"
keys s 2
wait_for 10 saw s "news 2 of 3" || fail "stdio caller: no item 2"
# By default the art comes as UTF-8.
saw s "╔══" && ! saw s $'\xc9\xcd\xcd' || fail "stdio caller did not get the art in UTF-8"
hang_up s
wait_for 10 ends stdio.log 1 1 || fail "the stdio call did not end with code 1: $(cat stdio.log)"
telnet_first s
grep -q "COM1: call from 127\.0\.0\.1:[0-9]" stdio.log || fail "stdio: no address: $(cat stdio.log)"
no_node_left stdio

# A TMPDIR relative to the line's own directory (here /tmp, not the door
# directory) names the same place while the door runs and when its node is
# removed.
cd /tmp
LINE_TMPDIR=$(basename "$CALLS") start_line "$WORK/rel.log" --accept "$LINE"
cd "$WORK"
dial r
wait_for 10 saw r "$MENU" || fail "relative TMPDIR: no menu: $(cat "$WORK/rel.log")"
hang_up r
wait_for 10 ends rel.log 1 1 || fail "relative TMPDIR: the call did not end: $(cat rel.log)"
no_node_left relative

# A door folder laid out as the guide shows it, without node1/: each call
# gets a blank EXITINFO.BBS of the line's own; a TMPDIR of any length.
mkdir -p bare "$CALLS/a-directory-name-far-longer-than-the-old-limit-of-39"
cp gazetron.cfg nwsfile* bare/
LINE_DOOR_DIR=$WORK/bare LINE_TMPDIR=$CALLS/a-directory-name-far-longer-than-the-old-limit-of-39 \
    start_line bare.log --accept "$LINE"
dial n
wait_for 10 saw n "$MENU" || fail "no node1/: no menu: $(cat bare.log)"
hang_up n
wait_for 10 ends bare.log 1 1 || fail "no node1/: the call did not end: $(cat bare.log)"
rmdir "$CALLS/a-directory-name-far-longer-than-the-old-limit-of-39"
# An EXITINFO.BBS named but not there: one line in the log, one to the caller.
start_line refused.log -E GAZETRON_EXITINFO="$WORK/none/EXITINFO.BBS" --accept "$LINE"
dial x
wait_for 10 saw x "out of order" || fail "refused: the caller was not told: $(cat refused.log)"
[ "$(grep -c . x.bin)" -eq 1 ] || fail "refused: the caller got more than its line: $(cat -v x.bin)"
hang_up x
[ "$(grep -c "refused: GAZETRON_EXITINFO cannot be copied: .*No such file or directory" refused.log)" -eq 1 ] ||
    fail "refused: the log does not say why once: $(cat refused.log)"
no_node_left refused

start_line inetd.log --inetd --accept sh -c "exec 2>&1; exec '$LINE' --stdio"
dial i
wait_for 10 saw i "$MENU" || fail "inetd caller: no menu: $(cat -v i.bin)"
hang_up i
wait_for 10 grep -q "died with code 1" inetd.log || fail "the inetd call did not end: $(cat inetd.log)"
telnet_first i
no_node_left inetd
echo "ok"
