#include "dsp/structural/StructuralDesign.h"

#include "dsp/common/LaneMath.h"
#include "dsp/common/VectorClones.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>

namespace corvane::dsp::structural
{
double AmountLaw::quantise (double v) const noexcept
{
    return quantizationSteps > 0.0 ? std::floor (v * quantizationSteps + 0.5) / quantizationSteps : v;
}

double AmountLaw::driveShape (double a) const noexcept
{
    return a <= 0.0 ? 0.0 : (a >= 1.0 ? 1.0 : std::pow (a, 1.0 / driveCurve));
}

double AmountLaw::outputShape (double a) const noexcept
{
    return a <= 0.0 ? 0.0 : (a >= 1.0 ? 1.0 : 1.0 - std::pow (1.0 - a, 1.0 / outputCurve));
}

double AmountLaw::driveDb (double a) const noexcept
{
    return driveOffsetDb + quantise (driveRangeDb * driveShape (a));
}

double AmountLaw::outputDb (double a) const noexcept
{
    return outputOffsetDb + quantise (outputRangeDb * outputShape (a));
}

double AmountLaw::continuousDriveDb (double a) const noexcept
{
    return driveOffsetDb + driveRangeDb * driveShape (a);
}

double AmountLaw::continuousOutputDb (double a) const noexcept
{
    return outputOffsetDb + outputRangeDb * outputShape (a);
}

double clampHostRate (double sampleRate) noexcept
{
    if (! std::isfinite (sampleRate))
        return 48000.0;
    return std::clamp (sampleRate, 1000.0, 4000000.0);
}

double besselI0 (double v) noexcept
{
    const double halfSquared = (v / 2.0) * (v / 2.0);
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 63; ++k)
    {
        term *= halfSquared / ((double) k * k);
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

double kaiserWindow (double x, double halfLength, double beta) noexcept
{
    const double r = 1.0 - (x / halfLength) * (x / halfLength);
    return besselI0 (beta * (r > 0.0 ? std::sqrt (r) : 0.0)) / besselI0 (beta);
}

double sincQuarter (double x) noexcept
{
    const double t = 0.25 * x;
    return std::abs (t) < 1e-12 ? 1.0 : std::sin (std::numbers::pi * t) / (std::numbers::pi * t);
}

std::size_t roundUpTo32 (std::size_t n) noexcept
{
    return (n + 31) / 32 * 32;
}

std::vector<double> polyphaseOrder (const double* taps, std::size_t tapCount, std::size_t phaseLength)
{
    std::vector<double> ordered (4 * phaseLength, 0.0);
    for (std::size_t phase = 0; phase < 4; ++phase)
        for (std::size_t m = 0; m < phaseLength; ++m)
        {
            const std::size_t index = phase + 4 * (phaseLength - 1 - m);
            if (index < tapCount)
                ordered[phase * phaseLength + m] = taps[index];
        }
    return ordered;
}

std::vector<double> quarterBandKaiserSinc (int length, double gain)
{
    const double centre = (length - 1) / 2.0;
    std::vector<double> h ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        const double x = n - centre;
        h[(size_t) n] = 0.25 * sincQuarter (x) * kaiserWindow (x, centre, 11.0);
    }
    const double scale = gain / std::accumulate (h.begin(), h.end(), 0.0);
    for (auto& tap : h)
        tap *= scale;
    return h;
}

std::vector<double> cleanInterpolatorKernel()
{
    const auto h = quarterBandKaiserSinc (39, 4.0);
    return polyphaseOrder (h.data(), h.size(), 10);
}

BiquadCoefficients highPass (double frequency, double q, double sampleRate) noexcept
{
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double cosW = std::cos (w);
    const double a0 = 1.0 + alpha;
    return { (1.0 + cosW) / 2.0 / a0, -(1.0 + cosW) / a0, (1.0 + cosW) / 2.0 / a0, -2.0 * cosW / a0, (1.0 - alpha) / a0 };
}
namespace
{
    // A polynomial sum c[k] x^k by Estrin's scheme: pairs of terms first, then pairs of pairs,
    // so the additions form a tree of depth log2 N instead of Horner's chain of N. Recursion on
    // the size, so every level is straight-line code a vectorised loop can hold.
    template <std::size_t N>
    inline double estrin (const std::array<double, N>& c, double x) noexcept
    {
        if constexpr (N == 1)
        {
            return c[0];
        }
        else
        {
            std::array<double, (N + 1) / 2> pairs {};
            for (std::size_t i = 0; i < N / 2; ++i)
                pairs[i] = c[2 * i] + c[2 * i + 1] * x;
            if constexpr (N % 2 != 0)
                pairs[N / 2] = c[N - 1];
            return estrin (pairs, x * x);
        }
    }

    // exp (-2 |x|), for x of any size: Cody-Waite reduction by ln 2, a degree-13 Taylor polynomial
    // on |r| <= ln 2 / 2, and the power of two put into the exponent bits. Without branches or
    // library calls, so a loop over it vectorises.
    inline double expOfMinusTwiceMagnitude (double x) noexcept
    {
        constexpr double log2e = 1.4426950408889634, ln2High = 0.6931471803691238, ln2Low = 1.9082149292705877e-10;
        constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
        const double z = lanes::maxValue (-2.0 * std::abs (x), -700.0);
        const double shifted = z * log2e + roundingShift;
        const double n = shifted - roundingShift;
        const double r = (z - n * ln2High) - n * ln2Low;
        const double p = estrin (std::array { 1.0, 1.0, 0.5, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0, 1.0 / 40320.0,
                                              1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0, 1.0 / 479001600.0, 1.0 / 6227020800.0 },
                                 r);
        const auto exponent = (std::bit_cast<std::uint64_t> (shifted) - std::bit_cast<std::uint64_t> (roundingShift)) << 52;
        return std::bit_cast<double> (std::bit_cast<std::uint64_t> (p) + exponent);
    }

    // tanh x from e = exp (-2 |x|).
    inline double tanhFromExp (double x, double e) noexcept
    {
        const double magnitude = (1.0 - e) / (1.0 + e);
        return x < 0.0 ? -magnitude : magnitude;
    }

    inline double tanhLane (double x) noexcept
    {
        return tanhFromExp (x, expOfMinusTwiceMagnitude (x));
    }

    // ln cosh v = |v| + ln (1 + e) - ln 2 from e = exp (-2 |v|) in (0, 1], neither overflowing nor
    // losing precision for large |v|. ln (1 + e) is 2 atanh (s) with s = f / (2 + f): f = e, or
    // f = (1 + e) / 2 - 1 when 1 + e > sqrt 2 (which takes the ln 2 off), so |s| <= 0.1716 and
    // eleven odd terms of the series reach double precision.
    inline double logCoshFromExp (double v, double e) noexcept
    {
        constexpr double ln2 = 0.6931471805599453, sqrtTwoMinusOne = 0.41421356237309503;
        const bool halved = e > sqrtTwoMinusOne;
        const double f = halved ? (e - 1.0) * 0.5 : e;
        const double s = f / (2.0 + f);
        const double series = estrin (std::array { 1.0, 1.0 / 3.0, 1.0 / 5.0, 1.0 / 7.0, 1.0 / 9.0, 1.0 / 11.0, 1.0 / 13.0, 1.0 / 15.0,
                                                   1.0 / 17.0, 1.0 / 19.0, 1.0 / 21.0 },
                                      s * s);
        return std::abs (v) + 2.0 * s * series - (halved ? 0.0 : ln2);
    }
} // namespace

CORVANE_VECTOR_CLONES void tanhOfEight (const double* in, double* out) noexcept
{
#pragma omp simd
    for (int i = 0; i < 8; ++i)
        out[i] = tanhLane (in[i]);
}

CORVANE_VECTOR_CLONES void antiderivativeTanhOfTwoChannels (const double* v, TanhAntiderivativeState* states, int channelCount,
                                                            double* y) noexcept
{
    double expOfInput[8], antiderivative[8];
#pragma omp simd
    for (int i = 0; i < 8; ++i)
    {
        expOfInput[i] = expOfMinusTwiceMagnitude (v[i]);
        antiderivative[i] = logCoshFromExp (v[i], expOfInput[i]);
    }

    // Each value's predecessor: the channel's previous value, or its state for the first.
    const TanhAntiderivativeState first = states[0], second = channelCount > 1 ? states[1] : TanhAntiderivativeState {};
    const double previousInput[8] { first.input, v[0], v[1], v[2], second.input, v[4], v[5], v[6] };
    const double previousAntiderivative[8] { first.logCosh,  antiderivative[0], antiderivative[1], antiderivative[2],
                                             second.logCosh, antiderivative[4], antiderivative[5], antiderivative[6] };
    double delta[8];
#pragma omp simd
    for (int i = 0; i < 8; ++i)
    {
        delta[i] = v[i] - previousInput[i];
        y[i] = (antiderivative[i] - previousAntiderivative[i]) / delta[i];
    }
    // Near-equal inputs leave the quotient to rounding: tanh at the midpoint instead, common in
    // quiet or slow passages at 16x. From tanh of the input by the addition theorem, as the
    // half step h is tiny: tanh (v - h) = (tanh v - tanh h) / (1 - tanh v tanh h) with
    // tanh h = h - h^3 / 3 to double precision.
    bool anyShortStep = false;
    for (int i = 0; i < 8; ++i)
        anyShortStep |= ! (std::abs (delta[i]) > 1e-5);
    if (anyShortStep)
    {
#pragma omp simd
        for (int i = 0; i < 8; ++i)
        {
            const double t = tanhFromExp (v[i], expOfInput[i]);
            const double h = 0.5 * delta[i];
            const double tanhOfHalfStep = h - h * h * h / 3.0;
            const double atMidpoint = (t - tanhOfHalfStep) / (1.0 - t * tanhOfHalfStep);
            y[i] = std::abs (delta[i]) > 1e-5 ? y[i] : atMidpoint;
        }
    }

    for (int c = 0; c < std::min (channelCount, 2); ++c)
        states[c] = { v[4 * c + 3], antiderivative[4 * c + 3] };
}
} // namespace corvane::dsp::structural
