#include "dsp/ember/EmberModel.h"
#include "dsp/SaturationEngine.h"
#include "dsp/ember/EmberToneContour.h"
#include "support/ContourResponse.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using corvane::dsp::EmberModel;
using corvane::dsp::EmberToneContour;
using namespace corvane::test;

namespace
{
constexpr double hostRate = 48000.0;
constexpr double oversampledRate = 16 * hostRate;

std::unique_ptr<EmberModel> preparedModel (int channels = 1)
{
    auto model = std::make_unique<EmberModel>();
    model->prepare (oversampledRate, 1024, channels);
    return model;
}
} // namespace

TEST (EmberModelTest, AmountZeroIsTransparentAndInputIsLimited)
{
    auto model = preparedModel();
    juce::Random random (3);
    for (int i = 0; i < 20000; ++i)
    {
        const float x = 4.0f * (random.nextFloat() - 0.5f);
        model->beginFrame (std::abs (x), 0.0f);
        // (x + LP x) - LP x: exact but for the rounding of the split's sum.
        ASSERT_NEAR (model->processSample (0, x, 0.0f), x, 2e-7f) << i;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> edges[] {
        { 20.0f, 8.0f }, { -1e9f, -8.0f }, { nan, 0.0f }, { std::numeric_limits<float>::infinity(), 0.0f }
    };
    for (auto [in, out] : edges)
        EXPECT_NEAR (model->processSample (0, in, 0.0f), out, 1e-6f) << in;

    // The static curves limit the same way.
    EXPECT_EQ (EmberModel::highHardOdd (100.0f), EmberModel::highHardOdd (8.0f));
    EXPECT_EQ (EmberModel::lowHardOdd (-100.0f), EmberModel::lowHardOdd (-8.0f));
    EXPECT_EQ (EmberModel::shape (nan, 1.0f, 0.15f, 3.2f, 0.75f, 0.22f), 0.0f);
}

TEST (EmberModelTest, OutputStaysWithinLimitsForAnyInputAndAmount)
{
    auto model = preparedModel (2);
    juce::Random random (11);
    for (int i = 0; i < 200000; ++i)
    {
        const float amount = i % 1000 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.5f * random.nextFloat() - 0.2f;
        const float x = 40.0f * (random.nextFloat() - 0.5f);
        model->beginFrame (std::abs (x), amount);
        for (int c = 0; c < 2; ++c)
        {
            const float y = model->processSample (c, x, amount);
            ASSERT_TRUE (std::isfinite (y));
            ASSERT_LE (std::abs (y), 8.0f);
        }
        ASSERT_GE (model->getFrameGain(), 0.72f);
        ASSERT_LE (model->getFrameGain(), 1.0f);
    }
}

TEST (EmberModelTest, FrameGainFollowsTheLinkedEnvelope)
{
    const std::pair<float, float> cases[] {
        { 1.0f, 0.79f }, { 0.5f, 0.86f }, { 0.2f, 1.0f }, { 8.0f, 1.0f - 0.28f * 7.75f / 8.0f }, { 100.0f, 1.0f - 0.28f * 7.75f / 8.0f }
    };
    for (auto [level, expectedGain] : cases)
    {
        auto model = preparedModel();
        for (int i = 0; i < (int) (0.2 * oversampledRate); ++i)
            model->beginFrame (level, 1.0f);
        EXPECT_NEAR (model->getFrameGain(), expectedGain, 1e-4f) << level;
    }
    // Half the amount scales the compensation by the taper (0.425 at 0.5).
    auto model = preparedModel();
    for (int i = 0; i < (int) (0.2 * oversampledRate); ++i)
        model->beginFrame (1.0f, 0.5f);
    EXPECT_NEAR (model->getFrameGain(), 1.0f - 0.28f * 0.425f * 0.75f, 1e-4f);
}

TEST (EmberModelTest, DcOffsetOfTheCurvesDecaysThroughTheBlocker)
{
    auto model = preparedModel();
    float first = 0.0f, last = 0.0f;
    for (int i = 0; i < (int) (0.5 * oversampledRate); ++i)
    {
        model->beginFrame (0.5f, 1.0f);
        last = model->processSample (0, 0.5f, 1.0f);
        if (i == 0)
            first = last;
    }
    EXPECT_GT (std::abs (first - 0.5f), 0.01f); // the asymmetric curve shifts the level at first
    EXPECT_NEAR (last, 0.5f, 1e-4f);            // ...and the 8 Hz blocker takes the residual away
}

TEST (EmberModelTest, SaturationAddsEvenAndOddHarmonics)
{
    auto model = preparedModel();
    const int n = 1 << 16;
    std::vector<float> out ((size_t) n);
    const double f = 1000.0 / oversampledRate;
    for (int i = 0; i < n + 20000; ++i)
    {
        const float x = 0.7f * (float) std::sin (2.0 * std::numbers::pi * f * i);
        model->beginFrame (std::abs (x), 1.0f);
        const float y = model->processSample (0, x, 1.0f);
        if (i >= 20000)
            out[(size_t) (i - 20000)] = y;
    }
    const double fundamental = toneAmplitude (out.data(), n, f);
    for (int harmonic : { 2, 3, 4, 5 })
        EXPECT_GT (toneAmplitude (out.data(), n, harmonic * f) / fundamental, 1e-3) << harmonic;
}

namespace
{
// The contour's designed response at a tapered amount s that lands on snapshot j: the snapshot's
// two peaks, then the presence peak mixed in by s.
std::complex<double> designedContour (int snapshot, double s, double f)
{
    const auto section = [] (double hz, double q, double db) { return EmberToneContour::makePeak (hostRate, hz, q, db); };
    const auto stage = sectionResponse (section (720, 0.55, EmberToneContour::warmthGainDb (snapshot)), f, hostRate)
                     * sectionResponse (section (3800, 0.75, EmberToneContour::upperMidGainDb (snapshot)), f, hostRate);
    const auto presence = sectionResponse (section (4800, 0.6, 0.8), f, hostRate);
    return stage * ((1.0 - s) + s * presence);
}

double measuredContourDb (float amount, double f)
{
    EmberToneContour contour;
    contour.prepare (hostRate);
    return measuredGainDb ([&] (float x) { return contour.processSample (0, x, amount); }, f, hostRate);
}
} // namespace

// processBlock (level detector, then the curves in vector lanes, then the filters) gives what
// beginFrame and processSample give frame by frame, bit for bit: in mono and stereo, with the
// amount holding still and moving, across chunk boundaries. (The lanes are those of the variant
// the processor loads; the plain x86-64 build runs this test on the plain ones.)
TEST (EmberModelTest, BlocksEqualTheFrameByFramePath)
{
    constexpr int frames = 700; // not a multiple of the chunk length
    for (const int channelCount : { 1, 2 })
        for (const bool amountMoves : { false, true })
        {
            auto byBlock = preparedModel (channelCount), byFrame = preparedModel (channelCount);
            juce::Random random (5);
            for (int block = 0; block < 12; ++block)
            {
                std::array<std::vector<float>, 2> audio { std::vector<float> (frames), std::vector<float> (frames) };
                std::vector<float> amounts (frames);
                for (int i = 0; i < frames; ++i)
                {
                    amounts[(size_t) i] = amountMoves ? (float) (block * frames + i) / (12 * frames) : 0.8f;
                    for (auto& channel : audio)
                        channel[(size_t) i] = 1.5f * (random.nextFloat() - 0.5f) * (float) (block % 3);
                }
                auto expected = audio;
                float* channels[] { audio[0].data(), audio[1].data() };
                byBlock->processBlock (channels, channelCount, frames, amounts.data());
                for (int i = 0; i < frames; ++i)
                {
                    float peak = 0.0f;
                    for (int c = 0; c < channelCount; ++c)
                        peak = std::max (peak, std::abs (expected[(size_t) c][(size_t) i]));
                    byFrame->beginFrame (peak, amounts[(size_t) i]);
                    for (int c = 0; c < channelCount; ++c)
                        ASSERT_EQ (audio[(size_t) c][(size_t) i],
                                   byFrame->processSample (c, expected[(size_t) c][(size_t) i], amounts[(size_t) i]))
                            << channelCount << " channels, amount moves " << amountMoves << ", block " << block << ", frame " << i;
                }
                EXPECT_EQ (byBlock->getFrameGain(), byFrame->getFrameGain());
            }
        }
}

TEST (EmberToneContourTest, MeasuredResponseIsTheCascadeOfItsPeaks)
{
    // Amounts whose taper lands on snapshots 4 (amount 1) and 2 (taper 0.5).
    const double amountForHalfTaper = (0.7 - std::sqrt (0.49 + 4 * 0.3 * 0.5)) / (-0.6); // a - 0.3a(1-a) = 0.5
    const std::tuple<float, int, double> cases[] { { 1.0f, 4, 1.0 }, { (float) amountForHalfTaper, 2, 0.5 } };
    for (const auto& [amount, snapshot, taper] : cases)
        for (double f : { 100.0, 400.0, 720.0, 1500.0, 3000.0, 3800.0, 4800.0, 8000.0, 15000.0 })
            EXPECT_NEAR (measuredContourDb (amount, f), gainDb (std::abs (designedContour (snapshot, taper, f))), 0.01)
                << "amount " << amount << " at " << f << " Hz";

    // The headline figures at full amount, where the sections overlap.
    EXPECT_NEAR (gainDb (std::abs (designedContour (4, 1.0, 720.0))), 1.25, 0.1);
    EXPECT_GT (measuredContourDb (1.0f, 4800.0), 0.0);
}

TEST (EmberToneContourTest, AmountZeroIsTheIdentityAndBadChannelsPassThrough)
{
    EmberToneContour contour;
    contour.prepare (hostRate);
    juce::Random random (5);
    for (int i = 0; i < 10000; ++i)
    {
        const float x = random.nextFloat() - 0.5f;
        ASSERT_EQ (contour.processSample (1, x, 0.0f), x);
    }
    EXPECT_EQ (contour.processSample (2, 0.3f, 1.0f), 0.3f);
    EXPECT_EQ (contour.processSample (-1, 0.3f, 1.0f), 0.3f);
    EXPECT_EQ (contour.processSample (0, std::numeric_limits<float>::infinity(), 1.0f), 0.0f);

    auto model = preparedModel();
    EXPECT_EQ (model->processSample (1, 0.3f, 1.0f), 0.3f); // prepared for one channel
}

// The amount reaches Ember 31 host samples after it is set (the upsampler's delay) and the
// contour 62 samples after (the round trip), then ramps over 20 ms.
TEST (EmberEngineTest, AmountChangesReachModelAndContourWithTheirAudio)
{
    corvane::dsp::SaturationParameters parameters;
    parameters.model = 1;
    corvane::dsp::SaturationEngine engine;
    engine.setParameters (parameters);
    engine.prepare (hostRate, 1, 1);

    juce::AudioBuffer<float> sample (1, 1);
    for (int i = 0; i < 100; ++i)
    {
        sample.setSample (0, 0, 0.1f);
        engine.process (sample, nullptr);
    }
    parameters.saturation = 1.0f;
    engine.setParameters (parameters);

    int modelStart = -1, contourStart = -1;
    for (int i = 0; i < 1200; ++i)
    {
        if (modelStart < 0 && engine.getNextModelAmount() > 0.0f)
            modelStart = i;
        if (contourStart < 0 && engine.getNextContourAmount() > 0.0f)
            contourStart = i;
        sample.setSample (0, 0, 0.1f);
        engine.process (sample, nullptr);
    }
    EXPECT_EQ (modelStart, 31);
    EXPECT_EQ (contourStart, 62);
    EXPECT_NEAR (engine.getNextContourAmount(), 1.0f, 1e-6f); // 62 + 960 samples of ramp have passed
}
