# The scripts a newcomer runs first: each answers --help with its usage and
# touches nothing then; run-example's telnet call sends UTF-8 unless told
# --cp437, and says how to call in both cases.
source "$(dirname "$0")/lib.sh" "$@"
# A checkout of the scripts and the example alone: whatever a script built,
# installed or wrote would show up here.
repo=$WORK/repo
mkdir -p "$repo"
cp -r "$ROOT/scripts" "$ROOT/examples" "$repo/"
before=$(cd "$repo" && find . -printf '%p %s %T@\n' | sort)
for s in run-example test package bench fuzz pictures format; do
    for opt in --help -h; do
        rc=0
        "$repo/scripts/$s" "$opt" > "$WORK/$s.help" 2>&1 || rc=$?
        [ $rc -eq 0 ] || fail "$s $opt: code $rc: $(cat "$WORK/$s.help")"
        head -1 "$WORK/$s.help" | grep -q "^Usage: scripts/$s" ||
            fail "$s $opt: '$(head -1 "$WORK/$s.help")'"
    done
done
grep -q -- "--cp437" "$WORK/run-example.help" && grep -q "80x24" "$WORK/run-example.help" &&
    grep -q "Alt+H" "$WORK/run-example.help" || fail "run-example --help: $(cat "$WORK/run-example.help")"
[ "$(cd "$repo" && find . -printf '%p %s %T@\n' | sort)" = "$before" ] ||
    fail "a script's --help changed the checkout"

# run-example --telnet PORT with the door already built; the caller picks
# item 1 (its art is the test of the character set) and hangs up.
call_example() {
    local name=$1 port keys
    shift
    port=$(free_port)
    GAZETRON_BIN=$BIN "$repo/scripts/run-example" --telnet "$port" "$@" < /dev/null \
        > "$WORK/$name.out" 2>&1 &
    local pid=$!
    PIDS+=($pid)
    wait_for 10 port_listening "$port" || fail "$name: no door on $port: $(cat "$WORK/$name.out")"
    mkfifo "$WORK/$name.keys"
    timeout 20 socat "TCP:127.0.0.1:$port" STDIO < "$WORK/$name.keys" > "$WORK/$name.bin" \
        2> /dev/null &
    PIDS+=($!)
    exec {keys}> "$WORK/$name.keys"
    wait_for 10 grep -qa "Please select" "$WORK/$name.bin" || fail "$name: no menu for the caller"
    printf 1 >&"$keys"
    wait_for 10 grep -qa "Hit \[Enter\]" "$WORK/$name.bin" || fail "$name: item 1 not shown"
    exec {keys}>&-
    wait_code "$pid" 15 "$WORK/$name.out"
    [ "$CODE" = 1 ] || fail "$name: run-example ended with $CODE, not the door's 1"
    grep -q "gazetron ended with exit code 1" "$WORK/$name.out" ||
        fail "$name: the hang-up did not end the call: $(cat "$WORK/$name.out")"
}
call_example utf8
grep -q "telnet 127.0.0.1 [0-9]*  *(an ordinary terminal: the caller gets UTF-8)" "$WORK/utf8.out" &&
    grep -q -- "--cp437" "$WORK/utf8.out" || fail "utf8: the calling lines: $(cat "$WORK/utf8.out")"
grep -qa "═" "$WORK/utf8.bin" && ! LC_ALL=C grep -qa $'\xcd\xcd' "$WORK/utf8.bin" ||
    fail "utf8: the caller did not get the art in UTF-8"
call_example cp437 --cp437
grep -q "syncterm telnet://127.0.0.1:[0-9]*  *(a BBS terminal program: CP437)" "$WORK/cp437.out" ||
    fail "cp437: the calling lines: $(cat "$WORK/cp437.out")"
LC_ALL=C grep -qa $'\xcd\xcd' "$WORK/cp437.bin" || fail "cp437: the caller did not get CP437"
echo "ok"
