# The door started the ways today's BBS packages start it (ENiGMA½,
# Synchronet, a DOOR.SYS BBS, the RemoteAccess family), each with a caller
# that reads the menu and the item: see bbs_harness.py.
set -euo pipefail
exec python3 "$2/tests/e2e/bbs_harness.py" "$1" "$2"
