/*
 * A two-channel saturator: the input is limited to ±8 and shaped by a low curve, which morphs from
 * a soft curve towards a hard odd knee, and by a high curve; the low curve is kept below a 7 kHz
 * split and the high curve above it. A detector linked over all channels follows the input peak
 * and lowers a gain, applied only to the difference between the shaped and the limited signal.
 * That difference is DC-blocked and added back to the limited input. processBlock works chunk by
 * chunk: first the detector, then the gains and curves in vector lanes, then the recursive filters
 * per frame. processSample does the same per sample and relies on beginFrame for the gain. prepare
 * must run first.
 */
#include "dsp/ember/EmberModel.h"

#include "dsp/common/VectorClones.h"
#include "dsp/ember/EmberTaper.h"

#include <algorithm>
#include <cmath>

namespace corvane::dsp
{
namespace
{
    // The same limit bounds the shaped input, the detector level and the final output.
    constexpr float inputLimit = 8.0f;

    using lanes::clampValue, lanes::maxValue, lanes::finiteOrZero;

    float clampInput (float x) noexcept
    {
        return std::isfinite (x) ? clampValue (x, -inputLimit, inputLimit) : 0.0f;
    }

    float shapeWithSet (float x, float amount, const EmberModel::CurveSet& set) noexcept
    {
        return EmberModel::shape (x, amount, set.c, set.d, set.e, set.f);
    }

    // The curves without branches on the input, so a loop over them vectorises. Same arithmetic,
    // operation for operation, as shape, lowHardOdd, highHardOdd and processHighSample.

    // shape() of one curve set at +x and -x (x limited): the two share x^2 and the quotient.
    inline void shapeBothSigns (float x, float amount, EmberModel::CurveSet set, float& plus, float& minus) noexcept
    {
        const bool usable = std::isfinite (amount) & (amount >= 0.0f); // & not &&: no branch
        // This softens small amounts. For example, amount 0.5 gives s = 0.5 - 0.15 * 0.5 = 0.425,
        // while amount 1 gives s = 1. Above 1, scale is 1, so the coefficients stay unscaled.
        const float s = amount - (0.3f * amount) * (1.0f - amount);
        const bool scaled = amount <= 1.0f;
        // This mirrors the early returns of shape(): there the passed-through value is the limited
        // input, which x already is.
        const bool passThrough = ! usable | (scaled & (s <= 0.0f));
        const float scale = scaled ? s : 1.0f;
        const float c = set.c * scale, d = set.d * scale * scale, e = set.e * scale, f = set.f * scale;

        const float x2 = x * x;
        // The even term e x^2 / (2 x^2 + 1) is the same for +x and -x, so both signs reuse it.
        const float q = e * x2 / (2.0f * x2 + 1.0f);
        const float yPlus = x + q, yMinus = -x + q;
        const float shapedPlus = finiteOrZero ((f + 1.0f) * yPlus / std::sqrt ((c + d) * yPlus * yPlus + 1.0f));
        const float shapedMinus = finiteOrZero ((f + 1.0f) * yMinus / std::sqrt ((c + d) * yMinus * yMinus + 1.0f));
        plus = passThrough ? x : shapedPlus;
        minus = passThrough ? -x : shapedMinus;
    }

    inline EmberModel::Curves curvesAt (float x, float amount) noexcept
    {
        const float xc = clampInput (x);
        const float t = ember::taper (amount);

        // The two hard odd curves share their square root.
        const float root = std::sqrt (1.0f + 80.0f * xc * xc);
        const float u = 8.0f * xc;
        const float u2 = u * u;
        // Continuity at |u| = 1: 1 - 0.6666667 + 0.2 = 0.5333333, which is the constant used
        // outside.
        const float knee = std::abs (u) < 1.0f ? (1.0f - 0.6666667f * u2 + 0.2f * u2 * u2) * u : std::copysign (0.53333336f, u);
        const float lowHard = 2.05f * (0.4f * xc / root + 0.12f * xc + 0.48f * (0.125f * knee));
        const float highHard = 1.76f * (0.9f * xc / root + 0.1f * xc);

        float lowSoft, lowMirrored, highSoft, highMirrored;
        shapeBothSigns (xc, amount, EmberModel::lowSet, lowSoft, lowMirrored);
        shapeBothSigns (xc, amount, EmberModel::highSet, highSoft, highMirrored);

        // This is the hard odd knee plus the even part of the soft curve, as in lowEndpoints.
        const float lowEndpoint = lowHard + (lowSoft + lowMirrored) * 0.5f;
        const float highMorphed = finiteOrZero (highSoft + ((highMirrored + highSoft) * 0.5f + highHard - highSoft) * t);
        // lowMorph holds only the step from soft to morphed, not the morphed value, so
        // finishSample can high-pass that step alone. With t <= 0 the high curve falls back to the
        // soft one, as in processHighSample.
        return { xc, lowSoft, (lowEndpoint - lowSoft) * t, t <= 0.0f ? highSoft : highMorphed };
    }

    // The level detector's input: the linked peak of a frame, limited; not finite counts as 0.
    inline double detectorLevel (float peak) noexcept
    {
        return std::isfinite (peak) ? std::min (std::abs ((double) peak), (double) inputLimit) : 0.0;
    }

    // The level compensation's gain for an envelope value.
    inline float frameGainFor (double envelope, float amount) noexcept
    {
        // Example with taper(amount) = 1: an envelope of 0.25 or less gives g = 1. An envelope of
        // 1 gives 1 - 0.28 * 0.75 = 0.79. At the limit of 8, g = 1 - 0.28 * 7.75 / 8 ≈ 0.729,
        // still above the 0.72 floor.
        const double k = 0.28 * (double) ember::taper (amount);
        const double g = 1.0 - k * maxValue (envelope - 0.25, 0.0) / maxValue (envelope, 0.25);
        return static_cast<float> (clampValue (g, 0.72, 1.0));
    }
} // namespace

// The curves of a run of frames of one channel, in vector lanes.
CORVANE_VECTOR_CLONES void emberCurves (const float* input, const float* amounts, int n, float* clamped, float* lowSoft, float* lowMorph,
                                        float* high) noexcept
{
#pragma omp simd
    // Each frame depends only on its own input and amount, so the loop has no carried state and
    // vectorises.
    for (int i = 0; i < n; ++i)
    {
        const auto curves = curvesAt (input[i], amounts[i]);
        clamped[i] = curves.clamped;
        lowSoft[i] = curves.lowSoft;
        lowMorph[i] = curves.lowMorph;
        high[i] = curves.high;
    }
}


// The linked frame gains from the envelope, in vector lanes.
CORVANE_VECTOR_CLONES void emberFrameGains (const double* envelope, const float* amounts, int n, float* gains) noexcept
{
#pragma omp simd
    // The gains depend only on the envelope already computed, so they are worked out apart from
    // the envelope recursion.
    for (int i = 0; i < n; ++i)
        gains[i] = frameGainFor (envelope[i], amounts[i]);
}

void EmberModel::prepare (double sampleRate, int, int channels)
{
    // A rate of at least 1 keeps the divisions and exponents below finite. The unnamed block-size
    // argument is ignored.
    sampleRate = std::max (sampleRate, 1.0);
    numChannels = std::clamp (channels, 1, 2);

    // This keeps the tan pre-warp away from Nyquist. At an 8 kHz rate the 7 kHz split drops to 3.6
    // kHz.
    const double nyquistGuard = 0.45 * sampleRate;
    const auto cutoff = [nyquistGuard] (double hz) { return static_cast<float> (std::min (nyquistGuard, hz)); };
    split.setCutoff (cutoff (7000.0), sampleRate);
    oddHighPass.setCutoff (cutoff (90.0), sampleRate);

    // These are one-pole coefficients exp(-1 / (time * fs)) for 8 ms and 120 ms. At 48 kHz the
    // attack coefficient is about 0.9974.
    attackCoefficient = std::exp (-1.0 / (0.008 * sampleRate));
    releaseCoefficient = std::exp (-1.0 / (0.12 * sampleRate));
    // At 48 kHz this is about 0.99895.
    dcCoefficient = std::exp (-50.26548245743669 / sampleRate); // 8 Hz pole

    isPrepared = true;
    reset();
}

void EmberModel::reset() noexcept
{
    // A frame gain of 1 means no level compensation until beginFrame or processBlock sets one.
    filterStates = {};
    envelope = 0.0;
    frameGain = 1.0f;
}

// For amounts up to 1, c, e and f are scaled by s and d by s^2; above 1 the full curve applies.
// For large y the output tends towards (f + 1) / sqrt(c + d) when c + d > 0.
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

// Every term is odd in x, so lowHardOdd(-x) = -lowHardOdd(x).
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
    // The mirrored value gives the even part of the soft curve, which the odd hard knee lacks.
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
    // At s = 1 this is the soft curve's even part plus the hard odd curve; at s = 0 it is the soft
    // curve.
    return finiteOrZero (soft + ((mirrored + soft) * 0.5f + hard - soft) * s);
}

// This returns the curve alone, without the 90 Hz high-pass, the split, the gain or the DC
// blocker.
float EmberModel::processLowSample (float x, float amount) noexcept
{
    float soft = 0.0f, hard = 0.0f;
    lowEndpoints (x, amount, soft, hard);
    const float s = ember::taper (amount);
    if (s <= 0.0f)
        return soft;
    return finiteOrZero (soft + (hard - soft) * s);
}

// This is the per-frame form of the detector loop in processBlock. Call it once per frame before
// processSample for that frame's channels, so frameGain follows the level.
void EmberModel::beginFrame (float peak, float amount) noexcept
{
    const double level = detectorLevel (peak);
    const double pole = level > envelope ? attackCoefficient : releaseCoefficient;
    envelope = (1.0 - pole) * level + envelope * pole;
    frameGain = frameGainFor (envelope, amount);
}

[[gnu::always_inline]] inline float EmberModel::finishSample (FilterState& state, const Curves& curves, float gain) const noexcept
{
    // The morph towards the hard knee acts above 90 Hz only; the low end stays on the soft curve.
    const float low = curves.lowSoft + (curves.lowMorph - oddHighPass.process (curves.lowMorph, state.oddHighPass));
    // high + LP(low) - LP(high) is the low curve below 7 kHz plus the high curve above it.
    const float mix = (curves.high + split.process (low, state.lowSplit)) - split.process (curves.high, state.highSplit);

    // Level compensation and DC blocking act on the residual only.
    const float residual = mix * gain - curves.clamped;
    // This is a first-order DC blocker, y = x - x[n-1] + R y[n-1], kept in double.
    const double y = (double) residual - state.dcInput + dcCoefficient * state.dcOutput;
    state.dcInput = residual;
    state.dcOutput = y;

    // When the shaped signal equals the limited input and the gain is 1, the residual is 0 and the
    // output equals the limited input.
    const double out = (double) curves.clamped + y;
    if (! std::isfinite (out))
        return 0.0f;
    return static_cast<float> (std::clamp (out, -(double) inputLimit, (double) inputLimit));
}

template <int channels>
void EmberModel::finishChunk (float* const* frames, int start, int n) noexcept
{
    // Local copies, so the recursions of both channels run side by side in registers.
    std::array<FilterState, channels> states;
    // This must run after processBlock has filled curveChunks and gainChunk for the same chunk.
    std::copy (filterStates.begin(), filterStates.begin() + channels, states.begin());
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const auto& chunk = curveChunks[(size_t) c];
            const auto k = (size_t) i;
            frames[c][start + i] = finishSample (states[(size_t) c], { chunk.clamped[k], chunk.lowSoft[k], chunk.lowMorph[k], chunk.high[k] }, gainChunk[k]);
        }
    std::copy (states.begin(), states.end(), filterStates.begin());
}

float EmberModel::processSample (int channel, float x, float amount) noexcept
{
    // If the model is unprepared or the channel is out of range, the input is only cleared of
    // non-finite values, and no state changes.
    if (! isPrepared || channel < 0 || channel >= numChannels)
        return finiteOrZero (x);
    return finishSample (filterStates[(size_t) channel], curvesAt (x, amount), frameGain);
}

void EmberModel::processBlock (float* const* frames, int channelCount, int numFrames, const float* amounts) noexcept
{
    // Channels beyond the prepared count still feed the detector, but are only cleared of
    // non-finite values.
    const int modelled = isPrepared ? std::min (channelCount, numChannels) : 0;
    for (int start = 0; start < numFrames; start += chunkLength)
    {
        // The last chunk may be shorter than chunkLength. All per-chunk arrays are indexed below
        // n.
        const int n = std::min (chunkLength, numFrames - start);
        const float* amount = amounts + start;

        // The level detector: linked over all channels, recursive, independent of the output.
        // Both of the next values are formed before the comparison picks one, so the recursion
        // waits for only one multiply-add per frame.
        for (int i = 0; i < n; ++i)
        {
            float peak = 0.0f;
            for (int c = 0; c < channelCount; ++c)
                peak = maxValue (peak, std::abs (frames[c][start + i]));
            levelChunk[(size_t) i] = detectorLevel (peak);
        }
        for (int i = 0; i < n; ++i)
        {
            const double level = levelChunk[(size_t) i];
            const double attacked = (1.0 - attackCoefficient) * level + envelope * attackCoefficient;
            const double released = (1.0 - releaseCoefficient) * level + envelope * releaseCoefficient;
            // The envelope carries over from chunk to chunk and from block to block.
            envelope = level > envelope ? attacked : released;
            envelopeChunk[(size_t) i] = envelope;
        }
        emberFrameGains (envelopeChunk.data(), amount, n, gainChunk.data());

        for (int c = 0; c < modelled; ++c)
        {
            auto& chunk = curveChunks[(size_t) c];
            emberCurves (frames[c] + start, amount, n, chunk.clamped.data(), chunk.lowSoft.data(), chunk.lowMorph.data(), chunk.high.data());
        }

        if (modelled == 2)
            finishChunk<2> (frames, start, n);
        else if (modelled == 1)
            finishChunk<1> (frames, start, n);

        for (int c = modelled; c < channelCount; ++c)
            for (int i = 0; i < n; ++i)
                frames[c][start + i] = finiteOrZero (frames[c][start + i]);
    }
    // This leaves the last frame's gain for processSample. If numFrames is chunkLength + 3, the
    // index is 2, the last frame of the final chunk.
    if (numFrames > 0)
        frameGain = gainChunk[(size_t) ((numFrames - 1) % chunkLength)];
}
} // namespace corvane::dsp
