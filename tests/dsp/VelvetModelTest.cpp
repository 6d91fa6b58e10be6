// Velvet: its tables by their measured responses, amount law, gain reduction, latency, the
// RAW/clean crossfade and robustness.

#include "dsp/velvet/VelvetModel.h"
#include "support/Clicks.h"
#include "support/Spectrum.h"
#include "support/StructuralModels.h"

#include <gtest/gtest.h>

using corvane::dsp::VelvetModel;
using namespace corvane::test;
namespace velvet = corvane::dsp::velvet_structural;

namespace
{
// Processes stereo signals through a prepared model in blocks.
void run (VelvetModel& model, std::vector<float>& left, std::vector<float>& right, int blockSize = 64)
{
    // Steps through the signal in blockSize chunks; the last chunk may be shorter, and right must
    // hold at least as many samples as left.
    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        float* channels[] { left.data() + start, right.data() + start };
        // The min trims the final call, e.g. 100 samples in blocks of 64 give calls of 64 and 36.
        model.process (channels, 2, (int) std::min<size_t> ((size_t) blockSize, left.size() - start));
    }
}
} // namespace

TEST (VelvetTablesTest, InterpolatorsCarryTheVoicingAtEveryRate)
{
    // Target response of each interpolator: frequency in Hz and level in dB relative to its DC
    // gain.
    const std::pair<double, double> voicing[] { { 100.0, 0.0 },  { 200.0, 0.02 },  { 500.0, 0.52 },   { 1000.0, 0.75 }, { 2000.0, 0.91 },
                                                { 5000.0, 1.27 }, { 10000.0, 1.85 }, { 15000.0, 2.25 }, { 20000.0, 2.16 } };
    // One expected length per entry of rateDesigns, in that order.
    const std::size_t expectedTaps[] { 1376, 1460, 2324, 2492, 4308, 4652 };
    double worst = 0.0, worstImage = -300.0;
    for (std::size_t d = 0; d < velvet::rateDesignCount; ++d)
    {
        const auto& design = velvet::rateDesigns[d];
        // Taps run at four times the host rate, so test frequencies are normalised to it, e.g.
        // 1000 Hz at 48 kHz is 1000 / 192000 of the oversampled rate.
        const double oversampled = 4.0 * design.sampleRate;
        ASSERT_EQ (design.tapCount, expectedTaps[d]);
        ASSERT_EQ (design.latency, 218);
        const auto n = (int) design.tapCount;
        // The largest tap sits at the design's latency of 218, so the main lobe of the impulse
        // response lands at that delay.
        EXPECT_EQ (std::max_element (design.taps, design.taps + n) - design.taps, 218) << design.sampleRate;
        // Every fourth tap forms one polyphase branch; each branch must sum to the same 1.00049,
        // or the four sub-sample phases would carry different DC gains.
        for (int phase = 0; phase < 4; ++phase)
        {
            double sum = 0.0;
            for (int k = phase; k < n; k += 4)
                sum += design.taps[k];
            EXPECT_NEAR (sum, 1.00049, 1e-9) << design.sampleRate << " phase " << phase;
        }
        // Relative to the DC gain of 1.00049 per phase (+0.004 dB).
        for (auto [hz, db] : voicing)
        {
            // The reference 4 × 1.00049 is the sum of all taps across the four phases, which puts
            // DC at 0 dB.
            const double measured = magnitudeDb (design.taps, n, hz / oversampled, 4.0 * 1.00049);
            worst = std::max (worst, std::abs (measured - db));
            EXPECT_NEAR (measured, db, 0.02) << design.sampleRate << " at " << hz << " Hz";
        }
        // Images: from the host Nyquist frequency up, everything is at least 100 dB down.
        double images = -300.0;
        // 0.125 of the oversampled rate is the host Nyquist frequency (0.5 / 4); the sweep runs up
        // to the oversampled Nyquist at 0.5.
        for (double f = 0.125; f <= 0.5; f += 0.0005)
            images = std::max (images, magnitudeDb (design.taps, n, f, 4.0 * 1.00049));
        EXPECT_LT (images, -100.0) << design.sampleRate;
        worstImage = std::max (worstImage, images);
    }
    std::cout << "[measured] Velvet interpolators: largest deviation from the voicing curve at any rate " << worst
              << " dB, highest image from the host Nyquist frequency up " << worstImage << " dB" << std::endl;

    const double* d = velvet::decimator;
    double sum = 0.0, passband = 0.0, stopband = -300.0;
    for (std::size_t i = 0; i < velvet::decimatorTaps; ++i)
    {
        sum += d[i];
        // Mirror-symmetric taps make the decimator linear phase.
        EXPECT_EQ (d[i], d[velvet::decimatorTaps - 1 - i]);
    }
    // Unity DC gain, so decimation adds no level change.
    EXPECT_NEAR (sum, 1.0, 1e-12);
    // Frequencies here are fractions of the host rate; dividing by 4 converts them to the
    // oversampled rate the taps run at.
    for (double f = 0.0; f <= 0.43; f += 0.002)
        passband = std::max (passband, std::abs (magnitudeDb (d, 421, f / 4.0)));
    // 0.5 to 2.0 of the host rate covers everything from host Nyquist to the oversampled Nyquist.
    for (double f = 0.5; f <= 2.0; f += 0.0005)
        stopband = std::max (stopband, magnitudeDb (d, 421, f / 4.0));
    std::cout << "[measured] Velvet decimator: passband deviation to 0.43 fs " << passband << " dB, " << magnitudeDb (d, 421, 0.45 / 4.0)
              << " dB at 0.45 fs, " << magnitudeDb (d, 421, 0.47 / 4.0) << " dB at 0.47 fs, stopband from 0.5 fs " << stopband << " dB"
              << std::endl;
    EXPECT_LT (passband, 2e-4);
    EXPECT_LT (stopband, -100.0);
}

TEST (VelvetModelTest, AmountLawWithoutSnapping)
{
    struct Case
    {
        float amount;
        double driveDb, outputDb;
    };
    // At amount 0, drive and output nearly cancel: -16.24 + 15.75 = -0.49 dB net.
    for (const auto& c : { Case { 0.0f, -16.24, 15.75 }, Case { 0.5f, 7.03, -3.59 }, Case { 1.0f, 27.46, -11.25 } })
    {
        auto model = preparedModel<VelvetModel> (48000.0, c.amount);
        EXPECT_NEAR (model->getTargetDriveDb(), c.driveDb, 0.005) << c.amount;
        EXPECT_NEAR (model->getTargetOutputDb(), c.outputDb, 0.005) << c.amount;
    }

    auto model = preparedModel<VelvetModel> (48000.0, 0.5f);
    EXPECT_FALSE (model->isRampRunning());
    model->setAmount (0.5f);
    EXPECT_FALSE (model->isRampRunning());
    // The smallest float above 0.5 still starts a ramp, while setting the same 0.5 again does not.
    model->setAmount (std::nextafter (0.5f, 1.0f)); // no snapping: a new amount
    EXPECT_TRUE (model->isRampRunning());
    // The stored amount is the float widened to double, with no rounding to a grid.
    EXPECT_EQ (model->getAmount(), (double) std::nextafter (0.5f, 1.0f));
}

TEST (VelvetModelTest, GainReductionCurve)
{
    const double threshold = std::pow (10.0, velvet::core.thresholdDb / 20.0);
    // 0.5742 is about -4.82 dBFS.
    EXPECT_NEAR (threshold, 0.5742, 1e-4);
    // Pairs of level above threshold and expected reduction, both in dB; between 20 and 30 dB
    // above, each extra dB adds 0.8 dB of reduction.
    const std::pair<double, double> points[] { { 0.0, 0.0 }, { 2.0, 0.5 }, { 20.0, 12.7 }, { 30.0, 20.7 } };
    for (auto [dbAbove, reduction] : points)
        EXPECT_NEAR (VelvetModel::gainReductionDbFor (threshold * std::pow (10.0, dbAbove / 20.0)), reduction, 1e-9) << dbAbove;
}

TEST (VelvetModelTest, LinkedGainReductionReleasesIn29ms)
{
    // A burst on the left reduces the quiet right channel as much as the left.
    const double rate = 48000.0;
    auto linked = preparedModel<VelvetModel> (rate, 0.5f, true, 2);
    auto alone = preparedModel<VelvetModel> (rate, 0.5f, true, 2);
    // Both models get the same quiet 1 kHz tone on the right, far below the threshold.
    auto quiet = sine (1000.0, rate, 0.01f, 9600);
    std::vector<float> burst (9600, 0.0f), silence (9600, 0.0f);
    // A loud 200 Hz burst from 50 ms to 100 ms on the left only.
    for (int i = 2400; i < 4800; ++i)
        burst[(size_t) i] = 0.9f * (float) std::sin (2.0 * std::numbers::pi * 200.0 / rate * i);
    auto rightLinked = quiet, rightAlone = quiet;
    // One-sample blocks let the gain change on every sample.
    run (*linked, burst, rightLinked, 1);
    // The model with a silent left gives the right channel's level without any linked reduction.
    run (*alone, silence, rightAlone, 1);

    // Energy ratio over a 1 ms window (48 samples) centred on at, in dB: positive when the linked
    // output is quieter.
    const auto reductionDb = [&] (int at)
    {
        double linkedEnergy = 0.0, aloneEnergy = 0.0;
        for (int i = at - 24; i < at + 24; ++i)
        {
            linkedEnergy += rightLinked[(size_t) i] * rightLinked[(size_t) i];
            aloneEnergy += rightAlone[(size_t) i] * rightAlone[(size_t) i];
        }
        return 10.0 * std::log10 (aloneEnergy / linkedEnergy);
    };
    // The burst's end appears in the output one latency later.
    const int burstEnd = 4800 + VelvetModel::latencySamples;
    const double during = reductionDb (burstEnd - 200);
    // 480 samples is 10 ms at 48 kHz.
    const double releasing = reductionDb (burstEnd + 480);
    std::cout << "[measured] Velvet linked reduction of the quiet channel: " << during << " dB during the burst, " << releasing
              << " dB 10 ms after it" << std::endl;
    EXPECT_GT (during, 1.0);
    EXPECT_GT (releasing, 0.1);
    EXPECT_LT (releasing, during);
    // About 83 ms after the burst the reduction has gone.
    EXPECT_NEAR (reductionDb (burstEnd + 4000), 0.0, 0.01);

    // The envelope itself falls by 1/e in one release time once the input is silent (at amount 0
    // the harmonic filters leave almost no tail to hold it up).
    auto model = preparedModel<VelvetModel> (rate, 0.0f, true, 1);
    auto loud = sine (200.0, rate, 0.9f, 4800);
    run (*model, loud);
    run (*model, std::vector<float> (200, 0.0f));
    const double start = model->getEnvelope (0);
    // The release time in seconds times 48000 rounds to 1407 samples.
    run (*model, std::vector<float> ((size_t) std::lround (0.029314877528469497 * rate), 0.0f));
    // After one release time the envelope should have fallen to e^-1, about 0.368 of its start.
    EXPECT_NEAR (model->getEnvelope (0) / start, std::exp (-1.0), 0.01);
}

TEST (VelvetModelTest, SmallSignalsCarryTheNetGainAndTheVoicing)
{
    const double rate = 48000.0;
    const auto levelDb = [rate] (double f)
    {
        auto model = preparedModel<VelvetModel> (rate);
        // An amplitude of 0.001 stays far below the 0.5742 threshold, so only net gain and voicing
        // shape the output.
        const auto out = run (*model, sine (f, rate, 0.001f, 48000));
        // The first 8000 samples are skipped so the filters have settled before measuring.
        return 20.0 * std::log10 (toneAmplitude (out.data() + 8000, 40000, f / rate) / 0.001);
    };
    const double at100 = levelDb (100.0), at10k = levelDb (10000.0);
    std::cout << "[measured] Velvet at amount 0: " << at100 << " dB at 100 Hz, " << at10k - at100 << " dB more at 10 kHz" << std::endl;
    // The net -0.49 dB of the amount law is a linear gain of about 0.945.
    EXPECT_NEAR (std::pow (10.0, at100 / 20.0), 0.946, 0.002);
    // The rise matches the voicing curve's 1.85 dB at 10 kHz.
    EXPECT_NEAR (at10k - at100, 1.85, 0.03);
}

TEST (VelvetModelTest, ImpulseComesOutAfter110SamplesAtEveryDesignRate)
{
    for (const auto& design : velvet::rateDesigns)
        for (bool raw : { false, true })
        {
            auto model = preparedModel<VelvetModel> (design.sampleRate, 0.0f, raw);
            std::vector<float> impulse (400, 0.0f);
            // A small impulse keeps the gain stage out of reduction so the peak shows only the
            // filter delay.
            impulse[0] = 0.01f;
            const auto out = run (*model, impulse);
            const auto peak = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peak - out.begin(), VelvetModel::latencySamples) << design.sampleRate << (raw ? " RAW" : " clean");
        }
}

TEST (VelvetModelTest, WarmUpEndsOnTheRawValueAndSwitchingIsClickFree)
{
    const double rate = 48000.0;
    const auto signal = sine (150.0, rate, 0.9f, 24000);

    // Until the warm-up ends (16 sub-steps = 4 host samples) the output is the RAW one.
    auto stayed = preparedModel<VelvetModel> (rate, 1.0f, true);
    auto warming = preparedModel<VelvetModel> (rate, 1.0f, true);
    std::vector<float> head (signal.begin(), signal.begin() + 12000);
    // Identical RAW models must stay bit-identical until one is switched.
    EXPECT_EQ (run (*stayed, head), run (*warming, head));
    // The warm-up lasts 16 oversampled steps, which is 4 host samples at the 4× rate.
    warming->setRaw (false);
    std::vector<float> next (signal.begin() + 12000, signal.begin() + 12004);
    const auto rawOutput = run (*stayed, next, 1);
    const auto warmingOutput = run (*warming, next, 1);
    EXPECT_TRUE (warming->isCleanActive());
    // When the clean path becomes active the mix has not yet left RAW, so the handover itself
    // cannot step.
    EXPECT_EQ (warming->getRawMix(), 1.0);
    for (size_t i = 0; i < next.size(); ++i)
        EXPECT_NEAR (warmingOutput[i], rawOutput[i], 1e-6f) << i;

    for (bool rawAtStart : { false, true })
    {
        auto model = preparedModel<VelvetModel> (rate, 1.0f, rawAtStart);
        // The switch happens at sample 12000, a quarter second in.
        std::vector<float> first (signal.begin(), signal.begin() + 12000), second (signal.begin() + 12000, signal.end());
        first = run (*model, first);
        model->setRaw (! rawAtStart);
        second = run (*model, second);
        first.insert (first.end(), second.begin(), second.end());
        const double ratio = clickRatio (first.data(), 4000, 12000, 14000);
        std::cout << "[measured] Velvet " << (rawAtStart ? "RAW -> clean" : "clean -> RAW") << ": click ratio " << ratio << std::endl;
        // Checked in both directions, clean to RAW and RAW to clean.
        EXPECT_LT (ratio, 1.25) << rawAtStart;
    }
}

// With the driven signal silent the RAW and clean paths feed their harmonic filters the same
// zeros, so after the warm-up the clean filters equal the RAW ones exactly if, and only if, they
// took over the RAW states when the warm-up ended (the DC blocker still rings from the burst).
TEST (VelvetModelTest, CleanHarmonicFiltersTakeOverTheRawStates)
{
    auto model = preparedModel<VelvetModel> (48000.0, 1.0f, true);
    run (*model, sine (100.0, 48000.0, 0.9f, 4800));
    // The silence lets the driven signal die away while the RAW DC blocker still rings.
    run (*model, std::vector<float> (2000, 0.0f));
    const auto& channel = model->getChannel (0);
    ASSERT_NE (channel.rawDcBlockState.s1, 0.0);
    // The clean filters have never run in RAW mode, so their state is still zero.
    ASSERT_EQ (channel.cleanDcBlockState.s1, 0.0);

    model->setRaw (false);
    run (*model, std::vector<float> (4, 0.0f), 1); // 16 sub-steps: the warm-up
    EXPECT_TRUE (model->isCleanActive());
    // Exact equality holds only if the clean states were copied from the RAW ones.
    EXPECT_EQ (channel.cleanLowPassState.s1, channel.rawLowPassState.s1);
    EXPECT_EQ (channel.cleanLowPassState.s2, channel.rawLowPassState.s2);
    EXPECT_EQ (channel.cleanDcBlockState.s1, channel.rawDcBlockState.s1);
    EXPECT_EQ (channel.cleanDcBlockState.s2, channel.rawDcBlockState.s2);
}

TEST (VelvetModelTest, UnusableTablesLeaveTheModelUnprepared)
{
    // 2 and 16 are the accepted limits; 1 and 17 lie just outside them.
    for (int points : { 1, 17, 2, 16 })
    {
        VelvetModel model;
        VelvetModel::Tables tables;
        tables.curvePointCount = points;
        model.prepare (48000.0, 512, 1, tables);
        EXPECT_EQ (model.isReady(), points >= 2 && points <= 16) << points;
    }

    VelvetModel model;
    // A design count of zero gives no table for any rate.
    model.prepare (48000.0, 512, 1, { velvet::rateDesigns, 0, velvet::core.curvePointCount }); // no design at all
    EXPECT_FALSE (model.isReady());
    std::vector<float> audio (64, 0.3f);
    // An unready model leaves the audio untouched.
    EXPECT_EQ (run (model, audio), audio);
}

TEST (VelvetModelTest, NonFiniteInputGivesFiniteOutput)
{
    auto model = preparedModel<VelvetModel> (48000.0, 1.0f, false, 2);
    auto left = sine (440.0, 48000.0, 0.5f, 1024), right = left;
    // Only the left carries NaN and -infinity, alternating over samples 100 to 299.
    for (int i = 100; i < 300; ++i)
        left[(size_t) i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    run (*model, left, right);
    // The right channel is checked too, since linked gain reduction could carry a bad value
    // across.
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
}
