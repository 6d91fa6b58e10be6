#!/usr/bin/env bash
# Builds what the tests need and runs every test with CTest, on a virtual X display with a window
# manager, so the editor and hosting tests open real windows. Installs missing dependencies first.
# Then builds the processor and user-interface tests with ThreadSanitizer in a second build
# directory and runs the meter exchange's and the controls' concurrency tests there, and the
# engine's tests in a third, built for plain x86-64 only, as a processor without AVX2 runs it.
# Last, the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) run from
# their seed corpus, 30,000 inputs each from a fixed seed (scripts/fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/configure.sh"

cmake --build "$build_dir" --parallel "$(nproc)"
(
    cd "$build_dir"
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
        "$root/scripts/with-window-manager.sh" ctest --output-on-failure --timeout 900 "$@"
)

tsan_dir=${CORVANE_TSAN_BUILD_DIR:-$root/build-tsan}
cmake -S "$root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZER=thread \
    -DCORVANE_BUILD_BENCHMARKS=OFF -DCORVANE_JUCE_DIR="$juce_dir" -DCORVANE_VST3_VALIDATOR="$validator" > /dev/null
cmake --build "$tsan_dir" --parallel "$(nproc)" --target corvane_plugin_tests corvane_ui_tests
echo "[test] meter exchange under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan_dir/corvane_plugin_tests" --gtest_filter='VisualMeterExchangeStressTest.*:MeterFixture.*'
echo "[test] the editor's controls on a playing processor under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    "$root/scripts/with-window-manager.sh" "$tsan_dir/corvane_ui_tests" --gtest_filter='ControlsAudioThreadTest.*'

baseline_dir=${CORVANE_BASELINE_BUILD_DIR:-$root/build-baseline}
cmake -S "$root" -B "$baseline_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BASELINE_X86_64_ONLY=ON \
    -DCORVANE_BUILD_BENCHMARKS=OFF -DCORVANE_JUCE_DIR="$juce_dir" -DCORVANE_VST3_VALIDATOR="$validator" > /dev/null
cmake --build "$baseline_dir" --parallel "$(nproc)" --target corvane_dsp_tests
echo "[test] the engine built for plain x86-64 only"
# Ember's bit-exact reference was rendered through the vector oversampler; through the plain one it
# is held to -100 dB by the OversamplerOnPlainX86_64 cases.
"$baseline_dir/corvane_dsp_tests" --gtest_filter='-EveryModel/ReferenceRenderTest.OutputMatchesTheReferenceWithinFloatRounding/ember'

echo "[test] fuzzing the readers of outside bytes (states, presets, WAV files)"
"$root/scripts/fuzz.sh" --runs 30000
