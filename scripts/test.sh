#!/usr/bin/env bash
# Builds what the tests need and runs every test with CTest, on a virtual X display with a window
# manager, so the editor and hosting tests open real windows. Installs missing dependencies first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/configure.sh"

cmake --build "$build_dir" --parallel "$(nproc)"
cd "$build_dir"
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    "$root/scripts/with-window-manager.sh" ctest --output-on-failure --timeout 900 "$@"
