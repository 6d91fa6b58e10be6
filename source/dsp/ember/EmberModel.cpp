#include "dsp/ember/EmberModel.h"

#include "dsp/ember/EmberTaper.h"

#include <algorithm>
#include <cmath>

namespace corvane::dsp
{
namespace
{
    constexpr float inputLimit = 8.0f;

    float clampInput (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -inputLimit, inputLimit) : 0.0f;
    }

    float finiteOrZero (float x) noexcept
    {
        return std::isfinite (x) ? x : 0.0f;
    }

    float shapeWithSet (float x, float amount, const EmberModel::CurveSet& set) noexcept
    {
        return EmberModel::shape (x, amount, set.c, set.d, set.e, set.f);
    }
} // namespace

void EmberModel::prepare (double sampleRate, int maximumBlockSize, int channels)
{
    sampleRate = std::max (sampleRate, 1.0);
    numChannels = std::clamp (channels, 1, 2);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) std::max (maximumBlockSize, 1), (juce::uint32) numChannels };

    const double nyquistGuard = 0.45 * sampleRate;
    const auto cutoff = [nyquistGuard] (double hz) { return static_cast<float> (std::min (nyquistGuard, hz)); };
    for (auto* split : { &lowSplit, &highSplit })
    {
        split->prepare (spec);
        split->setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
        split->setCutoffFrequency (cutoff (7000.0));
    }
    oddHighPass.prepare (spec);
    oddHighPass.setType (juce::dsp::FirstOrderTPTFilterType::highpass);
    oddHighPass.setCutoffFrequency (cutoff (90.0));

    attackCoefficient = std::exp (-1.0 / (0.008 * sampleRate));
    releaseCoefficient = std::exp (-1.0 / (0.12 * sampleRate));
    dcCoefficient = std::exp (-50.26548245743669 / sampleRate); // 8 Hz pole

    isPrepared = true;
    reset();
}

void EmberModel::reset() noexcept
{
    lowSplit.reset();
    highSplit.reset();
    oddHighPass.reset();
    envelope = 0.0;
    dcInput = {};
    dcOutput = {};
    frameGain = 1.0f;
}

float EmberModel::shape (float x, float amount, float c, float d, float e, float f) noexcept
{
    const float xc = clampInput (x);
    if (! std::isfinite (amount) || amount < 0.0f)
        return xc;
    if (amount <= 1.0f)
    {
        const float s = amount - (0.3f * amount) * (1.0f - amount);
        if (s <= 0.0f)
            return xc;
        c *= s;
        d = d * s * s;
        e *= s;
        f *= s;
    }
    const float x2 = xc * xc;
    const float y = xc + e * x2 / (2.0f * x2 + 1.0f);
    return finiteOrZero ((f + 1.0f) * y / std::sqrt ((c + d) * y * y + 1.0f));
}

float EmberModel::lowHardOdd (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    x = std::clamp (x, -inputLimit, inputLimit);
    const float u = 8.0f * x;
    // Integral of (1 - u^2)^2: a knee that is flat with zero slope and curvature at |u| = 1.
    float knee;
    if (std::abs (u) < 1.0f)
    {
        const float u2 = u * u;
        knee = (1.0f - 0.6666667f * u2 + 0.2f * u2 * u2) * u;
    }
    else
    {
        knee = std::copysign (0.53333336f, u);
    }
    return 2.05f * (0.4f * x / std::sqrt (1.0f + 80.0f * x * x) + 0.12f * x + 0.48f * (0.125f * knee));
}

float EmberModel::highHardOdd (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    x = std::clamp (x, -inputLimit, inputLimit);
    return 1.76f * (0.9f * x / std::sqrt (1.0f + 80.0f * x * x) + 0.1f * x);
}

void EmberModel::lowEndpoints (float x, float amount, float& soft, float& hard) noexcept
{
    soft = shapeWithSet (x, amount, lowSet);
    const float mirrored = shapeWithSet (-x, amount, lowSet);
    hard = lowHardOdd (x) + (soft + mirrored) * 0.5f; // the odd hard knee plus the soft curve's even part
}

float EmberModel::processHighSample (float x, float amount) noexcept
{
    const float soft = shapeWithSet (x, amount, highSet);
    const float mirrored = shapeWithSet (-x, amount, highSet);
    const float hard = highHardOdd (x);
    if (! std::isfinite (amount) || amount < 0.0f)
        return soft;
    const float s = ember::taper (amount);
    if (s <= 0.0f)
        return soft;
    return finiteOrZero (soft + ((mirrored + soft) * 0.5f + hard - soft) * s);
}

float EmberModel::processLowSample (float x, float amount) noexcept
{
    float soft = 0.0f, hard = 0.0f;
    lowEndpoints (x, amount, soft, hard);
    const float s = ember::taper (amount);
    if (s <= 0.0f)
        return soft;
    return finiteOrZero (soft + (hard - soft) * s);
}

void EmberModel::beginFrame (float peak, float amount) noexcept
{
    const double level = std::isfinite (peak) ? std::min (std::abs ((double) peak), (double) inputLimit) : 0.0;
    const double pole = level > envelope ? attackCoefficient : releaseCoefficient;
    envelope = (1.0 - pole) * level + envelope * pole;

    const double k = 0.28 * (double) ember::taper (amount);
    const double g = 1.0 - k * std::max (envelope - 0.25, 0.0) / std::max (envelope, 0.25);
    frameGain = static_cast<float> (std::clamp (g, 0.72, 1.0));
}

float EmberModel::processSample (int channel, float x, float amount) noexcept
{
    if (! isPrepared || channel < 0 || channel >= numChannels)
        return finiteOrZero (x);

    const float xc = clampInput (x);
    float soft = 0.0f, hard = 0.0f;
    lowEndpoints (xc, amount, soft, hard);
    const float s = ember::taper (amount);

    // The morph towards the hard knee acts above 90 Hz only; the low end stays on the soft curve.
    const float low = soft + oddHighPass.processSample (channel, (hard - soft) * s);
    const float high = processHighSample (xc, amount);
    const float mix = (high + lowSplit.processSample (channel, low)) - highSplit.processSample (channel, high);

    // Level compensation and DC blocking act on the residual only.
    const float residual = mix * frameGain - xc;
    auto& previousInput = dcInput[(size_t) channel];
    auto& previousOutput = dcOutput[(size_t) channel];
    const double y = (double) residual - previousInput + dcCoefficient * previousOutput;
    previousInput = residual;
    previousOutput = y;

    const double out = (double) xc + y;
    if (! std::isfinite (out))
        return 0.0f;
    return static_cast<float> (std::clamp (out, -(double) inputLimit, (double) inputLimit));
}
} // namespace corvane::dsp
