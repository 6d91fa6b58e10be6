/*
 * Designs peaking biquads from the cookbook formulas, then runs five snapshots of a two-band
 * cascade per channel and blends their outputs. design must come before process, and it clears
 * every state so each snapshot starts from silence with its new coefficients.
 */
#include "dsp/common/PeakingSection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::dsp
{
PeakingSection::Coefficients PeakingSection::makePeak (double sampleRate, double frequency, double q, double gainDb)
{
    const double f = std::clamp (frequency, 0.001, std::max (0.45 * sampleRate, 0.001));
    q = std::max (q, 0.001);
    // a is the square root of the linear gain. At 0 dB a = 1, so b0 = 1, b2 = a2 and b1 = a1, and
    // the section passes its input unchanged.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    return { static_cast<float> ((1.0 + alpha * a) / a0), static_cast<float> (-2.0 * std::cos (w) / a0),
             static_cast<float> ((1.0 - alpha * a) / a0), static_cast<float> (-2.0 * std::cos (w) / a0),
             static_cast<float> ((1.0 - alpha / a) / a0) };
}

void PeakPairSnapshots::design (double sampleRate, const Band& first, const Band& second)
{
    for (size_t j = 0; j < (size_t) numSnapshots; ++j)
    {
        stages[j][0] = PeakingSection::makePeak (sampleRate, first.frequency, first.q, first.gainsDb[j]);
        stages[j][1] = PeakingSection::makePeak (sampleRate, second.frequency, second.q, second.gainsDb[j]);
    }
    reset();
}

void PeakPairSnapshots::reset() noexcept
{
    for (auto& channel : states)
        for (auto& snapshot : channel)
            for (auto& state : snapshot)
                state.reset();
}

PeakPairSnapshots::Outputs PeakPairSnapshots::process (int channel, float x) noexcept
{
    Outputs v {};
    // The channel indexes states directly, so it must be 0 or 1. Each snapshot feeds band 0 into
    // band 1.
    auto& channelStates = states[(size_t) channel];
    for (size_t j = 0; j < (size_t) numSnapshots; ++j)
        v[j] = channelStates[j][1].process (channelStates[j][0].process (x, stages[j][0]), stages[j][1]);
    return v;
}

float PeakPairSnapshots::crossfade (const Outputs& v, float position) noexcept
{
    if (position >= 1.0f)
        return v[numSnapshots - 1];
    // Position 0.6 gives p = 2.4 and i = 2, so the result is v[2] + 0.4 (v[3] - v[2]). Below 1, p
    // stays under 4, so i + 1 is at most 4.
    const float p = 4.0f * std::max (position, 0.0f);
    const auto i = static_cast<size_t> (p);
    return v[i] + (v[i + 1] - v[i]) * (p - static_cast<float> (i));
}
} // namespace corvane::dsp
