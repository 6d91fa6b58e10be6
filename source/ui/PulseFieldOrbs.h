#pragma once

#include "ui/PulseFieldVisualState.h"

#include <array>

namespace corvane::ui
{
// The three orbs that light the glow, in the shader's world coordinates: y from -1 (top) to 1
// (bottom) across the glow rectangle, x scaled by the rectangle's aspect ratio, origin near its
// centre. The trajectories are sums of high, integer harmonics of the loop phase, evaluated on
// the CPU once per frame so that the shader only reads points.
struct PulseFieldOrbPoint
{
    float x = 0.0f, y = 0.0f;
};

// phase: the loop phase, 0..2 pi over one loop period; wobble: the audio-driven amplitude.
[[nodiscard]] PulseFieldOrbPoint orbAPosition (float phase, float wobble) noexcept; // left
[[nodiscard]] PulseFieldOrbPoint orbBPosition (float phase, float wobble) noexcept; // right
[[nodiscard]] PulseFieldOrbPoint orbCPosition (float phase, float wobble) noexcept; // wandering through the middle

// The loop phase of a sanitised time, 2 pi t / period, computed in double and narrowed.
[[nodiscard]] float pulseFieldLoopPhase (double sanitisedTime) noexcept;

// The wobble amplitude for a sanitised state: 0.025 at rest, growing with energy and transients
// (with the same shaping the shader gives them).
[[nodiscard]] float pulseFieldOrbWobble (const PulseFieldVisualState& sanitisedState) noexcept;

// Each orb now and at three earlier moments (183.3 ms, 366.7 ms and 550 ms ago): the two trail
// points and the tail end of its wake.
struct PulseFieldOrbPaths
{
    enum Moment
    {
        current = 0,
        trail1,
        trail2,
        tail
    };

    std::array<PulseFieldOrbPoint, 4> a, b, c; // indexed by Moment
};

// The loop-phase offsets of the three earlier moments.
inline constexpr std::array<float, 3> pulseFieldTrailPhaseOffsets { 0.00126710906624794f,
                                                                    0.00253421813249588f,
                                                                    0.0038013269659131765f };

[[nodiscard]] PulseFieldOrbPaths evaluatePulseFieldOrbPaths (float phase, float wobble) noexcept;
} // namespace corvane::ui
