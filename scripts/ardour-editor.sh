#!/usr/bin/env bash
# The plug-in's window in Ardour 7, the LV2 and the VST3 build, with figures: builds both bundles,
# then runs tests/host/ardour_editor_test.py on an X display, window manager and Ardour session of
# its own (no display needed), with more close/reopen cycles than the test suite runs. Prints, per
# build, the time from the double-click in the mixer strip to the editor's first frame, Ardour's
# memory after each close, and Ardour's CPU with the window shown and closed; the pictures of both
# windows go to build/ardour-editor/.
#   scripts/ardour-editor.sh [CYCLES]    (default 8 close/reopen cycles per build)
# Ardour's memory includes glibc's per-thread malloc arenas, which each opening's new threads fill
# and keep: MALLOC_ARENA_MAX=1 scripts/ardour-editor.sh shows what stays allocated.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/configure.sh"

cmake --build "$build_dir" --parallel "$(nproc)" --target CorvaneSaturator_VST3 CorvaneSaturator_LV2
artefacts=$build_dir/source/CorvaneSaturator_artefacts/Release
cd "$root/tests/host"
CORVANE_LV2_BUNDLE_DIR="$artefacts/LV2" CORVANE_VST3_BUNDLE_DIR="$artefacts/VST3" \
    CORVANE_ARDOUR_CYCLES="${1:-8}" CORVANE_ARDOUR_SCREENSHOTS="$build_dir/ardour-editor" \
    exec /usr/bin/python3 -m unittest -v ardour_editor_test
