# The door's SQLite is a library of its own (gazetron-sqlite.so), found
# from where the program really is: under <prefix>/lib beside <prefix>/bin,
# as in the build tree, also when the program is reached through a link. A library
# that is missing, or that the door may not trust (a link, not a regular
# file, another user's, one others may change, not a library, not this
# door's), is one line for the sysop: the caller is served as new, the
# database is left as it was, and the code is that of a good call. A run
# on EXITINFO.BBS needs no library at all.
source "$(dirname "$0")/lib.sh" "$@"
make_node
cd "$WORK"
no_pauses
remote_drop node 1
rm node/EXITINFO.BBS

# An install's layout, made from the build's program and library, and a
# link to the program from elsewhere.
BUILD=$(dirname "$BIN")
built=${E2E_SQLITE_LIBRARY:?the build names its SQLite library}
LIB=$WORK/p/${built#"$BUILD"/}
mkdir -p p/bin "$(dirname "$LIB")"
cp "$BIN" p/bin/gazetron
cp "$built" good.so
chmod 644 good.so
ln -s "$WORK/p/bin/gazetron" gz
BIN=$WORK/gz

put_good() { rm -rf "$LIB"; cp good.so "$LIB"; }
put_good
call_door
[ "$CODE" = 0 ] && [ ! -s door.err ] || fail "installed layout: code $CODE: $(cat door.err)"
call_door
grep -q "No news since your last call." caller.bin || fail "installed layout: nothing was recorded"
db=$(md5sum < gazetron.db)

# A library of another build lays its table out otherwise: the built one
# hands its table only to a door whose table has its size, and to no other.
python3 - "$built" <<'EOF' || fail "the library gives its table to a door of another build"
import ctypes, sys
api = ctypes.CDLL(sys.argv[1]).gazetron_sqlite_api
api.restype, api.argtypes = ctypes.c_void_p, [ctypes.c_uint]
sizes = [n for n in range(0, 4096, 4) if api(n)]
assert len(sizes) == 1, "it answers %d sizes" % len(sizes)
assert ctypes.c_uint.from_address(api(sizes[0])).value == sizes[0], "its size is not its own"
EOF

# A library of the system's, which is no SQLite of the door's.
# (awk reads the whole list: ldconfig must not meet a closed pipe.)
LIBM=$(ldconfig -p | awk '/libm\.so\.6 / && !found { found = $NF } END { print found }')
[ -f "$LIBM" ] || fail "no libm.so.6 in ldconfig's list"
# Each way the library can be unfit: how to make it, and what the sysop is
# told after the library's path.
cases=(
    "rm -f \$LIB|: No such file or directory"
    "ln -s \$WORK/good.so \$LIB|: a symbolic link: refused"
    "mkdir \$LIB| is not a regular file: refused"
    "mkfifo \$LIB| is not a regular file: refused"
    "put_good; chmod 664 \$LIB| may be changed by other users (mode 0664): refused"
    "put_good; chmod 646 \$LIB| may be changed by other users (mode 0646): refused"
    "printf 'not a library' > \$LIB; chmod 644 \$LIB| cannot be loaded: "
    "cp \$LIBM \$LIB| is not this Gazetron's (another build or version)"
)
[ "$(id -u)" = 0 ] &&
    cases+=("put_good; chown nobody \$LIB| belongs to another user (uid $(id -u nobody)): refused")
for c in "${cases[@]}"; do
    make=${c%%|*} said=${c#*|}
    rm -rf "$LIB"
    eval "$make"
    call_door
    [ "$CODE" = 0 ] || fail "$make: code $CODE: $(cat door.err)"
    grep -q "Please select desired news item!" caller.bin && grep -q "Thanks for using the" caller.bin ||
        fail "$make: the caller was not served as new: $(cat -v caller.bin | tail -3)"
    line="gazetron: read-state database $WORK/gazetron.db: SQLite's library $LIB$said"
    [ "$(wc -l < door.err)" = 1 ] && grep -qF "$line" door.err &&
        grep -q "; this call is served as if nothing had been read$" door.err ||
        fail "$make: the sysop was told: $(cat door.err)"
    [ "$db" = "$(md5sum < gazetron.db)" ] || fail "$make: the database changed"
done

# A door that runs as a user of its own (nobody here) uses a library of
# root's, as installed, or of its own user's, as in that user's build tree,
# and refuses one of any other user's (daemon).
if [ "$(id -u)" = 0 ]; then
    chmod o+x "$WORK"
    mkdir own
    cp -r p gazetron.db own/
    chown -R nobody: own
    OWN_LIB=$WORK/own/${LIB#"$WORK"/}
    for owner in root nobody daemon; do
        chown "$owner" "$OWN_LIB"
        rc=0
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$WORK/own/p/bin/gazetron" \
            --state "$WORK/own/gazetron.db" list > state.out 2> state.err || rc=$?
        if [ "$owner" = daemon ]; then
            said="SQLite's library $OWN_LIB belongs to another user (uid $(id -u daemon)): refused"
            [ $rc = 2 ] && grep -qF "$said" state.err ||
                fail "the door as nobody, the library daemon's: code $rc: $(cat state.err)"
        else
            [ $rc = 0 ] && [ ! -s state.err ] && grep -q "item 1" state.out ||
                fail "the door as nobody, the library $owner's: code $rc: $(cat state.err)"
        fi
    done
fi

# The file checked is the file loaded: another library put at its name
# between the check and the load (here by a shim around dlopen) is not the
# one mapped.
cat > swap.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
void* dlopen(const char* name, int flags) {
    void* (*real)(const char*, int) = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    static int done;
    const char* with = getenv("SWAP_WITH");
    if (with && !done++ && rename(with, getenv("SWAP_TARGET")) != 0) perror("swap");
    return real(name, flags);
}
EOF
"${CC:-cc}" -shared -fPIC -o swap.so swap.c -ldl || fail "cannot build the dlopen shim"
put_good
cp "$LIBM" other.so
SWAP_WITH=$WORK/other.so SWAP_TARGET=$LIB LD_PRELOAD=$WORK/swap.so \
    "$BIN" --state "$WORK/gazetron.db" list > state.out 2> state.err ||
    fail "a library swapped before its load: $(cat state.err)"
cmp -s "$LIBM" "$LIB" && grep -q "item 1" state.out || fail "the swap did not happen: $(cat state.err)"

# The sysop's --state commands say the same, with code 2.
rm -rf "$LIB"
"$BIN" --state "$WORK/gazetron.db" list > state.out 2> state.err && fail "--state list without SQLite"
grep -qF "SQLite's library $LIB: No such file or directory" state.err || fail "--state: $(cat state.err)"

# Nothing is made where SQLite is missing.
call_door env GAZETRON_STATE="$WORK/new.db"
[ "$CODE" = 0 ] && [ ! -e new.db ] || fail "without SQLite: code $CODE, new.db made: $(ls)"

# With EXITINFO.BBS the door keeps no store and never looks for SQLite.
cp "$ROOT/examples/node1/EXITINFO.BBS" node/
call_door
[ "$CODE" = 0 ] && [ ! -s door.err ] || fail "on EXITINFO.BBS: code $CODE: $(cat door.err)"
echo "ok"
