#!/usr/bin/env bash
# Drives the real editor window with real X input (xdotool), as a user does, on a private display
# with a window manager, and checks what the host got: an edit left with Escape, then values typed
# into two other read-outs and arrow keys on a dial that was clicked, each land where they were
# typed. The editor runs inside corvane-render, which embeds it as a VST3 host does.
#
# Usage: typing-in-the-window.sh CORVANE_RENDER PLUGIN.vst3
set -euo pipefail
render=$1
bundle=$2

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/stderr" ] && sed 's/^/  corvane-render: /' "$work/stderr" >&2; exit 1; }

# A display of our own (Xvfb picks a free number), so no other window can take the focus.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
openbox --sm-disable > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
    sleep 0.1
done

"$render" "$bundle" --editor 14 --info > "$work/info.json" 2> "$work/stderr" &
render_pid=$!
pids+=("$render_pid")

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Corvane Saturator$' | head -n 1) || fail "the editor window did not appear"
sleep 1.5 # the editor lays itself out and draws its first frame

# Design-canvas points of the 960 x 640 window: the read-outs and a dial.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.4; }
type_text() { xdotool type --delay 60 "$1"; sleep 0.2; }
key() { xdotool key --delay 80 "$@"; sleep 0.3; }
makeup_readout=(704 600)
mix_readout=(853 600)
saturation_readout=(480 440)
input_dial=(181 536)

click "${makeup_readout[@]}"; type_text 3; key Escape
click "${mix_readout[@]}"; type_text 40; key Return
click "${saturation_readout[@]}"; type_text 25; key Return
click "${input_dial[@]}"; key Up Up Up Up Up
# The same read-out twice in a row, the second edit ending with Return.
click "${mix_readout[@]}"; type_text 50; key Escape
click "${mix_readout[@]}"; type_text 45; key Return

wait "$render_pid" || fail "corvane-render failed"

python3 - "$work/info.json" << 'EOF' || fail "the host did not get what was typed"
import json, sys
info = json.load(open(sys.argv[1]))
texts = {p["id"]: p["text"] for p in info["parameters"]}
expected = {"makeup": "0.0", "mix": "45.0", "saturation": "25.0", "input": "+2.5"}
wrong = [f"{pid}: expected {text}, got {texts.get(pid)}" for pid, text in expected.items() if texts.get(pid) != text]
if wrong:
    sys.exit("\n".join(wrong))
print("typed values landed:", ", ".join(f"{pid}={texts[pid]}" for pid in expected))
EOF
