#pragma once

#include <cmath>

namespace corvane::dsp::lanes
{
// std::clamp and std::max by value: the same results, but plain selects that a vectorised loop can
// use (the standard ones return references, which keeps the branches in the loop).
template <typename T>
inline T clampValue (T v, T low, T high) noexcept
{
    return v < low ? low : (high < v ? high : v);
}

template <typename T>
inline T maxValue (T a, T b) noexcept
{
    return a < b ? b : a;
}

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// A first-order low-pass in the topology-preserving form, computed as
// juce::dsp::FirstOrderTPTFilter does (its high-pass output is the input minus this output), with
// the memory kept by the caller so a block loop can hold it in a register.
struct OnePoleLowPass
{
    float g = 0.0f;

    void setCutoff (float hz, double sampleRate) noexcept
    {
        const auto warped = static_cast<float> (std::tan (3.141592653589793 * hz / sampleRate));
        g = warped / (1 + warped);
    }

    float process (float x, float& state) const noexcept
    {
        const float v = g * (x - state);
        const float y = v + state;
        state = y + v;
        return y;
    }
};
} // namespace corvane::dsp::lanes
