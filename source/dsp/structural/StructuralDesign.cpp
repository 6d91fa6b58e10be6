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
    // so the additions form a tree of depth log2 N instead of Horner's chain of N.
    template <std::size_t N>
    inline double estrin (std::array<double, N> c, double x) noexcept
    {
        std::size_t count = N;
#pragma GCC unroll 8
        while (count > 1)
        {
#pragma GCC unroll 16
            for (std::size_t i = 0; i < count / 2; ++i)
                c[i] = c[2 * i] + c[2 * i + 1] * x;
            if (count % 2 != 0)
                c[count / 2] = c[count - 1];
            count = (count + 1) / 2;
            x *= x;
        }
        return c[0];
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

    inline double tanhLane (double x) noexcept
    {
        const double e = expOfMinusTwiceMagnitude (x);
        const double magnitude = (1.0 - e) / (1.0 + e);
        return x < 0.0 ? -magnitude : magnitude;
    }
} // namespace

CORVANE_VECTOR_CLONES void tanhOfFour (const double* in, double* out) noexcept
{
#pragma omp simd
    for (int i = 0; i < 4; ++i)
        out[i] = tanhLane (in[i]);
}
} // namespace corvane::dsp::structural
