# Many doors on one read-state database (tests/e2e/readstate_stress.py):
# the figures of a call with nothing new; 50 doors at once for 50 callers
# and 10 for one caller, every mark there and integrity_check ok. (Doors
# killed while they record: test_readstate_kills.sh.)
source "$(dirname "$0")/lib.sh" "$@"
python3 "$ROOT/tests/e2e/readstate_stress.py" timing "$BIN" || fail "timing"
python3 "$ROOT/tests/e2e/readstate_stress.py" concurrent "$BIN" > many.txt || fail "$(cat many.txt)"
cat many.txt
echo "ok"
