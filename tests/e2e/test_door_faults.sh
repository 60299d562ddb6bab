# Faults on the caller's line and around the door, with the real binary in
# a real terminal (tmux) and real connections: a caller who resets the
# connection in the middle of a page, one who half-closes it, one who floods
# the menu with keys and telnet commands, one who stops reading while the
# door writes, a pty line whose far end vanishes, and a BBS that starts the
# door with its standard output or standard error closed. Each run ends with
# its code, leaves the terminal's mode as it found it, does not spin while
# it waits, and leaves EXITINFO.BBS whole: untouched, or with only the
# flag cleared when the caller read everything.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
long_item_door
CALLER="python3 $ROOT/tests/e2e/caller.py"

start_terminal 100 30
type_line "cd $WORK && stty -g > before"
wait_for 5 test -s before || fail "the terminal's shell did not start"

# A telnet caller of mode $2 on a fresh port for node $1; the door's code
# must be $3.
telnet_case() {
    local node=$1 mode=$2 want=$3 port
    remote_drop "$node" 1
    port=$(free_port)
    door_in_terminal "$node" "FOSSIL_COM1=listen:127.0.0.1:$port,telnet"
    wait_for 10 port_listening "$port" || fail "$node: the door is not listening"
    $CALLER "$mode" "$port" "$node.bin" 30 || fail "$node: the $mode caller did not get its way"
    door_ended "$node" "$want"
}

telnet_case reset reset 1
record_intact reset || fail "reset: EXITINFO.BBS changed"
grep -aq "Line 3 " reset.bin || fail "reset: the caller saw no page"

telnet_case halfclose halfclose 1
record_intact halfclose || fail "half-close: EXITINFO.BBS changed"

telnet_case flood flood 0
flag_cleared flood/EXITINFO.BBS || fail "flood: EXITINFO.BBS is not the example with A1 cleared"
grep -aq "Line 400 " flood.bin || fail "flood: the item was not read to its end"

# The caller stops reading in the middle of the item: the door waits for
# its output to move, without spinning, until it is told to end.
remote_drop stall 1
port=$(free_port)
door_in_terminal stall "FOSSIL_COM1=listen:127.0.0.1:$port,telnet"
wait_for 10 port_listening "$port" || fail "stall: the door is not listening"
$CALLER stall "$port" stall.bin 30 &
STALLER=$!
PIDS+=($STALLER)
# The caller's Enter takes the door on from page to page until its
# output stays queued on the connection.
send_queued() {
    ss -tnH state established "( sport = :$port )" | awk '$2 > 0 { f = 1 } END { exit !f }'
}
wait_for 10 send_queued || fail "stall: the door's output never backed up"
sleep 0.5
no_spin "$DOOR" "stall"
kill -TERM "$DOOR"
door_ended stall 1
record_intact stall || fail "stall: EXITINFO.BBS changed"
wait "$STALLER" || fail "stall: the caller was not hung up"

# A pty line whose far end vanishes: socat holds the pair, a reader takes
# the menu from the far side; then socat is killed.
remote_drop pty 1
socat pty,raw,echo=0,link="$WORK/ttyA" pty,raw,echo=0,link="$WORK/ttyB" &
SOCAT=$!
PIDS+=($SOCAT)
wait_for 5 test -e "$WORK/ttyB" || fail "socat made no pty pair"
cat "$WORK/ttyB" > pty.bin 2> /dev/null &
PIDS+=($!)
door_in_terminal pty "FOSSIL_COM1=$WORK/ttyA"
wait_for 10 grep -aq "Please select desired news item!" pty.bin || fail "pty: no menu at the far end"
no_spin "$DOOR" "pty at the menu"
kill "$SOCAT"
door_ended pty 1
record_intact pty || fail "pty: EXITINFO.BBS changed"

# The BBS closed the door's standard output or standard error. Nothing the
# door opens may take their place: the user record, the caller's socket or
# the listening socket would get the sysop's console. The caller reads
# everything and sees each menu once.
for pair in "closed_out:>&-" "closed_err:2>&-"; do
    node=${pair%%:*} redirect=${pair#*:}
    remote_drop "$node" 1
    port=$(free_port)
    door_in_terminal "$node" "FOSSIL_COM1=listen:127.0.0.1:$port,telnet" "$redirect"
    wait_for 10 port_listening "$port" || fail "$redirect: the door is not listening"
    $CALLER read-all "$port" "$node.bin" 30 || fail "$redirect: the call did not end"
    door_ended "$node" 0
    flag_cleared "$node/EXITINFO.BBS" || fail "$redirect: EXITINFO.BBS is not the example with A1 cleared"
    [ "$(grep -ac "Please select desired news item!" "$node.bin")" = 1 ] ||
        fail "$redirect: the caller got the console's copy too"
done

# Dialling out with standard output closed: the connection would be the
# console's first descriptor. And the connection on standard input and
# output with the console's standard error closed.
python3 - "$BIN" "$ROOT" <<'EOF' || fail "closed descriptors: $(cat closed.log)"
import os, shutil, socket, subprocess, sys
door, root = sys.argv[1], sys.argv[2]
example = root + "/examples/node1/EXITINFO.BBS"
log = open("closed.log", "w")

def node(name):
    os.makedirs(name, exist_ok=True)
    shutil.copy(example, name + "/")
    with open(name + "/DORINFO1.DEF", "wb") as f:
        f.write(b"HARBOUR LIGHT BBS\r\nCHRIS\r\nSAMPLE\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n"
                b"PAT\r\nEXAMPLE\r\nSOMEWHERE\r\n1\r\n50\r\n45\r\n")
    return name

# Plays a read-all caller on socket `conn`, then checks the run.
def call(name, p, conn):
    os.dup2(conn.fileno(), 3)
    subprocess.run([sys.executable, root + "/tests/e2e/caller.py", "read-all", "fd",
                    name + ".bin", "30"], pass_fds=[3])
    code = p.wait(timeout=30)
    if code != 0:
        sys.exit("%s: exit code %s" % (name, code))
    rec, ref = open(name + "/EXITINFO.BBS", "rb").read(), open(example, "rb").read()
    if len(rec) != len(ref) or [i for i in range(len(rec)) if rec[i] != ref[i]] != [361]:
        sys.exit("%s: EXITINFO.BBS changed beyond the flag" % name)
    if open(name + ".bin", "rb").read().count(b"Please select desired news item!") != 1:
        sys.exit("%s: the caller got the console's copy too" % name)

# connect: with standard output closed.
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
env = dict(os.environ, FOSSIL_COM1="connect:127.0.0.1:%d,telnet" % srv.getsockname()[1])
p = subprocess.Popen([door, node("closed_connect") + "/"], env=env, stdin=subprocess.DEVNULL,
                     stderr=log, preexec_fn=lambda: os.close(1))
call("closed_connect", p, srv.accept()[0])

# stdio: the caller on standard input and output, standard error closed.
a, b = socket.socketpair()
def child():
    os.dup2(a.fileno(), 0)
    os.dup2(a.fileno(), 1)
    os.close(2)
p = subprocess.Popen([door, node("closed_stdio") + "/"],
                     env=dict(os.environ, FOSSIL_COM1="stdio,telnet"), preexec_fn=child)
a.close()
call("closed_stdio", p, b)
EOF

# The connection on standard input and output, standard output closed: the
# port cannot be used (code 3) and the record is left alone.
remote_drop stdio_out 1
code=0
FOSSIL_COM1=stdio timeout 10 "$BIN" stdio_out/ < /dev/null >&- 2> stdio_out.log || code=$?
[ $code = 3 ] || fail "stdio with standard output closed: code $code: $(cat stdio_out.log)"
grep -q "cannot write standard output" stdio_out.log || fail "stdio: $(cat stdio_out.log)"
record_intact stdio_out || fail "stdio: EXITINFO.BBS changed"
echo "ok"
