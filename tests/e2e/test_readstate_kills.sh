# Doors killed while they use one read-state database
# (tests/e2e/readstate_stress.py): 250 doors killed at random moments (200
# while they record, 50 while they make the database), every database
# opening and checking ok with the old or the new marks.
source "$(dirname "$0")/lib.sh" "$@"
python3 "$ROOT/tests/e2e/readstate_stress.py" kill 250 "$BIN" > kill.txt || fail "$(cat kill.txt)"
cat kill.txt
echo "ok"
