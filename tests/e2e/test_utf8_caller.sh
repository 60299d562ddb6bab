# A caller whose terminal speaks UTF-8, on a port set with ,utf8: the
# telnet program in a tmux terminal with a UTF-8 locale sees a news item's
# CP437 art with its box and block characters, and what it types in UTF-8
# reaches the door as CP437. Without telnet, the bytes on the wire are
# exactly the system's own CP437-to-UTF-8 conversion of what the door sent.
# The door is a small one (e2e_fossil_art) that sends a file through the
# real PC's console and FOSSIL port and answers with the bytes it read.
source "$(dirname "$0")/lib.sh" "$@"
ART=${GAZETRON_ART_DOOR:?the e2e_fossil_art program, set by ctest}
make_node
cd "$WORK"
ITEM=nwsfile2.ANS

# What a UTF-8 terminal must show: the item without its colour codes, in
# the system's conversion from CP437 (glibc's IBM437), one line a row.
sed 's/\x1b\[[0-9;]*m//g' "$ITEM" | iconv -f IBM437 -t UTF-8 | tr -d '\r' > want.txt
rows=$(wc -l < want.txt)
grep -q "╔═══" want.txt && grep -q "▓▒░" want.txt || fail "the reference has no box or block characters"

# The caller's terminal: a second tmux session with a shell.
caller() {
    tmux -L "$TMUX_SOCK" new-session -d -s caller -x 80 -y 25 \
        "env -i PATH=$PATH HOME=$WORK HISTFILE=/dev/null TERM=xterm-256color LANG=C.UTF-8 bash --norc --noprofile"
    tmux -L "$TMUX_SOCK" set-option -t caller status off >/dev/null
}
caller_keys() {
    tmux -L "$TMUX_SOCK" send-keys -t caller -l "$1"
}
caller_screen() {
    tmux -L "$TMUX_SOCK" capture-pane -p -t caller | sed 's/ *$//'
}
caller_has() {
    caller_screen | grep -qF -- "$1"
}
caller_rows_match() {
    caller_screen | head -n "$rows" | diff -q - want.txt > /dev/null
}
ended() {
    grep -q "^code=" "$1" 2>/dev/null
}

# telnet,utf8 (written the other way round as well, in the second run).
for options in telnet,utf8 utf8,telnet; do
    tmux -L "$TMUX_SOCK" kill-server 2>/dev/null || true
    port=$(free_port)
    rm -f code
    start_terminal 80 25
    type_line "FOSSIL_COM1=listen:127.0.0.1:$port,$options $ART $ITEM; echo code=\$? > code"
    wait_for 10 screen_has "waiting for a call" || fail "$options: the door does not wait for a call"
    caller
    caller_keys "telnet 127.0.0.1 $port"
    tmux -L "$TMUX_SOCK" send-keys -t caller Enter
    if ! wait_for 10 caller_rows_match; then
        caller_screen | head -n "$rows" | diff - want.txt >&2 || true
        fail "$options: the caller's terminal does not show the item as CP437 shows it"
    fi
    # é, ╔ and a letter, typed in the caller's UTF-8 terminal.
    caller_keys "é╔A"
    tmux -L "$TMUX_SOCK" send-keys -t caller Enter
    wait_for 10 ended code || fail "$options: the door did not end"
    [ "$(cat code)" = "code=0" ] || fail "$options: exit code $(cat code)"
    wait_for 5 caller_has "got: 82 C9 41" || fail "$options: the door read other bytes: $(caller_screen | tail -4)"
    wait_for 5 screen_has "got: 82 C9 41" || fail "$options: the sysop's screen shows other bytes"
done

# utf8 alone, with a plain TCP caller that types é, an invalid byte, ╔ and
# A: the wire carries exactly the conversion, and the door reads 82 C9 41.
port=$(free_port)
rm -f code
(FOSSIL_COM1=listen:127.0.0.1:$port,utf8 "$ART" "$ITEM" > door.txt 2>&1; echo "code=$?" > code) &
PIDS+=($!)
wait_for 10 grep -q "waiting for a call" door.txt || fail "utf8: the door does not wait: $(cat door.txt)"
(sleep 1; printf '\xc3\xa9\xff\xe2\x95\x94A\r'; sleep 3) |
    timeout 10 socat - "TCP:127.0.0.1:$port" > wire.bin || true
wait_for 10 ended code || fail "utf8: the door did not end"
[ "$(cat code)" = "code=0" ] || fail "utf8: exit code $(cat code): $(cat door.txt)"
{ printf '\x1b[2J\x1b[H'; iconv -f IBM437 -t UTF-8 "$ITEM"; printf 'got: 82 C9 41\r\n'; } > want.bin
cmp wire.bin want.bin >&2 || fail "utf8: the wire bytes differ from the conversion"
echo "ok"
