# The sysop's console socket: a headless door (console to a file) with a
# telnet caller, and `gazetron --attach` in a terminal watching, chatting,
# giving time, shelling out, detaching and hanging up.
source "$(dirname "$0")/lib.sh" "$@"
make_node
remote_drop node2 2
cd "$WORK"
SOCK="$WORK/console"
T="tmux -L $TMUX_SOCK"

# Pane helpers for the windows of the one tmux server: door (the sysop's
# shell, from start_terminal), caller (telnet), extra.
cap() { $T capture-pane -p -t "$1"; }
has() { cap "$1" | grep -qF -- "$2"; }
lacks() { ! has "$@"; }
# The status bar's "045 | 07:57:31".
clock_of() { cap door | grep -o '| [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' | tail -1 || true; }
minutes_of() { cap door | grep -o '[0-9][0-9][0-9] | [0-9][0-9]:' | tail -1 | cut -c1-3 || true; }
show() { echo "--- $1 ---" >&2; cap "$1" >&2 || true; }

# The door, headless: console to a file, the caller on a telnet listener.
port=$(free_port)
env -u COMSPEC SHELL=/bin/sh PS1='door-shell> ' GAZETRON_CONSOLE="$SOCK" \
    FOSSIL_COM2="listen:127.0.0.1:$port,telnet" "$BIN" node2/ > door.log 2>&1 &
door_pid=$!
PIDS+=($door_pid)
wait_for 10 grep -qs "waiting for a call" door.log || fail "the door did not start: $(cat door.log)"
[ -S "$SOCK" ] || fail "no console socket"
[ "$(stat -c %a "$SOCK")" = 600 ] || fail "socket mode $(stat -c %a "$SOCK")"

start_terminal 100 30
$T new-window -d -t door -n caller "TERM=xterm-256color telnet 127.0.0.1 $port; sleep 60"
wait_for 10 has caller "Please select desired news item!" || { show caller; fail "no menu at the caller"; }

# Attach: the whole screen, status bar included; the clock runs.
type_line "cd $WORK && stty -g > before"
type_line "clear; $BIN --attach $SOCK; echo attach=\$? > attach.code; stty -g > after"
wait_for 10 screen_has "Please select desired news item!" || fail "no menu on the attached console"
has_clock() { [ -n "$(clock_of)" ]; }
wait_for 5 has_clock || fail "no status bar with its clock"
screen_has "PAT EXAMPLE" || fail "no caller's name in the status bar"
first=$(clock_of)
clock_moved() { [ "$(clock_of)" != "$first" ]; }
wait_for 5 clock_moved || fail "the clock stands still at $first"
tty=$($T display -p -t door '#{pane_tty}')
stty -a < "$tty" | grep -q -- "-icanon" || fail "the client's terminal is not raw"

# Up adds a minute (three of them; a minute of the call may pass meanwhile).
before=$(minutes_of)
for _ in 1 2 3; do $T send-keys -t door Up; done
up3=$(printf %03d $((10#$before + 3)))
up2=$(printf %03d $((10#$before + 2)))
minutes_up() { local m; m=$(minutes_of); [ "$m" = "$up3" ] || [ "$m" = "$up2" ]; }
wait_for 5 minutes_up || fail "Up: minutes $before -> $(minutes_of)"

# A second sysop is turned away while one is attached.
$T new-window -d -t door -n extra "TERM=xterm-256color $BIN --attach $SOCK; sleep 30"
wait_for 5 has extra "Another sysop is attached" || { show extra; fail "a second sysop was not refused"; }
$T kill-window -t extra

# Chat both ways; the transcript keeps being written.
$T send-keys -t door M-c
wait_for 5 has caller "Chat mode engaged" || { show caller; fail "no chat at the caller"; }
wait_for 5 screen_has "Chat mode engaged" || fail "no chat on the attached console"
$T send-keys -t door -l "ahoy-from-sysop"
wait_for 5 has caller "ahoy-from-sysop" || { show caller; fail "the caller did not see the sysop"; }
$T send-keys -t caller -l "ahoy-from-caller"
wait_for 5 screen_has "ahoy-from-caller" || fail "the sysop did not see the caller"
$T send-keys -t door M-c
wait_for 5 screen_has "Chat mode ended" || fail "the chat did not end"
wait_for 5 grep -qs "ahoy-from-caller" door.log || fail "the transcript stopped: $(cat door.log)"

# Ctrl-] detaches: the terminal as it was, the door and the caller go on.
$T send-keys -t door C-]
wait_for 5 test -s after || fail "the client did not end on Ctrl-]"
[ "$(cat attach.code)" = attach=0 ] || fail "detach: $(cat attach.code)"
cmp -s before after || fail "terminal mode changed: $(cat before) vs $(cat after)"
screen_has "Detached from the door's console" || fail "no detach line"
kill -0 "$door_pid" || fail "the door ended on the detach"
has caller "Chat mode ended" || fail "the caller's screen changed"

# Attaching again draws the current screen from the model.
rm -f after attach.code
type_line "clear; $BIN --attach $SOCK; echo attach=\$? > attach.code; stty -g > after"
wait_for 10 screen_has "Chat mode ended" || fail "no redraw on the second attach"
screen_has "ahoy-from-caller" || fail "the redraw lacks the chat"
screen_has "PAT EXAMPLE" || fail "the redraw lacks the status bar"

# The client ended from outside still gives the terminal back; the door
# stays for the next one.
client=$(pgrep -P "$($T display -p -t door '#{pane_pid}')" -f -- "--attach") || fail "no client"
kill -TERM "$client"
wait_for 5 test -s after || fail "the client did not end on SIGTERM"
cmp -s before after || fail "terminal mode changed by SIGTERM to the client"
kill -0 "$door_pid" || fail "the door ended with the client"
rm -f after attach.code
type_line "clear; $BIN --attach $SOCK; echo attach=\$? > attach.code; stty -g > after"
wait_for 10 screen_has "PAT EXAMPLE" || fail "no picture after the client was killed"

# A peer of another user is refused: by the socket's mode, and by its
# credentials where the mode would let it through.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chmod 755 "$WORK"
    as_other="setpriv --reuid=12345 --regid=12345 --clear-groups"
    $T new-window -d -t door -n extra "TERM=xterm-256color $as_other $BIN --attach $SOCK; sleep 30"
    wait_for 5 has extra "Permission denied" || { show extra; fail "mode 0600 let another user in"; }
    $T kill-window -t extra
    chmod 666 "$SOCK"
    $T new-window -d -t door -n extra "TERM=xterm-256color $as_other $BIN --attach $SOCK; sleep 30"
    wait_for 5 has extra "takes only its own user" || { show extra; fail "another user was let in"; }
    $T kill-window -t extra
    chmod 600 "$SOCK"
    # The other way round: a socket some other user made at a path the
    # sysop attaches to gets neither the hello nor a key.
    mkdir -p "$WORK/other" && chown 12345:12345 "$WORK/other"
    # Whatever reaches it lands in fake.got.
    $as_other socat -u UNIX-LISTEN:"$WORK/other/fake",mode=666 CREATE:"$WORK/other/fake.got" &
    PIDS+=($!)
    wait_for 5 test -S "$WORK/other/fake" || fail "no fake door"
    $T new-window -d -t door -n extra \
        "TERM=xterm-256color setpriv --reuid=12346 --regid=12346 --clear-groups $BIN --attach $WORK/other/fake; sleep 30"
    refused_door() { cap extra | tr -d '\n' | grep -qF "of another user (uid 12345); not attaching"; }
    wait_for 5 refused_door || { show extra; fail "attached to another user's socket"; }
    fake_ended() { ! kill -0 "${PIDS[-1]}" 2>/dev/null; }
    wait_for 5 fake_ended || fail "the client stayed connected to the fake door"
    [ ! -s "$WORK/other/fake.got" ] || fail "the fake door got $(wc -c < "$WORK/other/fake.got") bytes"
    $T kill-window -t extra
    chmod 700 "$WORK"
    screen_has "PAT EXAMPLE" || fail "the attached sysop was disturbed"
else
    echo "not root or no setpriv: the credential check is covered by the unit tests" >&2
fi

# A second door on the same path leaves the live socket alone and runs on.
port2=$(free_port)
GAZETRON_CONSOLE="$SOCK" FOSSIL_COM2="listen:127.0.0.1:$port2" "$BIN" node2/ > second.log 2>&1 &
second=$!
PIDS+=($second)
wait_for 10 grep -qs "waiting for a call" second.log || fail "the second door: $(cat second.log)"
grep -qx "gazetron: another door is listening on the console socket $SOCK; this run has no console socket" \
    second.log ||
    fail "no refusal line: $(cat second.log)"
kill -TERM "$second"
wait "$second" || true
[ -S "$SOCK" ] || fail "the second door removed the first one's socket"

# Alt+J: the shell runs on the attached terminal, exit comes back.
$T send-keys -t door M-j
wait_for 5 has caller "The SysOp has jumped to DOS" || { show caller; fail "no shell line at the caller"; }
wait_for 5 screen_has "door-shell>" || fail "no shell prompt on the attached terminal"
type_line 'echo "in-shell-$((6 * 7)) $(tty)"'
wait_for 5 screen_has "in-shell-42 /dev/pts/" || fail "the shell did not run on a terminal of its own"
type_line "exit"
wait_for 5 screen_has "The SysOp has returned" || fail "no way back from the shell"
wait_for 5 has caller "The SysOp has returned" || fail "the caller did not see the return"
screen_has "PAT EXAMPLE" || fail "no status bar after the shell"

# Keys typed right after Alt+J, in the same write, are the shell's: it runs
# them and the door comes back with nothing more typed.
returns() { [ "$(cap caller | grep -c "The SysOp has returned")" -ge "$1" ]; }
$T send-keys -t door -l $'\ej'"echo ahead-\$((6 * 7)) > ahead.txt; exit"$'\r'
wait_for 10 test -s ahead.txt || fail "the keys typed after Alt+J did not reach the shell"
[ "$(cat ahead.txt)" = "ahead-42" ] || fail "the shell got the keys typed after Alt+J mangled: $(cat ahead.txt)"
wait_for 10 returns 2 || { show caller; fail "the door did not come back after the shell's exit"; }

# Detaching while the shell runs hangs the shell up; the caller is let go.
$T send-keys -t door M-j
wait_for 5 screen_has "door-shell>" || fail "no prompt for the second shell"
$T send-keys -t door C-]
wait_for 5 test -s after || fail "no detach from the shell"
cmp -s before after || fail "terminal mode changed by a detach from the shell"
wait_for 10 returns 3 || { show caller; fail "the door stayed in the shell after the detach"; }
rm -f after attach.code
type_line "clear; $BIN --attach $SOCK; echo attach=\$? > attach.code; stty -g > after"
wait_for 10 screen_has "PAT EXAMPLE" || fail "no picture after attaching again"

# Alt+H from the attached console hangs the caller up: code 1, the client
# says so, its terminal is back and the socket is gone.
$T send-keys -t door M-h
ended() { ! kill -0 "$door_pid" 2>/dev/null; }
wait_for 10 ended || fail "the door did not end on Alt+H"
code=0
wait "$door_pid" || code=$?
[ "$code" = 1 ] || fail "Alt+H exit code $code"
wait_for 5 test -s after || fail "the client did not end with the door"
screen_has "The door has ended (exit code 1)." || fail "no end line at the client"
cmp -s before after || fail "terminal mode changed at the door's end"
[ ! -e "$SOCK" ] || fail "the socket is left after the run"
wait_for 5 has caller "Connection closed by foreign host" || { show caller; fail "the caller was not hung up"; }

# A stale socket from a dead run is replaced; the option form names it.
stale="$WORK/stale.sock"
socat "UNIX-LISTEN:$stale" - < /dev/null > /dev/null &
s=$!
wait_for 5 test -S "$stale" || fail "socat made no socket"
kill -KILL "$s"
wait "$s" 2>/dev/null || true
[ -S "$stale" ] || fail "the stale socket went with socat"
FOSSIL_COM2="listen:127.0.0.1:$(free_port)" "$BIN" --console "$stale" node2/ > stale.log 2>&1 &
third=$!
PIDS+=($third)
wait_for 10 grep -qs "waiting for a call" stale.log || fail "the door on a stale socket: $(cat stale.log)"
grep -q "console socket" stale.log && fail "the stale socket was not taken: $(cat stale.log)"
rm -f after attach.code
type_line "clear; $BIN --attach $stale; echo attach=\$? > attach.code; stty -g > after"
wait_for 10 screen_has "waiting for a call" || fail "no picture from the door on the replaced socket"
# Ended from outside while attached: the sysop is told, the socket goes.
kill -TERM "$third"
wait_for 10 test -s after || fail "the client did not end with the signalled door"
screen_has "The door has ended (exit code 1)." || fail "no end line after SIGTERM"
cmp -s before after || fail "terminal mode changed at SIGTERM"
[ ! -e "$stale" ] || fail "SIGTERM left the socket"

# A crash removes the socket too; a file that is no socket is left alone.
FOSSIL_COM2="listen:127.0.0.1:$(free_port)" GAZETRON_CONSOLE="$stale" "$BIN" node2/ > crash.log 2>&1 &
crash=$!
PIDS+=($crash)
wait_for 10 test -S "$stale" || fail "no socket for the crash run"
kill -SEGV "$crash"
wait "$crash" 2>/dev/null || true
[ ! -e "$stale" ] || fail "the crash left the socket"
echo "keep me" > plain.txt
FOSSIL_COM2="listen:127.0.0.1:$(free_port)" GAZETRON_CONSOLE="$WORK/plain.txt" "$BIN" node2/ > plain.log 2>&1 &
p=$!
PIDS+=($p)
wait_for 10 grep -qs "waiting for a call" plain.log || fail "the door next to a plain file: $(cat plain.log)"
kill -TERM "$p"
wait "$p" 2>/dev/null || true
grep -q "plain.txt exists and is no socket" plain.log || fail "no line for the plain file: $(cat plain.log)"
[ "$(cat plain.txt)" = "keep me" ] || fail "the plain file was touched"
echo "ok"
