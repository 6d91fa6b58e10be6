// Flux: its tables by their measured responses, its amount law and voicing, latency, the
// RAW/clean crossfade and robustness.

#include "dsp/flux/FluxModel.h"
#include "dsp/velvet/VelvetModel.h"
#include "support/Clicks.h"
#include "support/Spectrum.h"
#include "support/StructuralModels.h"

#include <gtest/gtest.h>

using corvane::dsp::FluxModel;
using namespace corvane::test;
namespace flux = corvane::dsp::flux_structural;

namespace
{
constexpr double designRates[] { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
} // namespace

TEST (FluxTablesTest, InterpolatorAndDecimatorHaveTheirResponses)
{
    for (const auto& design : flux::rateDesigns)
    {
        ASSERT_EQ (design.tapCount, 345u);
        ASSERT_EQ (design.latency, 172);
        const auto* taps = design.taps;
        for (int phase = 0; phase < 4; ++phase)
        {
            double sum = 0.0;
            for (int n = phase; n < 345; n += 4)
                sum += taps[n];
            EXPECT_NEAR (sum, 1.0, 3e-7) << design.sampleRate << " phase " << phase;
        }
        EXPECT_EQ (std::max_element (taps, taps + 345) - taps, 172);
    }

    // The interpolator at 4x, relative to its gain of 4; frequencies as fractions of the host rate.
    const double* taps = flux::rateDesigns[0].taps;
    double passbandDeviation = 0.0, stopband = -300.0;
    for (double f = 0.0; f <= 20000.0 / 44100.0; f += 0.002)
        passbandDeviation = std::max (passbandDeviation, std::abs (magnitudeDb (taps, 345, f / 4.0, 4.0)));
    for (double f = 24000.0 / 44100.0; f <= 2.0; f += 0.0005)
        stopband = std::max (stopband, magnitudeDb (taps, 345, f / 4.0, 4.0));
    const double atNyquist = magnitudeDb (taps, 345, 0.125, 4.0);
    std::cout << "[measured] interpolator: passband deviation to 20 kHz at 44.1 kHz " << passbandDeviation << " dB, " << atNyquist
              << " dB at Nyquist, stopband from 24 kHz " << stopband << " dB" << std::endl;
    EXPECT_LT (passbandDeviation, 1e-4);
    EXPECT_NEAR (atNyquist, -6.0, 0.1);
    EXPECT_LT (stopband, -80.0);

    // The decimator at 4x, unity gain at DC.
    const double* d = flux::decimator;
    double sum = 0.0;
    for (size_t i = 0; i < flux::decimatorTaps; ++i)
    {
        sum += d[i];
        EXPECT_EQ (d[i], d[flux::decimatorTaps - 1 - i]);
    }
    EXPECT_NEAR (sum, 1.0, 1e-12);
    EXPECT_EQ (d[0], 0.0);
    double decimatorPassband = 0.0, decimatorStopband = -300.0;
    for (double f = 0.0; f <= 0.4535; f += 0.002)
        decimatorPassband = std::max (decimatorPassband, std::abs (magnitudeDb (d, 289, f / 4.0)));
    for (double f = 0.55; f <= 2.0; f += 0.0005)
        decimatorStopband = std::max (decimatorStopband, magnitudeDb (d, 289, f / 4.0));
    std::cout << "[measured] decimator: passband deviation to 0.4535 fs " << decimatorPassband << " dB, " << magnitudeDb (d, 289, 0.47 / 4.0)
              << " dB at 0.47 fs, " << magnitudeDb (d, 289, 0.125) << " dB at 0.5 fs, stopband from 0.55 fs " << decimatorStopband << " dB"
              << std::endl;
    EXPECT_LT (decimatorPassband, 1e-4);
    EXPECT_NEAR (magnitudeDb (d, 289, 0.125), -6.02, 0.05);
    EXPECT_NEAR (magnitudeDb (d, 289, 0.47 / 4.0), -0.12, 0.01);
    EXPECT_LT (decimatorStopband, -105.0);
}

TEST (FluxTablesTest, FixedSectionsFollowTheMatchedZRule)
{
    // The 44.1 kHz reference sections; the generator derives every rate from the same rule.
    const double reference[3][5] {
        { 1.000036581731385, -1.9955019488688444, 0.9954687131297518, -1.9955019267559384, 0.9955051666061826 },
        { 1.0006585221836828, -1.956826178929336, 0.9566479220395027, -1.9568070085983453, 0.9572872738921946 },
        { 1.0267343316486257, -1.8727137477878482, 0.8566871330789075, -1.8215737549086597, 0.8322814718483447 },
    };
    const auto& sections = flux::rateDesigns[0].fixedSections;
    for (int s = 0; s < 3; ++s)
    {
        const double ours[5] { sections[(size_t) s].b0, sections[(size_t) s].b1, sections[(size_t) s].b2, sections[(size_t) s].a1,
                               sections[(size_t) s].a2 };
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR (ours[k], reference[s][k], 3e-9) << "section " << s << " coefficient " << k;
    }
}

// Once per host sample every filter memory is flushed: denormal-small or non-finite words
// become 0, anything else stays.
TEST (StructuralPipelineTest, FlushClearsOnlyTinyAndNonFiniteStates)
{
    using corvane::dsp::structural::BiquadState;
    struct Case
    {
        double value;
        bool kept;
    };
    for (const auto& c : { Case { 1e-3, true }, Case { -2e-30, true }, Case { 5e-31, false }, Case { -1e-300, false }, Case { 0.0, true },
                           Case { std::numeric_limits<double>::infinity(), false }, Case { std::nan (""), false } })
    {
        BiquadState state { c.value, c.value };
        state.flush();
        const double expected = c.kept ? c.value : 0.0;
        EXPECT_EQ (state.s1, expected) << c.value;
        EXPECT_EQ (state.s2, expected) << c.value;
    }
}

// The clippers' vector tanh and the clean path's antiderivative form against long-double
// references: each lane takes its own predecessor (the channel's state for the first of four),
// tiny steps fall back to the midpoint, and a single channel leaves the second state alone.
TEST (StructuralPipelineTest, VectorTanhAndItsAntiderivativeMatchTheReference)
{
    using namespace corvane::dsp::structural;
    const double values[8] { 0.0, 1e-12, -0.3, 0.7, 3.0, -19.0, 400.0, -1e-4 };
    double tanhs[8];
    tanhOfEight (values, tanhs);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (tanhs[i], std::tanh (values[i]), 4e-16) << values[i];

    const auto logCosh = [] (long double v) { return std::abs (v) + std::log1p (std::exp (-2 * std::abs (v))) - std::log (2.0L); };
    const auto expected = [&logCosh] (double previous, double v)
    {
        const long double step = (long double) v - previous;
        return std::abs (step) > 1e-5L ? (double) ((logCosh (v) - logCosh (previous)) / step) : std::tanh (v - 0.5 * (double) step);
    };
    // Channel 0: ordinary and large steps; channel 1: a repeated value, a step just over the
    // threshold, a crossing of zero and a saturated run.
    const double v[8] { 0.25, -1.5, 6.0, 6.0 + 2e-5, 0.5, 0.5, 0.5 + 1.1e-5, -30.0 };
    TanhAntiderivativeState states[2] { { 0.1, (double) logCosh (0.1L) }, { -0.2, (double) logCosh (-0.2L) } };
    double y[8];
    antiderivativeTanhOfTwoChannels (v, states, 2, y);
    for (int i = 0; i < 8; ++i)
    {
        const double previous = i % 4 == 0 ? (i == 0 ? 0.1 : -0.2) : v[i - 1];
        EXPECT_NEAR (y[i], expected (previous, v[i]), 1e-10) << "lane " << i;
    }
    EXPECT_EQ (states[0].input, v[3]);
    EXPECT_EQ (states[1].input, v[7]);
    EXPECT_NEAR (states[1].logCosh, (double) logCosh (-30.0L), 1e-14);

    TanhAntiderivativeState mono[2] { {}, { 0.75, 0.5 } };
    antiderivativeTanhOfTwoChannels (v, mono, 1, y);
    EXPECT_EQ (mono[0].input, v[3]);
    EXPECT_EQ (mono[1].input, 0.75);
    EXPECT_EQ (mono[1].logCosh, 0.5);
}

namespace
{
// Runs amount jumps through a model and checks, once per host sample, that drive and output gain
// form a pair the amount law gives for one amount (within its 0.01 dB quantisation), and that the
// ramp lands on the targets after its 20 ms.
template <typename Model>
void expectRampsOnTheLaw (const corvane::dsp::structural::AmountLaw& law, const char* name)
{
    struct Jump
    {
        float from, to;
        int turnBackAfter; // host samples until a jump back to `from`, or 0
    };
    for (const auto& jump : { Jump { 0.0f, 1.0f, 0 }, Jump { 1.0f, 0.0f, 0 }, Jump { 0.1f, 0.9f, 400 } })
    {
        auto model = preparedModel<Model> (48000.0, jump.from);
        model->setAmount (jump.to);
        double worstDb = 0.0;
        int rampSamples = 0;
        for (int n = 0; n < 3000 && model->isRampRunning(); ++n, ++rampSamples)
        {
            if (n == jump.turnBackAfter && n > 0)
                model->setAmount (jump.from);
            run (*model, std::vector<float> (1, 0.1f));
            // The drive law rises strictly, so the drive names the amount; the output must match it.
            double low = 0.0, high = 1.0;
            for (int i = 0; i < 60; ++i)
                (law.continuousDriveDb ((low + high) / 2) < model->getCurrentDriveDb() ? low : high) = (low + high) / 2;
            worstDb = std::max (worstDb, std::abs (law.continuousOutputDb (low) - model->getCurrentOutputDb()));
        }
        EXPECT_LT (worstDb, 0.02) << name << " " << jump.from << " -> " << jump.to;
        EXPECT_EQ (rampSamples, jump.turnBackAfter + 960) << name << " " << jump.from << " -> " << jump.to;
        EXPECT_EQ (model->getCurrentDriveDb(), model->getTargetDriveDb()) << name;
        EXPECT_EQ (model->getCurrentOutputDb(), model->getTargetOutputDb()) << name;
    }
}
} // namespace

TEST (StructuralPipelineTest, AmountRampsStayOnTheAmountLaw)
{
    expectRampsOnTheLaw<FluxModel> (flux::amountLaw, "Flux");
    expectRampsOnTheLaw<corvane::dsp::VelvetModel> (corvane::dsp::velvet_structural::amountLaw, "Velvet");
}

TEST (FluxModelTest, AmountLawAndBellTargets)
{
    struct Case
    {
        float amount;
        double driveDb, outputDb;
        std::array<double, 3> bells;
    };
    const Case cases[] {
        { 0.0f, -6.40, 3.15, { 0.0, 0.0, 0.0 } },
        { 0.5f, 15.57, -17.57, { 0.60, 0.62, -0.50 } },
        { 1.0f, 34.85, -27.10, { 1.20, 1.25, -1.00 } },
    };
    for (const auto& c : cases)
    {
        auto model = preparedModel<FluxModel> (48000.0, c.amount);
        EXPECT_NEAR (model->getTargetDriveDb(), c.driveDb, 0.005) << c.amount;
        EXPECT_NEAR (model->getTargetOutputDb(), c.outputDb, 0.005) << c.amount;
        for (size_t b = 0; b < 3; ++b)
            EXPECT_NEAR (model->getTargetVoicing()[b], c.bells[b], 1e-12) << c.amount << " bell " << b;
    }

    // Exact half-step ties of the bells, decided by the tie tables.
    EXPECT_DOUBLE_EQ (FluxModel::bellTargetsFor ((double) 0.004f)[1], 0.01);
    EXPECT_DOUBLE_EQ (FluxModel::bellTargetsFor ((double) 0.012f)[1], 0.01);
    EXPECT_DOUBLE_EQ (FluxModel::bellTargetsFor ((double) 0.035f)[2], -0.04);
    // Both ends of each tie table and both of its words.
    EXPECT_DOUBLE_EQ (FluxModel::bellTargetsFor ((double) 0.508f)[1], 0.64); // k = 63 set
    EXPECT_DOUBLE_EQ (FluxModel::bellTargetsFor ((double) 0.796f)[1], 1.00); // k = 99 set
    EXPECT_DOUBLE_EQ (FluxModel::bellTargetsFor ((double) 0.065f)[2], -0.06); // J = 6 clear
    EXPECT_DOUBLE_EQ (FluxModel::bellTargetsFor ((double) 0.595f)[2], -0.60); // J = 59 set
    EXPECT_DOUBLE_EQ (FluxModel::bellTargetsFor ((double) 0.995f)[2], -1.00); // J = 99 set
}

TEST (FluxModelTest, SetAmountSnapsToThousandthsAndIgnoresRepeats)
{
    auto model = preparedModel<FluxModel> (48000.0, 0.0f);
    model->setAmount (0.5f);
    EXPECT_TRUE (model->isRampRunning());
    run (*model, std::vector<float> (1200, 0.0f)); // longer than the 20 ms ramp
    EXPECT_FALSE (model->isRampRunning());
    EXPECT_DOUBLE_EQ (model->getCurrentVoicing()[1], 0.62);

    for (float same : { 0.5f, std::nextafter (0.5f, 1.0f) })
    {
        model->setAmount (same);
        EXPECT_FALSE (model->isRampRunning()) << same;
        EXPECT_EQ (model->getAmount(), 0.5);
    }
    model->setAmount (0.5000001f);
    EXPECT_TRUE (model->isRampRunning());
    EXPECT_EQ (model->getAmount(), (double) 0.5000001f);

    for (float outside : { -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        model->setAmount (outside);
        EXPECT_EQ (model->getAmount(), 0.0) << outside;
    }
    model->setAmount (7.0f);
    EXPECT_EQ (model->getAmount(), 1.0);
}

TEST (FluxModelTest, DesignSelectionFollowsLogDistance)
{
    struct Case
    {
        double hostRate, designRate, oversampledRate;
    };
    const Case cases[] {
        { 44100.0, 44100.0, 176400.0 }, { 46000.0, 44100.0, 184000.0 },   { 46100.0, 48000.0, 184400.0 },
        { 32000.0, 44100.0, 128000.0 }, { 64000.0, 48000.0, 256000.0 },   { 384000.0, 192000.0, 1536000.0 },
        { 0.0, 44100.0, 4000.0 },       { -48000.0, 44100.0, 4000.0 },    { std::nan (""), 48000.0, 192000.0 },
        { 1e9, 192000.0, 16000000.0 },
    };
    for (const auto& c : cases)
    {
        FluxModel model;
        model.prepare (c.hostRate, 512, 2);
        ASSERT_TRUE (model.isReady()) << c.hostRate;
        EXPECT_EQ (model.getSampleRateOfDesign(), c.designRate) << c.hostRate;
        EXPECT_EQ (model.getOversampledRate(), c.oversampledRate) << c.hostRate;
    }
}

TEST (FluxModelTest, ImpulseComesOutAfter82SamplesAtEveryDesignRate)
{
    for (double rate : designRates)
        for (bool raw : { false, true })
        {
            auto model = preparedModel<FluxModel> (rate, 0.0f, raw);
            std::vector<float> impulse (400, 0.0f);
            impulse[0] = 0.01f;
            const auto out = run (*model, impulse);
            const auto peak = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peak - out.begin(), FluxModel::latencySamples) << rate << (raw ? " RAW" : " clean");
        }
}

TEST (FluxModelTest, SmallSignalsPassWithTheFixedVoicingOnly)
{
    // dryGain + drive x output gain at amount 0.
    const double smallSignalDb = 20.0 * std::log10 (flux::core.dryGain + std::pow (10.0, (-6.4 + 3.15) / 20.0));
    EXPECT_NEAR (std::pow (10.0, smallSignalDb / 20.0), 1.004, 5e-4);

    const double rate = 48000.0;
    const auto& sections = flux::rateDesigns[1].fixedSections;
    for (double f : { 30.0, 622.0, 6000.0 })
    {
        auto model = preparedModel<FluxModel> (rate);
        const auto out = run (*model, sine (f, rate, 0.001f, 48000));
        const double measured = 20.0 * std::log10 (toneAmplitude (out.data() + 8000, 40000, f / rate) / 0.001);

        std::complex<double> voicing = 1.0;
        const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / (4.0 * rate));
        for (const auto& s : sections)
            voicing *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
        const double expected = smallSignalDb + 20.0 * std::log10 (std::abs (voicing));
        std::cout << "[measured] Flux at amount 0, " << f << " Hz: " << measured << " dB (voicing " << expected - smallSignalDb << " dB)"
                  << std::endl;
        EXPECT_NEAR (measured, expected, 0.005) << f;
    }
}

TEST (FluxModelTest, RawAndCleanCrossfade)
{
    const double rate = 48000.0;
    const auto subStepsOf = [] (int hostSamples) { return 4 * hostSamples; };

    // From RAW: 16 sub-steps (4 host samples) of warm-up, then a 15 ms fade to clean.
    auto model = preparedModel<FluxModel> (rate, 0.7f, true);
    model->setRaw (false);
    run (*model, std::vector<float> (4, 0.1f), 1);
    EXPECT_EQ (model->getRawMix(), 1.0);
    EXPECT_TRUE (model->isCleanActive());
    run (*model, std::vector<float> (360, 0.1f), 1); // 7.5 ms: half way
    EXPECT_NEAR (model->getRawMix(), 0.5, 1.0 / subStepsOf (720));
    run (*model, std::vector<float> (361, 0.1f), 1);
    EXPECT_EQ (model->getRawMix(), 0.0);

    // Back to RAW: the fade up, and the clean path stops when it ends.
    model->setRaw (true);
    run (*model, std::vector<float> (721, 0.1f), 1);
    EXPECT_EQ (model->getRawMix(), 1.0);
    EXPECT_FALSE (model->isCleanActive());

    // RAW off and on again within the warm-up: the output never leaves RAW.
    auto stayed = preparedModel<FluxModel> (rate, 0.7f, true);
    auto toggled = preparedModel<FluxModel> (rate, 0.7f, true);
    const auto signal = sine (220.0, rate, 0.8f, 2000);
    std::vector<float> a (signal.begin(), signal.begin() + 1000), b = a;
    a = run (*stayed, a);
    b = run (*toggled, b);
    toggled->setRaw (false);
    std::vector<float> tail (signal.begin() + 1000, signal.end());
    auto tailStayed = run (*stayed, tail, 1);
    std::vector<float> firstTwo (tail.begin(), tail.begin() + 2), rest (tail.begin() + 2, tail.end());
    firstTwo = run (*toggled, firstTwo, 1); // 8 sub-steps of warm-up
    EXPECT_EQ (toggled->getRawMix(), 1.0);
    toggled->setRaw (true);
    EXPECT_FALSE (toggled->isCleanActive());
    rest = run (*toggled, rest);
    firstTwo.insert (firstTwo.end(), rest.begin(), rest.end());
    EXPECT_EQ (firstTwo, tailStayed);
}

TEST (FluxModelTest, SwitchingRawWhileLoudAudioPlaysIsClickFree)
{
    const double rate = 48000.0;
    for (bool rawAtStart : { false, true })
    {
        auto model = preparedModel<FluxModel> (rate, 1.0f, rawAtStart);
        auto output = sine (150.0, rate, 0.9f, 24000);
        const size_t switchAt = 12000;
        std::vector<float> head (output.begin(), output.begin() + (long) switchAt), tail (output.begin() + (long) switchAt, output.end());
        head = run (*model, head);
        model->setRaw (! rawAtStart);
        tail = run (*model, tail);
        head.insert (head.end(), tail.begin(), tail.end());
        const double ratio = clickRatio (head.data(), 4000, switchAt, switchAt + 2000);
        std::cout << "[measured] Flux " << (rawAtStart ? "RAW -> clean" : "clean -> RAW") << ": click ratio " << ratio << std::endl;
        EXPECT_LT (ratio, 1.25) << rawAtStart;
    }
}

TEST (FluxModelTest, BadInputAndEdgeCases)
{
    // A block of NaN and infinities: finite output, and the model plays on.
    auto model = preparedModel<FluxModel> (48000.0, 1.0f, false, 2);
    std::vector<float> left = sine (440.0, 48000.0, 0.5f, 512), right = left;
    for (int i = 100; i < 300; ++i)
        left[(size_t) i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    float* stereo[] { left.data(), right.data() };
    model->process (stereo, 2, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << i;

    // More channels than prepared: only the prepared ones are touched.
    auto mono = preparedModel<FluxModel> (48000.0, 0.5f, false, 1);
    std::vector<float> first (64, 0.3f), second (64, 0.3f);
    float* both[] { first.data(), second.data() };
    mono->process (both, 2, 64);
    EXPECT_EQ (second, std::vector<float> (64, 0.3f));
    EXPECT_NE (first, std::vector<float> (64, 0.3f));

    // One channel on a stereo model: the second runs on zeros and nothing is written for it.
    auto stereoModel = preparedModel<FluxModel> (48000.0, 0.5f, false, 2);
    std::vector<float> only (64, 0.3f);
    float* one[] { only.data() };
    stereoModel->process (one, 1, 64);
    EXPECT_NE (only, std::vector<float> (64, 0.3f));

    // Nothing to do: no samples, no channels, negative counts, or an unprepared model.
    std::vector<float> untouched (64, 0.3f);
    float* ptr[] { untouched.data() };
    stereoModel->process (ptr, 1, 0);
    stereoModel->process (ptr, 0, 64);
    stereoModel->process (ptr, -1, 64);
    FluxModel unprepared;
    unprepared.process (ptr, 1, 64);
    EXPECT_EQ (untouched, std::vector<float> (64, 0.3f));
}
