#!/usr/bin/env bash
# Regenerates the data sheet in docs/measurements/ (PNG plots and README.md): builds the plug-in
# and corvane-render in Release on this machine (installing what is missing, like demo.sh), then
# measures the VST3 build and the LV2 saturators installed from Debian through corvane-render.
# Takes a few minutes; extra arguments go to scripts/measure.py (e.g. --bench-seconds 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/configure.sh"

cmake --build "$build_dir" --parallel "$(nproc)" --target CorvaneSaturator_VST3 corvane-render

# Debian's numpy, SciPy and Matplotlib belong to the system's Python.
/usr/bin/python3 "$root/scripts/measure.py" \
    --render "$build_dir/tools/corvane-render/corvane-render_artefacts/Release/corvane-render" \
    --plugin "$build_dir/source/CorvaneSaturator_artefacts/Release/VST3/Corvane Saturator.vst3" \
    --out "$root/docs/measurements" "$@"
