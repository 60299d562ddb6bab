# The installed door: `cmake --install` into a scratch prefix puts the
# program, its man page, the sysop guide, the example node and the door line
# where a sysop looks for them, and the installed program runs on a copy of
# the installed example node. The Debian package made from the same build
# holds the same files under /usr and says what it needs.
source "$(dirname "$0")/lib.sh" "$@"
BUILD=$(dirname "$BIN")
[ -f "$BUILD/CMakeCache.txt" ] || fail "no build tree next to $BIN"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
# SQLite, the door's private library, where the build tree has it too.
sqlite=${E2E_SQLITE_LIBRARY:?the build names its SQLite library}
sqlite=${sqlite#"$BUILD"/}

FILES=(bin/gazetron "$sqlite" share/man/man1/gazetron.1.gz share/doc/gazetron/sysop-guide.md
       share/doc/gazetron/copyright share/doc/gazetron/changelog.gz
       share/doc/gazetron/example/README.md
       share/gazetron/gazetron.cfg share/gazetron/nwsfile1.ANS share/gazetron/nwsfile3.ASC
       share/gazetron/node1/DORINFO1.DEF share/gazetron/node1/EXITINFO.BBS
       libexec/gazetron/gazetron-door-line lib/systemd/system/gazetron-door.socket
       lib/systemd/system/gazetron-door@.service share/doc/gazetron/door-line/inetd.conf)

prefix=$WORK/prefix
cmake --install "$BUILD" --prefix "$prefix" > "$WORK/install.log" ||
    fail "cmake --install: $(cat "$WORK/install.log")"
for f in "${FILES[@]}"; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/gazetron" ] && [ -x "$prefix/libexec/gazetron/gazetron-door-line" ] ||
    fail "programs not executable"
# The door line names the installed places, not the ones under /usr.
grep -qx "ExecStart=$prefix/libexec/gazetron/gazetron-door-line" \
    "$prefix/lib/systemd/system/gazetron-door@.service" || fail "unit names the wrong script"
grep -q "$prefix/share/gazetron}" "$prefix/libexec/gazetron/gazetron-door-line" &&
    grep -q "$prefix/bin/gazetron}" "$prefix/libexec/gazetron/gazetron-door-line" ||
    fail "the door line script names the wrong door or example"
out=$(systemd-analyze verify --man=no "$prefix"/lib/systemd/system/gazetron-door{.socket,@.service} 2>&1) &&
    [ -z "$out" ] || fail "systemd finds fault with the units: $out"

[ "$("$prefix/bin/gazetron" --version)" = "gazetron $version" ] || fail "installed --version"
# --help names the guide where this install put it, not where the build
# was configured to go (the package's prefix is /usr, this one is $prefix).
"$prefix/bin/gazetron" --help | grep -qx "Manual: man gazetron. Guide: $prefix/share/doc/gazetron/sysop-guide.md" ||
    fail "installed --help: $("$prefix/bin/gazetron" --help | tail -1)"
[ "$(man -M "$prefix/share/man" -w gazetron)" = "$prefix/share/man/man1/gazetron.1.gz" ] ||
    fail "man does not find the installed page"
MANWIDTH=80 man -M "$prefix/share/man" gazetron 2>/dev/null | grep -q "FOSSIL_COM" ||
    fail "the installed man page does not render"

# The licence and the changelog as Debian wants them: the copyright file in
# the machine-readable form, made from LICENSE; this version on top of the
# changelog; documentation under share/doc only.
grep -qx "Copyright: 2026 The Gazetron developers" "$prefix/share/doc/gazetron/copyright" &&
    grep -qx "License: Expat" "$prefix/share/doc/gazetron/copyright" &&
    grep -qx " Permission is hereby granted, free of charge, to any person obtaining a copy" \
        "$prefix/share/doc/gazetron/copyright" || fail "copyright file"
zcat "$prefix/share/doc/gazetron/changelog.gz" | head -1 | grep -q "^gazetron ($version) " ||
    fail "changelog: $(zcat "$prefix/share/doc/gazetron/changelog.gz" | head -1)"
[ ! -e "$prefix/share/gazetron/README.md" ] || fail "documentation outside share/doc"

# The installed program on a copy of the installed example, in a terminal:
# the example's menu comes up, and the sysop's hang-up key ends the run.
# --example makes that copy: the installed node whole, nothing else, and it
# refuses a folder that holds something.
"$prefix/bin/gazetron" --example "$WORK/door" > "$WORK/example.out" || fail "--example: $(cat "$WORK/example.out")"
diff -r "$prefix/share/gazetron" "$WORK/door" > /dev/null || fail "--example copied something else"
rc=0
"$prefix/bin/gazetron" --example "$WORK/door" 2> "$WORK/example.err" || rc=$?
[ $rc -eq 1 ] && grep -q "not an empty folder" "$WORK/example.err" || fail "--example over a full folder: $rc"
start_terminal 80 25
type_line "cd $WORK/door && $prefix/bin/gazetron node1/; echo \"code=\$?\" > $WORK/code"
wait_for 10 screen_has "Please select desired news item!" || fail "the installed door shows no menu"
screen_has "Welcome to HARBOUR LIGHT BBS's" && screen_has "[3] Rules update" ||
    fail "the installed door did not read its example"
tmux -L "$TMUX_SOCK" send-keys -t door M-h
wait_for 10 test -s "$WORK/code" || fail "the installed door did not end"
[ "$(cat "$WORK/code")" = "code=1" ] || fail "installed run: $(cat "$WORK/code")"
cmp -s "$ROOT/examples/node1/EXITINFO.BBS" "$prefix/share/gazetron/node1/EXITINFO.BBS" ||
    fail "the installed example changed"

# The Debian package from this build (it takes a few seconds).
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" > "$WORK/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$WORK/cpack.log")"
deb=$(echo "$WORK"/pkg/gazetron_"$version"_*.deb)
[ -f "$deb" ] || fail "no package: $(ls "$WORK/pkg")"
dpkg-deb -c "$deb" | awk '{ print $6 }' > "$WORK/contents"
for f in "${FILES[@]}"; do
    grep -qx "./usr/$f" "$WORK/contents" || fail "not in the package: /usr/$f"
done
grep -qx "ExecStart=/usr/libexec/gazetron/gazetron-door-line" \
    <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/system/gazetron-door@.service) ||
    fail "the packaged unit names the wrong script"
[ "$(dpkg-deb -f "$deb" Package)" = gazetron ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ -n "$(dpkg-deb -f "$deb" Section)" ] || fail "no section"
dpkg-deb -f "$deb" Maintainer | grep -q '<.*@.*>' || fail "no maintainer"
# The terminal library: the terminfo part of ncurses is all the door uses.
dpkg-deb -f "$deb" Depends | grep -Eq 'libtinfo6|libncursesw6' ||
    fail "dependencies: $(dpkg-deb -f "$deb" Depends)"
# The read state's database is the package's own library, loaded when the
# store is first used: the door needs neither it nor Debian's SQLite, nor
# libm, at its start; the library exports its table alone and is no
# program.
! readelf -d "$prefix/bin/gazetron" | grep -E 'NEEDED.*(libsqlite3|gazetron-sqlite|libm\.)' > /dev/null ||
    fail "the door needs at its start: $(readelf -d "$prefix/bin/gazetron" | grep NEEDED)"
! dpkg-deb -f "$deb" Depends | grep -q libsqlite3 ||
    fail "depends on a shared SQLite: $(dpkg-deb -f "$deb" Depends)"
[ "$(nm -D --defined-only "$prefix/$sqlite" | awk '{ print $3 }')" = gazetron_sqlite_api ] ||
    fail "the library exports: $(nm -D --defined-only "$prefix/$sqlite")"
[ "$(stat -c %a "$prefix/$sqlite")" = 644 ] || fail "library mode $(stat -c %a "$prefix/$sqlite")"
# The installed door reads a read-state database with it (an empty file is
# an empty database).
install -m 600 /dev/null "$WORK/state.db"
[ "$("$prefix/bin/gazetron" --state "$WORK/state.db" list 2>&1)" = "No caller has read anything yet." ] ||
    fail "installed --state: $("$prefix/bin/gazetron" --state "$WORK/state.db" list 2>&1)"
# Hardened as Debian builds are, whether or not lintian is at hand to say so
# (grep reads all: one that stopped early would break the pipe).
readelf -d "$prefix/bin/gazetron" | grep "BIND_NOW" > /dev/null || fail "not linked with -z now"
readelf -l "$prefix/bin/gazetron" | grep "GNU_RELRO" > /dev/null || fail "no read-only relocations"
readelf -h "$prefix/bin/gazetron" | grep "DYN (Position-Independent Executable" > /dev/null ||
    fail "not a position-independent executable"
nm -D "$prefix/bin/gazetron" | grep "__.*_chk" > /dev/null || fail "no fortified calls"
nm -D "$prefix/bin/gazetron" | grep "__stack_chk_fail" > /dev/null || fail "no stack protector"
# Debian's own checker, when it is installed, finds nothing to say.
if command -v lintian > /dev/null; then
    tags=$(lintian --pedantic --info "$deb" 2>&1 | grep -v "running with root privileges" || true)
    [ -z "$tags" ] || fail "lintian: $tags"
fi
echo "ok"
