# A caller who stops taking output, with the real binary and real
# connections; faketime runs the door's clock a hundred times fast, so the
# four minutes pass in seconds. A TCP caller that reads the menu, chooses
# the long item and then reads nothing more, and a BBS socket (fd:) whose far
# end never reads the closing drain: both end as a lost carrier (code 1) with
# EXITINFO.BBS untouched. A caller that stops reading twice for 200 seconds
# (door time) but then reads on is never cut off.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

long_item_door
remote_drop node 1

# The door on node/ at a hundred times the speed, with a caller of mode $1
# (at most $2 seconds); sets CODE, the log in $1.log.
call() {
    local port
    port=$(free_port)
    FOSSIL_COM1="listen:127.0.0.1:$port,telnet" faketime -f "+0 x100" "$BIN" node/ > "$1.log" 2>&1 &
    local pid=$!
    PIDS+=($pid)
    wait_for 10 port_listening "$port" || fail "$1: the door is not listening: $(cat "$1.log")"
    python3 "$ROOT/tests/e2e/caller.py" "$1" "$port" "$1.bin" "$2" || fail "$1: the call did not end"
    wait_code $pid 30 "$1.log"
}

# The caller stops reading in the middle of the item.
call stall 20
[ "$CODE" = 1 ] || fail "stall: exit code $CODE: $(cat stall.log)"
grep -q "COM1: the caller has taken no output for 241 seconds" stall.log || fail "stall: $(cat stall.log)"
grep -q "Lost carrier..." stall.log || fail "stall: no lost-carrier line: $(cat stall.log)"
grep -aq "Please select desired news item!" stall.bin || fail "stall: the caller saw no menu"
cmp -s "$ROOT/examples/node1/EXITINFO.BBS" node/EXITINFO.BBS || fail "stall changed EXITINFO.BBS"

# A BBS socket whose far end never reads: the exit handler's drain ends.
printf '0\r\nA1\r\n' > gazetron.cfg
python3 - "$BIN" > fd.code 2> fd.log <<'EOF'
import os, socket, subprocess, sys
door, bbs = socket.socketpair()
env = dict(os.environ, FOSSIL_COM1="fd:%d" % door.fileno())
p = subprocess.Popen(["faketime", "-f", "+0 x100", sys.argv[1], "node/"], env=env,
                     pass_fds=[door.fileno()], stdout=sys.stderr, stderr=subprocess.STDOUT)
door.close()
try:
    print(p.wait(timeout=20))
except subprocess.TimeoutExpired:
    p.kill()
    print("hung")
EOF
[ "$(cat fd.code)" = 1 ] || fail "fd: exit code $(cat fd.code): $(cat fd.log)"
grep -q "taken no output" fd.log || fail "fd: $(cat fd.log)"
cmp -s "$ROOT/examples/node1/EXITINFO.BBS" node/EXITINFO.BBS || fail "fd: EXITINFO.BBS changed"

# A slow reader: two stops of two real seconds (200 door seconds each).
long_item_door
call slow 60
[ "$CODE" = 0 ] || fail "slow: exit code $CODE: $(cat slow.log)"
! grep -q "taken no output" slow.log || fail "slow: cut off: $(cat slow.log)"
grep -aq "Line 400 " slow.bin || fail "slow: the item was not read to the end"
flag_cleared node/EXITINFO.BBS || fail "slow: flag not cleared"
echo "ok"
