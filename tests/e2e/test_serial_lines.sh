# The real binary reaching a real caller over each kind of line: a telnet
# listener with real clients, a pty pair made by socat, a connection to a
# socat server, an inherited descriptor and standard input and output.
source "$(dirname "$0")/lib.sh" "$@"
make_node
no_items
remote_drop node2 2
cd "$WORK"

# Runs the door in the background with FOSSIL_COM2=$1 and its console
# going to $2; door_wait then waits for it and sets CODE.
door_bg() {
    FOSSIL_COM2=$1 "$BIN" node2/ > "$2" 2>&1 &
    DOOR_PID=$!
    DOOR_LOG=$2
    PIDS+=($DOOR_PID)
}
door_wait() {
    local end=$((SECONDS + 15))
    while kill -0 "$DOOR_PID" 2>/dev/null; do
        [ $SECONDS -lt $end ] || fail "$DOOR_LOG: the door did not end: $(cat "$DOOR_LOG")"
        sleep 0.1
    done
    CODE=0
    wait "$DOOR_PID" || CODE=$?
}

# listen:, telnet: socat as the caller sees the negotiation, then the end.
port=$(free_port)
door_bg "listen:127.0.0.1:$port,telnet" listen.txt
wait_for 10 grep -q "waiting for a call" listen.txt || fail "no waiting line: $(cat listen.txt)"
timeout 10 socat -u "TCP:127.0.0.1:$port" - > caller.bin || fail "socat client"
door_wait; [ "$CODE" = 0 ] || fail "listen exit code $CODE"
# IAC WILL ECHO and IAC WILL SUPPRESS-GO-AHEAD come first.
head -c 6 caller.bin | od -An -tx1 | grep -q "ff fb 01 ff fb 03" ||
    fail "no telnet offer: $(od -An -tx1 caller.bin | head -2)"

# listen:, telnet, with the telnet program in a terminal.
port=$(free_port)
door_bg "listen:127.0.0.1:$port,telnet" telnet.txt
wait_for 10 grep -q "waiting for a call" telnet.txt || fail "no waiting line for telnet"
start_terminal 80 25
type_line "telnet 127.0.0.1 $port"
door_wait; [ "$CODE" = 0 ] || fail "telnet exit code $CODE"
wait_for 10 screen_has "Connection closed by foreign host" || fail "telnet did not see a clean end"

# A pty pair: the door on one end, a reader on the other.
socat pty,raw,echo=0,link="$WORK/ttyA" pty,raw,echo=0,link="$WORK/ttyB" &
PIDS+=($!)
wait_for 5 test -e "$WORK/ttyB" || fail "socat made no pty pair"
door_bg "$WORK/ttyA" pty.txt
door_wait; [ "$CODE" = 0 ] || fail "pty exit code $CODE: $(cat pty.txt)"

# connect: to a socat server that carries the caller.
port=$(free_port)
timeout 20 socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" - > server.bin &
server=$!
PIDS+=($server)
wait_for 5 port_listening "$port" || fail "the socat server did not start"
door_bg "connect:127.0.0.1:$port" connect.txt
door_wait; [ "$CODE" = 0 ] || fail "connect exit code $CODE: $(cat connect.txt)"
wait "$server" || fail "the socat server did not see the connection end"

# connect: refused: the reason, then the door's own line, code 3.
port=$(free_port)
door_bg "connect:127.0.0.1:$port" refused.txt
door_wait; [ "$CODE" = 3 ] || fail "refused exit code $CODE"
grep -q "^gazetron: cannot connect to .*refused (COM2" refused.txt || fail "no reason line: $(cat refused.txt)"
grep -q "Fossil not responding...RTFM." refused.txt || fail "no RTFM line: $(cat refused.txt)"

# fd: a connection the BBS opened and handed down.
port=$(free_port)
timeout 20 socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" - > fd.bin &
PIDS+=($!)
wait_for 5 port_listening "$port" || fail "the socat server for fd: did not start"
code=0
( exec 5<>"/dev/tcp/127.0.0.1/$port"; FOSSIL_COM2=fd:5 "$BIN" node2/ > fd.txt 2>&1 ) || code=$?
[ $code -eq 0 ] || fail "fd exit code $code: $(cat fd.txt)"

# stdio: the caller on standard input and output, the console on standard error.
code=0
(sleep 3 | FOSSIL_COM2=stdio "$BIN" node2/ > stdio.out 2> stdio.err) || code=$?
[ $code -eq 0 ] || fail "stdio exit code $code: $(cat stdio.err)"
! grep -q "0;2;37m" stdio.out || fail "the console leaked to the caller"
echo "ok"
