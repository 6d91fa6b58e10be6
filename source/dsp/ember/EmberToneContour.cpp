#include "dsp/ember/EmberToneContour.h"

#include "dsp/ember/EmberTaper.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::dsp
{
namespace
{
    constexpr std::array<double, EmberToneContour::numSnapshots> warmthGains { 0.0, 0.25, 0.6, 0.95, 1.25 };
    constexpr std::array<double, EmberToneContour::numSnapshots> upperMidGains { 0.0, -0.1, -0.28, -0.5, -0.72 };
    constexpr double warmthHz = 720.0, warmthQ = 0.55;
    constexpr double upperMidHz = 3800.0, upperMidQ = 0.75;
    constexpr double presenceHz = 4800.0, presenceQ = 0.6, presenceGainDb = 0.8;
} // namespace

double EmberToneContour::warmthGainDb (int snapshot) { return warmthGains[(size_t) snapshot]; }
double EmberToneContour::upperMidGainDb (int snapshot) { return upperMidGains[(size_t) snapshot]; }

EmberToneContour::Coefficients EmberToneContour::makePeak (double sampleRate, double frequency, double q, double gainDb)
{
    const double f = std::clamp (frequency, 0.001, std::max (0.45 * sampleRate, 0.001));
    q = std::max (q, 0.001);
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    return { static_cast<float> ((1.0 + alpha * a) / a0), static_cast<float> (-2.0 * std::cos (w) / a0),
             static_cast<float> ((1.0 - alpha * a) / a0), static_cast<float> (-2.0 * std::cos (w) / a0),
             static_cast<float> ((1.0 - alpha / a) / a0) };
}

void EmberToneContour::prepare (double sampleRate)
{
    sampleRate = std::max (sampleRate, 1.0);
    for (int j = 0; j < numSnapshots; ++j)
    {
        stages[(size_t) j][0] = makePeak (sampleRate, warmthHz, warmthQ, warmthGains[(size_t) j]);
        stages[(size_t) j][1] = makePeak (sampleRate, upperMidHz, upperMidQ, upperMidGains[(size_t) j]);
    }
    presence = makePeak (sampleRate, presenceHz, presenceQ, presenceGainDb);
    isPrepared = true;
    reset();
}

void EmberToneContour::reset() noexcept
{
    for (auto& channel : states)
        for (auto& snapshot : channel)
            for (auto& state : snapshot)
                state.reset();
    for (auto& state : presenceStates)
        state.reset();
}

float EmberToneContour::processSample (int channel, float x, float amount) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    if (! isPrepared || channel < 0 || channel > 1)
        return x;

    const float s = ember::taper (amount);
    // Every snapshot runs on every sample so that its state is current when it is faded in.
    std::array<float, numSnapshots> v {};
    auto& channelStates = states[(size_t) channel];
    for (size_t j = 0; j < (size_t) numSnapshots; ++j)
        v[j] = channelStates[j][1].process (channelStates[j][0].process (x, stages[j][0]), stages[j][1]);

    float e = v[numSnapshots - 1];
    if (s < 1.0f)
    {
        const float p = 4.0f * s;
        const auto i = static_cast<size_t> (p);
        e = v[i] + (v[i + 1] - v[i]) * (p - static_cast<float> (i));
    }
    const float q = presenceStates[(size_t) channel].process (e, presence);
    return s > 0.0f ? e + (q - e) * s : e;
}
} // namespace corvane::dsp
