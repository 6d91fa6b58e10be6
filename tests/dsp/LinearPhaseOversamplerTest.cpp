#include "dsp/LinearPhaseOversampler.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using corvane::dsp::LinearPhaseOversampler;
using namespace corvane::test;

namespace
{
// One up/down round trip of a mono signal, the oversampled samples left untouched.
std::vector<float> roundTrip (LinearPhaseOversampler& oversampler, std::vector<float> signal, int blockSize)
{
    for (size_t offset = 0; offset < signal.size(); offset += (size_t) blockSize)
    {
        float* channel = signal.data() + offset;
        const int n = std::min (blockSize, (int) (signal.size() - offset));
        oversampler.processUp (&channel, 1, n);
        oversampler.processDown (&channel, 1, n);
    }
    return signal;
}
} // namespace

TEST (LinearPhaseOversamplerTest, DcPassesInEveryPhaseAndBack)
{
    LinearPhaseOversampler oversampler;
    oversampler.prepare (1, 128);
    std::vector<float> ones (128, 1.0f);
    const float* in = ones.data();
    oversampler.processUp (&in, 1, 128);
    const float* up = oversampler.processUp (&in, 1, 128)[0];
    for (int i = 0; i < 16 * 128; ++i)
        ASSERT_NEAR (up[i], 1.0f, 1e-5f) << i;

    LinearPhaseOversampler fresh;
    fresh.prepare (1, 128);
    const auto out = roundTrip (fresh, std::vector<float> (512, 1.0f), 128);
    EXPECT_NEAR (out[511], 1.0f, 1e-5f);
}

TEST (LinearPhaseOversamplerTest, RoundTripDelaysBy62Samples)
{
    LinearPhaseOversampler oversampler;
    oversampler.prepare (1, 64);
    std::vector<float> impulse (256, 0.0f);
    impulse[0] = 1.0f;
    const auto out = roundTrip (oversampler, impulse, 64);
    const auto peak = std::max_element (out.begin(), out.end()) - out.begin();
    EXPECT_EQ (peak, LinearPhaseOversampler::roundTripLatency);
    // Linear phase: the impulse response is symmetric around its centre.
    for (int k = 1; k < 62; ++k)
        ASSERT_NEAR (out[(size_t) (62 - k)], out[(size_t) (62 + k)], 1e-6f) << k;
}

TEST (LinearPhaseOversamplerTest, SplitBlocksJoinSeamlessly)
{
    const auto noise = makeNoise (1, 137, 0.8f);
    std::vector<float> signal (noise.getReadPointer (0), noise.getReadPointer (0) + 137);

    LinearPhaseOversampler whole, split;
    whole.prepare (1, 137);
    split.prepare (1, 137);
    const auto a = roundTrip (whole, signal, 137);

    std::vector<float> b = signal;
    float* first = b.data();
    float* second = b.data() + 100;
    split.processUp (&first, 1, 100);
    split.processDown (&first, 1, 100);
    split.processUp (&second, 1, 37);
    split.processDown (&second, 1, 37);
    for (size_t i = 0; i < 137; ++i)
        ASSERT_NEAR (a[i], b[i], 1e-6f) << i;
}

TEST (LinearPhaseOversamplerTest, TruncatesBlocksLongerThanPrepared)
{
    LinearPhaseOversampler oversampler;
    oversampler.prepare (1, 32);
    std::vector<float> signal (48, 0.5f);
    float* channel = signal.data();
    oversampler.processUp (&channel, 1, 48);
    oversampler.processDown (&channel, 1, 48);
    for (size_t i = 32; i < 48; ++i)
        EXPECT_EQ (signal[i], 0.5f);
}
