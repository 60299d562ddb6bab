# The read-state database as a file on a shared host: a database of the
# first schema is brought up to date with its marks (and the faulty marks of
# files never shown dropped); the database, its -wal and -shm are private
# whatever the umask; a symbolic link at any of these or the -journal, a
# database of another user or a FIFO is refused in one line with the caller
# served as new, and nothing is made or changed through the link.
source "$(dirname "$0")/lib.sh" "$@"
FIXTURE=$ROOT/tests/e2e/fixtures/readstate-v1
cd "$WORK"

# Writes node/DOOR32.SYS (remote, on descriptor 0 as FOSSIL_COM1 has it
# anyway) for user number $1 named $2 with ANSI $3 and BBS software $4.
door32() {
    rm -f node/DORINFO1.DEF
    printf '%s\r\n' 2 0 38400 "$4" "$1" "$2" "$2" 50 45 "$3" 1 > node/DOOR32.SYS
}
dorinfo() {  # BBS $1, first and last name $2 $3, ANSI $4
    rm -f node/DOOR32.SYS
    printf '%s\r\n' "$1" CHRIS SAMPLE COM1 "38400 BAUD,N,8,1" 0 "$2" "$3" SOMEWHERE "$4" 50 45 \
        > node/DORINFO1.DEF
}
nothing_new() { [ "$CODE" = 0 ] && grep -q "No news since your last call." caller.bin; }
menus() { grep -c "Please select" caller.bin || true; }

# --- A database of the first schema, made by the door's first version:
# PAT read both items in ANSI, ROBIN both in plain mode, where item 2 (only
# an .ANS file) showed nothing and was recorded all the same.
mkdir -p v1/node
cp "$FIXTURE"/* v1/
cd v1
python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("PRAGMA user_version").fetchone()[0])' \
    gazetron.db | grep -qx 1 || fail "the fixture is not of schema 1"
dorinfo "HARBOUR LIGHT BBS" PAT EXAMPLE 1
NODE=node call_door
nothing_new || fail "migrated: PAT: code $CODE: $(cat -v caller.bin | tail -3) $(cat door.err)"
[ ! -s door.err ] || fail "migrated: $(cat door.err)"
python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("PRAGMA user_version").fetchone()[0])' \
    gazetron.db | grep -qx 2 || fail "not converted to schema 2"
[ "$(stat -c %a gazetron.db)" = 600 ] || fail "migrated: mode $(stat -c %a gazetron.db)"
# ROBIN comes back by number through DOOR32.SYS, on a newer BBS version:
# their marks follow their name to the number. In ANSI the item is read.
door32 9 "Robin Sample" 1 "Synchronet BBS 3.22b"
call_door
nothing_new || fail "migrated: ROBIN in ANSI: code $CODE: $(cat door.err)"
# In plain mode item 2 was never shown: offered again, item 1 read.
door32 9 "Robin Sample" 0 "Synchronet BBS 3.22b"
call_door
[ "$CODE" = 0 ] && [ "$(menus)" -ge 1 ] || fail "migrated: ROBIN in plain mode: code $CODE"
grep -q "\[\*\] Harbour works" caller.bin && grep -q "\[2\] The new mast" caller.bin ||
    fail "migrated: ROBIN in plain mode: $(cat -v caller.bin)"
"$BIN" --state list > state.out || fail "list: $?"
grep -q "^Robin Sample (Synchronet BBS 3.22b, user #9), last call" state.out &&
    grep -q "^PAT EXAMPLE (HARBOUR LIGHT BBS), last call" state.out &&
    [ "$(grep -c "^  item" state.out)" = 4 ] && ! grep -qi "missing\|gone" state.out ||
    fail "migrated list: $(cat state.out)"
cd "$WORK"

# --- Private whatever the umask: the database, and its -wal and -shm while
# a door uses them. The example's pauses give the call a few seconds.
make_node
remote_drop node 1
rm node/EXITINFO.BBS
for mask in 000 022; do
    rm -f gazetron.db*
    (umask $mask; call_door) &
    modes=""
    for _ in $(seq 100); do
        if [ -e gazetron.db-shm ] && [ -e gazetron.db-wal ]; then
            modes=$(stat -c %a gazetron.db gazetron.db-wal gazetron.db-shm | tr '\n' ' ')
            break
        fi
        sleep 0.05
    done
    wait $!
    [ "$modes" = "600 600 600 " ] || fail "umask $mask: modes $modes"
    [ "$(stat -c %a gazetron.db)" = 600 ] || fail "umask $mask: $(stat -c %a gazetron.db)"
done
no_pauses

# --- Refused: a link at any of the three names in a folder anyone can
# write, and a database of another user. One line for the sysop, the caller
# served in full, the link's target neither made nor changed.
mkdir -m 1777 shared
refused() {  # what door.err must say
    [ "$CODE" = 0 ] || fail "$1: code $CODE"
    [ "$(menus)" -ge 3 ] || fail "$1: the caller was not served"
    [ "$(wc -l < door.err)" = 1 ] && grep -q "$2" door.err &&
        grep -q "this call is served as if nothing had been read" door.err ||
        fail "$1: $(cat door.err)"
}
for name in gazetron.db gazetron.db-wal gazetron.db-shm gazetron.db-journal; do
    rm -rf shared/* elsewhere
    mkdir elsewhere
    # A database of the door's user beside the links, for the -wal, -shm
    # and -journal cases (so that only the link stands in the way).
    [ "$name" = gazetron.db ] || cp v1/gazetron.db shared/gazetron.db
    ln -s "$WORK/elsewhere/new" "shared/$name"
    GAZETRON_STATE=$WORK/shared/gazetron.db call_door
    refused "$name linked to nothing" "shared/$name is a symbolic link: refused"
    [ ! -e elsewhere/new ] || fail "$name: the link's target was made"
    echo "keep" > elsewhere/old
    ln -sfn "$WORK/elsewhere/old" "shared/$name"
    GAZETRON_STATE=$WORK/shared/gazetron.db call_door
    refused "$name linked to a file" "symbolic link: refused"
    [ "$(cat elsewhere/old)" = keep ] || fail "$name: the link's target was changed"
done
rm -rf shared/*
cp v1/gazetron.db shared/gazetron.db
chown 65534:65534 shared/gazetron.db
before=$(md5sum < shared/gazetron.db)
GAZETRON_STATE=$WORK/shared/gazetron.db call_door
refused "another user's database" "belongs to another user (uid 65534): refused"
[ "$before" = "$(md5sum < shared/gazetron.db)" ] || fail "another user's database was changed"
[ ! -e shared/gazetron.db-wal ] || fail "a -wal was made beside another user's database"
# The sysop may still look at it.
"$BIN" --state "$WORK/shared/gazetron.db" list > state.out 2> state.err ||
    fail "list of another user's database: $(cat state.err)"
# A hard link at the name, to a file of the door's user elsewhere (where
# fs.protected_hardlinks is off, anyone may make one): the file is left as
# it was, empty.
rm -rf shared/* elsewhere
mkdir elsewhere
: > elsewhere/empty
ln elsewhere/empty shared/gazetron.db
GAZETRON_STATE=$WORK/shared/gazetron.db call_door
refused "a hard link" "shared/gazetron.db has other names (hard links): refused"
[ ! -s elsewhere/empty ] || fail "a hard link: the file elsewhere was written"
# A FIFO at the database's name or its journal's (which SQLite opens to see
# whether it holds a transaction to roll back) holds nobody: refused.
for name in gazetron.db gazetron.db-journal; do
    rm -rf shared/*
    [ "$name" = gazetron.db ] || cp v1/gazetron.db shared/gazetron.db
    mkfifo "shared/$name"
    GAZETRON_STATE=$WORK/shared/gazetron.db call_door
    refused "a FIFO at $name" "shared/$name is not a regular file"
done

# --- On NFS: statfs says so for the folder "nfs" (a preloaded shim, as no
# NFS or SMB server can be had here). A new database and one that used the
# write-ahead log before both keep a rollback journal; marks hold.
cat > fakefs.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
typedef int (*statfs_fn)(const char*, struct statfs*);
static int fake(const char* path, struct statfs* b, int r) {
    const char* dir = getenv("FAKE_NFS_DIR");
    if (r == 0 && dir && strncmp(path, dir, strlen(dir)) == 0) b->f_type = 0x6969;
    return r;
}
int statfs(const char* path, struct statfs* b) {
    statfs_fn real = (statfs_fn)dlsym(RTLD_NEXT, "statfs");
    return fake(path, b, real(path, b));
}
int statfs64(const char* path, struct statfs64* b) {
    return statfs(path, (struct statfs*)b);  /* one layout on 64-bit hosts */
}
EOF
cc -shared -fPIC -o fakefs.so fakefs.c -ldl || fail "the statfs shim does not build"
mkdir -p nfs
journal_mode() {  # the file's own word: 1 rollback journal, 2 write-ahead log
    od -An -tu1 -j18 -N1 "$1" | tr -d ' '
}
on_nfs=(env LD_PRELOAD="$WORK/fakefs.so" FAKE_NFS_DIR="$WORK/nfs" GAZETRON_STATE="$WORK/nfs/state.db")
call_door "${on_nfs[@]}"
[ "$CODE" = 0 ] && [ ! -s door.err ] || fail "nfs: code $CODE: $(cat door.err)"
[ "$(journal_mode nfs/state.db)" = 1 ] || fail "nfs: journal mode $(journal_mode nfs/state.db)"
call_door "${on_nfs[@]}"
nothing_new || fail "nfs: second call: $(cat door.err)"
[ ! -e nfs/state.db-wal ] && [ ! -e nfs/state.db-shm ] || fail "nfs: a write-ahead log was made"
"${on_nfs[@]}" "$BIN" --state check > state.out || fail "nfs: check: $?"
grep -q "ok (on nfs: a rollback journal" state.out || fail "nfs: check: $(cat state.out)"
# A database that used the write-ahead log on a local disk, moved there.
GAZETRON_STATE="$WORK/local.db" call_door
[ "$(journal_mode local.db)" = 2 ] || fail "local: journal mode $(journal_mode local.db)"
mv local.db nfs/state.db
call_door "${on_nfs[@]}"
nothing_new || fail "nfs, moved: $(cat door.err)"
[ "$(journal_mode nfs/state.db)" = 1 ] || fail "nfs, moved: journal mode $(journal_mode nfs/state.db)"
# The journal is opened afresh at every recording, long after the checks at
# the start of the call: another user's file put there in the middle of the
# call is not used either (SQLite's own opens are guarded), and so neither
# rolled back into the database nor removed. Item 1 is kept, the sysop
# told once, the caller served to the end.
"${on_nfs[@]}" "$BIN" --state forget --all > /dev/null
printf '3\r\nA1\r\nOne\r\n2\r\nTwo\r\n2\r\nThree\r\n0\r\n' > gazetron.cfg
call_door "${on_nfs[@]}" &
mid=$!
first_mark() { "${on_nfs[@]}" "$BIN" --state --json list 2> /dev/null | grep -q '"item": 1'; }
wait_for 20 first_mark || fail "nfs, mid-call: item 1 was never recorded"
# Made another user's first and then moved into place: a file of the
# door's own user there even for a moment is one the door may take.
echo keep > nfs/theirs
chown 65534 nfs/theirs
mv nfs/theirs nfs/state.db-journal
wait "$mid"
CODE=$(cat door.code)
[ "$CODE" = 0 ] && grep -q "Thanks for using the" caller.bin || fail "nfs, mid-call: code $CODE"
[ "$(wc -l < door.err)" = 1 ] && grep -q "cannot record item 2: " door.err ||
    fail "nfs, mid-call: $(cat door.err)"
[ "$(cat nfs/state.db-journal)" = keep ] || fail "nfs, mid-call: another user's journal was used"
rm nfs/state.db-journal
"${on_nfs[@]}" "$BIN" --state --json list | python3 -c 'import json,sys
d = json.load(sys.stdin); assert [e["item"] for e in d] == [1], d' || fail "nfs, mid-call: marks after"
echo "ok"
