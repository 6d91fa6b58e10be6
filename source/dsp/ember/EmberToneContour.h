#pragma once

#include <array>

namespace corvane::dsp
{
// Ember's host-rate tone shaper: five amount snapshots of a warmth peak (720 Hz) and an
// upper-mid dip (3.8 kHz) run in parallel and their outputs are crossfaded by amount, so amount
// changes never jump filter states; a fixed 4.8 kHz presence peak is faded in by amount.
class EmberToneContour
{
public:
    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f; // normalised by a0
    };

    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;

        // Transposed direct form II.
        float process (float x, const Coefficients& k) noexcept
        {
            const float y = k.b0 * x + s1;
            s1 = k.b1 * x - k.a1 * y + s2;
            s2 = k.b2 * x - k.a2 * y;
            return y;
        }
        void reset() noexcept { s1 = s2 = 0.0f; }
    };

    static constexpr int numSnapshots = 5;

    void prepare (double sampleRate);
    void reset() noexcept;
    float processSample (int channel, float x, float amount) noexcept;

    // Audio EQ Cookbook peaking filter.
    [[nodiscard]] static Coefficients makePeak (double sampleRate, double frequency, double q, double gainDb);

    // Gains of snapshot j, for tests and tools.
    [[nodiscard]] static double warmthGainDb (int snapshot);
    [[nodiscard]] static double upperMidGainDb (int snapshot);

private:
    std::array<std::array<Coefficients, 2>, numSnapshots> stages {};
    std::array<std::array<std::array<State, 2>, numSnapshots>, 2> states {};
    Coefficients presence;
    std::array<State, 2> presenceStates {};
    bool isPrepared = false;
};
} // namespace corvane::dsp
