// The meter values the audio thread publishes for the editor: registration, smoothing, and the
// lock-free sequence protocol under concurrent readers.

#include "Parameters.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using corvane::dsp::SaturationEngine;
using corvane::test::ProcessorHarness;
namespace ids = corvane::parameters::ids;

namespace
{
constexpr double rate = 48000.0;
// Ten milliseconds at 48 kHz, so a duration in seconds maps to a whole number of blocks.
constexpr int blockSize = 480; // 10 ms

// Only the six level fields are checked, not the sequence, so a zero snapshot can carry any
// sequence number.
bool isZero (const VisualMeterSnapshot& s)
{
    for (float value : { s.preNonlinearRms, s.wetRms, s.wetPeak, s.wetLevelSlow, s.wetLevelFast, s.transient })
        if (! juce::exactlyEqual (value, 0.0f))
            return false;
    return true;
}

// Transparent settings, so the wet signal is the input delayed.
struct MeterFixture : ::testing::Test
{
    // The settings are applied before prepareToPlay, so no parameter ramp colours the first
    // measurements.
    ProcessorHarness host { 2, rate, blockSize, { { ids::model, 1.0f }, { ids::saturation, 0.0f } } };
    // Carried across processSine calls so that consecutive calls join into one continuous 1 kHz
    // sine with no phase jump.
    double phase = 0.0;

    void processSine (float amplitude, double seconds, bool bypassed = false)
    {
        // Rounds the duration to whole blocks: 0.2 s gives 0.2 * 48000 / 480 = 20 blocks, and
        // blockSize / rate gives exactly 1.
        for (int blocks = (int) std::lround (seconds * rate / blockSize); --blocks >= 0;)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            // 48 samples per cycle, so a 480-sample block holds ten whole cycles, and both
            // channels get the same sample.
            for (int i = 0; i < blockSize; ++i, phase += 2.0 * std::numbers::pi * 1000.0 / rate)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, amplitude * (float) std::sin (phase));
            host.process (buffer, bypassed);
        }
    }

    VisualMeterSnapshot snapshot() const { return host.processor.getVisualMeterSnapshot(); }
};
} // namespace

TEST_F (MeterFixture, NothingIsPublishedWithoutAReader)
{
    const auto before = snapshot();
    processSine (0.5f, 0.2);
    const auto after = snapshot();
    EXPECT_TRUE (isZero (after));
    // Without an acquire, 20 blocks neither fill the snapshot nor advance its sequence.
    EXPECT_EQ (after.sequence, before.sequence);
}

TEST_F (MeterFixture, AReaderSeesZerosUntilTheNextBlockThenOneStepPerBlock)
{
    processSine (0.5f, 0.1);
    // Registers only after 10 blocks have passed; those blocks leave no trace in the snapshot.
    host.processor.acquireVisualMeter();
    const auto first = snapshot();
    EXPECT_TRUE (isZero (first));

    processSine (0.5f, blockSize / rate);
    const auto second = snapshot();
    EXPECT_EQ (second.sequence, first.sequence + 1);
    // A 0.5-amplitude sine over whole cycles has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR (second.preNonlinearRms, 0.5f / std::sqrt (2.0f), 1e-3f);
    EXPECT_GT (second.wetRms, 0.0f);
    EXPECT_GE (second.wetPeak, second.wetRms);

    processSine (0.5f, 10 * blockSize / rate);
    EXPECT_EQ (snapshot().sequence, first.sequence + 11);
    host.processor.releaseVisualMeter();
}

TEST_F (MeterFixture, SlowLevelRisesWith70msAndFallsWith520ms)
{
    const float rms = 0.5f / std::sqrt (2.0f);
    host.processor.acquireVisualMeter();
    // 7 blocks of the 0.5-amplitude sine.
    processSine (0.5f, 0.07);
    // One time constant after the onset (less the 2.3 ms latency of the wet path).
    EXPECT_NEAR (snapshot().wetLevelSlow / rms, 1.0 - std::exp (-1.0), 0.04);
    // Two more seconds leave both smoothed levels at the RMS to within 0.1 %.
    processSine (0.5f, 2.0);
    EXPECT_NEAR (snapshot().wetLevelSlow / rms, 1.0, 1e-3);
    EXPECT_NEAR (snapshot().wetLevelFast / rms, 1.0, 1e-3);

    // 52 silent blocks, one 520 ms fall, should leave the slow level at e^-1, about 0.368 of the
    // settled value.
    processSine (0.0f, 0.52);
    EXPECT_NEAR (snapshot().wetLevelSlow / rms, std::exp (-1.0), 0.02);
    host.processor.releaseVisualMeter();
}

TEST_F (MeterFixture, LoudOnsetMakesATransientThatSettles)
{
    host.processor.acquireVisualMeter();
    processSine (0.01f, 1.0);
    EXPECT_LT (snapshot().transient, 1e-4f);
    // After a second at 0.01, three blocks at 80 times that amplitude form the onset.
    processSine (0.8f, 0.03);
    EXPECT_GT (snapshot().transient, 0.1f);
    processSine (0.8f, 3.0);
    EXPECT_LT (snapshot().transient, 1e-3f);
    host.processor.releaseVisualMeter();
}

TEST_F (MeterFixture, RegistrationCountsReaders)
{
    // A release without an acquire must not drive the count below zero: one acquire still measures.
    host.processor.releaseVisualMeter();
    host.processor.acquireVisualMeter();
    processSine (0.5f, 0.05);
    EXPECT_FALSE (isZero (snapshot()));

    // Two acquires and one release leave one reader, so publishing goes on.
    host.processor.acquireVisualMeter();
    host.processor.releaseVisualMeter();
    const auto stillMeasuring = snapshot();
    processSine (0.5f, 0.05);
    EXPECT_GT (snapshot().sequence, stillMeasuring.sequence);

    // The last release brings the count to zero: the snapshot reads zeros at once, and later
    // blocks do not advance the sequence.
    host.processor.releaseVisualMeter();
    EXPECT_TRUE (isZero (snapshot()));
    const auto stopped = snapshot().sequence;
    processSine (0.5f, 0.05);
    EXPECT_EQ (snapshot().sequence, stopped);

    // A new registration period starts its smoothing from zero.
    host.processor.acquireVisualMeter();
    processSine (0.5f, blockSize / rate);
    // One 10 ms block is well short of the 70 ms rise, so a slow level starting from zero stays
    // under 20 % of the block's RMS.
    EXPECT_LT (snapshot().wetLevelSlow, 0.2f * snapshot().wetRms);
    host.processor.releaseVisualMeter();
}

TEST_F (MeterFixture, BypassedProcessingPublishes)
{
    host.processor.acquireVisualMeter();
    const auto before = snapshot().sequence;
    processSine (0.5f, 0.1, true);
    const auto after = snapshot();
    // The bypassed path still publishes once per block, and the wet RMS stays near the 0.354 of
    // the input sine.
    EXPECT_EQ (after.sequence, before + 10);
    EXPECT_GT (after.wetRms, 0.3f);
    host.processor.releaseVisualMeter();
}

TEST_F (MeterFixture, PrepareAndResetPublishZeros)
{
    host.processor.acquireVisualMeter();
    processSine (0.5f, 0.1);
    host.processor.reset();
    EXPECT_TRUE (isZero (snapshot()));
    processSine (0.5f, 0.1);
    host.processor.prepareToPlay (rate, blockSize);
    EXPECT_TRUE (isZero (snapshot()));
    host.processor.releaseVisualMeter();
}

// One writer publishing as fast as it can while readers register, read and unregister. Every
// block's measurement has pre-model RMS = wet RMS = wet peak, a value that changes from block to
// block, so a snapshot mixing two publications would break the equality.
TEST (VisualMeterExchangeStressTest, ReadersSeeZerosOrOneWholePublication)
{
    ProcessorHarness host;
    auto& processor = host.processor;
    std::atomic<bool> running { true };
    std::atomic<long> snapshots { 0 }, published { 0 }, torn { 0 };

    // The writer calls updateVisualMeter directly with synthetic frames, so it publishes as fast
    // as the loop runs.
    std::thread audio ([&] {
        SaturationEngine::VisualMeterFrame frame;
        frame.numChannels = 2;
        frame.numSamples = 64;
        for (int block = 0; running.load (std::memory_order_relaxed); ++block)
        {
            // Cycles through 997 levels from 0.001 to 0.997; sumSquares = level^2 * 64 over 64
            // samples gives channel 0 an RMS of level, with channel 1 at a quarter of that energy.
            const double level = 0.001 * (1 + block % 997);
            const double sumSquares = level * level * 64.0;
            frame.preNonlinearSumSquares = { sumSquares, sumSquares * 0.25 };
            frame.wetSumSquares = frame.preNonlinearSumSquares;
            // The peak is taken from the frame's own wet RMS, so a whole publication holds three
            // bit-equal values.
            frame.wetPeak = { frame.getWetRms(), 0.0f };
            processor.updateVisualMeter (frame);
            published.fetch_add (1, std::memory_order_relaxed);
        }
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back ([&, r] {
            juce::Random random (r);
            while (running.load (std::memory_order_relaxed))
            {
                processor.acquireVisualMeter();
                // Reset on each registration: within one acquire/release period the sequence must
                // never go backwards.
                std::uint32_t lastSequence = 0;
                for (int i = 0, n = 1 + random.nextInt (2000); i < n; ++i)
                {
                    const auto s = processor.getVisualMeterSnapshot();
                    const bool whole = juce::exactlyEqual (s.preNonlinearRms, s.wetRms) && juce::exactlyEqual (s.wetRms, s.wetPeak);
                    // A snapshot passes if it is all zeros or internally equal, and its sequence
                    // is not below the previous one.
                    if (! (isZero (s) || whole) || s.sequence < lastSequence)
                        torn.fetch_add (1);
                    lastSequence = s.sequence;
                    snapshots.fetch_add (1, std::memory_order_relaxed);
                }
                processor.releaseVisualMeter();
            }
        });

    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    running = false;
    audio.join();
    for (auto& t : readers)
        t.join();

    std::cout << "[measured] " << published.load() << " publications, " << snapshots.load() << " snapshots" << std::endl;
    EXPECT_EQ (torn.load(), 0);
    // Makes sure the readers actually ran, so that a torn count of zero means something.
    EXPECT_GT (snapshots.load(), 1000);
}
