#pragma once

#include "dsp/CutFilterBank.h"

#include <cstdint>

namespace corvane::dsp
{
// Per-block parameter record: filled by the processor, sanitised by SaturationEngine::setParameters.
struct SaturationParameters
{
    std::int32_t model = 0;  // a corvane::parameters::ModelId value; outside 0..3 plays Lustre
    float saturation = 0.0f; // 0..1
    float inputDb = 0.0f;    // -18..18
    float lowCutHz = 20.0f;  // 20..5000
    CutSlope lowCutSlope = CutSlope::slope6;
    bool lowCutEnabled = false;
    float highCutHz = 22000.0f; // 40..22000
    CutSlope highCutSlope = CutSlope::slope6;
    bool highCutEnabled = false;
    float makeupDb = 0.0f; // -9..9
    float mix = 1.0f;      // wet proportion 0..1
    bool velvetRaw = false;
    bool fluxRaw = false;

    // Clamps every field into its range; non-finite values take their neutral defaults.
    [[nodiscard]] SaturationParameters sanitised() const noexcept;
};
} // namespace corvane::dsp
