# A caller on a serial line: the door on one end of a pty pair made by
# socat, picocom (a real terminal program) on the other, in tmux. The caller
# reads every item; the flag is cleared and the code is 0.
source "$(dirname "$0")/lib.sh" "$@"
make_node
remote_drop node2 2
cd "$WORK"

socat pty,raw,echo=0,link="$WORK/ttyA" pty,raw,echo=0,link="$WORK/ttyB" &
PIDS+=($!)
wait_for 5 test -e "$WORK/ttyB" || fail "socat made no pty pair"

T() { tmux -L "$TMUX_SOCK" "$@"; }
caller_has() { T capture-pane -p -t caller | grep -qF -- "$1"; }

# picocom first, so that the door's first bytes find a reader.
T -f /dev/null new-session -d -s caller -x 80 -y 24 \
    "env -i PATH=$PATH TERM=xterm-256color LANG=C.UTF-8 picocom -q -b 38400 $WORK/ttyB; sleep 30"
sleep 0.5
FOSSIL_COM2="$WORK/ttyA" "$BIN" node2/ > door.log 2>&1 &
DOOR=$!
PIDS+=($DOOR)
wait_for 10 caller_has "Please select desired news item!" || {
    T capture-pane -p -t caller >&2
    fail "picocom shows no menu: $(cat door.log)"
}
for item in 1 2 3; do
    T send-keys -t caller "$item"
    prompts=$([ "$item" = 1 ] && echo 2 || echo 1)
    for _ in $(seq "$prompts"); do
        wait_for 15 caller_has "Hit [Enter] to continue" || fail "item $item: no prompt"
        T send-keys -t caller Enter
        wait_for 10 sh -c "! tmux -L $TMUX_SOCK capture-pane -p -t caller | grep -qF 'Hit [Enter] to continue'" ||
            fail "item $item: the prompt was not rubbed out"
    done
done
end=$((SECONDS + 15))
while kill -0 "$DOOR" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "the door did not end: $(cat door.log)"
    sleep 0.1
done
code=0
wait "$DOOR" || code=$?
[ $code = 0 ] || fail "exit code $code: $(cat door.log)"
caller_has "GAZTRON" || caller_has "GAZETRON" || fail "no farewell at the caller"
[ "$(od -An -tx1 -j361 -N1 node2/EXITINFO.BBS | tr -d " ")" = fe ] || fail "flag A1 not cleared"
echo "ok"
