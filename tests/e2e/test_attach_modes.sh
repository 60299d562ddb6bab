# The console socket beside the other console modes: a door on a real
# terminal mirrored on the attached one (keys from both), and a door whose
# caller is on standard input and output, where only the attached keyboard
# gives hot keys.
source "$(dirname "$0")/lib.sh" "$@"
make_node
remote_drop node2 2
cd "$WORK"
T="tmux -L $TMUX_SOCK"
cap() { $T capture-pane -p -t "$1"; }
has() { cap "$1" | grep -qF -- "$2"; }
minutes_of() { cap "$1" | grep -o '[0-9][0-9][0-9] | [0-9][0-9]:' | tail -1 | cut -c1-3 || true; }

# A local run in a terminal of its own, and the attached console beside it.
start_terminal 80 25
type_line "cd $WORK && stty -g > before"
type_line "GAZETRON_CONSOLE=$WORK/local.sock $BIN node1/; echo code=\$? > local.code; stty -g > after"
wait_for 10 has door "Please select desired news item!" || fail "no menu on the door's terminal"
$T new-window -d -t door -n sysop "TERM=xterm-256color $BIN --attach $WORK/local.sock; sleep 60"
wait_for 10 has sysop "Please select desired news item!" || fail "no menu on the attached console"
wait_for 5 has sysop "PAT EXAMPLE" || fail "no status bar on the attached console"

# A resize redraws: a notice on a terminal too small, the screen again once
# it is large enough.
$T resize-window -t sysop -x 70 -y 20
wait_for 5 has sysop "The door's screen needs a terminal of at least 80x24" || fail "no notice on a small attached terminal"
$T resize-window -t sysop -x 90 -y 28
wait_for 5 has sysop "Please select desired news item!" || fail "no redraw after the resize"

# Up from each side: two minutes more on both screens.
shows_minutes() { [ -n "$(minutes_of door)" ] && [ -n "$(minutes_of sysop)" ]; }
wait_for 5 shows_minutes || fail "no minutes in the status bars"
before=$(minutes_of door)
$T send-keys -t door Up
$T send-keys -t sysop Up
plus() { printf %03d $((10#$before + $1)); }
two_more() {
    local a b
    a=$(minutes_of door)
    b=$(minutes_of sysop)
    [ "$a" = "$b" ] && { [ "$a" = "$(plus 2)" ] || [ "$a" = "$(plus 1)" ]; }
}
wait_for 5 two_more || fail "Up from both: $before -> $(minutes_of door) / $(minutes_of sysop)"

# A detach leaves the door's own display running: its clock goes on and a
# key there still shows.
$T send-keys -t sysop C-]
wait_for 5 has sysop "Detached from the door's console" || fail "no detach"
clock() { cap door | grep -o '| [0-9:]*' | tail -1 || true; }
was=$(clock)
clock_moved() { [ "$(clock)" != "$was" ]; }
wait_for 5 clock_moved || fail "the door's own clock stopped after the detach"
before=$(minutes_of door)
$T send-keys -t door Up Up Up
three_more() { local m; m=$(minutes_of door); [ "$m" = "$(plus 3)" ] || [ "$m" = "$(plus 2)" ]; }
wait_for 5 three_more || fail "Up on the door's terminal after the detach: $before -> $(minutes_of door)"
$T kill-window -t sysop
$T new-window -d -t door -n sysop "TERM=xterm-256color $BIN --attach $WORK/local.sock; sleep 60"
wait_for 10 has sysop "PAT EXAMPLE" || fail "no picture on attaching again"

# Alt+H from the attached console ends the local run; both terminals are told
# or given back.
$T send-keys -t sysop M-h
wait_for 10 test -s after || fail "the local run did not end on Alt+H"
[ "$(cat local.code)" = code=1 ] || fail "Alt+H: $(cat local.code)"
cmp -s before after || fail "the door's terminal mode changed"
wait_for 5 has sysop "The door has ended (exit code 1)." || fail "no end line at the client"
[ ! -e local.sock ] || fail "socket left after the local run"

# The caller on standard input and output (pipes, as a BBS runs a native
# door), the console as a transcript on standard error: the attached keyboard
# is the sysop's.
mkfifo from-caller
sleep 60 > from-caller &
PIDS+=($!)
FOSSIL_COM2=stdio GAZETRON_CONSOLE=$WORK/stdio.sock "$BIN" node2/ < from-caller > caller.bin 2> stdio.log &
stdio_door=$!
PIDS+=($stdio_door)
wait_for 10 grep -qs "Please select desired news item!" caller.bin || fail "no menu at the stdio caller"
wait_for 5 test -S stdio.sock || fail "no socket for the stdio run"
$T kill-window -t sysop
$T new-window -d -t door -n sysop "TERM=xterm-256color $BIN --attach $WORK/stdio.sock; sleep 60"
wait_for 10 has sysop "Please select desired news item!" || fail "no menu on the stdio run's console"
$T send-keys -t sysop M-c
wait_for 5 grep -qs "Chat mode engaged" caller.bin || fail "the attached Alt+C did not reach the caller"
$T send-keys -t sysop -l "ahoy-over-stdio"
wait_for 5 grep -qs "ahoy-over-stdio" caller.bin || fail "the sysop's chat did not reach the caller"
wait_for 5 grep -qs "ahoy-over-stdio" stdio.log || fail "the transcript stopped: $(cat stdio.log)"
$T send-keys -t sysop M-c M-h
ended() { ! kill -0 "$stdio_door" 2>/dev/null; }
wait_for 10 ended || fail "the stdio run did not end on Alt+H: $(cat stdio.log)"
code=0
wait "$stdio_door" || code=$?
[ "$code" = 1 ] || fail "stdio Alt+H exit code $code"
[ ! -e stdio.sock ] || fail "socket left after the stdio run"

# A client whose terminal takes nothing (nobody reads it) still ends when
# told to, with the terminal's mode back: the door's redraws after resizes
# fill the terminal, then SIGTERM or SIGHUP.
port=$(free_port)
FOSSIL_COM2="listen:127.0.0.1:$port" GAZETRON_CONSOLE=$WORK/stall.sock "$BIN" node2/ > stall.log 2>&1 &
PIDS+=($!)
wait_for 10 test -S stall.sock || fail "no socket for the stalled client's door: $(cat stall.log)"
for sig in TERM HUP; do
    python3 - "$BIN" "$WORK/stall.sock" "$sig" <<'EOF' || fail "SIG$sig: a stalled client"
import fcntl, os, pty, signal, struct, sys, termios, time
binary, sock, sig = sys.argv[1:]
pid, master = pty.fork()
if pid == 0:
    os.environ["TERM"] = "xterm-256color"
    os.execv(binary, [binary, "--attach", sock])
def size(rows, cols):
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
def waiting_in():
    with open(f"/proc/{pid}/wchan") as f:
        return f.read()
size(25, 80)
time.sleep(0.5)
# Each resize is a whole picture; the master is never read.
end = time.monotonic() + 20
while "poll" in waiting_in() and time.monotonic() < end:
    size(25, 80 + int(time.monotonic() * 10) % 20)
    time.sleep(0.02)
if "poll" in waiting_in():
    sys.exit("the terminal never filled")
os.kill(pid, getattr(signal, "SIG" + sig))
end = time.monotonic() + 5
while os.waitpid(pid, os.WNOHANG)[0] == 0:
    if time.monotonic() > end:
        os.kill(pid, signal.SIGKILL)
        sys.exit("the client hangs on a terminal that takes nothing")
    time.sleep(0.05)
if not termios.tcgetattr(master)[3] & termios.ICANON:
    sys.exit("the terminal was left raw")
EOF
done
echo "ok"
