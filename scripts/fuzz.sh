#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz: clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each from its committed seed corpus, two at a time (--jobs N: N at a time).
#
#   scripts/fuzz.sh                      every target for 45 s
#   scripts/fuzz.sh --runs 30000         every target for 30,000 inputs from a fixed seed: the same
#                                        inputs every time (what scripts/test.sh runs)
#   scripts/fuzz.sh --seconds 3600       the long campaign: an hour per target
#   scripts/fuzz.sh --seconds 600 wav_fuzzer stored_state_fuzzer
#
# Inputs a run finds are kept in build-fuzz/corpus/<target>/ (the next run starts from them); a
# crashing input is saved as build-fuzz/crash-<target>-* and the script fails. Each target's last
# status line (executions, coverage) is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=45
runs=
jobs=2
targets=()
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=(stored_state_fuzzer framework_state_fuzzer vst3_preset_fuzzer wav_fuzzer)

# CORVANE_JUCE_DIR: an already prepared JUCE tree (skips scripts/setup.sh).
juce_dir=${CORVANE_JUCE_DIR:-$("$root/scripts/setup.sh" | sed -n 's/^CORVANE_JUCE_DIR=//p')}
fuzz_dir=${CORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root/tests/fuzz" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCORVANE_JUCE_DIR="$juce_dir" > /dev/null
cmake --build "$fuzz_dir" --parallel "$(nproc)" --target "${targets[@]}"

seed_dir() {
    case $1 in
        stored_state_fuzzer) echo stored-state ;;
        framework_state_fuzzer) echo framework-state ;;
        vst3_preset_fuzzer) echo vst3-preset ;;
        wav_fuzzer) echo wav ;;
    esac
}

run_one() {
    local target=$1 corpus=$fuzz_dir/corpus/$1
    mkdir -p "$corpus"
    # States and presets are refused above 1 MiB; larger inputs only repeat that refusal.
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$fuzz_dir/$target" "$corpus" "$root/tests/fuzz/corpus/$(seed_dir "$target")" \
        $(if [ -n "$runs" ]; then echo "-runs=$runs -seed=1"; else echo "-max_total_time=$seconds"; fi) \
        -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$fuzz_dir/crash-$target-" > "$fuzz_dir/$target.log" 2>&1
}

status=0
pids=()
names=()
for target in "${targets[@]}"; do
    run_one "$target" &
    pids+=($!)
    names+=("$target")
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || { status=1; echo "[fuzz] ${names[0]} failed: see $fuzz_dir/${names[0]}.log" >&2; }
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
    fi
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { status=1; echo "[fuzz] ${names[$i]} failed: see $fuzz_dir/${names[$i]}.log" >&2; }
done
for target in "${targets[@]}"; do
    echo "[fuzz] $target: $(grep -E '^#[0-9]+' "$fuzz_dir/$target.log" | tail -n 1)"
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$fuzz_dir/$target.log" | sed "s/^/[fuzz] $target: /"
done
if [ $status -ne 0 ]; then
    ls "$fuzz_dir"/crash-* 2>/dev/null >&2 || true
    tail -n 40 "$fuzz_dir"/*.log >&2
fi
exit $status
