#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine, and caches the
# third-party sources and tools outside the build tree:
#   - Debian packages (compiler cache, X11/OpenGL/font headers, Xvfb, sox, ...), LV2 plug-ins and
#     lilv's tools and serd's serdi for the LV2 tests, lintian, jalv and JACK for the package test, jalv, JACK,
#     Ardour 7, Audacity and xdotool for the host tests (and libqt5x11extras5, without which Qt hosts such as
#     jalv.qt5 show an LV2 window blank), and Python's numpy, SciPy, Matplotlib and Pillow for the
#     data sheet and the host tests, and clang 14 with libFuzzer and the sanitizers' runtimes for
#     the fuzz targets
#   - JUCE 8.0.6 from Debian's `juce` source package (Debian's patches applied), with our own fixes
#     from scripts/juce-patches/ applied on top
#   - Steinberg's VST3 validator, built from Debian's `vst3sdk` source package
# Prints the two cache paths as KEY=VALUE lines on its last two lines of stdout.
# Safe to run again: each step is skipped when its result is already there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
deps_dir=${CORVANE_DEPS_DIR:-$HOME/.cache/corvane-deps}
juce_version=8.0.6
pristine_juce_dir=$deps_dir/juce-$juce_version
# Our fixes to JUCE, applied in name order to a copy of the pristine tree. A stamp in the copy
# names the patch set it holds, so a changed set rebuilds the copy, also in an older cache. The
# copy keeps its path and the untouched files their times, so the build and the compiler cache
# recompile only what a patch changes.
shopt -s nullglob
juce_patches=("$here"/juce-patches/*.patch)
shopt -u nullglob
juce_dir=$pristine_juce_dir
juce_patch_set=
if [ ${#juce_patches[@]} -gt 0 ]; then
    juce_dir=$pristine_juce_dir-patched
    juce_patch_set=$(cat "${juce_patches[@]}" | sha256sum | cut -c 1-16)
fi
validator_dir=$deps_dir/vst3-validator
validator=$validator_dir/build/bin/Release/validator

log() { echo "[setup] $*" >&2; }

apt_packages=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev xz-utils patch
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libgl1-mesa-dev libglu1-mesa-dev mesa-common-dev libgl1-mesa-dri
    libjpeg-dev libpng-dev zlib1g-dev
    xvfb xauth x11-utils x11-xserver-utils xsettingsd openbox xdotool sox valgrind
    lilv-utils serdi zam-plugins calf-plugins
    lintian jalv jackd2 file libqt5x11extras5 ardour audacity
    python3-numpy python3-scipy python3-matplotlib python3-pil
    clang-14 libclang-rt-14-dev
)

install_packages() {
    local missing=()
    for p in "${apt_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

fetch_juce() {
    [ -f "$pristine_juce_dir/CMakeLists.txt" ] && return 0
    log "fetching JUCE $juce_version source from Debian"
    local work
    work=$(mktemp -d)
    "$here/fetch-debian-source.sh" juce trixie "$work"
    local dsc
    dsc=$(ls "$work"/juce_"$juce_version"*.dsc | head -n 1)
    rm -rf "$pristine_juce_dir.partial"
    mkdir -p "$deps_dir"
    dpkg-source --no-check -x "$dsc" "$pristine_juce_dir.partial" >&2
    mv "$pristine_juce_dir.partial" "$pristine_juce_dir"
    rm -f "$deps_dir"/juce_*.orig.tar.*
    rm -rf "$work"
}

patch_juce() {
    [ "$juce_dir" = "$pristine_juce_dir" ] && return 0
    local stamp=$juce_dir/.corvane-juce-patches
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$juce_patch_set" ] && return 0
    log "applying our JUCE patches into $juce_dir"
    rm -rf "$juce_dir.partial"
    cp -a "$pristine_juce_dir" "$juce_dir.partial"
    local patch_file
    for patch_file in "${juce_patches[@]}"; do
        patch -p1 --batch --forward --quiet -d "$juce_dir.partial" < "$patch_file" >&2 \
            || { echo "[setup] $(basename "$patch_file") does not apply to JUCE $juce_version" >&2; exit 1; }
    done
    echo "$juce_patch_set" > "$juce_dir.partial/.corvane-juce-patches"
    rm -rf "$juce_dir"
    mv "$juce_dir.partial" "$juce_dir"
}

build_validator() {
    [ -x "$validator" ] && return 0
    log "building Steinberg's VST3 validator from Debian's vst3sdk source"
    local work src
    work=$(mktemp -d)
    "$here/fetch-debian-source.sh" vst3sdk trixie "$work"
    src=$validator_dir/src
    rm -rf "$validator_dir"
    mkdir -p "$src"
    local main
    main=$(ls "$work"/vst3sdk_*.orig.tar.* | grep -v -E 'orig-[a-z0-9-]+\.tar' | head -n 1)
    tar -xf "$main" -C "$src" --strip-components=1
    local component dir
    for component in base cmake pluginterfaces public-sdk vstgui4; do
        dir=$component
        [ "$component" = public-sdk ] && dir=public.sdk
        rm -rf "${src:?}/$dir"
        mkdir -p "$src/$dir"
        tar -xf "$(ls "$work"/vst3sdk_*.orig-"$component".tar.*)" -C "$src/$dir" --strip-components=1
    done
    # The example hosts need GTK and JACK; the validator needs neither.
    rm -rf "$src/public.sdk/samples/vst-hosting/editorhost" "$src/public.sdk/samples/vst-hosting/audiohost"
    cmake -S "$src" -B "$validator_dir/build" -DCMAKE_BUILD_TYPE=Release \
        -DSMTG_ADD_VSTGUI=OFF -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF \
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_RUN_VST_VALIDATOR=OFF \
        -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=ON >&2
    cmake --build "$validator_dir/build" --target validator --parallel "$(nproc)" >&2
    [ -x "$validator" ] || { echo "validator build produced no binary at $validator" >&2; exit 1; }
    rm -rf "$work"
}

install_packages
fetch_juce
patch_juce
build_validator
echo "CORVANE_JUCE_DIR=$juce_dir"
echo "CORVANE_VST3_VALIDATOR=$validator"
