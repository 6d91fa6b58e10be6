/*
 * Computes where the three glow orbs sit at a given loop phase, and how far they wobble for a
 * given visual state. Each orb position is a fixed sum of sines whose phase multipliers are
 * integers, so every path closes after a loop phase of 2π. pulseFieldLoopPhase turns a sanitised
 * clock into that phase. pulseFieldOrbWobble turns a sanitised state into the wobble amplitude.
 * evaluatePulseFieldOrbPaths feeds both into the three position functions, at the current phase
 * and at three earlier phases taken from pulseFieldTrailPhaseOffsets.
 */
#include "ui/PulseFieldOrbs.h"

#include <cmath>

namespace corvane::ui
{
namespace
{
    // 0 below 0 (or not finite), 1 above 1, the cubic Hermite step between.
    float unitSmoothstep (float x) noexcept
    {
        // The negated isfinite test sends NaN to 0. A plain comparison would let NaN fall through
        // to the polynomial.
        if (! std::isfinite (x) || x < 0.0f)
            return 0.0f;
        if (x > 1.0f)
            return 1.0f;
        // This is 3x² − 2x³. For example, x = 0.5 gives 0.25 × 2 = 0.5, and the slope is 0 at both
        // ends.
        return x * x * (3.0f - 2.0f * x);
    }
} // namespace

PulseFieldOrbPoint orbAPosition (float phase, float wobble) noexcept
{
    // The constant −1.05 holds this orb left of the centre, and B's +1.02 holds it right. The
    // wobble terms add up to ±wobble on each axis.
    return { 0.52f * std::sin (71.0f * phase + 0.4f) - 1.05f + 0.10f * std::sin (137.0f * phase + 2.0f)
                 + wobble * std::sin (149.0f * phase + 0.2f),
             0.26f * std::sin (83.0f * phase + 1.1f) - 0.03f + wobble * std::cos (127.0f * phase + 1.7f) };
}

PulseFieldOrbPoint orbBPosition (float phase, float wobble) noexcept
{
    return { 0.50f * std::sin (67.0f * phase + 2.7f) + 1.02f + 0.09f * std::sin (131.0f * phase + 0.3f)
                 + wobble * std::sin (139.0f * phase + 2.6f),
             0.25f * std::sin (79.0f * phase + 4.0f) + 0.05f + wobble * std::cos (151.0f * phase + 0.5f) };
}

PulseFieldOrbPoint orbCPosition (float phase, float wobble) noexcept
{
    return { 0.68f * std::sin (73.0f * phase + 4.5f) + wobble * std::sin (157.0f * phase + 4.1f),
             0.29f * std::sin (89.0f * phase + 0.8f) - 0.06f + wobble * std::cos (143.0f * phase + 3.0f) };
}

float pulseFieldLoopPhase (double sanitisedTime) noexcept
{
    // For example, a time of 454.545 s (half the period) gives π. A time just below the period
    // gives a value just below 2π.
    return static_cast<float> (sanitisedTime * 2.0 * 3.141592653589793 / pulseFieldLoopPeriod);
}

float pulseFieldOrbWobble (const PulseFieldVisualState& s) noexcept
{
    // This scales from 0.2 at zero saturation up to 1 at full saturation.
    const auto gate = 0.2f + 0.8f * s.saturation;
    // Dividing by 0.75 maps energy 0.03..0.78 onto 0..1, the same range as the shader's smoothstep
    // (0.03, 0.78, ...).
    const auto energy = unitSmoothstep ((s.energy - 0.03f) / 0.75f) * gate;
    // Dividing by 0.372 maps transient 0.008..0.38 onto 0..1, matching the shader's smoothstep
    // (0.008, 0.38, ...).
    const auto transient = unitSmoothstep ((s.transient - 0.008f) / 0.372f) * gate;
    // A second smoothstep sharpens the transient into the shader's hit value. For example,
    // transient 0.5 gives 0.5.
    const auto hit = transient * transient * (3.0f - 2.0f * transient);
    // A silent state gives 0.025. Full saturation, energy and transient give 0.025 + 0.035 + 0.055
    // = 0.115.
    return 0.025f + 0.035f * energy + 0.055f * hit;
}

PulseFieldOrbPaths evaluatePulseFieldOrbPaths (float phase, float wobble) noexcept
{
    PulseFieldOrbPaths paths;

    for (int moment = 0; moment < 4; ++moment)
    {
        // Earlier moments subtract the offsets. For example, 183.3 ms × 2π / 909.09 s gives about
        // 0.001267. A result below 0 is harmless because every term is periodic.
        const auto momentPhase = moment == 0 ? phase : phase - pulseFieldTrailPhaseOffsets[(size_t) moment - 1];
        paths.a[(size_t) moment] = orbAPosition (momentPhase, wobble);
        paths.b[(size_t) moment] = orbBPosition (momentPhase, wobble);
        paths.c[(size_t) moment] = orbCPosition (momentPhase, wobble);
    }

    return paths;
}
} // namespace corvane::ui
