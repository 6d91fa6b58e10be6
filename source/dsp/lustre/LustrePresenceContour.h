#pragma once

#include "dsp/common/PeakingSection.h"

namespace corvane::dsp
{
// Lustre's host-rate contour: five amount snapshots of a body peak (3.1 kHz) and a presence peak
// (8.6 kHz), crossfaded linearly by the amount. Snapshot 0 is not flat, so Lustre colours the
// tone slightly even at amount 0.
class LustrePresenceContour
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

    [[nodiscard]] static double bodyGainDb (int snapshot);
    [[nodiscard]] static double presenceGainDb (int snapshot);

private:
    PeakPairSnapshots snapshots;
    bool isPrepared = false;
};
} // namespace corvane::dsp
