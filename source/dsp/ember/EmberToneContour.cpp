/*
 * Shapes each host-rate sample of up to two channels. A finite sample goes through the snapshot
 * pair, whose outputs are crossfaded by the tapered amount. The result is then moved towards the
 * presence peak's output by that same tapered amount. prepare designs every filter and clears the
 * memories, and until then finite samples pass through unchanged.
 */
#include "dsp/ember/EmberToneContour.h"

#include "dsp/ember/EmberTaper.h"

#include <algorithm>
#include <cmath>

namespace corvane::dsp
{
namespace
{
    const PeakPairSnapshots::Band warmth { 720.0, 0.55, { 0.0, 0.25, 0.6, 0.95, 1.25 } };
    const PeakPairSnapshots::Band upperMid { 3800.0, 0.75, { 0.0, -0.1, -0.28, -0.5, -0.72 } };
    constexpr double presenceHz = 4800.0, presenceQ = 0.6, presenceGainDb = 0.8;
} // namespace

double EmberToneContour::warmthGainDb (int snapshot)
{
    return warmth.gainsDb[(size_t) snapshot];
}
double EmberToneContour::upperMidGainDb (int snapshot)
{
    return upperMid.gainsDb[(size_t) snapshot];
}

void EmberToneContour::prepare (double sampleRate)
{
    // Any rate below 1 Hz, zero and negative rates included, is designed as 1 Hz.
    sampleRate = std::max (sampleRate, 1.0);
    snapshots.design (sampleRate, warmth, upperMid);
    presence = makePeak (sampleRate, presenceHz, presenceQ, presenceGainDb);
    isPrepared = true;
    reset();
}

void EmberToneContour::reset() noexcept
{
    snapshots.reset();
    for (auto& state : presenceStates)
        state.reset();
}

float EmberToneContour::processSample (int channel, float x, float amount) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    if (! isPrepared || channel < 0 || channel > 1)
        return x;

    const float s = ember::taper (amount);
    const float e = PeakPairSnapshots::crossfade (snapshots.process (channel, x), s);
    const float q = presenceStates[(size_t) channel].process (e, presence); // always run, to stay current
    // With s = 0 the presence peak is left out, and with s = 0.5 the output lies halfway between e
    // and q.
    return s > 0.0f ? e + (q - e) * s : e;
}
} // namespace corvane::dsp
