# The ends of a call that take time or a vanished caller, with the real
# binary and a real TCP caller; faketime runs the clock fast, so minutes
# pass in seconds: the time limit's warning and logoff (code 0), the idle
# caller at the menu (code 2), and a caller who hangs up in the middle of an
# item or during its pause (code 1, EXITINFO.BBS untouched).
source "$(dirname "$0")/lib.sh" "$@"
make_node
cd "$WORK"

# A remote drop file on COM1 with the given minutes.
drop() {
    mkdir -p "$1"
    printf '%s\r\n' "HARBOUR LIGHT BBS" CHRIS SAMPLE COM1 "38400 BAUD,N,8,1" 0 PAT EXAMPLE \
        SOMEWHERE 1 50 "$2" > "$1/DORINFO1.DEF"
    cp "$ROOT/examples/node1/EXITINFO.BBS" "$1/"
}

# Starts the door on a fresh port with `faketime -f "$1"` (or none) and
# node directory $2; sets PORT, DOOR_PID and LOG.
door_bg() {
    PORT=$(free_port)
    LOG=$WORK/$2.log
    if [ -n "$1" ]; then
        FOSSIL_COM1="listen:127.0.0.1:$PORT,telnet" faketime -f "$1" "$BIN" "$2/" > "$LOG" 2>&1 &
    else
        FOSSIL_COM1="listen:127.0.0.1:$PORT,telnet" "$BIN" "$2/" > "$LOG" 2>&1 &
    fi
    DOOR_PID=$!
    PIDS+=($DOOR_PID)
    wait_for 10 port_listening "$PORT" || fail "$2: the door is not listening: $(cat "$LOG")"
}
door_code() {
    local end=$((SECONDS + 30))
    while kill -0 "$DOOR_PID" 2>/dev/null; do
        [ $SECONDS -lt $end ] || fail "the door did not end: $(cat "$LOG")"
        sleep 0.1
    done
    CODE=0
    wait "$DOOR_PID" || CODE=$?
}

# Three minutes allowed, at sixty times the speed: the warning after one
# minute, the logoff after three, both on the caller's side.
drop limit 3
door_bg "+0 x60" limit
python3 "$ROOT/tests/e2e/caller.py" wait-menu "$PORT" limit.bin 30 > /dev/null &
PIDS+=($!)
door_code
[ "$CODE" = 0 ] || fail "time limit: exit code $CODE"
grep -aq "WARNING: 2 minutes remaining." limit.bin || fail "no warning at the caller: $(tr -d '\0' < limit.bin | tail -c 300)"
grep -aq "Sorry, time to logoff..." limit.bin || fail "no logoff line at the caller"
cmp -s "$ROOT/examples/node1/EXITINFO.BBS" limit/EXITINFO.BBS || fail "time limit changed EXITINFO.BBS"

# Nobody chooses at the menu: after 241 seconds the caller is timed out.
drop idle 45
door_bg "+0 x100" idle
python3 "$ROOT/tests/e2e/caller.py" wait-menu "$PORT" idle.bin 30 > /dev/null &
PIDS+=($!)
door_code
[ "$CODE" = 2 ] || fail "idle: exit code $CODE: $(cat idle.log)"
grep -q "User time-out..." idle.log || fail "no time-out line for the sysop: $(cat idle.log)"
! grep -aq "time-out" idle.bin || fail "the time-out line reached the caller"

# The caller chooses item 1 and hangs up at its first prompt (after the
# item's pause of two seconds).
drop hangup 45
door_bg "" hangup
python3 "$ROOT/tests/e2e/caller.py" "hangup:1:Hit [Enter] to continue" "$PORT" hangup.bin 10 > /dev/null ||
    fail "the caller saw no prompt to hang up at: $(tr -d '\0' < hangup.bin | tail -c 300)"
grep -aq "Hit \[Enter\] to continue" hangup.bin || fail "the caller saw no prompt before hanging up"
door_code
[ "$CODE" = 1 ] || fail "hang-up: exit code $CODE"
grep -q "Lost carrier..." hangup.log || fail "no lost-carrier line: $(cat hangup.log)"
cmp -s "$ROOT/examples/node1/EXITINFO.BBS" hangup/EXITINFO.BBS || fail "hang-up changed EXITINFO.BBS"

# The caller hangs up during an item's pause of 32767 seconds: the door
# watches the line while it pauses and ends the run long before the pause
# would, here within the test's deadline. Also after typing more keys during
# the pause than the driver's receive buffer holds: the hang-up then waits
# behind bytes the door does not read before the prompt.
mkdir -p longpause
printf '1\r\nA1\r\nThe longest pause\r\n32767\r\n' > longpause/gazetron.cfg
printf 'A pause of nine hours follows.\r\n' > longpause/nwsfile1.ANS
for keys in 0 6000; do
    drop longpause/node 45
    cd longpause
    door_bg "" node
    cd "$WORK"
    python3 "$ROOT/tests/e2e/caller.py" "hangup:1:nine hours follows.:$keys" "$PORT" longpause.bin 10 ||
        fail "pause: the caller saw no item: $(cat "$LOG")"
    door_code
    [ "$CODE" = 1 ] || fail "hang-up in a pause ($keys keys): exit code $CODE: $(cat "$LOG")"
    grep -q "Lost carrier..." "$LOG" || fail "hang-up in a pause: no lost-carrier line: $(cat "$LOG")"
    ! grep -aq "Hit \[Enter\]" longpause.bin || fail "hang-up in a pause: the prompt came"
    cmp -s "$ROOT/examples/node1/EXITINFO.BBS" longpause/node/EXITINFO.BBS ||
        fail "hang-up in a pause changed EXITINFO.BBS"
done
echo "ok"
