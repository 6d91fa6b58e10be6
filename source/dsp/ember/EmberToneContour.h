#pragma once

#include "dsp/common/PeakingSection.h"

#include <array>

namespace corvane::dsp
{
// Ember's host-rate tone shaper: five amount snapshots of a warmth peak (720 Hz) and an
// upper-mid dip (3.8 kHz) whose outputs are crossfaded by the tapered amount, then a fixed
// 4.8 kHz presence peak faded in by the same amount.
class EmberToneContour
{
public:
    using Coefficients = PeakingSection::Coefficients;
    using State = PeakingSection::State;
    static constexpr int numSnapshots = PeakPairSnapshots::numSnapshots;

    void prepare (double sampleRate);
    void reset() noexcept;
    float processSample (int channel, float x, float amount) noexcept;

    [[nodiscard]] static Coefficients makePeak (double sampleRate, double frequency, double q, double gainDb)
    {
        return PeakingSection::makePeak (sampleRate, frequency, q, gainDb);
    }

    // Gains of snapshot j, for tests and tools.
    [[nodiscard]] static double warmthGainDb (int snapshot);
    [[nodiscard]] static double upperMidGainDb (int snapshot);

private:
    PeakPairSnapshots snapshots;
    Coefficients presence;
    std::array<State, 2> presenceStates {};
    bool isPrepared = false;
};
} // namespace corvane::dsp
