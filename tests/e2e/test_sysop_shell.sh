# The sysop's shell on a real terminal with a telnet caller: the shell gets
# the terminal in its normal mode and none of the door's descriptors; its
# Ctrl-C, Ctrl-Z and Ctrl-\ stay with the shell; keys typed right after
# Alt+J go to the shell; what the caller types meanwhile reaches the door
# afterwards. Then SIGTERM during a shell hangs the shell up and ends the
# run with code 1, the terminal usable again.
source "$(dirname "$0")/lib.sh" "$@"
make_node
remote_drop node2 2
cd "$WORK"

T() { tmux -L "$TMUX_SOCK" "$@"; }
caller_has() { T capture-pane -p -t caller | grep -qF -- "$1"; }
door_keys() { T send-keys -t door "$@"; }
# The shell's own commands, each followed by a marker to wait for; the
# marker is computed, so that the typed line does not show it.
in_shell() {
    type_line "$1; echo mark-\$(($2 * 1000 + 7))"
    wait_for 5 screen_has "mark-$(($2 * 1000 + 7))" || fail "shell command $2 did not finish: $1"
}
# The sysop's bash counts its prompts in a file: keys typed before the shell
# reads its terminal would still go to the door.
cat > .bashrc <<'END'
PROMPT_COMMAND='echo >> "$HOME/prompts"'
END
prompts() { if [ -e prompts ]; then wc -l < prompts; else echo 0; fi; }
prompt_after() { [ "$(prompts)" -gt "$1" ]; }
open_shell() {
    local before
    before=$(prompts)
    door_keys M-j
    wait_for 10 prompt_after "$before" || fail "the shell gave no prompt"
}
# A command typed at the shell, once it has the terminal's foreground (the
# terminal's keys would reach the shell itself before that).
in_foreground() {
    type_line "$1"
    wait_for 5 foreground_is "$2" || fail "$2 did not get the terminal: $1"
}
foreground_is() {
    ps -t "${tty#/dev/}" -o pgid=,tpgid=,comm= |
        awk -v c="$1" '$1 == $2 && $3 == c { found = 1 } END { exit !found }'
}

port=$(free_port)
start_terminal 80 25
type_line "cd $WORK && COMSPEC=/bin/bash FOSSIL_COM2=listen:127.0.0.1:$port,telnet $BIN node2/; echo \"code=\$?\" > code"
wait_for 10 screen_has "waiting for a call" || fail "the door is not waiting"
T new-session -d -s caller -x 80 -y 24 \
    "env -i PATH=$PATH HOME=$WORK TERM=xterm-256color LANG=C.UTF-8 telnet 127.0.0.1 $port; sleep 30"
wait_for 10 caller_has "Please select desired news item!" || fail "the caller sees no menu"
door=$(pgrep -P "$(T display -p -t door '#{pane_pid}')")
tty=$(T display -p -t door '#{pane_tty}')

open_shell
screen_has "EXIT to return" || fail "no EXIT line"
in_shell "stty -a > stty.txt; ls -l /proc/\$\$/fd > fds.txt" 1
grep -qE '(^| )icanon( |$)' stty.txt && grep -qE '(^| )echo( |$)' stty.txt &&
    grep -qE '(^| )isig( |$)' stty.txt || fail "the shell's terminal is not in its normal mode: $(cat stty.txt)"
! grep -q 'socket:' fds.txt || fail "a socket reached the shell: $(cat fds.txt)"

# The terminal's signals go to the shell's jobs; the door stays.
in_foreground "sleep 30" sleep
door_keys C-c
in_shell "echo interrupted" 2
in_foreground "sleep 31" sleep
door_keys C-z
wait_for 5 screen_has "Stopped" || fail "Ctrl-Z did not stop the shell's job"
in_shell "kill -9 %1" 3
in_foreground "sleep 32" sleep
door_keys 'C-\'
in_shell "echo quit" 4
kill -0 "$door" || fail "the door did not survive the shell's signals"
[ ! -e code ] || fail "the door ended: $(cat code)"

type_line "exit"
wait_for 5 screen_has "The SysOp has returned" || fail "the console was not redrawn"
! screen_has "mark-" || fail "the shell's lines are still on the console"
wait_for 5 caller_has "The SysOp has returned" || fail "the caller did not see the return"

# Keys the sysop types right after Alt+J, in the same write, are the
# shell's: it runs them and returns with nothing more typed.
returns() { [ "$(T capture-pane -p -t caller | grep -c "The SysOp has returned")" -ge "$1" ]; }
door_keys -l $'\ej'"echo ahead-\$((6 * 7)) > ahead.txt; exit"$'\r'
wait_for 10 test -s ahead.txt || fail "the keys typed after Alt+J did not reach the shell"
[ "$(cat ahead.txt)" = "ahead-42" ] || fail "the shell got the keys typed after Alt+J mangled: $(cat ahead.txt)"
wait_for 5 returns 2 || fail "the door did not come back after the shell's exit"

# The caller picks an item while the sysop is away: it waits for the door.
open_shell
in_shell "true" 5
T send-keys -t caller 2
in_shell "sleep 0.5" 6
! caller_has "Hit [Enter] to continue" || fail "the door ran while the sysop was away"
type_line "exit"
wait_for 15 caller_has "Hit [Enter] to continue" || fail "the caller's key did not reach the door"
T send-keys -t caller Enter
wait_for 10 caller_has "Please select desired news item!" || fail "no menu after the item"

# An end from outside while the sysop is in the shell.
open_shell
in_shell "echo \$\$ > inner.pid" 8
kill -TERM "$door"
wait_for 10 test -s code || fail "SIGTERM during the shell did not end the run"
[ "$(cat code)" = "code=1" ] || fail "exit code after SIGTERM: $(cat code)"
! kill -0 "$(cat inner.pid)" 2>/dev/null || fail "the shell outlived the door"
wait_for 5 caller_has "Connection closed by foreign host" || fail "the caller was not hung up"
type_line "stty -a > stty2.txt; echo back-home-\$((6 * 7))"
wait_for 5 screen_has "back-home-42" || fail "the terminal is not usable after the end"
grep -qE '(^| )icanon( |$)' stty2.txt || fail "terminal left raw: $(cat stty2.txt)"
echo "ok"
