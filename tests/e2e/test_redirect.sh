# Standard output to a file or a pipe: the door writes a plain transcript
# of its console and ends as usual.
source "$(dirname "$0")/lib.sh" "$@"
make_node
no_items
cd "$WORK"

code=0; "$BIN" > usage.txt || code=$?
[ $code -eq 0 ] || fail "usage exit code $code"
grep -q "^Usage is:" usage.txt || fail "usage text missing: $(cat usage.txt)"
grep -q "Make sure to have trailing backslash!" usage.txt || fail "usage text incomplete"
! grep -q $'\r' usage.txt || fail "transcript has carriage returns"

code=0; "$BIN" node1/ | cat > run.txt || code=$?
[ $code -eq 0 ] || fail "run exit code $code"
! grep -q $'\x1b' run.txt || fail "escape sequences in the transcript"

mkdir empty && cd empty
code=0; "$BIN" node1/ > ../nocfg.txt || code=$?
[ $code -eq 0 ] || fail "missing config exit code $code"
grep -q "Unable to open gazetron.cfg" ../nocfg.txt || fail "missing config message: $(cat ../nocfg.txt)"

# Data files that are no files: an endless device as the configuration is a
# file that cannot be opened; a FIFO as the drop file is no drop file (a
# local run). Neither may hold the door up.
mkdir ../odd && cd ../odd
ln -s /dev/zero gazetron.cfg
code=0; timeout -k 5 20 "$BIN" node1/ > zero.txt || code=$?
[ $code -eq 0 ] || fail "endless configuration exit code $code"
grep -q "Unable to open gazetron.cfg" zero.txt || fail "endless configuration: $(cat zero.txt)"
rm gazetron.cfg && cp "$WORK/gazetron.cfg" . && mkdir node1 && mkfifo node1/DORINFO1.DEF
code=0; timeout -k 5 20 "$BIN" node1/ > fifo.txt || code=$?
[ $code -eq 0 ] || fail "FIFO drop file exit code $code"
cd "$WORK"

# The committed example node is left alone by all of this.
cmp -s "$ROOT/examples/node1/EXITINFO.BBS" "$WORK/node1/EXITINFO.BBS" || fail "EXITINFO.BBS changed"
echo "ok"
