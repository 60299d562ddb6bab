# SIGHUP at every stage of a call (door_signals.sh).
SIGNAL=HUP
source "$(dirname "$0")/door_signals.sh" "$@"
