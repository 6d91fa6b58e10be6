/*
 * Delays up to two channels by latency samples, with one ring per channel; each new input sample
 * is swapped with the sample stored latency samples earlier.
 */
#include "dsp/FixedDelayModel.h"

#include <algorithm>

namespace corvane::dsp
{
void FixedDelayModel::prepare (double, int, int)
{
    for (auto& ring : rings)
        ring.assign ((size_t) std::max (latency, 1), 0.0f);
    reset();
}

void FixedDelayModel::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
}

void FixedDelayModel::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int channelCount = std::min (numChannels, 2);
    // A zero latency, or a call before prepare, leaves the audio unchanged; channels beyond two
    // are never touched.
    if (latency <= 0 || rings[0].empty() || channelCount <= 0)
        return;

    int index = writeIndex;
    for (int c = 0; c < channelCount; ++c)
    {
        auto& ring = rings[(size_t) c];
        // Every channel starts at the same write index and advances the same way, so the index
        // left by the last channel is valid for all.
        index = writeIndex;
        for (int i = 0; i < numSamples; ++i)
        {
            // With latency 3, the first three outputs are zeros and input sample i comes out at
            // sample i + 3.
            std::swap (channels[c][i], ring[(size_t) index]);
            if (++index == latency)
                index = 0;
        }
    }
    writeIndex = index;
}
} // namespace corvane::dsp
