# Job control on the sysop's terminal (tmux, an interactive bash): a door
# stopped with SIGTSTP gives the terminal its own screen back before it
# stops, and taken to the foreground again it has its keys and its screen
# back (a key acts without Enter). A SIGSTOP, which cannot be caught,
# followed by SIGCONT: the door takes the terminal again once it is in the
# foreground.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
make_node

start_terminal 80 25
type_line "cd $WORK && stty -g > before"
wait_for 5 test -s before || fail "the terminal's shell did not start"
# The door alone on its command line: bash carries on with the rest of a
# line when a job of it stops.
type_line "clear; $BIN node1/"
wait_for 10 screen_has "Please select desired news item!" || fail "no menu"
shell=$(tmux -L "$TMUX_SOCK" display -p -t door '#{pane_pid}')
DOOR=$(pgrep -P "$shell" -x gazetron) || fail "no door process"

alternate() {
    tmux -L "$TMUX_SOCK" display -p -t door '#{alternate_on}'
}
stopped() {
    [ "$(ps -o stat= -p "$DOOR" | cut -c1)" = T ]
}

kill -TSTP "$DOOR"
wait_for 10 stopped || fail "SIGTSTP: the door did not stop"
wait_for 10 screen_has "Stopped" || fail "SIGTSTP: the shell did not take the terminal"
[ "$(alternate)" = 0 ] || fail "SIGTSTP: the terminal was left on the door's screen"
type_line "fg"
wait_for 10 screen_has "Please select desired news item!" || fail "fg: the menu was not redrawn"
tmux -L "$TMUX_SOCK" send-keys -t door 2
wait_for 10 screen_has "CLUB MEETING MOVED TO FRIDAY" ||
    fail "fg: a key did not reach the door without Enter"

kill -STOP "$DOOR"
wait_for 10 screen_has "Stopped" || fail "SIGSTOP: the shell did not take the terminal"
kill -CONT "$DOOR"
type_line "fg"
wait_for 10 screen_has "CLUB MEETING MOVED TO FRIDAY" || fail "SIGCONT: the item was not redrawn"
sleep 0.5
tmux -L "$TMUX_SOCK" send-keys -t door M-h
ended() { ! kill -0 "$DOOR" 2> /dev/null; }
wait_for 20 ended || fail "the door did not end"
type_line "echo code=\$? > code; stty -g > after"
wait_for 10 test -s after || fail "the shell did not come back"
[ "$(cat code)" = "code=1" ] || fail "$(cat code) after the hang-up, not 1"
cmp -s before after || fail "terminal mode left changed"
[ "$(alternate)" = 0 ] || fail "the terminal was left on the door's screen"
echo "ok"
