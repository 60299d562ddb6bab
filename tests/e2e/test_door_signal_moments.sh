# A signal at every moment in which the display holds the sysop's terminal:
# the door, in a real terminal (tmux), runs a door directory without items
# (its start, its first screen and its end, the same system calls every
# time), and strace raises a signal at one of its system calls, one run
# each, from the last call before the display takes the terminal to the
# process's end. SIGQUIT ends the process at once (the handler that puts
# the terminal back), SIGTERM ends the run in order. After each, the
# terminal has the mode it had, its own screen (not the alternate one) and
# a visible cursor.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
make_node
mkdir empty
printf '0\r\nA1\r\n' > empty/gazetron.cfg

start_terminal 80 25
type_line "cd $WORK && stty -g > before"
wait_for 5 test -s before || fail "the terminal's shell did not start"

# One run under strace with the options $2 (sh, not the interactive shell,
# so that nothing puts the mode back behind the door); $1 names its files.
run() {
    local tag=$1
    type_line "clear; sh -c 'cd $WORK/empty && strace -o $WORK/$tag.trace $2 $BIN $WORK/node1/; stty -g > $WORK/$tag.after'"
    wait_for 20 test -s "$tag.after" || fail "$tag: the run did not end"
}

terminal_state() {
    tmux -L "$TMUX_SOCK" display -p -t door '#{alternate_on} #{cursor_flag}'
}

run plain ""
cmp -s before plain.after || fail "plain run: terminal mode left changed"
# The moments: each system call as "name occurrence", from the one before
# the display's TCSETS on standard output to the exit.
python3 - plain.trace > moments <<'EOF'
import re, sys
calls = [re.match(r"(\w+)\(", l).group(1) for l in open(sys.argv[1]) if re.match(r"\w+\(", l)]
lines = [l for l in open(sys.argv[1]) if re.match(r"\w+\(", l)]
first = next(i for i, l in enumerate(lines) if l.startswith("ioctl(1, ") and "TCSETS" in l)
seen = {}
for i, name in enumerate(calls):
    seen[name] = seen.get(name, 0) + 1
    if i >= first - 1 and name != "exit_group":
        print(name, seen[name])
EOF
# The window holds at least the first screen's write and the one that puts
# the terminal back (a count of all calls would shrink with the door's).
[ "$(grep -c '^write ' moments)" -ge 2 ] || fail "too few moments found: $(cat moments)"

n=0
while read -r call at; do
    for sig in QUIT TERM; do
        n=$((n + 1))
        tag=m$n
        run $tag "-e inject=$call:signal=$sig:when=$at"
        cmp -s before $tag.after || fail "SIG$sig at $call #$at: terminal mode left changed"
        [ "$(terminal_state)" = "0 1" ] ||
            fail "SIG$sig at $call #$at: alternate screen / cursor left as $(terminal_state)"
        rm -f $tag.trace
    done
done < moments
echo "ok ($n runs)"
