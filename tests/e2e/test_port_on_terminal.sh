# A port set to the door's own terminal (fd:0, the terminal's device, or
# /dev/tty, by name or as a descriptor opened on it) makes that terminal the
# caller's line: what is typed there is the caller's and must never work the
# sysop's hot keys (Alt+J would give the caller a shell).
source "$(dirname "$0")/lib.sh" "$@"
make_node
remote_drop node2 2
cd "$WORK"
start_terminal 80 25
tty=$(tmux -L "$TMUX_SOCK" display -p -t door '#{pane_tty}')
for setting in fd:0 "$tty" /dev/tty fd:5; do
    rm -f code shell-ran
    printf '#!/bin/sh\ntouch %s/shell-ran\n' "$WORK" > shell.sh
    chmod +x shell.sh
    # The shell is allowed on the door's terminal: only the port's being
    # there keeps the keys from it.
    type_line "clear; GAZETRON_SHELL=on COMSPEC=$WORK/shell.sh FOSSIL_COM2=$setting $BIN node2/ 5<>/dev/tty; echo \"code=\$?\" > code"
    wait_for 10 screen_has "Please select desired news item!" || fail "$setting: no menu"
    tmux -L "$TMUX_SOCK" send-keys -t door M-j
    # The same keys are the caller's choice and Enter: the door still serves
    # them. It reads them in order, and a shell would have run to its end
    # before the next key was read, so once the choice is served the Alt+J
    # has had its effect.
    tmux -L "$TMUX_SOCK" send-keys -t door 1
    wait_for 10 screen_has "Hit [Enter] to continue" || fail "$setting: the caller's key was not read"
    [ ! -e shell-ran ] || fail "$setting: the caller's Alt+J ran the sysop's shell"
    door=$(pgrep -P "$(tmux -L "$TMUX_SOCK" display -p -t door '#{pane_pid}')" -x gazetron) ||
        fail "$setting: no door process"
    kill -TERM "$door"
    wait_for 10 test -s code || fail "$setting: the door did not end"
    [ "$(cat code)" = "code=1" ] || fail "$setting: exit code $(cat code)"
done
echo "ok"
