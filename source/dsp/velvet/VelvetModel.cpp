#include "dsp/velvet/VelvetModel.h"

#include "dsp/common/VectorClones.h"

#include <algorithm>
#include <cmath>

namespace corvane::dsp
{
using namespace velvet_structural;

namespace
{
    constexpr double decibelsPerNeper = 8.685889638065035; // 20 / ln 10

    // The clean path's decimator from 16x to 4x: a 59-tap Kaiser-windowed sinc, reversed for the
    // dot product.
    std::vector<double> designCleanDownKernel()
    {
        auto h = structural::quarterBandKaiserSinc (59, 1.0);
        std::reverse (h.begin(), h.end());
        return h;
    }

    // Gain reduction in dB for a peak level above the threshold, read from the static curve; the
    // last segment extends linearly beyond its last point.
    double curveGainReductionDb (double peak, int pointCount) noexcept
    {
        const double stepsAbove = (std::log (peak) * decibelsPerNeper - core.thresholdDb) / core.curveStepDb;
        const int i = stepsAbove < pointCount - 2 ? (int) stepsAbove : pointCount - 2;
        const auto& c = core.curveGainReductionDb;
        return c[(size_t) i] + (c[(size_t) i + 1] - c[(size_t) i]) * (stepsAbove - i);
    }

    void flush (double& value) noexcept
    {
        if (! std::isfinite (value) || std::abs (value) < 1e-30)
            value = 0.0;
    }
} // namespace

void VelvetModel::prepare (double sampleRate, int maximumBlockSize, int channelCount)
{
    prepare (sampleRate, maximumBlockSize, channelCount, Tables {});
}

void VelvetModel::prepare (double sampleRate, int, int channelCount, const Tables& tables)
{
    const auto* design = beginPrepare (sampleRate, channelCount, tables.designs, tables.designCount, latencySum, decimatorTaps, amountLaw);
    if (design == nullptr || tables.curvePointCount < 2 || tables.curvePointCount > 16)
        return;

    curvePointCount = tables.curvePointCount;
    const auto tapsPerPhase = structural::roundUpTo32 ((design->tapCount + 3) / 4);
    buildKernels (structural::polyphaseOrder (design->taps, design->tapCount, tapsPerPhase), tapsPerPhase, decimator, decimatorTaps,
                  designCleanDownKernel());
    preFilterSections.assign (design->sections, design->sections + design->sectionCount);
    for (auto& channel : channels)
        channel.sectionStates.assign (design->sectionCount, {});
    dcBlock = structural::highPass (core.dcBlockFrequency, core.dcBlockQ, oversampledRate);
    releaseCoefficient = (double) (float) std::exp (-1.0 / (oversampledRate * core.releaseSeconds));
    thresholdGain = std::exp (core.thresholdDb / decibelsPerNeper);

    finishPrepare();
    reset();
}

void VelvetModel::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.sectionStates.begin(), channel.sectionStates.end(), structural::BiquadState {});
        channel.rawLowPassState = channel.rawDcBlockState = {};
        channel.cleanLowPassState = channel.cleanDcBlockState = {};
        channel.envelope = 0.0;
    }
    resetPipeline (amountLaw);
    dcBlockOutputGain = outputGain;
}

void VelvetModel::setAmount (float newAmount) noexcept
{
    moveToAmount (amountLaw, limitedAmount (newAmount));
}

double VelvetModel::gainReductionDbFor (double peak) noexcept
{
    return peak > std::exp (core.thresholdDb / decibelsPerNeper) ? curveGainReductionDb (peak, core.curvePointCount) : 0.0;
}

float VelvetModel::conditionInput (int channel, float x) noexcept
{
    if (preFilterSections.empty())
        return x;
    double y = x;
    auto& states = channels[(size_t) channel].sectionStates;
    for (std::size_t s = 0; s < preFilterSections.size(); ++s)
        y = states[s].process (preFilterSections[s], y);
    return (float) y;
}

void VelvetModel::beginHostSample() noexcept
{
    // The RAW clipper of the four coming sub-steps, every channel in one vector call: what they
    // read entered the alignment before this host sample.
    double scaled[8] {};
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < 4; ++j)
            scaled[4 * c + j] = alignedDelayedAhead (channels[(size_t) c].drivenHistory, j) / core.clipLevel;
    structural::tanhOfEight (scaled, clippedOfHostSample.data());
}

double VelvetModel::harmonics (double l) const noexcept
{
    const auto& g = core.harmonicGains;
    return l * l * (g[0] + l * (g[1] + l * (g[2] + l * g[3])));
}

CORVANE_VECTOR_CLONES void VelvetModel::processSubStep (int phase, double delayedOutputGain, bool cleanRuns) noexcept
{
    // The even harmonics carry a DC that grows with the amount, and the DC blockers hold it in
    // their memories. Kept in units of the output (rescaled whenever the output gain moves), what
    // they hold after a jump from a large amount to a small one is not raised by the small
    // amount's much higher output gain into a thump. With a steady gain nothing changes.
    if (delayedOutputGain != dcBlockOutputGain)
    {
        const double scale = dcBlockOutputGain / delayedOutputGain;
        for (int c = 0; c < numChannels; ++c)
            for (auto* state : { &channels[(size_t) c].rawDcBlockState, &channels[(size_t) c].cleanDcBlockState })
            {
                state->s1 *= scale;
                state->s2 *= scale;
            }
        dcBlockOutputGain = delayedOutputGain;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = channels[(size_t) c];
        pushAligned (channel.drivenHistory, (double) structuralValue (channel, phase) * driveGain);
    }
    std::array<double, 2> clean {};
    if (cleanRuns)
        saturateClean (clean);

    double linkedPeak = 0.0;
    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = channels[(size_t) c];
        const double clipped = core.clipLevel * clippedOfHostSample[(size_t) (4 * c + phase)];
        const double raw = clipped + channel.rawDcBlockState.process (dcBlock, harmonics (channel.rawLowPassState.process (core.harmonicLowPass, clipped)));

        // Instant attack, exponential release; the loudest channel drives both.
        const double magnitude = std::abs (raw);
        channel.envelope = std::max (magnitude + (channel.envelope - magnitude) * releaseCoefficient, magnitude);
        linkedPeak = std::max (linkedPeak, channel.envelope);

        double output = raw;
        if (cleanRuns && cleanActive)
        {
            const double voicedClean = clean[(size_t) c]
                                       + channel.cleanDcBlockState.process (
                                           dcBlock, harmonics (channel.cleanLowPassState.process (core.harmonicLowPass, clean[(size_t) c])));
            output = (raw - voicedClean) * rawMix + voicedClean;
        }
        heldOutput[(size_t) c] = output;
    }

    const double reduction = linkedPeak > thresholdGain ? std::exp (-curveGainReductionDb (linkedPeak, curvePointCount) / decibelsPerNeper) : 1.0;
    for (int c = 0; c < numChannels; ++c)
        storeOutput (channels[(size_t) c], (float) (heldOutput[(size_t) c] * delayedOutputGain * reduction));
}

void VelvetModel::cleanNonlinearityOfChannels (const double* v, double* y) const noexcept
{
    double scaled[8];
    for (int i = 0; i < 8; ++i)
        scaled[i] = v[i] / core.clipLevel;
    structural::tanhOfEight (scaled, y);
    for (int i = 0; i < 8; ++i)
        y[i] *= core.clipLevel;
}

void VelvetModel::onCleanActivated() noexcept
{
    // The clean path's harmonic filters take over the RAW path's states, so the fade starts
    // without a step in their memories.
    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = channels[(size_t) c];
        channel.cleanLowPassState = channel.rawLowPassState;
        channel.cleanDcBlockState = channel.rawDcBlockState;
    }
}

void VelvetModel::flushChannel (Channel& channel) noexcept
{
    for (auto* state : { &channel.rawLowPassState, &channel.rawDcBlockState, &channel.cleanLowPassState, &channel.cleanDcBlockState })
        state->flush();
    for (auto& state : channel.sectionStates)
        state.flush();
    flush (channel.envelope);
}
} // namespace corvane::dsp
