/*
 * Tests the oversampler through its public calls: DC through every interpolation phase, round-trip
 * latency and symmetry, continuity across split blocks, blocks longer than prepared, and agreement
 * between vector variants. Each up call is followed by a down call on the same channel pointers,
 * so the round trip overwrites the host samples in place and filter state carries from one block
 * to the next.
 */
#include "dsp/LinearPhaseOversampler.h"
#include "support/Signals.h"
#include "support/VectorVariantLimit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using corvane::dsp::LinearPhaseOversampler;
using corvane::dsp::VectorVariant;
using namespace corvane::test;

namespace
{
// One up/down round trip of a mono signal, the oversampled samples left untouched.
std::vector<float> roundTrip (LinearPhaseOversampler& oversampler, std::vector<float> signal, int blockSize)
{
    // The last block may be short: 512 samples in blocks of 128 give four full ones, but 137 in
    // blocks of 100 would end with 37.
    for (size_t offset = 0; offset < signal.size(); offset += (size_t) blockSize)
    {
        float* channel = signal.data() + offset;
        const int n = std::min (blockSize, (int) (signal.size() - offset));
        // The oversampled output is not touched, so the result is the up and down filters alone.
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
    // The first call only fills the filter history with ones; the second call's output is then
    // past the start-up transient in every phase.
    oversampler.processUp (&in, 1, 128);
    const float* up = oversampler.processUp (&in, 1, 128)[0];
    for (int i = 0; i < 16 * 128; ++i)
        ASSERT_NEAR (up[i], 1.0f, 1e-5f) << i;

    LinearPhaseOversampler fresh;
    fresh.prepare (1, 128);
    // 512 samples run well past the 62-sample round-trip delay, so the last sample should have
    // settled at 1.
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
    // The impulse sits at index 0, so the index of the peak is the delay.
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
    // The same 137 samples in one block are the reference for the 100 + 37 split below; any state
    // lost between calls would show up from sample 100 on.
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
    // The processor was prepared for 32 samples, so it should handle only those; samples 32 to 47
    // must keep their 0.5.
    oversampler.processUp (&channel, 1, 48);
    oversampler.processDown (&channel, 1, 48);
    for (size_t i = 32; i < 48; ++i)
        EXPECT_EQ (signal[i], 0.5f);
}

// Each vector variant the processor runs, forced in turn down to plain x86-64 (what a processor
// without AVX2 runs): stereo blocks of uneven lengths, so every variant's runs of 16, 8 or 4
// samples end in partial ones. AVX2 and AVX-512 multiply and add in the same order and agree bit
// for bit; plain x86-64 has no fused multiply-add and agrees within rounding.
TEST (LinearPhaseOversamplerTest, EveryVectorVariantRunsAndAgrees)
{
    const auto noise = makeNoise (2, 700, 0.8f);
    // The lengths add up to 700, the noise length, and none is over the 300 the oversampler is
    // prepared for.
    const int blocks[] { 300, 1, 17, 255, 127 };
    struct Result
    {
        std::vector<float> oversampled, output;
    };
    const auto render = [&] (VectorVariant variant)
    {
        corvane::test::ScopedVectorVariantLimit limit (variant);
        LinearPhaseOversampler oversampler;
        oversampler.prepare (2, 300);
        // Confirms the limit really selected the variant, so a fallback cannot pass silently
        // against itself.
        EXPECT_EQ (oversampler.getVectorVariant(), variant);
        auto buffer = noise;
        Result result;
        int offset = 0;
        for (int n : blocks)
        {
            // Pointers at the running offset into a copy of the noise, so processDown writes the
            // round trip back into the buffer.
            std::array<float*, 2> channels { buffer.getWritePointer (0, offset), buffer.getWritePointer (1, offset) };
            auto* const* up = oversampler.processUp (channels.data(), 2, n);
            for (int c = 0; c < 2; ++c)
                result.oversampled.insert (result.oversampled.end(), up[c], up[c] + 16 * n);
            oversampler.processDown (channels.data(), 2, n);
            offset += n;
        }
        for (int c = 0; c < 2; ++c)
            result.output.insert (result.output.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + offset);
        return result;
    };

    const auto best = corvane::dsp::supportedVectorVariant();
    const auto reference = render (best);
    // Variants are numbered from baseline up to the best one the processor supports, so this
    // includes the reference variant itself.
    for (int v = 0; v <= static_cast<int> (best); ++v)
    {
        const auto variant = static_cast<VectorVariant> (v);
        const auto result = render (variant);
        // Only the baseline variant on a better machine is compared with a tolerance; when the
        // best variant is baseline, it is compared with its own run and must match exactly.
        const bool exact = variant != VectorVariant::baseline || best == VectorVariant::baseline;
        const auto compare = [&] (const std::vector<float>& got, const std::vector<float>& expected, const char* what)
        {
            ASSERT_EQ (got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (got[i]));
                if (exact)
                    ASSERT_EQ (got[i], expected[i]) << corvane::dsp::vectorVariantName (variant) << " " << what << " " << i;
                else
                    ASSERT_NEAR (got[i], expected[i], 1e-6f) << corvane::dsp::vectorVariantName (variant) << " " << what << " " << i;
            }
        };
        compare (result.oversampled, reference.oversampled, "oversampled");
        compare (result.output, reference.output, "round trip");
    }
}
