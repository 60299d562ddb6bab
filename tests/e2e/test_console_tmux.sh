# The real binary in a real terminal (tmux): it takes the terminal over while
# it runs, and gives it back in exactly the mode it had.
source "$(dirname "$0")/lib.sh" "$@"
make_node
no_items
remote_drop node2 2
port=$(free_port)

start_terminal 100 30
type_line "cd $WORK && stty -g > before"
# A remote run waiting for its caller keeps the console on the screen.
type_line "FOSSIL_COM2=listen:127.0.0.1:$port,telnet $BIN node2/; echo \"code=\$?\" > code; stty -g > after"
wait_for 10 screen_has "waiting for a call" || fail "the console did not show the waiting line"
# While the door runs the terminal is raw: no echo, no canonical input.
tty=$(tmux -L "$TMUX_SOCK" display -p -t door '#{pane_tty}')
stty -a < "$tty" | grep -q -- "-icanon" || fail "terminal not raw while the door runs"
# The keyboard reads the display's own terminal: the display's mode holds
# (no carriage return put before each line feed), not a second one.
stty -a < "$tty" | grep -q -- "-onlcr" || fail "the display's terminal mode was replaced"

# The caller connects; with no items the run ends after the menu header
# and the terminal is back.
timeout 10 socat -u "TCP:127.0.0.1:$port" - > "$WORK/caller.bin" || true
wait_for 10 test -s "$WORK/after" || fail "the door did not end"
[ "$(cat "$WORK/code")" = "code=0" ] || fail "exit code: $(cat "$WORK/code")"
cmp -s "$WORK/before" "$WORK/after" || fail "terminal mode changed: $(cat "$WORK/before") vs $(cat "$WORK/after")"
# The waiting line stays readable after the door has gone.
wait_for 5 screen_has "waiting for a call" || fail "the sysop's line is gone after the end"

# A local run on the example node: ends with code 0 and leaves the mode.
type_line "clear; $BIN node1/; echo \"code=\$?\" > code2; stty -g > after2"
wait_for 10 test -s "$WORK/after2" || fail "local run did not end"
[ "$(cat "$WORK/code2")" = "code=0" ] || fail "local exit code: $(cat "$WORK/code2")"
cmp -s "$WORK/before" "$WORK/after2" || fail "terminal mode changed by the local run"

# The caller's port on the sysop's own terminal, by descriptor, by the
# terminal's device path or as /dev/tty: the display and the port both
# change its mode, and a normal run still leaves the mode it found.
for setting in fd:0 fd:1 "$tty" /dev/tty; do
    rm -f "$WORK/after4"
    type_line "clear; FOSSIL_COM2=$setting $BIN node2/; echo \"code=\$?\" > code4; stty -g > after4"
    wait_for 10 test -s "$WORK/after4" || fail "$setting: the door did not end"
    [ "$(cat "$WORK/code4")" = "code=0" ] || fail "$setting exit code: $(cat "$WORK/code4")"
    cmp -s "$WORK/before" "$WORK/after4" || fail "$setting: terminal mode left changed"
done

# Keys typed in the same write as the Alt+H that ends the run were meant
# for the door: the shell that started it never runs them.
cp "$ROOT/examples/gazetron.cfg" "$WORK/gazetron.cfg"
type_line "clear; $BIN node1/; echo \"code=\$?\" > code5"
wait_for 10 screen_has "Please select desired news item!" || fail "Alt+H: no menu"
tmux -L "$TMUX_SOCK" send-keys -t door -l $'\eh'"echo leaked > leak.txt"$'\r'
wait_for 10 test -s "$WORK/code5" || fail "Alt+H did not end the run"
[ "$(cat "$WORK/code5")" = "code=1" ] || fail "Alt+H exit code: $(cat "$WORK/code5")"
type_line "echo done > done5"
wait_for 10 test -s "$WORK/done5" || fail "the shell did not come back after Alt+H"
[ ! -e "$WORK/leak.txt" ] || fail "keys typed after Alt+H ran in the shell that started the door"
no_items

# Ended from outside (SIGTERM, SIGHUP: code 1), crashing (SIGSEGV) or killed
# by a signal whose default action ends a process and that reaches a door
# from outside (a kill, a timer program, a limit, a power failure), while it
# holds the terminal: the mode and the normal screen come back all the same,
# and the door dies of the signal it was sent. (SIGVTALRM, SIGPROF, SIGIO,
# SIGSTKFLT and the real-time signals come only from timers, descriptors or
# partners of the process's own: the door holds them, so one sent by hand
# ends nothing and leaves the terminal as the door has it.)
type_line "ulimit -c 0"
for sig in TERM HUP SEGV QUIT USR1 USR2 ALRM XCPU XFSZ PWR SYS TRAP VTALRM; do
    port=$(free_port)
    rm -f "$WORK/after3" "$WORK/shpid"
    # Under sh -c: an interactive bash would put its own terminal mode back
    # after a job that died of a signal, and hide what the door left.
    type_line "clear; sh -c 'echo \$\$ > shpid; FOSSIL_COM2=listen:127.0.0.1:$port $BIN node2/; echo code=\$? > code3; stty -g > after3'"
    wait_for 10 test -s "$WORK/shpid" || fail "SIG$sig: the shell did not start"
    wait_for 10 screen_has "waiting for a call" || fail "SIG$sig: the door did not start"
    door=$(pgrep -P "$(cat "$WORK/shpid")" -x gazetron) || fail "SIG$sig: no door process"
    if [ "$sig" = VTALRM ]; then
        # The held ones first: the kernel keeps them pending (a signal the
        # door did not hold would have ended it by now), then a SIGTERM
        # ends it with its own code.
        want_pending=0
        for held in VTALRM PROF IO STKFLT RTMIN RTMAX; do
            kill -"$held" "$door"
            want_pending=$((want_pending | 1 << ($(kill -l "$held") - 1)))
        done
        pending=$((16#$(awk '/^ShdPnd:/ {print $2}' "/proc/$door/status")))
        [ $((pending & want_pending)) -eq "$want_pending" ] ||
            fail "signals the door holds were not held (pending $pending)"
        sig=TERM
    fi
    kill -"$sig" "$door"
    wait_for 10 test -s "$WORK/after3" || fail "SIG$sig: the door did not end"
    cmp -s "$WORK/before" "$WORK/after3" || fail "SIG$sig: terminal mode left changed"
    [ "$(tmux -L "$TMUX_SOCK" display -p -t door '#{alternate_on}')" = 0 ] ||
        fail "SIG$sig: left on the alternate screen"
    case $sig in
        TERM | HUP) want=1 ;;
        *) want=$((128 + $(kill -l "$sig"))) ;;
    esac
    [ "$(cat "$WORK/code3")" = "code=$want" ] || fail "SIG$sig exit code: $(cat "$WORK/code3")"
done
echo "ok"
