# The sysop's side stops taking output: a terminal stopped with XOFF, or
# standard output a pipe that nobody reads. The caller's session must go on
# and end as usual, and an end from outside must still end the run.
source "$(dirname "$0")/lib.sh" "$@"
make_node
no_items
remote_drop node2 2
cd "$WORK"

# Stops (TCOOFF) or starts (TCOON) the output of the terminal $2.
flow() {
    perl -MPOSIX -e 'open(my $t, "+<", $ARGV[1]) or die "$ARGV[1]: $!";
        POSIX::tcflow(fileno($t), $ARGV[0] eq "off" ? POSIX::TCOOFF() : POSIX::TCOON())
            or die "tcflow: $!"' "$1" "$2"
}

start_terminal 100 30
type_line "cd $WORK && stty -g > before"
tty=$(tmux -L "$TMUX_SOCK" display -p -t door '#{pane_tty}')

# The terminal stops while the door waits for its call (or before the door
# starts its display); then the caller comes and the run goes to its end
# (code 0), or the door is told to end (code 1). Either way it ends, and
# after XON the mode is as it was.
for ender in caller TERM start; do
    port=$(free_port)
    rm -f after code
    stop_first=""
    [ "$ender" = start ] && stop_first="perl -MPOSIX -e 'POSIX::tcflow(0, POSIX::TCOOFF())'; "
    type_line "clear; $stop_first FOSSIL_COM2=listen:127.0.0.1:$port $BIN node2/; echo code=\$? > code; stty -g > after"
    if [ "$ender" = start ]; then
        wait_for 10 port_listening "$port" || fail "start: the door did not start"
    else
        wait_for 10 screen_has "waiting for a call" || fail "$ender: the door did not start"
        flow off "$tty"
    fi
    if [ "$ender" != TERM ]; then
        timeout 20 socat -u "TCP:127.0.0.1:$port" - > caller.bin || true
    else
        shell=$(tmux -L "$TMUX_SOCK" display -p -t door '#{pane_pid}')
        door=$(pgrep -P "$shell" -x gazetron) || fail "TERM: no door process"
        kill -TERM "$door"
    fi
    ended=0
    wait_for 20 test -s after && ended=1
    flow on "$tty"
    [ $ended = 1 ] || fail "$ender: the door hung on the stopped terminal"
    want=0
    [ "$ender" = TERM ] && want=1
    [ "$(cat code)" = "code=$want" ] || fail "$ender exit code: $(cat code)"
    cmp -s before after || fail "$ender: terminal mode left changed"
    [ "$ender" = TERM ] || [ -s caller.bin ] || fail "$ender: the caller got nothing"
done

# Standard output a pipe that nobody reads, and a line far longer than the
# pipe holds (a port setting of 100,000 characters is quoted in its reason
# line): the door goes on to its end, code 3 for the unusable port.
long=$(head -c 100000 /dev/zero | tr '\0' x)
mkfifo console.fifo
exec 7<>console.fifo  # holds the pipe open for reading, and never reads
code=0
FOSSIL_COM2=$long timeout -k 5 30 "$BIN" node2/ > console.fifo 2>&1 || code=$?
exec 7<&-
[ $code -eq 3 ] || fail "unread pipe: exit code $code"
echo "ok"
