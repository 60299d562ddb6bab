# The user record in EXITINFO.BBS survives anything, with the real binary and
# a telnet caller who reads every item: the update is one write of the 476
# bytes at offset 0 and an fsync (seen with strace); SIGKILL at each of its
# system calls and at random moments around it leaves the record either as
# it was or with flag A1 cleared, never shorter, longer or changed anywhere
# else; a read-only record gives its error line and stays as it was, and a
# read-only node directory does not stop the update in place.
source "$(dirname "$0")/lib.sh" "$@"
make_node
cd "$WORK"
# Every pause 0, and a drop file for a remote caller on COM1.
no_pauses
remote_drop node 1
RECORD=$WORK/node/EXITINFO.BBS

# Runs the door on node/ with a read-all caller, the door's command line
# prefixed by "$@"; sets CODE. Under sh, whose own end is normal, so no
# notice of a killed job clutters the output.
call_door() {
    local port
    port=$(free_port)
    rm -f door.code
    FOSSIL_COM1="listen:127.0.0.1:$port,telnet" sh -c '"$@" > door.log 2>&1; echo $? > door.code' \
        sh "$@" "$BIN" node/ &
    local pid=$!
    PIDS+=($pid)
    wait_for 10 port_listening "$port" || fail "the door is not listening: $(cat door.log)"
    python3 "$ROOT/tests/e2e/caller.py" read-all "$port" caller.bin 20 > /dev/null || true
    wait_code "$pid" 20 door.log
    CODE=$(cat door.code)
}

# The update as system calls on the record: read, one write of 476 bytes
# at offset 0, fsync, closed; nothing truncated, renamed or removed.
call_door strace -o update.trace -P "$RECORD" -e trace=all
[ "$CODE" = 0 ] || fail "strace run: code $CODE"
flag_cleared "$RECORD" || fail "strace run: record not updated as it should be"
changes=$(grep -E '^(write|pwrite64|writev|pwritev2?|ftruncate|truncate|fallocate|rename(at2?)?|unlink(at)?)\(' update.trace || true)
[ "$(echo "$changes" | wc -l)" = 1 ] || fail "more than one change: $changes"
echo "$changes" | grep -qE '^write\([0-9]+, .*, 476\) += 476$' || fail "not one write of 476: $changes"
order=$(grep -oE '^(read|lseek|write|fsync|close)\(' update.trace | tr -d '(' | tr '\n' ' ')
[ "$order" = "read lseek write fsync close " ] || fail "the update's calls: $order"
grep -qE '^lseek\([0-9]+, 0, SEEK_SET\) += 0$' update.trace || fail "not written at offset 0: $(cat update.trace)"

# SIGKILL as each of those calls begins: before the write the record is as
# it was; from the fsync on it has its flag cleared.
for point in read:untouched lseek:untouched write:untouched fsync:cleared close:cleared; do
    call=${point%%:*} want=${point#*:}
    cp "$ROOT/examples/node1/EXITINFO.BBS" "$RECORD"
    call_door strace -o /dev/null -P "$RECORD" -e trace="$call" -e inject="$call:signal=KILL"
    [ "$CODE" = 137 ] || fail "kill at $call: code $CODE"
    if [ "$want" = untouched ]; then
        record_intact node || fail "kill at $call: record changed"
    else
        flag_cleared "$RECORD" || fail "kill at $call: record is not the example with A1 cleared"
    fi
done

# SIGKILL at random moments around the update.
python3 "$ROOT/tests/e2e/record_kill.py" 20 "$BIN" > kill.txt || fail "$(cat kill.txt)"
cat kill.txt

# Read-only record, read-only node directory, both. As root the door runs
# as nobody, for whom permissions hold.
as_user=()
if [ "$(id -u)" = 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$WORK"
fi
for setting in file:444:755:error dir:666:555:cleared both:444:555:error; do
    IFS=: read -r name file_mode dir_mode want <<< "$setting"
    chmod 755 node
    cp "$ROOT/examples/node1/EXITINFO.BBS" "$RECORD"
    chmod "$file_mode" "$RECORD"
    chmod "$dir_mode" node
    before=$(ls -la node | sed 1d | awk '{ print $1, $9 }')
    call_door "${as_user[@]}"
    after=$(ls -la node | sed 1d | awk '{ print $1, $9 }')
    chmod 755 node
    [ "$CODE" = 0 ] || fail "$name read-only: code $CODE: $(cat door.log)"
    [ "$before" = "$after" ] || fail "$name read-only: the directory changed: $after"
    if [ "$want" = error ]; then
        grep -q "Error opening exitinfo.bbs" door.log || fail "$name read-only: $(cat door.log)"
        record_intact node || fail "$name read-only: record changed"
    else
        ! grep -q "Error" door.log || fail "$name read-only: $(cat door.log)"
        flag_cleared "$RECORD" || fail "$name read-only: record is not the example with A1 cleared"
    fi
done
echo "ok"
