/*
 * Unit tests for the parameter sanitiser and the saturation engine: latency alignment, the fade on
 * a model change, independence from the host block size, input limiting and cleaning, channel
 * handling, and the meter frame. PreparedEngine sets the parameters before prepare and then feeds
 * a buffer through processInBlocks in slices of a chosen size. Many checks depend on the fixed
 * latency: output sample i matches input sample i - latency, and the first latency samples come
 * out silent. Several tests use Ember at its default amount as a transparent wet path.
 */
#include "dsp/SaturationEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using corvane::dsp::SaturationEngine;
using corvane::dsp::SaturationParameters;
using namespace corvane::test;

namespace
{
// Plain ints rather than an enum, so the sanitiser test can also pass out-of-range indices such as
// 7 and -1, both of which must map to 0.
constexpr int lustre = 0, ember = 1, flux = 2, velvet = 3;
constexpr int latency = SaturationEngine::fixedLatencySamples;

// Only model and mix are set; every other field keeps the SaturationParameters default, which is
// what gives Ember its transparent amount in later tests.
SaturationParameters withModel (int model, float mix = 1.0f)
{
    SaturationParameters p;
    p.model = model;
    p.mix = mix;
    return p;
}

// The block size given to prepare is only the largest block expected; run can slice the buffer
// more finely, as the block-size test does with 64 after preparing for 512.
struct PreparedEngine
{
    explicit PreparedEngine (const SaturationParameters& p, double rate = 48000.0, int block = 512, int channels = 2)
    {
        engine.setParameters (p);
        engine.prepare (rate, block, channels);
    }
    // The same frame is passed to every block, so it accumulates over the whole buffer: four
    // blocks of 128 report numSamples 512.
    void run (juce::AudioBuffer<float>& buffer, int blockSize = 512, SaturationEngine::VisualMeterFrame* frame = nullptr)
    {
        processInBlocks (buffer, blockSize, [&] (juce::AudioBuffer<float>& block) { engine.process (block, frame); });
    }
    SaturationEngine engine;
};
} // namespace

// Non-finite values fall back to a fixed value rather than to the nearest bound: makeupDb of -inf
// gives 0, although 12 clamps to the upper bound of 9. Invalid slope enums become slope24.
TEST (SaturationParametersTest, SanitisesEveryField)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    SaturationParameters wild;
    wild.model = 7;
    wild.saturation = nan;
    wild.inputDb = 40.0f;
    wild.lowCutHz = -inf;
    wild.lowCutSlope = static_cast<corvane::dsp::CutSlope> (7);
    wild.highCutHz = nan;
    wild.highCutSlope = static_cast<corvane::dsp::CutSlope> (-1);
    wild.makeupDb = -inf;
    wild.mix = nan;
    const auto s = wild.sanitised();
    EXPECT_EQ (s.model, 0);
    EXPECT_EQ (s.saturation, 0.0f);
    EXPECT_EQ (s.inputDb, 18.0f);
    EXPECT_EQ (s.lowCutHz, 20.0f);
    EXPECT_EQ (s.lowCutSlope, corvane::dsp::CutSlope::slope24);
    EXPECT_EQ (s.highCutHz, 22000.0f);
    EXPECT_EQ (s.highCutSlope, corvane::dsp::CutSlope::slope24);
    EXPECT_EQ (s.makeupDb, 0.0f);
    EXPECT_EQ (s.mix, 1.0f);

    // Finite values out of range are clamped: input gain to ±18 dB, low cut to at most 5000 Hz,
    // high cut to at least 40 Hz, and mix to 1.
    SaturationParameters low;
    low.model = -1;
    low.saturation = -0.5f;
    low.inputDb = -30.0f;
    low.lowCutHz = 9000.0f;
    low.highCutHz = 10.0f;
    low.makeupDb = 12.0f;
    low.mix = 3.0f;
    const auto t = low.sanitised();
    EXPECT_EQ (t.model, 0);
    EXPECT_EQ (t.saturation, 0.0f);
    EXPECT_EQ (t.inputDb, -18.0f);
    EXPECT_EQ (t.lowCutHz, 5000.0f);
    EXPECT_EQ (t.highCutHz, 40.0f);
    EXPECT_EQ (t.makeupDb, 9.0f);
    EXPECT_EQ (t.mix, 1.0f);
}

// Before prepare, the instance reports zero latency and leaves the buffer bit for bit unchanged,
// while the static getter still gives the fixed value.
TEST (SaturationEngineTest, UnpreparedEngineLeavesTheBufferAlone)
{
    SaturationEngine engine;
    EXPECT_EQ (engine.getLatencySamples(), 0);
    EXPECT_EQ (SaturationEngine::getFixedLatencySamples(), latency);
    auto buffer = makeNoise (2, 256, 0.5f);
    const auto original = buffer;
    engine.process (buffer, nullptr);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
}

// The dry path of the mixer is the input delayed by exactly the latency, whatever the model
// does, and a model change does not interrupt it.
TEST (SaturationEngineTest, MixZeroIsTheInputDelayedByTheLatencyThroughModelChanges)
{
    // After the first block of 100, the engine is asked for the next model in the cycle, and every
    // later block repeats that same request. The dry path is therefore checked both while a change
    // is running and after it, with exact equality.
    for (int model : { lustre, ember, flux, velvet })
    {
        PreparedEngine fixture (withModel (model, 0.0f), 44100.0, 100);
        auto input = makeNoise (2, 4000, 0.7f, model + 1);
        auto output = input;
        processInBlocks (output, 100,
                         [&] (juce::AudioBuffer<float>& block)
                         {
                             fixture.engine.process (block, nullptr);
                             fixture.engine.setParameters (withModel ((model + 1) % 4, 0.0f)); // keeps changing the model
                         });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), i < latency ? 0.0f : input.getSample (c, i - latency))
                    << "model " << model << " channel " << c << " sample " << i;
    }
}

// At all three rates every model must put the input's largest sample back at the common latency,
// so the dry and wet paths stay aligned.
TEST (SaturationEngineTest, EveryModelPathCarriesTheCommonLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int model : { lustre, ember, flux, velvet })
        {
            PreparedEngine fixture (withModel (model), rate, 256, 1);
            EXPECT_EQ (fixture.engine.getLatencySamples(), latency);
            auto buffer = makeBuffer (1, 1024, [] (int i, int) { return i == 0 ? 1.0f : 0.0f; });
            fixture.run (buffer, 256);
            // max_element returns the first of several equal maxima, so an output spread evenly
            // over two samples would report the earlier one.
            const int peak =
                (int) (std::max_element (buffer.getReadPointer (0), buffer.getReadPointer (0) + 1024) - buffer.getReadPointer (0));
            EXPECT_EQ (peak, latency) << "model " << model << " at " << rate;
        }
}

// At 48 kHz a model change fades the wet signal out over 192 samples, keeps it silent for 110
// while the new model starts from rest, and fades it in over 192. Ember at amount 0 passes a DC
// level unchanged, so the fade-out shows the gain itself; the fade-in is compared with an engine
// that started on the new model when the old one went silent.
TEST (SaturationEngineTest, ModelChangeFadesOutHoldsAndFadesIn)
{
    // The gain falls by 1/192 per sample. After the fade, the output stays silent for latency
    // samples while the new model's output, which starts from rest, reaches the end of its delay.
    constexpr int fade = 192;
    for (int newModel : { flux, velvet, lustre })
        for (int blockSize : { 512, 37 })
        {
            PreparedEngine fixture (withModel (ember), 48000.0, blockSize, 1);
            // A tenth of a second of DC lets the output settle at 0.5 before the change, which the
            // next line checks.
            auto warmUp = makeBuffer (1, 4800, [] (int, int) { return 0.5f; });
            fixture.run (warmUp, blockSize);
            ASSERT_NEAR (warmUp.getSample (0, 4799), 0.5f, 1e-4f);

            fixture.engine.setParameters (withModel (newModel));
            auto buffer = makeBuffer (1, 1000, [] (int, int) { return 0.5f; });
            fixture.run (buffer, blockSize);

            // The reference engine is fed 1000 - fade samples, so fresh[k - fade] exists for every
            // k the loop compares.
            PreparedEngine reference (withModel (newModel), 48000.0, blockSize, 1);
            auto fresh = makeBuffer (1, 1000 - fade, [] (int, int) { return 0.5f; });
            reference.run (fresh, blockSize);

            for (int k = 0; k < 1000; ++k)
            {
                double expected = 0.0;
                // Worked values: at k = 95 the fade-out gives 0.5 * (1 - 96/192) = 0.25. At k =
                // fade + latency the fade-in gain is 1/192 times fresh[latency], and it reaches 1
                // at k = 2 * fade + latency - 1.
                if (k < fade)
                    expected = 0.5 * (1.0 - (k + 1) / (double) fade);
                else if (k >= fade + latency)
                    expected = std::min (1.0, (k - fade - latency + 1) / (double) fade) * fresh.getSample (0, k - fade);
                ASSERT_NEAR (buffer.getSample (0, k), expected, 2e-4)
                    << "sample " << k << " block " << blockSize << " model " << newModel;
            }
            // Both fades plus the silent gap end well before sample 1000, so the ramp must be over
            // by now.
            EXPECT_EQ (fixture.engine.getActiveModel(), newModel);
            EXPECT_FALSE (fixture.engine.isModelRampRunning());
        }
}

TEST (SaturationEngineTest, ChangingBackDuringTheFadeOutTurnsItAround)
{
    PreparedEngine fixture (withModel (ember), 48000.0, 512, 1);
    auto warmUp = makeBuffer (1, 4800, [] (int, int) { return 0.25f; });
    fixture.run (warmUp);

    fixture.engine.setParameters (withModel (velvet));
    auto firstHalf = makeBuffer (1, 96, [] (int, int) { return 0.25f; });
    fixture.run (firstHalf);
    // Ninety-six of the 192 fade-out samples leave a gain of 0.5, so the DC level of 0.25 reads as
    // 0.125.
    EXPECT_NEAR (firstHalf.getSample (0, 95), 0.25 * 0.5, 1e-5);

    // Back to Ember: from gain 0.5 up to 1 over a whole fade length, without silence or reset.
    fixture.engine.setParameters (withModel (ember));
    auto rest = makeBuffer (1, 400, [] (int, int) { return 0.25f; });
    fixture.run (rest);
    for (int k = 0; k < 400; ++k)
        ASSERT_NEAR (rest.getSample (0, k), 0.25 * std::min (1.0, 0.5 + (k + 1) * 0.5 / 192.0), 1e-5) << k;
    // The fade turned around before the old model went silent, so no switch took place.
    EXPECT_EQ (fixture.engine.getActiveModel(), ember);
}

TEST (SaturationEngineTest, ResultsDoNotDependOnTheHostBlockSize)
{
    // Input gain, makeup, low cut and a partial mix are set, so every stage around the model is
    // part of the comparison.
    auto parameters = withModel (lustre);
    parameters.inputDb = 6.0f;
    parameters.makeupDb = -3.0f;
    parameters.lowCutEnabled = true;
    parameters.lowCutHz = 200.0f;
    parameters.mix = 0.7f;
    const auto input = makeNoise (2, 6000, 0.3f);

    auto render = [&] (int blockSize)
    {
        // Both renders are prepared with the same 512-sample maximum; only the slicing passed to
        // processInBlocks differs.
        PreparedEngine fixture (parameters, 48000.0, 512, 2);
        auto buffer = input;
        int offset = 0;
        processInBlocks (buffer, blockSize,
                         [&] (juce::AudioBuffer<float>& block)
                         {
                             // The change is made before the first block starting in (1000, 1000 +
                             // blockSize]. With 512 the starts are 0, 512 and 1024; with 64, 1024
                             // is 16 × 64. Both grids therefore land on sample 1024.
                             if (offset > 1000 && offset <= 1000 + blockSize)
                             {
                                 auto changed = parameters;
                                 changed.model = velvet;
                                 changed.saturation = 0.5f;
                                 fixture.engine.setParameters (changed);
                             }
                             fixture.engine.process (block, nullptr);
                             offset += block.getNumSamples();
                         });
        return buffer;
    };
    // The change lands on the same sample only when both block grids contain sample 1024.
    const auto whole = render (512);
    const auto split = render (64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (whole.getSample (c, i), split.getSample (c, i), 1e-6f) << c << " " << i;
}

TEST (SaturationEngineTest, LimitsTheWetInputAndCleansNonFiniteSamples)
{
    // A constant 20 is far above the limit of 8. Sample 10 is NaN on channel 0 and -inf on channel
    // 1, and with half mix both paths show up in the output.
    PreparedEngine fixture (withModel (ember, 0.5f), 48000.0, 128, 2);
    auto buffer = makeBuffer (2, 512,
                              [] (int i, int c)
                              {
                                  if (i == 10)
                                      return c == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
                                  return 20.0f;
                              });
    SaturationEngine::VisualMeterFrame frame;
    fixture.run (buffer, 128, &frame);

    // Before the model the signal is limited to 8: every finite sample but the cleaned one.
    EXPECT_NEAR (frame.getPreNonlinearRms(), 8.0f * std::sqrt (511.0f / 512.0f), 1e-4f);
    EXPECT_EQ (frame.numSamples, 512u);
    EXPECT_EQ (frame.numChannels, 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    // Dry half: 20 delayed by the latency; wet half: Ember at amount 0 (transparent) of the input
    // limited to 8. The cleaned sample enters both paths as 0: a dip of 10 in the dry half and
    // about 4 in the wet half (spread a little by the oversampler).
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (buffer.getSample (c, latency + 10), 14.0f - 12.0f) << c;
    // Well after the cleaned sample, the output is half the dry 20 plus half the wet 8, which is
    // 14. The dip check above requires sample 10 to fall below 2, which fits a drop of about 10
    // from the dry half plus about 4 × 0.5 from the wet half.
    EXPECT_NEAR (buffer.getSample (0, latency + 400), 0.5f * 20.0f + 0.5f * 8.0f, 1e-3f);
}

TEST (SaturationEngineTest, ProcessesOnlyThePreparedChannels)
{
    // The four-channel buffer goes to an engine prepared for two, so channels 2 and 3 must come
    // back untouched.
    PreparedEngine fixture (withModel (lustre), 48000.0, 256, 2);
    auto buffer = makeNoise (4, 256, 0.5f);
    const auto original = buffer;
    fixture.engine.process (buffer, nullptr);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f); // the first channels carry the latency
}

TEST (SaturationEngineTest, PrepareClampsUnusableSettings)
{
    SaturationEngine engine;
    // A NaN rate and a zero block size and channel count must still leave the engine usable, with
    // the fixed latency and finite output.
    engine.prepare (std::numeric_limits<double>::quiet_NaN(), 0, 0);
    EXPECT_EQ (engine.getLatencySamples(), latency);
    auto buffer = makeNoise (1, 64, 0.5f);
    engine.process (buffer, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
}

TEST (SaturationEngineTest, MeterFrameMeasuresBeforeTheModelAndAfterMakeup)
{
    auto parameters = withModel (ember);
    parameters.inputDb = -6.0f;
    parameters.makeupDb = 6.0f;
    PreparedEngine fixture (parameters, 48000.0, 512, 1);
    // One second of a 1 kHz sine at amplitude 0.5 has an RMS of about 0.354. After -6 dB of input
    // gain, the pre-model RMS is about 0.177.
    auto buffer = makeSine (1, 48000, 1000.0, 48000.0, 0.5f);
    SaturationEngine::VisualMeterFrame frame;
    fixture.run (buffer, 512, &frame);

    // The 110 silent samples out of 48000 lower the wet RMS only slightly, which fits inside the
    // 2e-3 tolerance.
    const float sineRms = 0.5f / std::sqrt (2.0f);
    EXPECT_NEAR (frame.getPreNonlinearRms(), sineRms * std::pow (10.0f, -6.0f / 20.0f), 2e-3f);
    // Ember at amount 0 (transparent): -6 dB in, +6 dB makeup, the first 110 samples silent.
    EXPECT_NEAR (frame.getWetRms(), sineRms, 2e-3f);
    EXPECT_NEAR (frame.getWetPeak(), 0.5f, 1e-3f);
}
