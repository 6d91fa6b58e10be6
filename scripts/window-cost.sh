#!/usr/bin/env bash
# Measures what the editor window costs (hidden, idle, animating; two sizes) under Xvfb with Mesa's
# software OpenGL, prints the table (scripts/window-cost.py) and writes it to
# docs/measurements/window.md, where the data sheet (scripts/measure.sh) picks it up. With --scale F,
# only the open window at F times its design size is measured, and its rows are added to the table. Builds the plug-in and
# corvane-render first. Run it on a quiet machine: the figures are CPU shares.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/configure.sh"

cmake --build "$build_dir" --parallel "$(nproc)" --target CorvaneSaturator_VST3 corvane-render

# Large enough for the window at 2x (1920 x 1280; --scale 2).
xvfb-run --auto-servernum --server-args="-screen 0 2400x1600x24" "$root/scripts/with-window-manager.sh" \
    /usr/bin/python3 "$root/scripts/window-cost.py" \
    --render "$build_dir/tools/corvane-render/corvane-render_artefacts/Release/corvane-render" \
    --plugin "$build_dir/source/CorvaneSaturator_artefacts/Release/VST3/Corvane Saturator.vst3" \
    --out "$root/docs/measurements/window.md" "$@"
