#!/usr/bin/env bash
# Runs a command on the current X display with a window manager (openbox) in charge, as on a
# desktop: plug-in windows then get the window-manager properties that hosts rely on.
set -euo pipefail
openbox --sm-disable > /dev/null 2>&1 &
wm_pid=$!
probe_pid=
trap 'kill "$wm_pid" $probe_pid 2> /dev/null || true' EXIT
for _ in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
    sleep 0.1
done
# openbox announces itself before it manages windows, and drops a window mapped in between now and
# then: the command starts once a probe window has been taken in (the manager gave it WM_STATE).
xmessage -title corvane-wm-probe -geometry 10x10+0+0 probe > /dev/null 2>&1 &
probe_pid=$!
for _ in $(seq 1 50); do
    xprop -name corvane-wm-probe WM_STATE 2> /dev/null | grep -q 'window state' && break
    sleep 0.1
done
kill "$probe_pid" 2> /dev/null || true
wait "$probe_pid" 2> /dev/null || true
probe_pid=
"$@"
