# The read state in PostgreSQL: a real server of the test's own (initdb and
# pg_ctl in a scratch folder, run as nobody, on a socket and an address of
# its own). The read-state rules against it (nothing new, --state list and
# forget), a server that is down or does not answer (one line, the caller
# served as new), a server stopped in the middle of a call, and 50 doors at
# once from two network namespaces (two machines) on one database.
source "$(dirname "$0")/lib.sh" "$@"
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2> /dev/null | sort -V | tail -1)
if [ "$(id -u)" != 0 ] || [ -z "$PGBIN" ] || ! command -v ip > /dev/null; then
    echo "SKIPPED: needs root, PostgreSQL's server (postgresql) and ip (iproute2)" >&2
    exit 77
fi
make_node
cd "$WORK"
no_pauses
remote_drop node 1
rm node/EXITINFO.BBS
chmod 755 "$WORK"

# The server: its own folder, socket and port, stopped at the end with the
# namespaces.
PG=$WORK/pg
mkdir -p "$PG"
chown 65534:65534 "$PG"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_nobody "$PGBIN/initdb" -D "$PG/data" -A trust -U gazetron --no-sync > "$PG/initdb.log" 2>&1 ||
    fail "initdb: $(tail -5 "$PG/initdb.log")"
PORT=$(free_port)
NETNS=(gz-a-$$ gz-b-$$)
stop_all() {
    as_nobody "$PGBIN/pg_ctl" -D "$PG/data" -m immediate stop > /dev/null 2>&1 || true
    for ns in "${NETNS[@]}"; do ip netns del "$ns" 2> /dev/null || true; done
    [ -z "${NET:-}" ] || ip addr del "$NET.1/32" dev lo 2> /dev/null || true
    cleanup
}
trap stop_all EXIT
# Two machines: a namespace each, joined to this one by a veth pair, the
# server on an address of this one ($NET.1) that both reach. A /24 of
# 10/8 of this run's own: other test runs may be doing the same.
for _ in 1 2 3 4 5 6 7 8 9 10; do
    NET=10.$((16 + RANDOM % 200)).$((RANDOM % 250))
    ip addr add "$NET.1/32" dev lo 2> /dev/null && break
    NET=
done
[ -n "$NET" ] || fail "no address for the server"
echo "host all all $NET.0/24 trust" >> "$PG/data/pg_hba.conf"
n=1
for ns in "${NETNS[@]}"; do
    ip netns add "$ns" || fail "ip netns add $ns"
    ip link add "gzv$n-$$" type veth peer name "gzp$n-$$" || fail "veth"
    ip link set "gzp$n-$$" netns "$ns"
    ip addr add "$NET.$((4 * n + 1))/30" dev "gzv$n-$$"
    ip link set "gzv$n-$$" up
    ip netns exec "$ns" ip addr add "$NET.$((4 * n + 2))/30" dev "gzp$n-$$"
    ip netns exec "$ns" ip link set "gzp$n-$$" up
    ip netns exec "$ns" ip link set lo up
    ip netns exec "$ns" ip route add default via "$NET.$((4 * n + 1))"
    n=$((n + 1))
done
start_server() {
    as_nobody "$PGBIN/pg_ctl" -D "$PG/data" -l "$PG/log" -w -t 30 \
        -o "-k $PG -p $PORT -c listen_addresses=$NET.1 -c fsync=off -c max_connections=120 -c log_connections=on" \
        start > /dev/null || fail "pg_ctl start: $(tail -5 "$PG/log")"
}
start_server
SOCKET="host=$PG port=$PORT dbname=postgres user=gazetron"
URL="postgresql://gazetron@$NET.1:$PORT/postgres"

# The tables made by the sysop's first command that may write.
"$BIN" --state "$SOCKET" forget --all > state.out || fail "forget on a new database: $?"
"$BIN" --state "$SOCKET" check > state.out && ! grep -q "no tables" state.out ||
    fail "tables not made: $(cat state.out)"
# The rules, on the socket: every item, then nothing new; the sysop's list.
call_door env GAZETRON_STATE="$SOCKET"
[ "$CODE" = 0 ] && [ ! -s door.err ] || fail "first call: code $CODE: $(cat door.err)"
call_door env GAZETRON_STATE="$SOCKET"
[ "$CODE" = 0 ] && grep -q "No news since your last call." caller.bin ||
    fail "second call: code $CODE: $(cat door.err)"
"$BIN" --state "$SOCKET" list > state.out || fail "list: $?"
grep -q "^PAT EXAMPLE (HARBOUR LIGHT BBS), last call" state.out &&
    [ "$(grep -c "current$" state.out)" = 3 ] || fail "list: $(cat state.out)"
"$BIN" --state "$URL" check > state.out || fail "check: $?"
grep -q ": ok (PostgreSQL " state.out || fail "check: $(cat state.out)"
# A password is never shown.
"$BIN" --state "postgresql://gazetron:s3cret@$NET.1:1/postgres" list 2> state.err &&
    fail "a list on a port with no server"
! grep -q s3cret state.err && grep -q "postgresql://gazetron:\*\*\*\*@" state.err ||
    fail "the password was shown: $(cat state.err)"
# Nor where libpq quotes what it cannot read: the password, or the whole
# string; nor a password word of any spelling libpq takes.
for conn in "postgresql://gazetron:s3%zzcret@$NET.1:1/postgres" \
    "postgresql://gazetron:s3cret@[$NET.1:1/postgres" \
    "postgresql://gazetron@$NET.1:1/postgres?%70assword=s3cret" \
    "host=$NET.1 port=1 password='s3 cret' bogus" "host=$NET.1 port=1 password=s3\\ cret"; do
    "$BIN" --state "$conn" list 2> state.err && fail "a list of $conn"
    [ "$(wc -l < state.err)" = 1 ] && ! grep -q "s3\|cret" state.err ||
        fail "the password was shown: $(cat state.err)"
done
"$BIN" --state "$URL" forget "pat example" > state.out &&
    [ "$(cat state.out)" = "Forgot pat example: 3 read items." ] || fail "forget: $(cat state.out)"

# A server that is down, and one that does not answer: one line each, the
# caller served as if nothing had been read, code 0.
call_door env GAZETRON_STATE="postgresql://gazetron@$NET.1:1/postgres"
[ "$CODE" = 0 ] && [ "$(grep -c "Please select" caller.bin)" -ge 3 ] &&
    [ "$(wc -l < door.err)" = 1 ] && grep -q "this call is served as if nothing had been read" door.err ||
    fail "server down: code $CODE: $(cat door.err)"
SILENT=$(free_port)
python3 -c 'import socket,sys,time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(5); time.sleep(60)' "$SILENT" &
PIDS+=($!)
wait_for 5 port_listening "$SILENT" || fail "no silent server"
call_door env GAZETRON_STATE="host=127.0.0.1 port=$SILENT dbname=postgres user=gazetron"
[ "$CODE" = 0 ] && [ "$(grep -c "Please select" caller.bin)" -ge 3 ] &&
    [ "$(wc -l < door.err)" = 1 ] && grep -qi "timeout" door.err ||
    fail "server silent: code $CODE: $(cat door.err)"
echo "a server that does not answer: the call took $MS ms"

# The server stopped in the middle of a call: the items before are kept,
# the sysop told once, the caller served to the end.
"$BIN" --state "$URL" forget --all > /dev/null
printf '3\r\nA1\r\nOne\r\n2\r\nTwo\r\n2\r\nThree\r\n0\r\n' > gazetron.cfg
call_door env GAZETRON_STATE="$URL" &
mid=$!
first_mark() { "$BIN" --state "$URL" --json list 2> /dev/null | grep -q '"item": 1'; }
wait_for 20 first_mark || fail "mid-call: item 1 was never recorded"
as_nobody "$PGBIN/pg_ctl" -D "$PG/data" -m immediate stop > /dev/null
wait "$mid"
CODE=$(cat door.code)
[ "$CODE" = 0 ] && grep -q "Thanks for using the" caller.bin || fail "mid-call: code $CODE"
[ "$(wc -l < door.err)" = 1 ] && grep -q "cannot record item 2: .*nothing more is recorded this call" door.err ||
    fail "mid-call: $(cat door.err)"
start_server
"$BIN" --state "$URL" --json list | python3 -c 'import json,sys
d = json.load(sys.stdin); assert [e["item"] for e in d] == [1], d' || fail "mid-call: the marks after"

# The network to the server gone in the middle of a call (machine 1's
# link down: nothing answers, nothing refuses): within seconds the sysop
# is told once and the caller is served to the end, item 1 kept.
"$BIN" --state "$URL" forget --all > /dev/null
in_a=(ip netns exec "${NETNS[0]}")
port=$(free_port)
rm -f door.code
"${in_a[@]}" env GAZETRON_STATE="$URL" FOSSIL_COM1="listen:127.0.0.1:$port,telnet" \
    "$BIN" node/ > door.out 2> door.err < /dev/null &
door=$!
PIDS+=($door)
"${in_a[@]}" python3 "$ROOT/tests/e2e/caller.py" read-all "$port" caller.bin 90 > /dev/null &
PIDS+=($!)
wait_for 20 first_mark || fail "cut off: item 1 was never recorded"
"${in_a[@]}" ip link set gzp1-$$ down
cut=$SECONDS
wait_code "$door" 60 door.err
"${in_a[@]}" ip link set gzp1-$$ up
"${in_a[@]}" ip route add default via "$NET.5"
[ "$CODE" = 0 ] && grep -q "Thanks for using the" caller.bin || fail "cut off: code $CODE"
[ "$(wc -l < door.err)" = 1 ] && grep -q "cannot record item 2: " door.err ||
    fail "cut off: $(cat door.err)"
echo "the network cut off in the middle of a call: the door ended $((SECONDS - cut)) s later"
"$BIN" --state "$URL" --json list | python3 -c 'import json,sys
d = json.load(sys.stdin); assert [e["item"] for e in d] == [1], d' || fail "cut off: the marks after"
no_pauses

# 50 doors at once, half on each machine, one database.
"$BIN" --state "$URL" forget --all > /dev/null
STRESS_DB="$URL" STRESS_PREFIXES="ip netns exec ${NETNS[0]};ip netns exec ${NETNS[1]}" \
    python3 "$ROOT/tests/e2e/readstate_stress.py" concurrent "$BIN" > many.txt ||
    fail "$(cat many.txt)"
sed 's/^/two machines, PostgreSQL: /' many.txt
# The doors came from both machines.
for n in 1 2; do
    [ "$(grep -c "connection received: host=$NET.$((4 * n + 2)) " "$PG/log")" -ge 25 ] ||
        fail "few doors from machine $n: $(grep -c "host=$NET.$((4 * n + 2)) " "$PG/log")"
done
echo "ok"
