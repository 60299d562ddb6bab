# A failure says on standard error which file and why, in one line, and the
# door keeps its own console text and exit code.
source "$(dirname "$0")/lib.sh" "$@"
make_node
remote_drop node2 2
mkdir "$WORK/empty" "$WORK/noitems"
printf '0\r\nA1\r\n' > "$WORK/noitems/gazetron.cfg"

# Standard error to a file: the line and the code of each failure.
#   name | directory to run in | environment | argument | code | stderr line
while IFS='|' read -r name dir env arg code line; do
    [ -n "$name" ] || continue
    rc=0
    (cd "$WORK/$dir" && env $env "$BIN" "$arg" > "$WORK/$name.out" 2> "$WORK/$name.err") || rc=$?
    [ "$rc" = "$code" ] || fail "$name: code $rc, not $code"
    printf '%s\n' "$line" | cmp -s - "$WORK/$name.err" ||
        fail "$name: standard error was '$(cat "$WORK/$name.err")'"
done <<ROWS
cfg|empty||../node1/|0|gazetron: cannot open $WORK/empty/gazetron.cfg: No such file or directory
port|.|FOSSIL_COM2=/nonexistent/ttyS9|node2/|3|gazetron: cannot open /nonexistent/ttyS9: No such file or directory (COM2, /nonexistent/ttyS9)
drop|noitems||../node9|0|gazetron: no drop file at ../node9 (No such file or directory): a local run with the built-in caller
ROWS
[ "$(cat "$WORK/cfg.out")" = "Unable to open gazetron.cfg" ] || fail "cfg: standard output '$(cat "$WORK/cfg.out")'"
grep -q "Fossil not responding...RTFM." "$WORK/port.out" || fail "port: no RTFM line: $(cat "$WORK/port.out")"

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

# Without its configuration, on a terminal: the report, then the door's
# line, and the shell's prompt on a line of its own.
# (The marker is worked out by the shell, so the typed line cannot show it.)
type_line "clear; cd empty; $BIN ../node1/; cd ..; echo next-\$((6 * 7))"
wait_for 5 screen_has "next-42" || fail "cfg on a terminal: the run did not end"
screen_has "gazetron: cannot open $WORK/empty/gazetron.cfg: No such file or directory" ||
    fail "cfg on a terminal: no report"
screen | grep -x "Unable to open gazetron.cfg" > /dev/null || fail "cfg on a terminal: the door's line runs on"

# A whole local run whose EXITINFO.BBS cannot be opened (a folder stands in
# its place): read the one item, and standard error names the file.
printf '1\r\nA1\r\nThe one item\r\n0\r\n' > "$WORK/gazetron.cfg"
printf 'A short item.\r\n' | tee "$WORK/nwsfile1.ANS" > "$WORK/nwsfile1.ASC"
rm "$WORK/node1/EXITINFO.BBS"
mkdir "$WORK/node1/EXITINFO.BBS"
door_in_terminal node1 "" "2>$WORK/exitinfo.err"
wait_for 10 screen_has "Please select" || fail "exitinfo: no menu"
tmux -L "$TMUX_SOCK" send-keys -t door 1
wait_for 10 screen_has "Hit [Enter]" || fail "exitinfo: the item was not shown"
tmux -L "$TMUX_SOCK" send-keys -t door Enter
door_ended node1 0
echo "gazetron: cannot open $WORK/node1/EXITINFO.BBS: Is a directory" |
    cmp -s - "$WORK/exitinfo.err" || fail "exitinfo: standard error was '$(cat "$WORK/exitinfo.err")'"
screen_has "Error opening exitinfo.bbs" || fail "exitinfo: the door's own line is gone"

# The same with the transcript and the sysop's lines in GAZETRON_LOG: the
# report is a line of its own there, not the end of the erased prompt's.
door_in_terminal node1 "GAZETRON_LOG=$WORK/exitinfo.log" ">/dev/null 2>$WORK/log.err"
wait_for 10 grep -qs "Please select" "$WORK/exitinfo.log" || fail "log: no menu"
tmux -L "$TMUX_SOCK" send-keys -t door 1
wait_for 10 grep -qs "Hit \[Enter\]" "$WORK/exitinfo.log" || fail "log: the item was not shown"
tmux -L "$TMUX_SOCK" send-keys -t door Enter
door_ended node1 0
grep -qx "gazetron: cannot open $WORK/node1/EXITINFO.BBS: Is a directory" "$WORK/exitinfo.log" ||
    fail "log: no report line of its own: $(grep -a "gazetron:" "$WORK/exitinfo.log")"
[ ! -s "$WORK/log.err" ] || fail "log: standard error '$(cat "$WORK/log.err")'"
echo "ok"
