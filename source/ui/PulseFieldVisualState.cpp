/*
 * Sanitises a visual state and derives the numbers the software renderer draws with. Sanitising
 * clamps each float input to 0..1 and wraps the clock into one loop period.
 * evaluatePulseFieldDynamics sanitises its own input first, then turns saturation, energy and
 * transient into opacity terms and a halo scale. RenderStats::isFinite checks a finished raster's
 * statistics.
 */
#include "ui/PulseFieldVisualState.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui
{
namespace
{
    // Finite and not negative: at most 1; anything else (negative, NaN, infinite): 0.
    float unitOrZero (float value) noexcept
    {
        // Positive infinity also becomes 0, not 1, because isfinite rejects it first.
        return std::isfinite (value) && value >= 0.0f ? std::min (value, 1.0f) : 0.0f;
    }

    double wrappedTime (double time) noexcept
    {
        if (! std::isfinite (time))
            return 0.0;

        // fmod keeps the sign of its input, so negative times are lifted by one period. For
        // example, −1 s gives about 908.09 s.
        auto wrapped = std::fmod (time, pulseFieldLoopPeriod);
        if (wrapped < 0.0)
            wrapped += pulseFieldLoopPeriod;
        return wrapped;
    }
} // namespace

PulseFieldVisualState sanitisePulseFieldVisualState (PulseFieldVisualState state) noexcept
{
    state.saturation = unitOrZero (state.saturation);
    state.ember = unitOrZero (state.ember);
    state.energy = unitOrZero (state.energy);
    state.transient = unitOrZero (state.transient);
    state.flux = unitOrZero (state.flux);
    state.velvet = unitOrZero (state.velvet);
    state.time = wrappedTime (state.time);
    return state;
}

PulseFieldDynamics evaluatePulseFieldDynamics (PulseFieldVisualState state) noexcept
{
    const auto s = sanitisePulseFieldVisualState (state);
    const auto breathAngle = static_cast<float> (pulseFieldBreathRate * s.time);

    // The drive ranges from 0.25 at zero saturation to 1 at full saturation.
    const auto drive = 0.75f * s.saturation + 0.25f;
    const auto tg = s.transient * drive;

    PulseFieldDynamics d;
    d.saturation = s.saturation;
    d.ember = s.ember;
    d.energy = s.energy;
    d.transient = s.transient;
    // tg lies in 0..1, so the swell also lies in 0..1. For example, tg = 0.5 gives 0.75.
    d.transientSwell = tg * (2.0f - tg);
    d.baseOpacity = 0.07f * s.saturation + 0.01f;
    d.pulseOpacity = 0.03f * s.saturation + 0.003f;
    d.energyOpacity = 0.012f * s.energy * drive;
    d.transientOpacity = 0.06f * d.transientSwell;

    // A still state takes sin = 0, which removes breathing from the halo.
    const auto breath = s.animating ? std::sin (breathAngle) : 0.0f;
    // With every input at 1 and the breath at its peak, this gives 1 + 0.01 + 0.01 + 0.045 =
    // 1.065.
    d.haloScale = 1.0f + 0.01f * s.saturation * breath + 0.01f * s.energy * drive + 0.045f * d.transientSwell;

    // Reporting time 0 when not animating keeps the renderer's breath angle at 0 too.
    d.time = s.animating ? s.time : 0.0;
    d.animating = s.animating;
    d.flux = s.flux;
    d.velvet = s.velvet;
    return d;
}

bool PulseFieldRenderStats::isFinite() const noexcept
{
    // Negative sizes also fail, so the check covers more than NaN and infinity.
    return std::isfinite (meanLuminance) && std::isfinite (peakLuminance) && std::isfinite (coverage)
           && std::isfinite (peakAlpha) && std::isfinite (alphaWeightedRadius) && std::isfinite (edgeAlphaFraction)
           && width >= 0 && height >= 0;
}
} // namespace corvane::ui
