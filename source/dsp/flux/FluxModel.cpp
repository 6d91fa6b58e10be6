/*
 * Runs Flux's part of the structural pipeline. beginHostSample prepares each host sample for its
 * four sub-steps, which processSubStep then runs. prepare picks the rate design, orders its
 * interpolator taps and per-dB bell deltas by phase, and builds the kernels. setAmount sets the
 * bell targets and ramp steps, which beginHostSample walks through setVoicing. setVoicing
 * redesigns the bell sections and rebuilds the interpolator taps from the same gains. Each
 * sub-step voices the signal, mixes the RAW and clean outputs, adds a DC-blocked cubic of the
 * low-passed wet signal and blends in the delayed dry signal.
 */
#include "dsp/flux/FluxModel.h"

#include "dsp/common/VectorClones.h"

#include <cmath>
#include <numbers>

namespace corvane::dsp
{
using namespace flux_structural;
using structural::BiquadCoefficients;

namespace
{
    // Rounds to 0.01 dB, ties to even.
    double roundToHundredthEven (double v) noexcept
    {
        // floor(100 v + 0.5) rounds halves up, and when 100 v was exactly a half that gave an odd
        // count, it steps back to the even one. Example: v = 0.125 gives 12.5, t = 13, odd, so
        // 0.12; v = 0.375 gives 37.5, t = 38, even, so 0.38.
        double t = std::floor (100.0 * v + 0.5);
        if (t - 100.0 * v == 0.5 && std::fmod (t, 2.0) != 0.0)
            t -= 1.0;
        return t / 100.0;
    }

    // One quadratic of a matched-z section: the feedforward (or feedback) pair and its value at
    // z = 1, in a form that stays accurate when the root pair sits close to z = 1.
    struct MatchedQuadratic
    {
        double c1, c2, valueAtDc;
    };

    MatchedQuadratic matchedQuadratic (double d, double w) noexcept
    {
        const double e = std::exp (-d);
        const double epsilon = std::expm1 (-d);
        const double r = w * w - d * d;
        if (r >= 0.0)
        {
            const double theta = std::sqrt (r);
            const double s = std::sin (theta / 2.0);
            // The roots are e^(-d ± i theta). The value at z = 1 is 1 - 2e cos(theta) + e^2,
            // rewritten as epsilon^2 + 4e sin^2(theta / 2) from small terms, so a pair near z = 1
            // keeps its accuracy; expm1 gives e - 1 without cancellation. The real-root branch
            // below uses sinh the same way.
            return { -2.0 * e * std::cos (theta), e * e, 4.0 * e * s * s + epsilon * epsilon };
        }
        const double phi = std::sqrt (-r);
        const double s = std::sinh (phi / 2.0);
        return { -2.0 * e * std::cosh (phi), e * e, epsilon * epsilon - 4.0 * e * s * s };
    }

    // Matched-z peaking section at the oversampled rate, unity gain at DC.
    BiquadCoefficients matchedPeak (const Bell& bell, double gainDb, double oversampledRate) noexcept
    {
        const double a = std::pow (10.0, gainDb / 40.0);
        const double w = 2.0 * std::numbers::pi * bell.frequencyHz / oversampledRate;
        const auto zeros = matchedQuadratic ((a / bell.q) * 0.5 * w, w);
        const auto poles = matchedQuadratic ((1.0 / (a * bell.q)) * 0.5 * w, w);
        // g makes the DC gain exactly 1, since H(1) = g zeros(1) / poles(1). At 0 dB, a = 1, zeros
        // and poles match, g = 1, and the section leaves the signal unchanged.
        const double g = poles.valueAtDc / zeros.valueAtDc;
        return { g, g * zeros.c1, g * zeros.c2, poles.c1, poles.c2 };
    }

    // The clean path's decimator from 16x to 4x: a 56-tap Kaiser-windowed sinc, with a gentle
    // treble lift {-1/8, 5/4, -1/8} folded in, reversed for the dot product.
    std::vector<double> designCleanDownKernel()
    {
        // Each tap is h convolved with {-1/8, 5/4, -1/8}, written back to front. The weights sum
        // to 1, so the DC gain of h is kept, and at() supplies zeros past either end, giving two
        // more taps than h.
        const auto h = structural::quarterBandKaiserSinc (56, 1.0);
        const int length = (int) h.size();
        const auto at = [&h, length] (int i) { return i >= 0 && i < length ? h[(size_t) i] : 0.0; };
        std::vector<double> kernel ((size_t) length + 2);
        for (int i = 0; i < length + 2; ++i)
            kernel[(size_t) (length + 1 - i)] = -0.125 * at (i) + 1.25 * at (i - 1) - 0.125 * at (i - 2);
        return kernel;
    }
} // namespace

void FluxModel::prepare (double sampleRate, int, int channelCount)
{
    const auto* design = beginPrepare (sampleRate, channelCount, rateDesigns, rateDesignCount, latencySum, decimatorTaps, amountLaw);
    if (design == nullptr)
        return;

    // (tapCount + 3) / 4 is tapCount / 4 rounded up, one share per phase of the 4x interpolator,
    // before roundUpTo32 pads it. For example, 250 taps give 63 per phase.
    const auto tapsPerPhase = structural::roundUpTo32 ((design->tapCount + 3) / 4);
    baseTaps = structural::polyphaseOrder (design->taps, design->tapCount, tapsPerPhase);
    for (std::size_t b = 0; b < bellTapDeltas.size(); ++b)
        bellTapDeltas[b] = structural::polyphaseOrder (design->bellTaps + b * design->tapCount, design->tapCount, tapsPerPhase);
    buildKernels (baseTaps, tapsPerPhase, decimator, decimatorTaps, designCleanDownKernel());
    fixedSectionCoefficients = design->fixedSections;
    for (auto& channel : channels)
        channel.preDriveHistory.assign (2 * alignLength, 0.0);
    harmonicLowPass = core.harmonicLowPass;
    dcBlock = structural::highPass (core.dcBlockFrequency, core.dcBlockQ, oversampledRate);

    finishPrepare();
    reset();
}

void FluxModel::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.preDriveHistory.begin(), channel.preDriveHistory.end(), 0.0);
        channel.fixedStates = {};
        channel.bellStates = {};
        channel.lowPassState = {};
        channel.dcBlockState = {};
    }
    cleanAntiderivatives = {};
    resetPipeline (amountLaw);
    voicingStep = {};
    targetVoicing = bellTargetsFor (amount);
    if (isPrepared)
        setVoicing (targetVoicing);
}

void FluxModel::setAmount (float newAmount) noexcept
{
    // Amounts within 1e-7 of a 0.001 step snap to it: the host's float rounding of a parameter
    // value must not start a ramp or change the bells' tie decisions.
    double accepted = limitedAmount (newAmount);
    // Only amounts strictly inside (0, 1) can snap. Example: 0.25000003 rounds to 0.250, the gap
    // of 3e-8 is under 1e-7, and 0.25 is taken; 0.2502 is 2e-4 away and stays as it is.
    if (accepted > 0.0 && accepted < 1.0)
    {
        const auto snapped = (double) (float) (std::round (accepted * 1000.0) / 1000.0);
        if (std::abs (accepted - snapped) < 1e-7)
            accepted = snapped;
    }
    if (! moveToAmount (amountLaw, accepted))
        return;
    targetVoicing = bellTargetsFor (amount);
    if (isPrepared)
        for (std::size_t b = 0; b < voicingStep.size(); ++b)
            voicingStep[b] = (targetVoicing[b] - currentVoicing[b]) / rampLength;
}

std::array<double, 3> FluxModel::bellTargetsFor (double a) noexcept
{
    std::array<double, 3> gains {};
    gains[0] = roundToHundredthEven (bells[0].gainDbPerAmount * a);

    const long thousandths = std::lround (1000.0 * a);
    const bool onGrid = a == (double) (float) ((double) thousandths / 1000.0);

    // Bell 2 gives 1.25 a dB, that is thousandths / 8 hundredths of a dB. This is an exact half
    // when thousandths leaves 4 over 8, and the bit table then picks the smaller or larger step.
    // Example: 0.012 gives 1.5 hundredths, k = 1, so 0.01 or 0.02 dB.
    if (onGrid && thousandths % 8 == 4)
    {
        const auto k = (int) ((thousandths - 4) / 8);
        gains[1] = (k + (isBitSet (bell2TieTakesLargerStep, k) ? 1 : 0)) / 100.0;
    }
    else
    {
        gains[1] = roundToHundredthEven (bells[1].gainDbPerAmount * a);
    }

    // Bell 3's -1 dB per amount is -thousandths / 10 hundredths, a half when thousandths ends in
    // 5. Example: 0.025 gives -2.5, index 2, so -0.02 or -0.03 dB; j = 0 returns +0.0 rather than
    // -0.0.
    if (onGrid && thousandths % 10 == 5)
    {
        const auto index = (int) ((thousandths - 5) / 10);
        const int j = index + (isBitSet (bell3TieTakesLargerStep, index) ? 1 : 0);
        gains[2] = j == 0 ? 0.0 : -j / 100.0;
    }
    else
    {
        const float remainder = 1.0f - (float) a;
        gains[2] = roundToHundredthEven (bells[2].gainDbPerAmount * (1.0 - (double) remainder));
    }
    return gains;
}

void FluxModel::setVoicing (const std::array<double, 3>& gainsDb) noexcept
{
    currentVoicing = gainsDb;
    for (std::size_t b = 0; b < bells.size(); ++b)
        bellSections[b] = matchedPeak (bells[b], gainsDb[b], oversampledRate);
    // Each tap is its base plus the three bells' deltas times their gains, summed in double in
    // bell order and rounded to float once. With all gains 0, the taps are baseTaps rounded to
    // float.
    for (std::size_t i = 0; i < structuralTaps.size(); ++i)
        structuralTaps[i] = (float) (((baseTaps[i] + bellTapDeltas[0][i] * gainsDb[0]) + bellTapDeltas[1][i] * gainsDb[1])
                                     + bellTapDeltas[2][i] * gainsDb[2]);
}

void FluxModel::beginHostSample() noexcept
{
    // The RAW path's tanh of the four coming sub-steps, every channel in one vector call: what
    // they read entered the alignment before this host sample. Skipped while RAW is faded out
    // and stays so.
    if (rawMix > 0.0 || rawTarget > 0.0)
    {
        double driven[8] {};
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < 4; ++j)
                driven[4 * c + j] = alignedDelayedAhead (channels[(size_t) c].drivenHistory, j);
        structural::tanhOfEight (driven, rawOfHostSample.data());
    }

    // The bells move once per host sample, to where the gain ramps will be after its four
    // sub-steps.
    if (rampRemaining <= 0)
        return;
    // With more than four steps left, the bells move four steps. Otherwise they land exactly on
    // the target, so accumulated rounding cannot leave them short of it or past it.
    if (rampRemaining > 4)
    {
        auto next = currentVoicing;
        for (std::size_t b = 0; b < next.size(); ++b)
            next[b] += 4.0 * voicingStep[b];
        setVoicing (next);
    }
    else
    {
        setVoicing (targetVoicing);
    }
}

CORVANE_VECTOR_CLONES void FluxModel::processSubStep (int phase, double delayedOutputGain, bool cleanRuns) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = channels[(size_t) c];
        double u = structuralValue (channel, phase);
        for (std::size_t s = 0; s < 3; ++s)
            u = channel.fixedStates[s].process (fixedSectionCoefficients[s], u);
        for (std::size_t b = 0; b < 3; ++b)
            u = channel.bellStates[b].process (bellSections[b], u);
        pushAligned (channel.preDriveHistory, u);
        pushAligned (channel.drivenHistory, u * driveGain);
    }
    std::array<double, 2> clean {};
    if (cleanRuns)
        saturateClean (clean);

    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = channels[(size_t) c];
        const double dry = alignedDelayed (channel.preDriveHistory);
        const double raw = rawMix > 0.0 ? rawOfHostSample[(size_t) (4 * c + phase)] : 0.0;
        double wet = raw;
        if (cleanRuns && cleanActive)
            wet = (raw - clean[(size_t) c]) * rawMix + clean[(size_t) c];

        const double low = channel.lowPassState.process (harmonicLowPass, wet);
        const double harmonics = channel.dcBlockState.process (dcBlock, core.cubicGain * low * low * low);
        storeOutput (channel, (float) (dry * core.dryGain + (wet + harmonics) * delayedOutputGain));
    }
}

void FluxModel::cleanNonlinearityOfChannels (const double* v, double* y) noexcept
{
    structural::antiderivativeTanhOfTwoChannels (v, cleanAntiderivatives.data(), numChannels, y);
}

void FluxModel::flushChannel (Channel& channel) noexcept
{
    for (auto& state : channel.fixedStates)
        state.flush();
    for (auto& state : channel.bellStates)
        state.flush();
    channel.lowPassState.flush();
    channel.dcBlockState.flush();
}
} // namespace corvane::dsp
