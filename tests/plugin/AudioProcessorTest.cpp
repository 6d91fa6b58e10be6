/*
 * Drives the processor through ProcessorHarness to check its fixed identity, the bus layouts it
 * accepts, how host parameters become the engine's parameter record, bypass timing and crossfades,
 * meter publication while bypassed, non-finite input and state round trips. Several tests compare
 * output sample by sample against the input shifted by the fixed latency, using ramp so every
 * sample is distinct and expectDelayedCopy to check the shift. Each test builds its own harness,
 * and within a test the order of set and process calls decides what each block sees.
 */
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvane::test;

namespace
{
// The reported latency in samples, the same at every tested rate; the bypass path delays the dry
// signal by exactly this much so both paths line up.
constexpr int latency = 110;

// A signal whose every sample is distinct, so a delay shows as an exact index shift.
juce::AudioBuffer<float> ramp (int channels, int numSamples, int start = 0)
{
    // Sample i of channel c is ((start + i) mod 1000) / 1000 plus 0.1 per channel, e.g. i = 1234,
    // c = 1 gives 0.234 + 0.1 = 0.334; the per-channel offset catches swapped channels, and values
    // repeat every 1000 samples, so the shift is only unambiguous for delays under 1000.
    return makeBuffer (channels, numSamples, [=] (int i, int c) { return (float) ((start + i) % 1000) * 1e-3f + 0.1f * c; });
}

// Compares with exact equality, so the path under test must pass the dry signal bit for bit;
// output samples before from and before delay are skipped, since below delay there is no input
// sample to compare with.
void expectDelayedCopy (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int delay, int from = 0)
{
    for (int c = 0; c < output.getNumChannels(); ++c)
        for (int i = std::max (from, delay); i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - delay)) << "channel " << c << " sample " << i;
}
} // namespace

TEST (AudioProcessorTest, IdentityAndLatency)
{
    CorvaneSaturatorAudioProcessor fresh;
    EXPECT_EQ (fresh.getName(), "Corvane Saturator");
    EXPECT_EQ (fresh.getLatencySamples(), latency);
    EXPECT_DOUBLE_EQ (fresh.getTailLengthSeconds(), 1.0);
    EXPECT_FALSE (fresh.acceptsMidi());
    EXPECT_FALSE (fresh.producesMidi());
    EXPECT_FALSE (fresh.supportsDoublePrecisionProcessing());
    EXPECT_EQ (fresh.getNumPrograms(), 1);
    EXPECT_TRUE (fresh.hasEditor());
    EXPECT_EQ (fresh.getBypassParameter(), nullptr);

    // Checked again after prepare at three rates, so the latency is a fixed sample count and not a
    // time converted at the host's rate.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ProcessorHarness host (2, rate, 512);
        EXPECT_EQ (host.processor.getLatencySamples(), latency) << rate;
    }
}

TEST (AudioProcessorTest, AcceptsMatchingMonoAndStereoOnly)
{
    CorvaneSaturatorAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    // Only equal mono or stereo input and output pass; mixed mono and stereo, and 5.1 on both
    // sides, are refused.
    const std::tuple<Set, Set, bool> cases[] {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& [in, out, supported] : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), supported) << in.getDescription() << " -> " << out.getDescription();
    }
}

// Percent parameters arrive as 0..1 fractions (50 % becomes 0.5), decibels pass unchanged, slope
// index 2 becomes the 24 dB/oct value, and an untouched switch such as lowCutEnabled stays false.
TEST (AudioProcessorTest, ReadsParametersIntoTheEngineRecord)
{
    ProcessorHarness host;
    host.set ("saturation", 50.0f);
    host.set ("mix", 25.0f);
    host.set ("input", -3.0f);
    host.set ("lowCutSlope", 2.0f);
    host.set ("highCutEnabled", 1.0f);
    host.set ("fluxRaw", 1.0f);
    auto p = host.processor.readDspParameters();
    EXPECT_FLOAT_EQ (p.saturation, 0.5f);
    EXPECT_FLOAT_EQ (p.mix, 0.25f);
    EXPECT_FLOAT_EQ (p.inputDb, -3.0f);
    EXPECT_EQ (p.lowCutSlope, corvane::dsp::CutSlope::slope24);
    EXPECT_TRUE (p.highCutEnabled);
    EXPECT_FALSE (p.lowCutEnabled);
    EXPECT_TRUE (p.fluxRaw);

    // The reserved slots play Lustre.
    for (float slot : { 4.0f, 9.0f, 15.0f })
    {
        // Slots 4, 9 and 15 lie past the four playable models 0 to 3 and each reads as model 0,
        // while 3 passes through unchanged.
        host.set ("model", slot);
        EXPECT_EQ (host.processor.readDspParameters().model, 0) << slot;
    }
    host.set ("model", 3.0f);
    EXPECT_EQ (host.processor.readDspParameters().model, 3);
}

TEST (AudioProcessorTest, BypassDelaysAnImpulseByTheLatency)
{
    ProcessorHarness host;
    auto buffer = makeBuffer (2, 512, [] (int i, int) { return i == 0 ? 1.0f : 0.0f; });
    host.process (buffer, true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (c, i), i == latency ? 1.0f : 0.0f) << c << " " << i;
}

// Processed blocks keep recording into the bypass line, so the first bypassed sample is the
// input of 110 samples earlier; and the engine keeps running while bypassed, so coming back
// continues with the same delay.
TEST (AudioProcessorTest, SwitchingBypassKeepsTheTimeline)
{
    ProcessorHarness host (2, 48000.0, 256, { { "mix", 0.0f } }); // processed output: the dry input, delayed
    const auto input = ramp (2, 256 * 12);
    auto output = input;
    int blockIndex = 0;
    processInBlocks (output, 256,
                     [&] (juce::AudioBuffer<float>& block)
                     {
                         // Blocks 4 to 7 (samples 1024 to 2047) are bypassed; since mix 0 makes
                         // both sides the same delayed input, one exact delayed copy across all 12
                         // blocks shows neither switch moves the timeline.
                         const bool bypassed = blockIndex >= 4 && blockIndex < 8;
                         host.process (block, bypassed);
                         ++blockIndex;
                     });
    expectDelayedCopy (output, input, latency);
}

// Engaging or releasing bypass crossfades linearly over 10 ms (480 samples at 48 kHz) between
// the processed output and the delayed input; a change during a fade turns it around where it
// is. Outside the fades each side is exact.
TEST (AudioProcessorTest, BypassChangesCrossfadeOverTenMilliseconds)
{
    // 480 samples span 7.5 blocks of 64, so each fade crosses block boundaries and the third case
    // reverses inside a fade.
    constexpr int block = 64, blocks = 40, fadeLength = 480;
    const ProcessorHarness::Settings settings { { "model", 0.0f }, { "saturation", 100.0f } };
    const auto input = makeSine (2, block * blocks, 1000.0, 48000.0, 0.5f);
    auto processed = input;
    ProcessorHarness reference (2, 48000.0, block, settings);
    processInBlocks (processed, block, [&] (juce::AudioBuffer<float>& b) { reference.process (b, false); });

    struct Case
    {
        const char* name;
        std::function<bool (int)> bypassedInBlock;
    };
    const Case cases[] {
        { "engage", [] (int b) { return b >= 20; } },
        { "release", [] (int b) { return b < 20; } },
        { "engage, then release halfway through the fade", [] (int b) { return b >= 20 && b < 24; } },
    };
    for (const auto& c : cases)
    {
        ProcessorHarness host (2, 48000.0, block, settings);
        auto output = input;
        int blockIndex = 0;
        processInBlocks (output, block, [&] (juce::AudioBuffer<float>& b) { host.process (b, c.bypassedInBlock (blockIndex++)); });

        // position models the fade from 0 (all processed) to 480 (all delayed dry) and steps one
        // sample at a time toward the current block's target.
        int position = c.bypassedInBlock (0) ? fadeLength : 0; // the first block takes its state at once
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            // In the third case the target is 480 only for samples 1280 to 1535, so position
            // climbs to 256 and then falls back, reaching 0 at sample 1791.
            const int target = c.bypassedInBlock (i / block) ? fadeLength : 0;
            // Stepping before comparing puts the first sample after a switch one step in: in the
            // engage case position is 1 at sample 1280 and reaches 480 at sample 1759.
            position += position < target ? 1 : (position > target ? -1 : 0);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float p = processed.getSample (ch, i);
                const float d = i >= latency ? input.getSample (ch, i - latency) : 0.0f;
                const float y = output.getSample (ch, i);
                // At the fade ends the output must equal one side exactly; inside, it must be p +
                // (d - p) * position / 480 within 1e-6, e.g. position 120 lies a quarter of the
                // way from p to d.
                if (position == 0 || position == fadeLength)
                    ASSERT_EQ (y, position == 0 ? p : d) << c.name << ", sample " << i;
                else
                    ASSERT_NEAR (y, p + (d - p) * (float) position / fadeLength, 1e-6f) << c.name << ", sample " << i;
            }
        }
    }
}

TEST (AudioProcessorTest, BypassFeedsLongBlocksToTheEngineInPreparedChunks)
{
    // Prepared for 64-sample blocks but given one bypassed block of 1000, so the engine must be
    // run in prepared-size pieces while the output stays one exact delayed copy.
    ProcessorHarness host (2, 48000.0, 64);
    host.processor.acquireVisualMeter();
    const auto input = makeSine (2, 1000, 440.0, 48000.0, 0.5f);
    auto output = input;
    host.process (output, true);
    expectDelayedCopy (output, input, latency);
    const auto snapshot = host.processor.getVisualMeterSnapshot();
    EXPECT_EQ (snapshot.sequence, 1u); // one publication for the whole bypassed block
    // A 0.5-amplitude sine has an RMS of about 0.354, so a reading above 0.3 shows the engine saw
    // the input while bypassed.
    EXPECT_GT (snapshot.preNonlinearRms, 0.3f);
    host.processor.releaseVisualMeter();
}

// Hosts may deliver a session's settings after prepare and before the first block (JUCE's LV2
// wrapper does): the processor starts on them as if they had been there at prepare, with no
// ramps and no model-change fade. Changes after the first block still ramp.
TEST (AudioProcessorTest, SettingsArrivingBeforeTheFirstBlockAreTheStartingPoint)
{
    // The same four settings reach one harness through its constructor and the other only through
    // set after it exists; on the same noise the two outputs must match bit for bit over all 2048
    // samples.
    const ProcessorHarness::Settings session { { "model", 2.0f }, { "saturation", 80.0f }, { "input", 6.0f }, { "mix", 70.0f } };
    const auto input = makeNoise (2, 2048, 0.3f);

    ProcessorHarness preparedWithThem (2, 48000.0, 512, session);
    auto expected = input;
    preparedWithThem.process (expected);

    ProcessorHarness givenLate;
    for (auto [id, value] : session)
        givenLate.set (id, value);
    auto late = input;
    givenLate.process (late);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (late.getSample (c, i), expected.getSample (c, i)) << "channel " << c << ", sample " << i;

    // After the first block, a model change fades as before.
    givenLate.set ("model", 1.0f);
    // The late harness now moves from model 2 to 1 while the reference stays on model 2, so the
    // two must differ at sample 300 of the next block.
    auto changed = input;
    givenLate.process (changed);
    auto steady = input;
    preparedWithThem.process (steady);
    EXPECT_NE (changed.getSample (0, 300), steady.getSample (0, 300));
}

TEST (AudioProcessorTest, MonoLayoutRunsOneChannel)
{
    ProcessorHarness host (1, 44100.0, 128, { { "mix", 0.0f } });
    EXPECT_EQ (host.processor.getTotalNumOutputChannels(), 1);
    const auto input = ramp (1, 1024);
    auto output = input;
    processInBlocks (output, 128, [&] (juce::AudioBuffer<float>& block) { host.process (block, false); });
    expectDelayedCopy (output, input, latency);

    host.processor.acquireVisualMeter();
    auto bypassed = ramp (1, 128);
    host.process (bypassed, true);
    EXPECT_GT (host.processor.getVisualMeterSnapshot().preNonlinearRms, 0.0f);
    host.processor.releaseVisualMeter();
}

TEST (AudioProcessorTest, NonFiniteInputNeverReachesTheOutput)
{
    ProcessorHarness host;
    host.set ("saturation", 100.0f);
    for (bool bypassed : { false, true })
    {
        auto buffer =
            makeBuffer (2, 512,
                        [] (int i, int c)
                        {
                            const float values[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                                   -std::numeric_limits<float>::infinity(), 1e30f };
                            // NaN, +inf, -inf and 1e30 rotate by sample and channel, so each
                            // channel meets all four.
                            return values[(i + c) % 4];
                        });
        // Each round processes the previous round's output in place, with the processor's internal
        // state carried over between rounds and from the processed pass into the bypassed one.
        for (int round = 0; round < 3; ++round)
        {
            host.process (buffer, bypassed);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << bypassed << " " << c << " " << i;
        }
    }
}

TEST (AudioProcessorTest, StateRoundTripsEveryParameter)
{
    ProcessorHarness source;
    // Values off the step grid, such as 42.5 and -7.2, must come back within 0.051, which admits
    // snapping to a 0.1 grid.
    const std::pair<const char*, float> settings[] {
        { "model", 9.0f },          { "saturation", 42.5f }, { "input", -7.2f },      { "lowCut", 150.0f },     { "highCut", 9000.0f },
        { "makeup", 2.5f },         { "mix", 60.0f },        { "lowCutSlope", 1.0f }, { "highCutSlope", 2.0f }, { "lowCutEnabled", 1.0f },
        { "highCutEnabled", 1.0f }, { "velvetRaw", 1.0f },   { "fluxRaw", 1.0f },
    };
    for (auto [id, value] : settings)
        source.set (id, value);
    juce::MemoryBlock state;
    source.processor.getStateInformation (state);

    ProcessorHarness target;
    target.processor.setStateInformation (state.getData(), (int) state.getSize());
    for (auto [id, value] : settings)
        EXPECT_NEAR (target.processor.getParameterState().getRawParameterValue (id)->load(), value, 0.051f) << id;
    const auto root = target.processor.getParameterState().state;
    // Model 9 is a reserved slot and is recorded by index; the two semantics versions are written
    // as 2 and 1 beside the parameters.
    EXPECT_EQ (root.getProperty ("selectedModelId").toString(), "unsupported_slot_9");
    EXPECT_EQ ((int) root.getProperty ("cutEnableSemanticsVersion"), 2);
    EXPECT_EQ ((int) root.getProperty ("fluxRawSemanticsVersion"), 1);

    // Data that is not a state changes nothing.
    const char junk[8] {};
    // Eight zero bytes are refused as a whole, so the saturation loaded before keeps its 42.5.
    target.processor.setStateInformation (junk, 8);
    EXPECT_NEAR (target.processor.getParameterState().getRawParameterValue ("saturation")->load(), 42.5f, 0.051f);
}
