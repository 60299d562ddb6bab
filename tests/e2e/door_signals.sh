# SIGTERM and SIGHUP at every stage of a call, with the real binary in a real
# terminal (tmux) and a real caller: at the menu, while a page is going out
# to a caller who has stopped reading, in an item's pause, at the continue
# prompt, in chat, in the sysop's shell, and in the closing drain to a BBS
# socket whose far end never reads. Each ends with code 1, the terminal in
# the mode it had, EXITINFO.BBS untouched and the caller hung up; none spins
# while it waits for the signal.
#
# Sourced by one script a signal (test_door_signals_term.sh, ..._hup.sh),
# which sets SIGNAL, so that the two run side by side.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
long_item_door
# A second item with a long pause before its prompt.
printf '2\r\nA1\r\nA long item\r\n0\r\nA paused item\r\n60\r\n' > gazetron.cfg
printf 'The paused item.\r\n' > nwsfile2.ANS
# A door directory without items: the run goes straight to its end.
mkdir empty
printf '0\r\nA1\r\n' > empty/gazetron.cfg
CALLER="python3 $ROOT/tests/e2e/caller.py"

start_terminal 100 30
type_line "cd $WORK && stty -g > before"
wait_for 5 test -s before || fail "the terminal's shell did not start"

# Holds the far end of a socketpair without reading and runs the rest of the
# command line with the near end as FOSSIL_COM1=fd:N.
cat > hold.py <<'EOF'
import os, socket, sys, time
door, bbs = socket.socketpair()
if os.fork() == 0:
    if os.fork() == 0:
        door.close()
        with open(sys.argv[1], "w") as f:
            f.write(str(os.getpid()))
        time.sleep(120)
    os._exit(0)
os.wait()
bbs.close()
os.set_inheritable(door.fileno(), True)
os.environ["FOSSIL_COM1"] = "fd:%d" % door.fileno()
os.execv(sys.argv[2], sys.argv[2:])
EOF

# How to bring run $1 to its stage once the door runs: start its caller (or
# sysop's keys) and wait until the stage is reached.
reach() {
    local node=$1 stage=$2 port=$3
    case $stage in
        menu | chat | shell) mode=wait-menu ;;
        page) mode=stall ;;
        pause) mode=choose:2 ;;
        prompt) mode=choose:1 ;;
    esac
    $CALLER "$mode" "$port" "$node.bin" 30 &
    CALLER_PID=$!
    PIDS+=($CALLER_PID)
    local seen="Please select desired news item!"
    case $stage in
        pause) seen="The paused item." ;;
        prompt) seen="Hit [Enter] to continue" ;;
    esac
    wait_for 10 grep -aqF "$seen" "$node.bin" || fail "$node: the caller saw no '$seen'"
    case $stage in
        page)
            send_queued() {
                ss -tnH state established "( sport = :$port )" | awk '$2 > 0 { f = 1 } END { exit !f }'
            }
            wait_for 10 send_queued || fail "$node: the door's output never backed up"
            ;;
        chat)
            tmux -L "$TMUX_SOCK" send-keys -t door M-c
            wait_for 10 grep -aqF "Chat mode engaged" "$node.bin" || fail "$node: no chat"
            ;;
        shell)
            tmux -L "$TMUX_SOCK" send-keys -t door M-j
            wait_for 10 screen_has "EXIT to return" || fail "$node: no shell"
            wait_for 10 pgrep -P "$DOOR" > /dev/null || fail "$node: no interpreter"
            ;;
    esac
    sleep 0.3
}

for sig in $SIGNAL; do
    for stage in menu page pause prompt chat shell drain; do
        node=$stage$sig
        remote_drop "$node" 1
        if [ $stage = drain ]; then
            DOOR_DIR=$WORK/empty LAUNCH="python3 $WORK/hold.py $WORK/$node.holder"
            door_in_terminal "$node" ""
            unset DOOR_DIR LAUNCH
            wait_for 10 test -s "$node.holder" || fail "$node: no far end"
            PIDS+=($(cat "$node.holder"))
            wait_for 10 screen_has "your gonna do it anyway" || fail "$node: no menu header"
            sleep 0.5
            kill -0 "$DOOR" 2> /dev/null || fail "$node: the door did not wait in its drain"
            CALLER_PID=
        else
            port=$(free_port)
            door_in_terminal "$node" "FOSSIL_COM1=listen:127.0.0.1:$port,telnet"
            wait_for 10 port_listening "$port" || fail "$node: the door is not listening"
            reach "$node" $stage "$port"
        fi
        [ $sig = HUP ] || no_spin "$DOOR" "$node"
        kill -$sig "$DOOR"
        door_ended "$node" 1
        record_intact "$node" || fail "$node: EXITINFO.BBS changed"
        if [ -n "$CALLER_PID" ]; then
            wait "$CALLER_PID" || fail "$node: the caller was not hung up"
        fi
    done
done
echo "ok"
