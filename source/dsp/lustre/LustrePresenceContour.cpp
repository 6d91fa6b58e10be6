/*
 * Filters each of two channels through the body and presence peak snapshots and crossfades them by
 * a clamped amount. prepare must run first, since before that samples pass through unchanged.
 */
#include "dsp/lustre/LustrePresenceContour.h"

#include <algorithm>
#include <cmath>

namespace corvane::dsp
{
namespace
{
    // Frequency, Q, then one gain in dB per snapshot, so snapshot indices run 0 to 4.
    const PeakPairSnapshots::Band body { 3100.0, 0.63, { 0.4, -0.2, -0.74, -1.39, -1.5 } };
    const PeakPairSnapshots::Band presence { 8600.0, 1.2, { 0.07, 0.18, 0.24, 0.56, 0.94 } };
} // namespace

double LustrePresenceContour::bodyGainDb (int snapshot)
{
    return body.gainsDb[(size_t) snapshot];
}
double LustrePresenceContour::presenceGainDb (int snapshot)
{
    return presence.gainsDb[(size_t) snapshot];
}

void LustrePresenceContour::prepare (double sampleRate)
{
    // Rates below 1 Hz, including zero or negative ones, are raised to 1 before the design.
    snapshots.design (std::max (sampleRate, 1.0), body, presence);
    isPrepared = true;
    reset();
}

void LustrePresenceContour::reset() noexcept
{
    snapshots.reset();
}

float LustrePresenceContour::processSample (int channel, float x, float amount) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    if (! isPrepared || channel < 0 || channel > 1)
        return x;
    // A NaN or infinite amount counts as 0, the first snapshot.
    const float s = std::isfinite (amount) ? std::clamp (amount, 0.0f, 1.0f) : 0.0f;
    return PeakPairSnapshots::crossfade (snapshots.process (channel, x), s);
}
} // namespace corvane::dsp
