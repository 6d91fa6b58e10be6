/*
 * Runs four filters on every sample (one first-order section, one second-order section and a
 * cascaded pair of sections for fourth order), mixes their outputs with per-sample slope weights,
 * then crossfades that result against the dry input. prepare sets each filter's type, Q and timing
 * from the sample rate, then calls reset, which clears the filter states and snaps slope, enable
 * mix and cutoff straight to their targets. Once prepared and past the first block,
 * setCutoffFrequency and setSlope only record targets. process then moves the log-domain cutoff
 * glide and the slope legs forward one sample at a time, and each slope leg steps one order.
 */
#include "dsp/CutFilterBank.h"

#include <cmath>

namespace corvane::dsp
{
namespace
{
    // Q values for Butterworth responses: 1/sqrt(2) for the second-order section, and the two
    // pole-pair Qs of a fourth-order Butterworth for the cascaded sections.
    constexpr float butterworthSecondOrderQ = 0.70710677f;
    constexpr float butterworthFourthOrderFirstQ = 0.5411961f;
    constexpr float butterworthFourthOrderSecondQ = 1.306563f;
    // At 48 kHz this gives 240 samples, both for each slope leg and for the enable ramp.
    constexpr double transitionSeconds = 0.005;
    // Time constant of each of the glide's two stages: a jump is 95 % done after about 24 ms
    // and inaudibly close after about 35 ms.
    constexpr double glideStageSeconds = 0.005;
    // Closer than this (in ln Hz, a 1e-6 ratio) the glide lands exactly on its target.
    constexpr double glideLandingDistance = 1e-6;
} // namespace

CutSlope CutFilterBank::sanitiseSlope (CutSlope slope) noexcept
{
    // Casting to unsigned makes negative values fail the test too, so any out-of-range value
    // becomes the steepest slope.
    return static_cast<unsigned int> (slope) < 3u ? slope : CutSlope::slope24;
}

void CutFilterBank::prepare (const juce::dsp::ProcessSpec& spec, CutFilterType filterType, CutSlope slope)
{
    type = filterType;
    // The floor of 1 Hz keeps the divisions and logarithms below finite for a zero or negative
    // rate.
    sampleRate = std::max (spec.sampleRate, 1.0);
    // Keeps an earlier target but pulls it below Nyquist; at 44.1 kHz the ceiling is 20947.5 Hz.
    targetCutoff = std::min (targetCutoff, std::max (static_cast<float> (0.475 * sampleRate), 1.0f));
    targetLogCutoff = std::log ((double) targetCutoff);
    // The per-sample weight of each one-pole stage is 1 - exp(-1/(tau*fs)). At 48 kHz tau*fs is
    // 240, so it is about 0.00416. expm1 keeps precision for such small arguments.
    glideCoefficient = -std::expm1 (-1.0 / (glideStageSeconds * sampleRate));
    targetSlope = currentSlope = legFrom = legTo = sanitiseSlope (slope);

    // At 44.1 kHz, 220.5 rounds to 221. The result is zero only for rates below 100 Hz, hence the
    // guard.
    transitionSamples = static_cast<std::uint64_t> (std::llround (transitionSeconds * sampleRate));
    if (transitionSamples == 0)
        transitionSamples = 1;
    transitionPosition = 0;
    transitionActive = false;

    enabledMix.reset (static_cast<int> (std::floor (transitionSeconds * sampleRate)));
    enabledMix.setCurrentAndTargetValue (0.0f);
    enabledMixInitialised = false;

    const bool isLowCut = type == CutFilterType::lowCut;
    firstOrder.prepare (spec);
    firstOrder.setType (isLowCut ? juce::dsp::FirstOrderTPTFilterType::highpass : juce::dsp::FirstOrderTPTFilterType::lowpass);

    const auto svfType = isLowCut ? juce::dsp::StateVariableTPTFilterType::highpass : juce::dsp::StateVariableTPTFilterType::lowpass;
    const std::array<std::pair<juce::dsp::StateVariableTPTFilter<float>*, float>, 3> sections {
        { { &secondOrder, butterworthSecondOrderQ },
          { &fourthOrderFirst, butterworthFourthOrderFirstQ },
          { &fourthOrderSecond, butterworthFourthOrderSecondQ } }
    };
    for (auto [filter, q] : sections)
    {
        filter->prepare (spec);
        filter->setType (svfType);
        filter->setResonance (q);
    }

    isPrepared = true;
    // reset runs after the filters are prepared, so it clears states that are already sized and
    // applies the target cutoff to them.
    reset();
}

void CutFilterBank::reset() noexcept
{
    firstOrder.reset();
    secondOrder.reset();
    fourthOrderFirst.reset();
    fourthOrderSecond.reset();
    currentSlope = legFrom = legTo = targetSlope;
    transitionPosition = 0;
    transitionActive = false;
    enabledMix.setCurrentAndTargetValue (0.0f);
    enabledMixInitialised = false;
    // Both glide stages start on the target, and cutoffInitialised is false, so cutoff changes
    // before the next block are applied at once.
    glideFirstStage = glideLogCutoff = targetLogCutoff;
    cutoffGliding = false;
    cutoffInitialised = false;
    applyCutoff (targetCutoff);
}

void CutFilterBank::setCutoffFrequency (float hz) noexcept
{
    const auto limit = static_cast<float> (0.475 * sampleRate);
    // A NaN or infinite request falls to 1 Hz. Before prepare the default 48 kHz rate caps
    // requests at 22800 Hz.
    const float cutoff = std::isfinite (hz) ? std::clamp (hz, 1.0f, std::max (limit, 1.0f)) : 1.0f;
    // Before the first block an unchanged value is still reapplied, which keeps the filters in
    // step with targetCutoff.
    if (cutoff == targetCutoff && cutoffInitialised)
        return;

    targetCutoff = cutoff;
    targetLogCutoff = std::log ((double) cutoff);
    // From here on only the target moves; process walks the glide toward it.
    if (isPrepared && cutoffInitialised)
    {
        cutoffGliding = true;
        return;
    }
    glideFirstStage = glideLogCutoff = targetLogCutoff;
    cutoffGliding = false;
    applyCutoff (cutoff);
}

void CutFilterBank::advanceCutoffGlide() noexcept
{
    // The first stage chases the target and the second chases the first, which gives the
    // critically damped two-stage path.
    glideFirstStage += glideCoefficient * (targetLogCutoff - glideFirstStage);
    glideLogCutoff += glideCoefficient * (glideFirstStage - glideLogCutoff);
    // Both stages must be within range, or the second stage could still be trailing behind when
    // the glide stops.
    if (std::abs (targetLogCutoff - glideFirstStage) < glideLandingDistance &&
        std::abs (targetLogCutoff - glideLogCutoff) < glideLandingDistance)
    {
        // Landing on the exact target gives the coefficients a steady setting has.
        glideFirstStage = glideLogCutoff = targetLogCutoff;
        cutoffGliding = false;
        applyCutoff (targetCutoff);
        return;
    }
    // The filters receive the glide position converted back from ln Hz to Hz.
    applyCutoff (static_cast<float> (std::exp (glideLogCutoff)));
}

void CutFilterBank::applyCutoff (float cutoff) noexcept
{
    firstOrder.setCutoffFrequency (cutoff);
    secondOrder.setCutoffFrequency (cutoff);
    fourthOrderFirst.setCutoffFrequency (cutoff);
    fourthOrderSecond.setCutoffFrequency (cutoff);
}

void CutFilterBank::setSlope (CutSlope slope) noexcept
{
    const auto s = sanitiseSlope (slope);
    if (s == targetSlope)
        return;

    targetSlope = s;
    // Unprepared, no audio is running, so the slope jumps straight to its new value.
    if (! isPrepared)
    {
        currentSlope = legFrom = legTo = s;
        transitionPosition = 0;
        transitionActive = false;
        return;
    }
    // A running leg finishes first; nextSlopeWeights starts the next one from its end.
    if (! transitionActive)
        startNextTransitionLeg();
}

void CutFilterBank::startNextTransitionLeg() noexcept
{
    transitionPosition = 0;
    if (currentSlope == targetSlope)
    {
        transitionActive = false;
        return;
    }
    transitionActive = true;
    legFrom = currentSlope;
    const int from = slopeIndex (currentSlope);
    // Steps one order toward the target. Going from 6 to 24 dB per octave runs two legs, 0 to 1
    // and then 1 to 2.
    legTo = static_cast<CutSlope> (from < slopeIndex (targetSlope) ? from + 1 : from - 1);
}

std::array<float, 3> CutFilterBank::nextSlopeWeights() noexcept
{
    // Picks up a target that changed while a leg was running, once that leg has ended.
    if (! transitionActive && currentSlope != targetSlope)
        startNextTransitionLeg();

    std::array<float, 3> weights {};
    if (! transitionActive)
    {
        weights[(size_t) slopeIndex (currentSlope)] = 1.0f;
        return weights;
    }

    const auto n = transitionSamples;
    // The weight runs linearly from 0 at the first sample to 1 at the last. With n = 240 and
    // position 120, the weight is 120/239, about 0.502.
    const float toWeight = n <= 1 ? 1.0f : static_cast<float> (transitionPosition) / static_cast<float> (n - 1);
    weights[(size_t) slopeIndex (legFrom)] = 1.0f - toWeight;
    weights[(size_t) slopeIndex (legTo)] = toWeight;

    // At the end of the leg its destination becomes the current slope; the next call may then
    // start another leg.
    if (++transitionPosition >= n)
    {
        transitionActive = false;
        transitionPosition = 0;
        currentSlope = legTo;
    }
    return weights;
}

void CutFilterBank::process (juce::dsp::AudioBlock<float> block, bool enabled) noexcept
{
    const float enabledTarget = enabled ? 1.0f : 0.0f;
    // The first block after reset jumps to the enable state instead of fading into it.
    if (! enabledMixInitialised)
    {
        enabledMix.setCurrentAndTargetValue (enabledTarget);
        enabledMixInitialised = true;
    }
    else
    {
        enabledMix.setTargetValue (enabledTarget);
    }
    // From this block on, setCutoffFrequency glides rather than jumping.
    cutoffInitialised = true;

    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();
    for (size_t i = 0; i < numSamples; ++i)
    {
        // The glide and slope weights advance once per sample frame and are shared by all
        // channels.
        if (cutoffGliding)
            advanceCutoffGlide();
        const auto [w0, w1, w2] = nextSlopeWeights();
        const float mix = enabledMix.getNextValue();
        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            const int k = static_cast<int> (ch);
            float* samples = block.getChannelPointer (ch);
            const float x = samples[i];
            const float a = firstOrder.processSample (k, x);
            const float b = secondOrder.processSample (k, x);
            // Every section processes every sample, even at zero weight, so a section faded in
            // later starts from a current state.
            const float c = fourthOrderSecond.processSample (k, fourthOrderFirst.processSample (k, x));
            const float filtered = c * w2 + (a * w0 + b * w1);
            // A mix of 0 gives the dry input and 1 gives the filtered signal.
            samples[i] = (filtered - x) * mix + x;
        }
    }
}
} // namespace corvane::dsp
