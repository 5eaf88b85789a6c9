#!/usr/bin/env bash
# Runs a command on a virtual X server of its own: with_xvfb.sh SCREEN COMMAND...
# (SCREEN as Xvfb's -screen 0 takes it, e.g. 800x600x24). The server picks a
# free display number itself (-displayfd), so that runs started at the same
# moment never share one, as xvfb-run -a can let them; and it does not reset
# when its last client goes (-noreset), which would refuse the next client for
# a moment: the tests connect and disconnect many small programs in turn.
# XVFB_ARGS adds server options (e.g. "-extension MIT-SHM" for a display
# without shared memory, as a remote one is).
set -u
screen=$1
shift
fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset ${XVFB_ARGS:-} 3>"$fifo_dir/display" >"$fifo_dir/log" 2>&1 &
server=$!
display=""
read -r -t 20 display <"$fifo_dir/display"
if [ -z "$display" ]; then
    echo "with_xvfb.sh: the virtual X server did not start:" >&2
    cat "$fifo_dir/log" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
DISPLAY=":$display" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
