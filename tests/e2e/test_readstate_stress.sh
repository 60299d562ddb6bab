# Many doors on one read-state database, and doors killed while they record
# (tests/e2e/readstate_stress.py): the figures of a call with nothing new;
# 50 doors at once for 50 callers and 10 for one caller, every mark there
# and integrity_check ok; 250 doors killed at random moments (200 while
# they record, 50 while they make the database), every database
# opening and checking ok with the old or the new marks.
source "$(dirname "$0")/lib.sh" "$@"
python3 "$ROOT/tests/e2e/readstate_stress.py" timing "$BIN" || fail "timing"
python3 "$ROOT/tests/e2e/readstate_stress.py" concurrent "$BIN" > many.txt || fail "$(cat many.txt)"
cat many.txt
python3 "$ROOT/tests/e2e/readstate_stress.py" kill 250 "$BIN" > kill.txt || fail "$(cat kill.txt)"
cat kill.txt
echo "ok"
