# Every test name is short enough that the lines of scripts/test, which pad
# each name to the longest one, fit in 120 columns.
# Usage: names_fit.sh BUILD-DIRECTORY
set -euo pipefail
limit=76
long=$(ctest -N --test-dir "$1" | sed -n 's/^ *Test *#[0-9]*: //p' | awk -v l=$limit 'length > l')
[ -z "$long" ] || { echo "test names over $limit characters:"; echo "$long"; exit 1; }
