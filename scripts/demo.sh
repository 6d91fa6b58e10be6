#!/usr/bin/env bash
# Builds the plug-in, its factory presets and corvane-render in Release on this machine (installing
# what is missing), installs the bundles as ~/.vst3/Corvane Saturator.vst3 and
# ~/.lv2/Corvane Saturator.lv2 with the presets beside them (~/.vst3/presets/Corvane Audio/Corvane
# Saturator/, ~/.lv2/Corvane Saturator Presets.lv2), and renders a short demo through the installed
# bundles, printing what the host measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/configure.sh"

cmake --build "$build_dir" --parallel "$(nproc)" --target CorvaneSaturator_VST3 CorvaneSaturator_LV2 corvane-render \
    corvane_factory_presets

bundle_name="Corvane Saturator.vst3"
installed="$HOME/.vst3/$bundle_name"
mkdir -p "$HOME/.vst3"
rm -rf "$installed"
cp -R "$build_dir/source/CorvaneSaturator_artefacts/Release/VST3/$bundle_name" "$installed"
echo "installed: $installed"

lv2_installed="$HOME/.lv2/Corvane Saturator.lv2"
mkdir -p "$HOME/.lv2"
rm -rf "$lv2_installed"
cp -R "$build_dir/source/CorvaneSaturator_artefacts/Release/LV2/Corvane Saturator.lv2" "$lv2_installed"
echo "installed: $lv2_installed (LV2 URI urn:corvane:saturator)"

vst3_presets="$HOME/.vst3/presets/Corvane Audio/Corvane Saturator"
mkdir -p "$vst3_presets"
cp "$build_dir"/presets/vst3/*.vstpreset "$vst3_presets/"
lv2_presets="$HOME/.lv2/Corvane Saturator Presets.lv2"
rm -rf "$lv2_presets"
cp -R "$build_dir/presets/lv2/Corvane Saturator Presets.lv2" "$lv2_presets"
echo "installed: the factory presets in $vst3_presets and $lv2_presets"

render="$build_dir/tools/corvane-render/corvane-render_artefacts/Release/corvane-render"
demo_dir="$build_dir/demo"
mkdir -p "$demo_dir"

echo "latency (impulse through the installed bundle, 48 kHz):"
"$render" "$installed" --signal impulse --seconds 0.1 --out "$demo_dir/impulse.wav"
for model in Lustre Ember Flux Velvet; do
    echo "levels (1 kHz sine at -6 dBFS, $model at 60 % saturation, low cut on):"
    "$render" "$installed" --signal sine:1000:-6 --seconds 2 --set model=$model --set saturation=60 \
        --set lowCutEnabled=On --set lowCut=80 --out "$demo_dir/sine-${model,,}.wav"
done
echo "bypassed (the same sine, host bypass engaged):"
"$render" "$installed" --signal sine:1000:-6 --seconds 2 --bypass --out "$demo_dir/sine-bypassed.wav"
# Noise, unlike a steady sine (which lines up with itself every period), has one delay at which
# output and input match, so the measured delay is the latency.
echo "pink noise at -18 dBFS through the installed LV2 plug-in, found by its URI (Velvet at 60 %):"
"$render" urn:corvane:saturator --signal pink:-18 --seconds 2 --set model=Velvet --set saturation=60 \
    --out "$demo_dir/pink-velvet-lv2.wav"
echo "the same noise through a factory preset of the installed LV2 plug-in (Gentle Bus Warmer):"
"$render" urn:corvane:saturator --preset urn:corvane:saturator:preset:gentle-bus-warmer --signal pink:-18 --seconds 2 \
    --out "$demo_dir/pink-gentle-bus-warmer-lv2.wav"
echo "processing speed (10 s of noise through Lustre at 60 %, 48 kHz):"
"$render" "$installed" --bench 10 --signal noise:-12 --set saturation=60
echo "demo renders written to $demo_dir"
