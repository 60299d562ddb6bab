# common.sh - set-up shared by the run and test scripts: Debian packages
# that are missing, then a configured and built tree.

GAZETRON_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
GAZETRON_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev
                   libbenchmark-dev tmux socat telnet faketime locales
                   dpkg-dev file man-db systemd picocom python3 strace
                   libsqlite3-dev libxxhash-dev lintian libpq-dev postgresql iproute2
                   ncurses-term)
# What the door alone needs to build and run (scripts/run-example): no test
# or CI tools.
GAZETRON_RUN_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libsqlite3-dev
                       libxxhash-dev libpq-dev)
# What scripts/bench needs besides: instruction counts.
GAZETRON_BENCH_PACKAGES=(valgrind gcc)

# Answers -h or --help among the arguments with the comment at the top of
# the script that sourced this file (its usage), and ends it there, before
# it has installed, built or run anything.
answer_help() {
    local a
    for a in "$@"; do
        case $a in
        -h | --help)
            sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
            exit 0
            ;;
        --) break ;;
        esac
    done
}

# Installs the Debian packages that are not there yet (needs root or sudo).
ensure_packages() {
    local missing=()
    for p in "${GAZETRON_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}..." >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq >&2 &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
}

# Configures and builds into $1 (default build/), with extra cmake options.
build_tree() {
    local dir=${1:-$GAZETRON_ROOT/build}
    shift || true
    cmake -S "$GAZETRON_ROOT" -B "$dir" -G Ninja "$@" >/dev/null &&
        cmake --build "$dir"
}

# Configures $1 like build_tree and builds the door alone, showing the
# build's progress.
build_door() {
    local dir=$1
    shift
    cmake -S "$GAZETRON_ROOT" -B "$dir" -G Ninja "$@" >/dev/null &&
        cmake --build "$dir" --target gazetron
}

# Whether something listens on TCP port $1 (without connecting to it, which
# would take a one-call server's call).
port_listening() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 }
        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
