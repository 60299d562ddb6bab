# A caller whose terminal speaks UTF-8, on a port set with ,utf8: the
# telnet program in a tmux terminal with a UTF-8 locale sees a news item's
# CP437 art with its box and block characters, and what it types in UTF-8
# reaches the door as CP437. Without telnet, the bytes on the wire are
# exactly the system's own CP437-to-UTF-8 conversion of what the door sent.
# First a small door (e2e_fossil_art) that sends a file through the real
# PC's console and FOSSIL port and answers with the bytes it read; then the
# door itself, whose every news page the caller reads.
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
# A: the wire carries exactly the conversion (the door's clear followed by
# a cursor home, which a UTF-8 terminal needs), and the door reads 82 C9 41.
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

# The door itself, on the example node: the caller reads every item over
# telnet,utf8, and each page shows as the system converts its lines.
tmux -L "$TMUX_SOCK" kill-server 2>/dev/null || true
remote_drop node2 2
for n in 1 2 3; do
    sed 's/\x1b\[[0-9;]*m//g' "nwsfile$n.ANS" | iconv -f IBM437 -t UTF-8 | tr -d '\r' |
        sed 's/[[:space:]]*$//' > "want$n.txt"
done
# The page on the caller's screen: from its first line to the prompt.
page() {
    caller_screen | sed 's/[[:space:]]*$//' | sed '/^Hit \[Enter\] to continue/,$d' |
        sed '/./,$!d' > page.txt
}
# The page is a run of the item's lines, in order, and not a short one.
page_matches() {
    page
    local first start count
    first=$(head -1 page.txt)
    count=$(wc -l < page.txt)
    [ "$count" -ge 10 ] || return 1
    start=$(grep -nxF -- "$first" "$1" | head -1 | cut -d: -f1)
    [ -n "$start" ] && sed -n "${start},$((start + count - 1))p" "$1" | diff -q - page.txt > /dev/null
}
read_page() {
    wait_for 15 caller_has "Hit [Enter] to continue" || fail "item $1: no prompt"
    if ! page_matches "want$1.txt"; then
        cat page.txt >&2
        fail "item $1: the page is not the item's art as CP437 shows it"
    fi
    tmux -L "$TMUX_SOCK" send-keys -t caller Enter
}
port=$(free_port)
rm -f code
start_terminal 80 25
type_line "FOSSIL_COM2=listen:127.0.0.1:$port,telnet,utf8 $BIN node2/; echo code=\$? > code"
wait_for 10 screen_has "waiting for a call" || fail "the door does not wait for a call"
tmux -L "$TMUX_SOCK" new-session -d -s caller -x 80 -y 24 \
    "env -i PATH=$PATH HOME=$WORK TERM=xterm-256color LANG=C.UTF-8 telnet 127.0.0.1 $port; sleep 30"
for n in 2 3 1; do
    wait_for 10 caller_has "Please select desired news item!" || fail "no menu before item $n"
    caller_keys "$n"
    read_page "$n"
    if [ "$n" = 1 ]; then
        wait_for 10 caller_has "new file areas, continued" || fail "item 1: no second page"
        read_page 1
    fi
done
wait_for 10 ended code || fail "the door did not end after every item was read"
[ "$(cat code)" = "code=0" ] || fail "the door's exit code: $(cat code)"
echo "ok"
