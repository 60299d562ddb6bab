# The door line without a BBS (examples/door-line/): socket activation runs
# the door once for every call, several callers at once, with the call as
# descriptor 3 (fd:3,telnet, as systemd's Accept=yes gives it) or as
# standard input and output (stdio,telnet, as inetd gives it). Every call
# gets a node directory of its own, and none is left afterwards.
source "$(dirname "$0")/lib.sh" "$@"
activate=$(command -v systemd-socket-activate || echo /lib/systemd/systemd-socket-activate)
[ -x "$activate" ] || fail "systemd-socket-activate is missing (Debian package systemd)"
make_node
cd "$WORK"
# A door directory with no items: every call shows the menu header and ends.
printf '0\r\nA1\r\n' > gazetron.cfg
# The node directories go here; short, since the door takes at most 39
# characters of drop-file directory.
CALLS=$(mktemp -d /tmp/gzdl.XXXXXX)
trap 'cleanup; rm -rf "$CALLS"' EXIT
LINE=$ROOT/examples/door-line/gazetron-door-line

# Starts the door line on a free port ($PORT) with the activator's extra
# options $@; its log goes to $LOG.
start_line() {
    LOG=$1
    shift
    PORT=$(free_port)
    "$activate" -l "127.0.0.1:$PORT" -E GAZETRON_BIN="$BIN" -E GAZETRON_DOOR_DIR="$WORK" \
        -E TMPDIR="$CALLS" "$@" > "$LOG" 2>&1 &
    PIDS+=($!)
    wait_for 10 port_listening "$PORT" || fail "the door line does not listen: $(cat "$LOG")"
}
ended() {
    [ "$(grep -c "ended with code 0" "$1")" -eq "$2" ]
}
# Whether a caller's bytes are the telnet offer and nothing that was not
# meant for the caller.
telnet_offer() {
    head -c 6 "$1" | od -An -tx1 | grep -q "ff fb 01 ff fb 03" &&
        ! grep -qa "gazetron-door-line" "$1"
}

# Two socat callers at once on the door line; they read $1<n>.bin.
calls() {
    for i in 1 2; do
        timeout 20 socat -u "TCP:127.0.0.1:$PORT" - > "$1$i.bin" &
        PIDS+=($!)
    done
}
# Both callers of calls $1 saw the telnet offer and no node directory is left.
check_callers() {
    for i in 1 2; do
        wait_for 10 telnet_offer "$1$i.bin" || fail "$1 caller $i: $(od -An -c "$1$i.bin" | head -3)"
    done
    [ -z "$(ls -A "$CALLS")" ] || fail "$1: node directories left: $(ls "$CALLS")"
}
# The activator saw $2 children end with code 0.
child_ends() {
    [ "$(grep -c "died with code 0" "$1")" -eq "$2" ]
}

# Descriptor 3: a telnet caller in a terminal and two socat callers at once.
start_line fd.log --accept "$LINE"
start_terminal 80 25
type_line "telnet 127.0.0.1 $PORT"
calls fd
wait_for 15 ended fd.log 3 || fail "three calls did not end with code 0: $(cat fd.log)"
wait_for 10 screen_has "Connection closed by foreign host" || fail "telnet did not see a clean end"
check_callers fd
cmp -s "$ROOT/examples/node1/EXITINFO.BBS" "$WORK/node1/EXITINFO.BBS" ||
    fail "a call changed the example EXITINFO.BBS"

# Standard input and output, with the log beside the call as
# systemd-socket-activate leaves it, then with standard error on the call
# itself as inetd gives it: the caller gets the door and nothing of the log.
start_line stdio.log --inetd --accept "$LINE" --stdio
calls stdio
wait_for 15 ended stdio.log 2 || fail "two stdio calls did not end with code 0: $(cat stdio.log)"
check_callers stdio

start_line inetd.log --inetd --accept sh -c "exec 2>&1; exec '$LINE' --stdio"
calls inetd
wait_for 15 child_ends inetd.log 2 || fail "two inetd calls did not end with code 0: $(cat inetd.log)"
check_callers inetd
echo "ok"
