#!/usr/bin/env bash
# Runs a command on the current X display with a window manager (openbox) in charge, as on a
# desktop: plug-in windows then get the window-manager properties that hosts rely on.
set -euo pipefail
openbox --sm-disable > /dev/null 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2> /dev/null || true' EXIT
for _ in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
    sleep 0.1
done
"$@"
