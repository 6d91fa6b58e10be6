#pragma once

#include <array>
#include <bit>
#include <cstdint>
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
            const double y = step (x, k);
            if (! std::isfinite (y) || ! isFinite())
            {
                reset();
                return 0.0f;
            }
            return static_cast<float> (y);
        }
        // Without the check, for block loops that check once per block.
        double step (float x, const Coefficients& k) noexcept
        {
            const double in = x;
            const double y = k.b0 * in + s1;
            s1 = k.b1 * in - k.a1 * y + s2;
            s2 = k.b2 * in - k.a2 * y;
            return y;
        }
        [[nodiscard]] bool isFinite() const noexcept { return std::isfinite (s1) && std::isfinite (s2); }
        void reset() noexcept { s1 = s2 = 0.0; }
    };

    // First-order all-pass (c + z^-1) / (1 + c z^-1), healing like State.
    struct AllPassState
    {
        double s = 0.0;
        float process (float x, double coefficient) noexcept
        {
            const double y = step (x, coefficient);
            if (! std::isfinite (y) || ! std::isfinite (s))
            {
                s = 0.0;
                return 0.0f;
            }
            return static_cast<float> (y);
        }
        double step (float x, double coefficient) noexcept
        {
            const double y = coefficient * x + s;
            s = x - coefficient * y;
            return y;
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

    static constexpr int chunkLength = 256; // frames per pass of processBlock's stages

    void prepare (double sampleRate, double oversampledRate);
    void reset() noexcept;
    float processSample (int channel, float x, float amount) noexcept;

    // The residual of numFrames frames of the first numChannels channels (at most chunkLength),
    // one amount per frame, as processSample frame by frame gives it: the filters run over the
    // block first, then the rest, which has no memory, eight samples at a time.
    void processBlock (const float* const* input, int numChannels, int numFrames, const float* amounts, float* const* output) noexcept;

    // What the residual's filters give for one sample: everything the rest of it needs.
    struct FilterOutputs
    {
        float high, highShifted, mid, midShifted, meanSquare;
    };

    // The tables interpolated to the current amount, per level. The amount moves only while the
    // saturation changes, and both channels share it, so this is recomputed rarely.
    struct AmountCoefficients
    {
        float amount = -1.0f; // none yet
        std::array<std::array<float, numOrders>, 2> production {}, quadrature {}, carrierQuadrature {}, dualQuadrature {};
        std::array<float, 2> cubic {};
    };

    [[nodiscard]] static Coefficients makeFilter (double sampleRate, double frequency, double q, FilterType type);
    [[nodiscard]] static float interpolate (float a, float b, float t) noexcept { return a + (b - a) * t; }
    [[nodiscard]] float interpolateAmount (const std::array<float, 3>& values, float amount) const noexcept;

    // The fast inverse square root the level normalisation uses (two Newton steps).
    [[nodiscard]] static float fastInverseSquareRoot (float x) noexcept
    {
        const auto bits = std::bit_cast<std::uint32_t> (x);
        float y = std::bit_cast<float> (0x5F375A86u - (bits >> 1));
        y = y * (1.5f - (0.5f * x) * y * y);
        y = y * (1.5f - (0.5f * x) * y * y);
        return y;
    }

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

    AmountCoefficients atAmount;
    void updateAmountCoefficients (float amount) noexcept;

    std::array<ChannelState, 2> channels {};

    [[nodiscard]] FilterOutputs filterSample (ChannelState& state, float x) noexcept;
    void filterChunkMono (const float* input, int numFrames) noexcept;
    void filterChunkPair (const float* const* input, int numFrames) noexcept; // both channels in vector lanes
    void filterChunkPairWide (const float* const* input, int numFrames) noexcept; // and the parallel sections too (AVX-512)
    void healChannels (int numChannels) noexcept;
    void useAmount (float amount) noexcept;

    // Scratch of processBlock: the filter outputs of one chunk, per channel.
    struct FilterChunk
    {
        std::array<float, chunkLength> high, highShifted, mid, midShifted, meanSquare;
    };
    std::array<FilterChunk, 2> filterChunks {};
    double midAllPassCoefficient = 0.0;
    double highAllPassCoefficient = 0.0;
    bool isPrepared = false;
};
} // namespace corvane::dsp
