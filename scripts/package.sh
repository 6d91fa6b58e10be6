#!/usr/bin/env bash
# Builds what the Debian package holds (the plug-in bundles, corvane-render, the factory presets and
# the package's documents) in Release and makes the package with CPack:
# build/corvane-saturator_<version>_amd64.deb. After it, `cmake --install build` installs the same
# files under /usr/local (or --prefix DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/configure.sh"

cmake --build "$build_dir" --parallel "$(nproc)" --target CorvaneSaturator_VST3 CorvaneSaturator_LV2 corvane-render \
    corvane_factory_presets corvane_package_documents
(cd "$build_dir" && cpack -G DEB > /dev/null)
ls "$build_dir"/corvane-saturator_*_amd64.deb
