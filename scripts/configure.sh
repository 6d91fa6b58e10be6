# Sourced by the build scripts: installs what is missing and configures the Release build in
# $build_dir (default: build/ in the project).
root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
build_dir=${CORVANE_BUILD_DIR:-$root/build}

setup_output=$("$root/scripts/setup.sh")
juce_dir=$(echo "$setup_output" | sed -n 's/^CORVANE_JUCE_DIR=//p')
validator=$(echo "$setup_output" | sed -n 's/^CORVANE_VST3_VALIDATOR=//p')

# Compiler cache hits across checkouts in other folders (CI clones afresh each time).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

configure_log=$(mktemp)
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVANE_JUCE_DIR="$juce_dir" -DCORVANE_VST3_VALIDATOR="$validator" > "$configure_log" 2>&1 \
    || { cat "$configure_log" >&2; exit 1; }
rm -f "$configure_log"
