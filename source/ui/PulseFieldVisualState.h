#pragma once

#include <cstdint>

namespace corvane::ui
{
// The animation repeats after this many seconds: 0.11 Hz is the field's slow breath, and every
// motion of the field is an integer harmonic of 1 / period, so the picture and its velocity are
// continuous when the clock wraps.
inline constexpr double pulseFieldLoopPeriod = 100.0 / 0.11; // 909.0909090909091 s

// 2 pi x 0.11: the breath's angular rate in radians per second.
inline constexpr double pulseFieldBreathRate = 0.6911503837897545;

// Everything that decides how the glow looks at one moment. The editor computes it 30 times a
// second from the parameters and the audio meter; both renderers sanitise it before use.
struct PulseFieldVisualState
{
    float saturation = 0.0f; // smoothed saturation amount, 0..1
    float ember = 0.0f;      // weight of the Ember model's colouring, 0..1
    float energy = 0.0f;     // smoothed output energy, scaled by the dry/wet mix, 0..1
    float transient = 0.0f;  // smoothed transient strength, scaled by the dry/wet mix, 0..1
    double time = 0.0;       // animation clock in seconds, 0 .. below the loop period
    bool animating = false;  // when false the picture is the pose at time 0
    float flux = 0.0f;       // weight of the Flux model's colouring, 0..1
    float velvet = 0.0f;     // weight of the Velvet model's colouring, 0..1
};

// Clamps each float to 0..1 (negative and non-finite values become 0) and wraps the time into
// the loop period (a non-finite time becomes 0).
[[nodiscard]] PulseFieldVisualState sanitisePulseFieldVisualState (PulseFieldVisualState state) noexcept;

// The quantities the software renderer derives from a state.
struct PulseFieldDynamics
{
    float saturation = 0.0f, ember = 0.0f, energy = 0.0f, transient = 0.0f; // sanitised inputs
    float transientSwell = 0.0f;   // tg (2 - tg), tg = transient x drive factor
    float baseOpacity = 0.0f;      // 0.07 saturation + 0.01
    float pulseOpacity = 0.0f;     // 0.03 saturation + 0.003
    float energyOpacity = 0.0f;    // 0.012 energy x drive factor
    float transientOpacity = 0.0f; // 0.06 transientSwell
    float haloScale = 1.0f;        // swells with saturation (breathing), energy and transients
    double time = 0.0;             // wrapped time when animating, else 0
    bool animating = false;
    float flux = 0.0f, velvet = 0.0f;
};

[[nodiscard]] PulseFieldDynamics evaluatePulseFieldDynamics (PulseFieldVisualState state) noexcept;

// Statistics of one CPU-rendered raster; all zero for an empty raster.
struct PulseFieldRenderStats
{
    float meanLuminance = 0.0f;       // mean of (0.2126 R + 0.7152 G + 0.0722 B) x alpha
    float peakLuminance = 0.0f;       // maximum of the same per-pixel value
    float coverage = 0.0f;            // mean alpha
    float peakAlpha = 0.0f;           // maximum alpha
    float alphaWeightedRadius = 0.0f; // where the light sits: 0 at the centre, 1 at the edges' middles
    float edgeAlphaFraction = 0.0f;   // share of the alpha found at radius 0.9 or more
    int width = 0, height = 0;
    std::int64_t pixelCount = 0;

    [[nodiscard]] bool isFinite() const noexcept;
};

enum class PulseFieldShaderStatus : std::uint8_t
{
    none = 0,   // no shader result yet, or resources released
    ready = 1,  // the fragment shader compiled and linked
    failed = 2, // compilation or linking failed
};
} // namespace corvane::ui
