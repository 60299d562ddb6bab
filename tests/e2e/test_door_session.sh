# A whole call: the door in one terminal (the sysop's), a telnet caller in
# another, 24 rows high (the door keeps row 25 for the status bar). The
# caller reads the example node's news, the sysop chats, gives a minute and
# shells out; both screens show the same text, the flag is cleared and the
# run ends with code 0.
source "$(dirname "$0")/lib.sh" "$@"
make_node
remote_drop node2 2
cd "$WORK"

T() { tmux -L "$TMUX_SOCK" "$@"; }
caller_screen() { T capture-pane -p -t caller; }
caller_has() { caller_screen | grep -qF -- "$1"; }
caller_keys() { T send-keys -t caller "$@"; }
door_keys() { T send-keys -t door "$@"; }
# Rows 1-24 of a screen, trailing blanks dropped.
rows24() { head -24 | sed 's/[[:space:]]*$//'; }

port=$(free_port)
start_terminal 80 25
type_line "cd $WORK && FOSSIL_COM2=listen:127.0.0.1:$port,telnet,utf8 $BIN node2/; echo \"code=\$?\" > code"
wait_for 10 screen_has "waiting for a call" || fail "the door is not waiting"

T new-session -d -s caller -x 80 -y 24 \
    "env -i PATH=$PATH HOME=$WORK TERM=xterm-256color LANG=C.UTF-8 telnet 127.0.0.1 $port; sleep 30"
wait_for 10 caller_has "Please select desired news item!" || {
    caller_screen >&2
    fail "the caller sees no menu"
}

# The sysop sees the status bar with the caller's name, the minutes and a
# clock that runs.
status_ok() { screen | sed -n 25p | grep -q "^PAT EXAMPLE .*045 | [0-9][0-9]:[0-9][0-9]:[0-9][0-9]"; }
wait_for 5 status_ok || fail "status bar: $(screen | sed -n 25p)"
clock1=$(screen | sed -n 25p | grep -o '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]')
wait_for 5 sh -c "! tmux -L $TMUX_SOCK capture-pane -p -t door | sed -n 25p | grep -qF '$clock1'" ||
    fail "the status clock stands still at $clock1"

# Both screens show the same menu.
diff <(screen | rows24) <(caller_screen | rows24) >&2 || fail "the screens differ at the menu"

# The sysop gives a minute.
door_keys Up
wait_for 5 sh -c "tmux -L $TMUX_SOCK capture-pane -p -t door | sed -n 25p | grep -q '046 |'" ||
    fail "Up did not add a minute: $(screen | sed -n 25p)"

# Chat: each side sees what the other types.
door_keys M-c
wait_for 5 caller_has "Chat mode engaged" || fail "the caller did not see the chat open"
caller_keys -l "hello sysop"
wait_for 5 screen_has "hello sysop" || fail "the sysop did not see the caller's text"
door_keys -l "hi there"
wait_for 5 caller_has "hi there" || fail "the caller did not see the sysop's text"
door_keys M-c
wait_for 5 caller_has "Chat mode ended" || fail "the chat did not end"

# The sysop's shell: the console gives way to a shell, and comes back.
door_keys M-j
wait_for 5 caller_has "The SysOp has jumped to DOS...please wait..." || fail "no shell line"
wait_for 5 screen_has "EXIT to return" || fail "no EXIT line in the sysop's terminal"
type_line "echo shell-was-here-\$((6 * 7))"
wait_for 5 screen_has "shell-was-here-42" || fail "the shell did not run"
type_line "exit"
wait_for 5 caller_has "The SysOp has returned...please continue..." || fail "no return line"
wait_for 5 screen_has "The SysOp has returned" || fail "the console was not redrawn"
# The shell's lines scrolled the whole screen, status bar too, as on DOS;
# the clock comes back on row 25 at the next second.
wait_for 5 sh -c "tmux -L $TMUX_SOCK capture-pane -p -t door | sed -n 25p | grep -q '046 |'" ||
    fail "no status clock after the shell"

# The caller reads every item: item 1 has two pages, each prompt waits for
# the item's pause first.
for item in 1 2 3; do
    caller_keys "$item"
    wait_for 15 caller_has "Hit [Enter] to continue" || fail "item $item: no prompt"
    if [ "$item" = 1 ]; then
        # A page of art: the same text on both screens, glyphs included.
        diff <(screen | rows24) <(caller_screen | rows24) >&2 || { caller_screen >&2; fail "the screens differ on a page"; }
        caller_keys Enter
        wait_for 10 sh -c "tmux -L $TMUX_SOCK capture-pane -p -t caller | grep -q 'continued'" ||
            fail "item 1: no second page"
        wait_for 15 caller_has "Hit [Enter] to continue" || fail "item 1: no second prompt"
    fi
    caller_keys Enter
    [ "$item" = 3 ] || wait_for 10 caller_has "Please select desired news item!" ||
        fail "item $item: no menu after it"
done
wait_for 10 caller_has "GAZETRON" || fail "no farewell"
wait_for 10 test -s code || fail "the door did not end"
[ "$(cat code)" = "code=0" ] || fail "exit code: $(cat code)"
wait_for 5 caller_has "Connection closed by foreign host" || fail "the caller was not hung up"
# Flag A1 cleared, nothing else changed.
changed=$(cmp -l "$ROOT/examples/node1/EXITINFO.BBS" node2/EXITINFO.BBS | awk '{print $1, $2, $3}' || true)
[ "$changed" = "362 377 376" ] ||
    fail "EXITINFO.BBS: $(cmp -l "$ROOT/examples/node1/EXITINFO.BBS" node2/EXITINFO.BBS | head)"

# The sysop hangs up: the caller's connection closes and the code is 1.
T kill-session -t caller
rm -f code
port=$(free_port)
type_line "clear; FOSSIL_COM2=listen:127.0.0.1:$port,telnet $BIN node2/; echo \"code=\$?\" > code"
wait_for 10 screen_has "waiting for a call" || fail "second run: not waiting"
T new-session -d -s caller -x 80 -y 24 \
    "env -i PATH=$PATH HOME=$WORK TERM=xterm-256color LANG=C.UTF-8 telnet 127.0.0.1 $port; sleep 30"
wait_for 10 caller_has "Please select desired news item!" || fail "second run: no menu"
door_keys M-h
wait_for 10 test -s code || fail "Alt+H did not end the run"
[ "$(cat code)" = "code=1" ] || fail "Alt+H exit code: $(cat code)"
wait_for 5 caller_has "Connection closed by foreign host" || fail "the caller was not hung up"
echo "ok"
