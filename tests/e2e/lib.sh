# lib.sh - helpers for the end-to-end tests: a scratch node, a tmux session
# standing in for the sysop's terminal, and waiting with a deadline.
# Each test sources this with the binary and the source tree as $1 and $2.
set -euo pipefail

BIN=$1
ROOT=$2
source "$ROOT/scripts/common.sh"  # port_listening
WORK=$(mktemp -d /tmp/gazetron-e2e-XXXXXX)
TMUX_SOCK="gz-e2e-$$"
PIDS=()
# Every process this test starts inherits this, so that the clean-up can
# tell its own processes from others that got a recycled process number.
export E2E_SCRATCH_DIR=$WORK

# Whether process $1 is one of this test's: it inherited the mark above, or
# works in the scratch directory (the tmux terminal starts with a clean
# environment). A number that came round again belongs to someone else.
ours() {
    local cwd
    tr '\0' '\n' < "/proc/$1/environ" 2>/dev/null | grep -xF "E2E_SCRATCH_DIR=$WORK" > /dev/null && return 0
    cwd=$(readlink "/proc/$1/cwd" 2>/dev/null) || return 1
    [ "$cwd" = "$WORK" ] || [ "${cwd#"$WORK"/}" != "$cwd" ]
}

cleanup() {
    tmux -L "$TMUX_SOCK" kill-server 2>/dev/null || true
    for p in "${PIDS[@]}"; do
        if ours "$p"; then kill "$p" 2>/dev/null || true; fi
    done
    # A shell that was just killed may still be writing into the directory.
    rm -rf "$WORK" 2>/dev/null || { sleep 0.5; rm -rf "$WORK"; } || true
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if tmux -L "$TMUX_SOCK" has-session 2>/dev/null; then
        echo "--- screen ---" >&2
        tmux -L "$TMUX_SOCK" capture-pane -p -t door >&2 || true
    fi
    exit 1
}

# Copies the example node into the scratch directory.
make_node() {
    cp -r "$ROOT/examples/." "$WORK/"
}

# Sets every item's pause in $WORK/gazetron.cfg to 0.
no_pauses() {
    python3 - "$WORK/gazetron.cfg" <<'EOF'
import sys
lines = open(sys.argv[1], "rb").read().split(b"\r\n")
for i in range(int(lines[0])):
    lines[3 + 2 * i] = b"0"
open(sys.argv[1], "wb").write(b"\r\n".join(lines))
EOF
}

# A door directory whose configuration lists no items: a run shows the
# menu's header and ends, for tests of what lies around the menu.
no_items() {
    printf '0\r\nA1\r\n' > "$WORK/gazetron.cfg"
}

# Writes a drop file for a remote caller on COM<n> into $WORK/<dir>/.
remote_drop() {
    local dir=$1 port=$2
    mkdir -p "$WORK/$dir"
    printf '%s\r\n' "HARBOUR LIGHT BBS" CHRIS SAMPLE "COM$port" "38400 BAUD,N,8,1" 0 PAT \
        EXAMPLE SOMEWHERE 1 50 45 > "$WORK/$dir/DORINFO1.DEF"
    cp "$ROOT/examples/node1/EXITINFO.BBS" "$WORK/$dir/"
}

# A door directory in $WORK with one long item (400 lines of 180
# characters, pause 0): more than a caller's and the door's socket buffers
# hold together.
long_item_door() {
    printf '1\r\nA1\r\nA long item\r\n0\r\n' > "$WORK/gazetron.cfg"
    local x
    x=$(printf '%0170d' 0 | tr 0 x)
    seq 400 | sed "s/.*/Line & $x\r/" > "$WORK/nwsfile1.ANS"
}

# Waits at most $2 seconds for process $1 to end and sets CODE to its exit
# code; fails (showing file $3) when it does not end.
wait_code() {
    local pid=$1 end=$((SECONDS + $2))
    while kill -0 "$pid" 2>/dev/null; do
        [ $SECONDS -lt $end ] || fail "process $pid did not end: $(cat "${3:-/dev/null}")"
        sleep 0.05
    done
    CODE=0
    wait "$pid" || CODE=$?
}

# Whether EXITINFO.BBS file $1 is the example's with flag A1 cleared and
# nothing else changed.
flag_cleared() {
    local changed
    changed=$(cmp -l "$ROOT/examples/node1/EXITINFO.BBS" "$1" | awk '{print $1, $2, $3}' || true)
    [ "$changed" = "362 377 376" ]
}

# CPU time of process $1 so far, in clock ticks (user and system).
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# Fails unless process $1 stays near idle for a second (a loop that spins
# takes about a hundred ticks; the bound leaves room for a busy machine).
no_spin() {
    local before after
    before=$(cpu_ticks "$1") || fail "$2: no process $1"
    sleep 1
    after=$(cpu_ticks "$1") || fail "$2: process $1 ended while it should wait"
    [ $((after - before)) -lt 30 ] || fail "$2: $((after - before)) ticks of CPU in one second of waiting"
}

# Runs the door on node directory $WORK/$1 in the tmux terminal under sh (so
# no interactive shell puts the terminal mode back behind it), with the
# environment settings $2 and the redirections $3, from the door directory
# $DOOR_DIR (default $WORK) and through the command $LAUNCH when set; sets
# DOOR to its process. Afterwards $1.code holds "code=N" and $1.after the
# terminal's mode.
door_in_terminal() {
    local node=$1 shpid
    rm -f "$WORK/$node.code" "$WORK/$node.after" "$WORK/$node.shpid"
    type_line "clear; cd ${DOOR_DIR:-$WORK} && sh -c 'echo \$\$ > $WORK/$node.shpid; env $2 ${LAUNCH:-} $BIN $WORK/$node/ ${3:-}; echo code=\$? > $WORK/$node.code; stty -g > $WORK/$node.after'; cd $WORK"
    wait_for 10 test -s "$WORK/$node.shpid" || fail "$node: the shell did not start"
    shpid=$(cat "$WORK/$node.shpid")
    wait_for 10 pgrep -P "$shpid" -x gazetron > /dev/null || fail "$node: no door process"
    DOOR=$(pgrep -P "$shpid" -x gazetron)
}

# Waits for the run of door_in_terminal on node $1 to end; fails unless its
# code is $2 and the terminal's mode is the one in $WORK/before.
door_ended() {
    wait_for 20 test -s "$WORK/$1.after" || fail "$1: the door did not end"
    [ "$(cat "$WORK/$1.code")" = "code=$2" ] || fail "$1: $(cat "$WORK/$1.code"), not $2"
    cmp -s "$WORK/before" "$WORK/$1.after" || fail "$1: terminal mode left changed"
}

# Whether node $1's EXITINFO.BBS is still the example's, byte for byte.
record_intact() {
    cmp -s "$ROOT/examples/node1/EXITINFO.BBS" "$WORK/$1/EXITINFO.BBS"
}

# Waits until a command succeeds, at most $1 seconds.
wait_for() {
    local secs=$1
    shift
    local end=$((SECONDS + secs))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}

# Starts a shell in a detached tmux session 80x25 or bigger ($1 cols, $2 rows)
# and types a command line into it. It is the sysop's own terminal, so the
# sysop's shell (Alt+J) is allowed there.
start_terminal() {
    local cols=$1 rows=$2
    tmux -L "$TMUX_SOCK" -f /dev/null new-session -d -s door -x "$cols" -y "$rows" \
        "env -i PATH=$PATH HOME=$WORK HISTFILE=/dev/null TERM=xterm-256color LANG=C.UTF-8 GAZETRON_SHELL=on bash --norc --noprofile"
    tmux -L "$TMUX_SOCK" set-option -t door status off >/dev/null
}

type_line() {
    tmux -L "$TMUX_SOCK" send-keys -t door -l "$1"
    tmux -L "$TMUX_SOCK" send-keys -t door Enter
}

screen() {
    tmux -L "$TMUX_SOCK" capture-pane -p -t door
}

# (grep reads the whole screen: one that stopped at the first match would
# break the pipe of capture-pane, and the pipeline would fail.)
screen_has() {
    screen | grep -F -- "$1" > /dev/null
}

# A TCP port nobody listens on right now.
free_port() {
    local p
    for _ in $(seq 50); do
        # Below the kernel's range for outgoing connections (32768 on),
        # whose ports other tests' callers hold without listening.
        p=$((20000 + RANDOM % 12000))
        if ! port_listening "$p"; then
            echo "$p"
            return
        fi
    done
    echo 23232
}

# Runs the door on node/ with a read-all caller, the door's command line
# prefixed by "$@"; sets CODE and MS (the door's own time from start to end;
# the caller dials as soon as it can).
call_door() {
    local port
    port=$(free_port)
    rm -f door.code door.ms
    FOSSIL_COM1="listen:127.0.0.1:$port,telnet" sh -c 's=$(date +%s%N)
        "$@" ${NODE:-node}/ > door.out 2> door.err < /dev/null; c=$?
        echo $((($(date +%s%N) - s) / 1000000)) > door.ms; echo $c > door.code' sh "$@" "$BIN" &
    local pid=$!
    PIDS+=($pid)
    python3 "$ROOT/tests/e2e/caller.py" read-all "$port" caller.bin 30 > /dev/null || true
    wait_code "$pid" 30 door.err
    CODE=$(cat door.code)
    MS=$(cat door.ms)
}
