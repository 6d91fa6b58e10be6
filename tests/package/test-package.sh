#!/usr/bin/env bash
# The Debian package as a user gets it: CPack builds it from the build tree, lintian reviews it,
# and it is unpacked into a scratch root (dpkg-deb -x; the machine's own folders are not touched).
# From there both bundles load, lilv and jalv list and apply every factory preset, and every
# preset (VST3 file and LV2 URI) renders bit for bit like its table row's settings, at the level
# of its input within 1 dB for pink noise at -18 dBFS.
#
# test-package.sh BUILD_DIR PRESET_TABLE
set -euo pipefail
build_dir=$(cd "$1" && pwd)
table=$2
lv2_uri=urn:corvane:saturator

scratch=$(mktemp -d)
jackd_pid=""
cleanup() {
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "[package] building the package"
(cd "$build_dir" && cpack -G DEB -B "$scratch/cpack" > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$scratch"/cpack/corvane-saturator_*_amd64.deb)
echo "[package] $(basename "$deb"):"
dpkg-deb --field "$deb" Package Version Architecture Section Depends | sed 's/^/    /'
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libfreetype6 libfontconfig1; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

echo "[package] lintian"
lintian --fail-on error --tag-display-limit 0 --display-info "$deb" > "$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log" >&2; fail "lintian reports errors"; }
sed 's/^/    /' "$scratch/lintian.log"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
render=$root/usr/bin/corvane-render
vst3="$root/usr/lib/vst3/Corvane Saturator.vst3"
lv2="$root/usr/lib/lv2/Corvane Saturator.lv2"
vst3_presets="$root/usr/share/vst3/presets/Corvane Audio/Corvane Saturator"
# lilv (lv2info, jalv, corvane-render's preset look-up) searches the scratch root alone, and with
# HOME in scratch no copy in ~/.lv2 can stand in for the unpacked bundle.
export HOME=$scratch/home LV2_PATH=$root/usr/lib/lv2
mkdir -p "$HOME"

echo "[package] both bundles load from the scratch root"
for plugin in "$vst3" "$lv2"; do
    name=$("$render" "$plugin" --info | python3 -c 'import json, sys; print(json.load(sys.stdin)["name"])') || true
    [ "$name" = "Corvane Saturator" ] || fail "$plugin does not load from the package (name '$name')"
done
lv2info "$lv2_uri" > "$scratch/lv2info.txt" || fail "lv2info does not find $lv2_uri"
# Exactly the table's presets, nothing else (lv2info lists one per line under "Presets:").
listed=$(awk '/Presets:/ { on = 1; next } on && /^[[:space:]]*$/ { exit } on { n++ } END { print n + 0 }' "$scratch/lv2info.txt")
expected=$(($(grep -c -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$table") - 1))
[ "$listed" -eq "$expected" ] || fail "lv2info lists $listed presets, the table has $expected"

# The table: the name, then every parameter's text under its id.
mapfile -t rows < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$table")
IFS=, read -r -a ids <<< "${rows[0]}"
slug() { echo "$1" | tr '[:upper:]' '[:lower:]' | sed -E 's/[^a-z0-9]+/-/g; s/^-|-$//g'; }
rms_difference() { # output RMS minus input RMS, in dB, of a render's summary
    python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); print("%.2f" % (s["outputRmsDbfs"] - s["inputRmsDbfs"]))' "$1"
}

echo "[package] every preset renders like its settings (pink noise at -18 dBFS, 1 s)"
printf '    %-20s %8s %8s\n' preset "VST3 dB" "LV2 dB"
signal=(--signal pink:-18 --seconds 1)
for row in "${rows[@]:1}"; do
    IFS=, read -r -a cells <<< "$row"
    name=${cells[0]}
    uri=$lv2_uri:preset:$(slug "$name")
    settings=()
    for ((i = 1; i < ${#ids[@]}; ++i)); do settings+=(--set "${ids[i]}=${cells[i]}"); done
    grep -q -F "$name" "$scratch/lv2info.txt" || fail "lv2info does not list the preset '$name'"

    levels=()
    for format in VST3 LV2; do
        if [ $format = VST3 ]; then plugin=$vst3 preset="$vst3_presets/$name.vstpreset"; else plugin=$lv2 preset=$uri; fi
        "$render" "$plugin" "${signal[@]}" "${settings[@]}" --out "$scratch/set.wav" > /dev/null \
            || { fail "$format '$name': the settings do not render"; continue; }
        "$render" "$plugin" "${signal[@]}" --preset "$preset" --out "$scratch/preset.wav" > "$scratch/summary.json" \
            || { fail "$format '$name': the preset does not load"; continue; }
        cmp -s "$scratch/set.wav" "$scratch/preset.wav" || fail "$format '$name': the preset renders unlike its settings"
        level=$(rms_difference "$scratch/summary.json")
        levels+=("$level")
        python3 -c 'import sys; sys.exit(abs(float(sys.argv[1])) > 1.0)' "$level" \
            || fail "$format '$name': the level changes by $level dB"
    done
    printf '    %-20s %8s %8s\n' "$name" "${levels[0]:-?}" "${levels[1]:-?}"
done

if command -v jalv > /dev/null && command -v jackd > /dev/null; then
    echo "[package] jalv lists and applies every preset"
    server=corvane-package-$$
    jackd -n "$server" -d dummy -r 48000 -p 512 > "$scratch/jackd.log" 2>&1 &
    jackd_pid=$!
    export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
    for _ in $(seq 50); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
    commands="presets"$'\n'
    for row in "${rows[@]:1}"; do
        name=${row%%,*}
        commands+="preset $lv2_uri:preset:$(slug "$name")"$'\n'
    done
    printf '%s' "$commands" | timeout 60 jalv "$lv2_uri" > "$scratch/jalv.txt" 2> "$scratch/jalv-errors.txt" || fail "jalv failed"
    python3 "$(dirname "$0")/check-jalv-presets.py" "$table" "$scratch/jalv.txt" "$scratch/jalv-errors.txt" \
        || fail "jalv does not list or apply every preset"
else
    fail "jalv or jackd is missing (scripts/setup.sh installs them)"
fi

[ "$failures" -eq 0 ] || { echo "[package] $failures failure(s)" >&2; exit 1; }
echo "[package] all checks passed"
