#pragma once

#include <array>
#include <cstddef>

namespace corvane::dsp
{
// One Audio EQ Cookbook peaking section, designed in double and run in single precision as a
// transposed direct form II biquad.
struct PeakingSection
{
    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f; // normalised by a0
    };

    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;

        float process (float x, const Coefficients& k) noexcept
        {
            const float y = k.b0 * x + s1;
            s1 = k.b1 * x - k.a1 * y + s2;
            s2 = k.b2 * x - k.a2 * y;
            return y;
        }
        void reset() noexcept { s1 = s2 = 0.0f; }
    };

    // Frequency limited to [0.001, 0.45 fs], Q to at least 0.001.
    [[nodiscard]] static Coefficients makePeak (double sampleRate, double frequency, double q, double gainDb);
};

// Five amount snapshots of a pair of peaking sections per channel (two channels). Every snapshot
// runs on every sample, so crossfading between their outputs as the amount moves never meets a
// stale filter state and never jumps the way recomputed coefficients would.
class PeakPairSnapshots
{
public:
    static constexpr int numSnapshots = 5;
    using Outputs = std::array<float, numSnapshots>;

    struct Band
    {
        double frequency;
        double q;
        std::array<double, numSnapshots> gainsDb;
    };

    void design (double sampleRate, const Band& first, const Band& second);
    void reset() noexcept;

    // The output of every snapshot for one sample of one channel (0 or 1).
    Outputs process (int channel, float x) noexcept;

    // Linear crossfade over the snapshots: position 0 is snapshot 0, 1 (or more) snapshot 4.
    [[nodiscard]] static float crossfade (const Outputs& v, float position) noexcept;

    [[nodiscard]] const PeakingSection::Coefficients& coefficients (int snapshot, int band) const noexcept
    {
        return stages[(std::size_t) snapshot][(std::size_t) band];
    }

private:
    std::array<std::array<PeakingSection::Coefficients, 2>, numSnapshots> stages {};
    std::array<std::array<std::array<PeakingSection::State, 2>, numSnapshots>, 2> states {};
};
} // namespace corvane::dsp
