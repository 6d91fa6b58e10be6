#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Building blocks shared by the two structural models (Flux, Velvet): their biquads, the amount
// law, the design selection and the kernels both build the same way.
namespace corvane::dsp::structural
{
// A biquad normalised by a0, run in transposed direct form II in double precision.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct BiquadState
{
    double s1 = 0.0, s2 = 0.0;

    double process (const BiquadCoefficients& c, double x) noexcept
    {
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    // Denormal-small or non-finite memories are cleared, so a filter heals after bad input.
    void flush() noexcept
    {
        for (double* s : { &s1, &s2 })
            if (! std::isfinite (*s) || std::abs (*s) < 1e-30)
                *s = 0.0;
    }
};

// Maps the saturation amount to a drive and an output gain in dB.
struct AmountLaw
{
    double driveOffsetDb, driveRangeDb, driveCurve;
    double outputOffsetDb, outputRangeDb, outputCurve;
    double quantizationSteps;

    [[nodiscard]] bool isUsable() const noexcept { return driveCurve > 0.0 && outputCurve > 0.0; }
    [[nodiscard]] double quantise (double v) const noexcept;
    [[nodiscard]] double driveDb (double amount) const noexcept;
    [[nodiscard]] double outputDb (double amount) const noexcept;

    // The same law without the 0.01 dB quantisation: what a ramp between two amounts follows.
    [[nodiscard]] double continuousDriveDb (double amount) const noexcept;
    [[nodiscard]] double continuousOutputDb (double amount) const noexcept;

private:
    [[nodiscard]] double driveShape (double amount) const noexcept;  // 0 at amount 0, 1 at 1
    [[nodiscard]] double outputShape (double amount) const noexcept; // 0 at amount 0, 1 at 1
};

// The host rate the pipeline runs at: 1 kHz to 4 MHz, 48 kHz for a non-finite rate.
double clampHostRate (double sampleRate) noexcept;

// Index of the usable design whose rate is nearest to `hostRate` on a log scale (a tie keeps the
// lower rate), or -1. A design is usable when it has taps and its interpolator latency plus the
// decimator's half length gives the model's fixed latency sum.
template <typename Design>
int selectDesign (const Design* designs, std::size_t count, double hostRate, int latencySum, std::size_t decimatorTaps) noexcept;

double besselI0 (double v) noexcept;
double kaiserWindow (double x, double halfLength, double beta) noexcept;
double sincQuarter (double x) noexcept; // sin(pi x / 4) / (pi x / 4)

// Taps of a `tapCount`-long filter in 4-phase polyphase order, each phase newest-last, padded to
// `phaseLength` taps per phase.
std::vector<double> polyphaseOrder (const double* taps, std::size_t tapCount, std::size_t phaseLength);
std::size_t roundUpTo32 (std::size_t n) noexcept;

// A Kaiser-windowed (beta 11) sinc with its cutoff at a quarter of its rate, centred in its
// `length` taps, scaled so its taps sum to `gain`: the clean path's filters between 4x and 16x.
std::vector<double> quarterBandKaiserSinc (int length, double gain);

// The clean path's 39-tap interpolator from 4x to 16x, in polyphase order (4 phases of 10).
std::vector<double> cleanInterpolatorKernel();

// Cookbook high-pass (the DC blocker).
BiquadCoefficients highPass (double frequency, double q, double sampleRate) noexcept;

// The clippers of Velvet and Flux, eight values at once in vector lanes (std::tanh has no vector
// form): out[i] = tanh (in[i]), within a few units in the last place of double precision.
void tanhOfEight (const double* in, double* out) noexcept;

// First-order antiderivative anti-aliasing of tanh, four consecutive values of each of two
// channels at once (channel c at 4c to 4c + 3): y[i] is the mean of tanh over the step from the
// previous input to v[i], the difference quotient of ln cosh (steps under 1e-5 take tanh at the
// step's midpoint instead). Each channel's state carries its last input and that input's ln cosh
// from call to call; only the first `channelCount` states move.
struct TanhAntiderivativeState
{
    double input = 0.0;
    double logCosh = 0.0;
};
void antiderivativeTanhOfTwoChannels (const double* v, TanhAntiderivativeState* states, int channelCount, double* y) noexcept;

template <typename Design>
int selectDesign (const Design* designs, std::size_t count, double hostRate, int latencySum, std::size_t decimatorTaps) noexcept
{
    int best = -1;
    double bestDistance = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& design = designs[i];
        if (design.tapCount == 0 || design.latency + (int) (decimatorTaps - 1) / 2 != latencySum)
            continue;
        const double distance = std::abs (std::log (design.sampleRate / hostRate));
        if (best < 0 || distance < bestDistance)
        {
            best = (int) i;
            bestDistance = distance;
        }
    }
    return best;
}
} // namespace corvane::dsp::structural
