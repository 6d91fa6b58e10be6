#pragma once

#include <array>
#include <cmath>

namespace corvane::dsp
{
// Adds to Lustre's output a small signal that couples its bands: the treble of the input (above
// 4 kHz) multiplied by Chebyshev functions of the phase of its lower band (below 2 kHz,
// normalised by the level of the bass below 200 Hz), plus a cubic term of the treble. Each
// harmonic's strength is read from tables indexed by amount (0, 0.5, 1), programme level (quiet
// and loud sets, blended by a detector) and host rate (48 and 96 kHz sets, blended once in
// prepare). Runs per channel at the oversampled rate; output within +-0.25.
class LustreCrossBandResidual
{
public:
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // normalised by a0
    };

    // Transposed direct form II in double; a state that goes non-finite heals itself.
    struct State
    {
        double s1 = 0.0, s2 = 0.0;
        float process (float x, const Coefficients& k) noexcept
        {
            const double in = x;
            const double y = k.b0 * in + s1;
            s1 = k.b1 * in - k.a1 * y + s2;
            s2 = k.b2 * in - k.a2 * y;
            if (! std::isfinite (y) || ! std::isfinite (s1) || ! std::isfinite (s2))
            {
                reset();
                return 0.0f;
            }
            return static_cast<float> (y);
        }
        void reset() noexcept { s1 = s2 = 0.0; }
    };

    // First-order all-pass (c + z^-1) / (1 + c z^-1), healing like State.
    struct AllPassState
    {
        double s = 0.0;
        float process (float x, double coefficient) noexcept
        {
            const double y = coefficient * x + s;
            s = x - coefficient * y;
            if (! std::isfinite (y) || ! std::isfinite (s))
            {
                s = 0.0;
                return 0.0f;
            }
            return static_cast<float> (y);
        }
        void reset() noexcept { s = 0.0; }
    };

    enum class FilterType
    {
        lowPass = 0,
        highPass = 1
    };

    static constexpr int numOrders = 7;
    using AmountTable = std::array<std::array<float, numOrders>, 3>; // [amount 0, 0.5, 1][order]
    using LevelTables = std::array<AmountTable, 2>;                  // [quiet, loud]

    void prepare (double sampleRate, double oversampledRate);
    void reset() noexcept;
    float processSample (int channel, float x, float amount) noexcept;

    [[nodiscard]] static Coefficients makeFilter (double sampleRate, double frequency, double q, FilterType type);
    [[nodiscard]] static float interpolate (float a, float b, float t) noexcept { return a + (b - a) * t; }
    [[nodiscard]] float interpolateAmount (const std::array<float, 3>& values, float amount) const noexcept;

    // The fast inverse square root the level normalisation uses (two Newton steps).
    [[nodiscard]] static float fastInverseSquareRoot (float x) noexcept;

private:
    struct ChannelState
    {
        State lowA, lowB, mid, highA, highB, meanSquare;
        AllPassState midAllPass, highAllPass;
    };

    std::array<Coefficients, 2> lowSections {};
    Coefficients midLowPass;
    std::array<Coefficients, 2> highSections {};
    Coefficients meanSquareLowPass;
    LevelTables production {};
    LevelTables quadrature {};
    LevelTables carrierQuadrature {};
    LevelTables dualQuadrature {};
    std::array<std::array<float, 3>, 2> cubic {};

    // The tables interpolated to the current amount, per level. The amount moves only while the
    // saturation changes, and both channels share it, so this is recomputed rarely.
    struct AmountCoefficients
    {
        float amount = -1.0f; // none yet
        std::array<std::array<float, numOrders>, 2> production {}, quadrature {}, carrierQuadrature {}, dualQuadrature {};
        std::array<float, 2> cubic {};
    };
    AmountCoefficients atAmount;
    void updateAmountCoefficients (float amount) noexcept;

    std::array<ChannelState, 2> channels {};
    double midAllPassCoefficient = 0.0;
    double highAllPassCoefficient = 0.0;
    bool isPrepared = false;
};
} // namespace corvane::dsp
