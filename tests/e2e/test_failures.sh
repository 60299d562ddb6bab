# A failure says on standard error which file and why, in one line, and the
# door keeps its own console text and exit code.
source "$(dirname "$0")/lib.sh" "$@"
make_node
remote_drop node2 2

# The port fails while the console is drawn on the terminal that standard
# error shows: the line is held until the display has ended, so it is on the
# terminal's own screen afterwards (written during the run, it would have
# gone with the alternate screen) and appears once.
start_terminal 100 30
type_line "cd $WORK && stty -g > before"
type_line "clear; FOSSIL_COM2=/nonexistent/ttyS9 $BIN node2/; echo code=\$? > node2.code; stty -g > node2.after"
door_ended node2 3
want="gazetron: cannot open /nonexistent/ttyS9: No such file or directory (COM2, /nonexistent/ttyS9)"
wait_for 5 screen_has "$want" || fail "port: no report line after the end"
[ "$(screen | grep -cF -- "$want")" = 1 ] || fail "port: the report is not there once"
screen_has "Fossil not responding...RTFM." || fail "port: the door's own line is gone"
echo "ok"
