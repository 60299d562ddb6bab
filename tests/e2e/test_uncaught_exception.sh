# An exception nobody catches, with the console on the sysop's terminal: the
# terminal gets its mode and its own screen back, and the sysop can read
# there why the program ended, the exception's type and message, after it.
source "$(dirname "$0")/lib.sh" "$@"
PROGRAM=${GAZETRON_UNCAUGHT:?the e2e_uncaught program, set by ctest}
cd "$WORK"
start_terminal 80 25
type_line "stty -g > before; clear; sh -c '$PROGRAM; echo code=\$? > code; stty -g > after'"
wait_for 20 test -s after || fail "the program did not end"
[ "$(cat code)" = "code=134" ] || fail "$(cat code), not the abort's 134"
cmp -s before after || fail "terminal mode left changed"
wait_for 5 screen_has "disk o" || fail "the sysop's screen does not say why it ended"
screen_has "runtime_error" || fail "the screen does not name the exception's type"
echo "ok"
