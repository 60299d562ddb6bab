# Ten doors on this host at once, each on its own node directory and its
# own listen: line, each called by a scripted telnet caller that reads every
# item: all end with code 0, each user record has exactly its flag cleared,
# and no caller gets another node's bytes (bench/nodes checks all three and
# fails when one does not hold; its figures are not judged here).
source "$(dirname "$0")/lib.sh" "$@"
python3 "$ROOT/bench/nodes" --nodes 10 --wait 1 "$BIN" > "$WORK/nodes.txt" 2>&1 ||
    fail "$(cat "$WORK/nodes.txt")"
grep -q "checks: all held" "$WORK/nodes.txt" || fail "$(cat "$WORK/nodes.txt")"
echo "ok"
