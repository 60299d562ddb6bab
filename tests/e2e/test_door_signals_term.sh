# SIGTERM at every stage of a call (door_signals.sh).
SIGNAL=TERM
source "$(dirname "$0")/door_signals.sh" "$@"
