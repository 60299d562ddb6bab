# The program's own command line: help, version, unknown options and the
# DOS usage text, each with its exit code, and a help or version that could
# not be written is a failure.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

for opt in --help -h; do
    rc=0
    "$BIN" "$opt" > help.txt 2> help.err || rc=$?
    [ $rc -eq 0 ] || fail "$opt: code $rc"
    [ ! -s help.err ] || fail "$opt: standard error '$(cat help.err)'"
    head -1 help.txt | grep -q "^Usage: gazetron \[--console SOCKET\] DROP$" ||
        fail "$opt: first line '$(head -1 help.txt)'"
    for part in --attach --state --version FOSSIL_COMn GAZETRON_CONSOLE COMSPEC "Exit status" \
        "  3   " "  64  " "man gazetron" "sysop-guide.md"; do
        grep -qF -- "$part" help.txt || fail "$opt: nothing about '$part'"
    done
    awk 'length > 80 { bad = 1 } END { exit bad }' help.txt || fail "$opt: lines over 80 columns"
done
"$BIN" --version | grep -qx "gazetron [0-9][0-9.]*" || fail "--version: '$("$BIN" --version)'"
# Run from its build tree, the program names the guide of its source tree.
"$BIN" --help | grep -qxF "Manual: man gazetron. Guide: $(cd "$ROOT" && pwd -P)/docs/sysop-guide.md" ||
    fail "--help from the build tree: $("$BIN" --help | tail -1)"

# Nothing written, nothing said: code 74 and the reason on standard error.
for opt in --help --version; do
    rc=0
    "$BIN" "$opt" > /dev/full 2> full.err || rc=$?
    [ $rc -eq 74 ] || fail "$opt >/dev/full: code $rc"
    grep -q "^gazetron: cannot write to standard output: No space left on device$" full.err ||
        fail "$opt >/dev/full: '$(cat full.err)'"
done

# An unknown option is no drop-file directory: one line, code 64, no run
# (no file is read, so no configuration is needed here either).
for opt in -V --bogus -x --console=sock-unused; do
    rc=0
    if [ "$opt" = --console=sock-unused ]; then
        "$BIN" "$opt" -V > opt.out 2> opt.err || rc=$?
        opt=-V
    else
        "$BIN" "$opt" > opt.out 2> opt.err || rc=$?
    fi
    [ $rc -eq 64 ] || fail "$opt: code $rc"
    [ ! -s opt.out ] || fail "$opt: standard output '$(cat opt.out)'"
    echo "gazetron: unknown option '$opt' (see gazetron --help)" | cmp -s - opt.err ||
        fail "$opt: standard error '$(cat opt.err)'"
done
[ ! -e sock-unused ] || fail "the console socket of a refused command line was left behind"

# --console without its socket is refused the same way; a socket that cannot
# be made is one line on standard error, and the run goes on without it.
for n in 1 2 3; do
    case $n in
    1) argv=(--console) ;;
    2) argv=(--console=) ;;
    3) argv=(--console "" node1/) ;;
    esac
    args="${argv[*]}"
    rc=0
    "$BIN" "${argv[@]}" > opt.out 2> opt.err || rc=$?
    [ $rc -eq 64 ] || fail "'$args': code $rc"
    [ ! -s opt.out ] || fail "'$args': standard output '$(cat opt.out)'"
    echo "gazetron: --console needs the path of the console socket (see gazetron --help)" |
        cmp -s - opt.err || fail "'$args': standard error '$(cat opt.err)'"
done
rc=0
cp -r "$ROOT/examples/node1" node1
"$BIN" --console "$WORK/none/console" node1/ > opt.out 2> opt.err < /dev/null || rc=$?
[ $rc -eq 0 ] || fail "console socket in a missing folder: code $rc"
printf '%s\n' "gazetron: cannot listen on the console socket $WORK/none/console: No such file or directory; this run has no console socket" \
    "gazetron: cannot open $WORK/gazetron.cfg: No such file or directory" | cmp -s - opt.err ||
    fail "console socket in a missing folder: standard error '$(cat opt.err)'"
[ "$(cat opt.out)" = "Unable to open gazetron.cfg" ] ||
    fail "console socket in a missing folder: standard output '$(cat opt.out)'"

# Without an argument: the DOS usage text as ever, code 0 (a file gets the
# console's text with plain line ends).
rc=0
"$BIN" > usage.txt 2> usage.err || rc=$?
[ $rc -eq 0 ] || fail "no argument: code $rc"
printf 'Usage is:\n\ngazetron c:\\<path to dorinfo1.def>\\\n\nMake sure to have trailing backslash!\n' |
    cmp -s - usage.txt || fail "no argument: '$(cat usage.txt)'"
echo "ok"
