# The sysop's terminal as sysops have it: 80x24, a type the terminfo
# database lacks, dumb, standard output piped through tee, a C locale. The
# console shows what it can there and the hot keys work everywhere.
source "$(dirname "$0")/lib.sh" "$@"
make_node
cd "$WORK"
T="tmux -L $TMUX_SOCK"
last_row() { screen | tail -1; }
# Bytes above 0x7F in file $1 (what reached the sysop's terminal).
high_bytes() { LC_ALL=C tr -d '\000-\177' < "$1" | wc -c; }

# 80x24, the default of xterm, GNOME Terminal and PuTTY: the menu and the
# status bar on the last row, and Alt+C opens the chat.
start_terminal 80 24
type_line "cd $WORK && stty -g > before"
door_in_terminal node1 ""
wait_for 10 screen_has "Please select desired news item!" || fail "80x24: no menu"
wait_for 5 sh -c "$T capture-pane -p -t door | tail -1 | grep -q 'PAT EXAMPLE.*|'" ||
    fail "80x24: no status bar on the last row"
screen_has "needs a terminal" && fail "80x24: the notice instead of the console"
$T send-keys -t door M-c
wait_for 5 screen_has "Chat mode engaged" || fail "80x24: Alt+C did not open the chat"
last_row | grep -q "PAT EXAMPLE" || fail "80x24: the status bar left the last row in the chat"
$T send-keys -t door -l "sysop here"
wait_for 5 screen_has "sysop here" || fail "80x24: the chat's text is not shown"
$T send-keys -t door M-c
wait_for 5 screen_has "Chat mode ended" || fail "80x24: Alt+C did not end the chat"
# Too small a terminal gets the notice; back at 80x24 the console again.
$T resize-window -t door -x 70 -y 20
wait_for 5 screen_has "needs a terminal of at least 80x24" || fail "no notice at 70x20"
$T resize-window -t door -x 80 -y 24
wait_for 5 screen_has "Chat mode ended" || fail "no redraw back at 80x24"
last_row | grep -q "PAT EXAMPLE" || fail "no status bar after the resize"
$T send-keys -t door M-h
door_ended node1 1

# A type without a terminfo entry is drawn as an xterm, and says so once the
# door has ended; a type that cannot place the cursor gets the transcript.
# The keys are raw either way: Up gives a minute, Alt+H hangs up.
for term in xterm-nosuch dumb; do
    type_line "clear"
    door_in_terminal node1 "TERM=$term"
    wait_for 10 screen_has "Please select desired news item!" || fail "$term: no menu"
    if [ $term = xterm-nosuch ]; then
        wait_for 5 screen_has "030 |" || fail "$term: no status bar"
        $T send-keys -t door Up
        wait_for 5 screen_has "031 |" || fail "$term: Up gave no minute"
        $T send-keys -t door Down Down
        wait_for 5 screen_has "029 |" || fail "$term: Down took no minute"
    else
        # The shell gets the terminal in its own mode, and the keys are the
        # door's again after it.
        $T send-keys -t door M-j
        wait_for 5 screen_has "EXIT to return" || fail "$term: Alt+J opened no shell"
        type_line "echo in-the-shell-\$((6 * 7))"
        wait_for 5 screen_has "in-the-shell-42" || fail "$term: the shell does not echo"
        type_line "exit"
        sleep 0.5
    fi
    screen_has "^[" && fail "$term: keys echoed: $(screen)"
    $T send-keys -t door M-h
    door_ended node1 1
    case $term in
        dumb) line='the terminal type "dumb" cannot place the cursor; the console is shown as plain text' ;;
        *) line="the terminal type \"$term\" is not in the terminfo database here; the console is drawn as for an ANSI (xterm) terminal." ;;
    esac
    $T capture-pane -pJ -S - -t door | grep -qF "gazetron: $line" || fail "$term: no line saying how it is shown"
done

# Standard output through tee: the keys still come from the terminal, the
# transcript goes to the pipe. Item 1 is read, then Alt+H.
type_line "clear"
type_line "sh -c '{ $BIN node1/; echo code=\$? > tee.code; } | tee tee.log; stty -g > tee.after'"
wait_for 10 screen_has "Please select desired news item!" || fail "tee: no menu"
$T send-keys -t door 1
wait_for 10 grep -qs "Hit \[Enter\] to continue" tee.log || fail "tee: key 1 did not open the item"
$T send-keys -t door M-h
wait_for 10 test -s tee.after || fail "tee: the door did not end"
[ "$(cat tee.code)" = "code=1" ] || fail "tee: $(cat tee.code), not code=1 (Alt+H)"
cmp -s before tee.after || fail "tee: terminal mode left changed"
! grep -q $'\x1b' tee.log || fail "tee: escape sequences in the transcript"

# A background job of the terminal (output to a log, `&`) takes no keys: a
# read or a mode change there would have the terminal stop it.
remote_drop node2 2
port=$(free_port)
type_line "clear; FOSSIL_COM2=listen:127.0.0.1:$port $BIN node2/ > bg.log 2>&1 & echo \$! > bg.pid"
wait_for 10 test -s bg.pid || fail "background: no job"
bg=$(cat bg.pid)
PIDS+=("$bg")
stopped() { [ "$(awk '{print $3}' "/proc/$bg/stat")" = T ]; }
waiting() { grep -qs "waiting for a call" bg.log || stopped; }
wait_for 10 waiting || fail "background: the door did not start: $(cat bg.log)"
sleep 0.5
! stopped || { kill -KILL "$bg"; fail "background: the terminal stopped the door"; }
kill "$bg"
type_line "wait"

# LC_ALL=C: ASCII look-alikes, not one byte above 0x7F on the terminal;
# GAZETRON_CHARSET=utf8 says the terminal takes UTF-8 all the same.
for setting in "LC_ALL=C" "LC_ALL=C GAZETRON_CHARSET=utf8"; do
    type_line "clear"
    rm -f pane.bin
    $T pipe-pane -t door -o "cat > $WORK/pane.bin"
    door_in_terminal node1 "$setting"
    wait_for 10 screen_has "Please select desired news item!" || fail "$setting: no menu"
    $T send-keys -t door 1
    wait_for 10 screen_has "Hit [Enter] to continue" || fail "$setting: item 1 did not open"
    if [ "$setting" = "LC_ALL=C" ]; then
        screen_has "+-+ The new areas +" || fail "$setting: no look-alike box"
    else
        screen_has "┌─┤ The new areas ├" || fail "$setting: no UTF-8 box"
    fi
    $T send-keys -t door M-h
    door_ended node1 1
    $T pipe-pane -t door
    if [ "$setting" = "LC_ALL=C" ]; then
        [ "$(high_bytes pane.bin)" -eq 0 ] || fail "$setting: $(high_bytes pane.bin) bytes above 0x7F"
    fi
done

# The sysop's lines on standard error follow the locale too: a port's name
# in UTF-8 is said in look-alikes under LC_ALL=C.
code=0
LC_ALL=C FOSSIL_COM2=/dev/tty-café timeout 20 "$BIN" node2/ > port.out 2> port.err || code=$?
[ $code -eq 3 ] || fail "a port that cannot be opened: code $code"
grep -qF "cannot open /dev/tty-cafe" port.err || fail "no report of the port: $(cat port.err)"
[ "$(high_bytes port.err)" -eq 0 ] || fail "LC_ALL=C: bytes above 0x7F in a report"

# The attached console follows the locale of `gazetron --attach`, not the
# door's: ASCII in a C locale beside the door's UTF-8 picture.
type_line "clear"
door_in_terminal node1 "GAZETRON_CONSOLE=$WORK/door.sock"
wait_for 10 screen_has "Please select desired news item!" || fail "attach: no menu"
$T send-keys -t door 1
wait_for 10 screen_has "Hit [Enter] to continue" || fail "attach: item 1 did not open"
$T new-window -d -t door -n sysop \
    "env -i PATH=$PATH TERM=xterm-256color LC_ALL=C $BIN --attach $WORK/door.sock; sleep 60"
$T pipe-pane -t sysop -o "cat > $WORK/sysop.bin"
wait_for 10 sh -c "$T capture-pane -p -t sysop | grep -qF '+-+ The new areas +'" ||
    fail "attach: no look-alike box on the attached console"
screen_has "┌─┤ The new areas" || fail "attach: the door's own terminal lost its UTF-8"
$T send-keys -t sysop M-h
door_ended node1 1
$T pipe-pane -t sysop
[ "$(high_bytes sysop.bin)" -eq 0 ] || fail "attach: bytes above 0x7F on the C-locale client"
# Its own lines too: a path, a terminal type and a setting in UTF-8 are said
# in look-alikes there.
$T new-window -d -t door -n lost "env -i PATH=$PATH TERM=xterm-café LC_ALL=C \
    GAZETRON_CHARSET=café $BIN --attach $WORK/nowhere-café.sock 2> $WORK/lost.err; sleep 60"
wait_for 10 grep -qs "no door's console" lost.err || fail "attach: no line for a missing socket"
grep -qF "nowhere-cafe.sock" lost.err || fail "attach: the path not in look-alikes: $(cat lost.err)"
[ "$(high_bytes lost.err)" -eq 0 ] || fail "attach: bytes above 0x7F in its lines: $(cat lost.err)"
# A path that is some other file is said to be no socket, not a door gone.
: > "$WORK/plain-file"
$T new-window -d -t door -n plain "$BIN --attach $WORK/plain-file 2> $WORK/plain.err; sleep 60"
wait_for 10 grep -qs "plain-file is not a socket" plain.err || fail "attach: a plain file: $(cat plain.err)"
echo "ok"
