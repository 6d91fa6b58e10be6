/*
 * Exercises CutFilterBank at 48 kHz by feeding it sines and noise and measuring its output. Steady
 * gain is checked against the prewarped Butterworth response of each slope's order. The remaining
 * checks cover exact bypass, slope sanitising, click-free switching, slope changes and sweeps,
 * cutoff glides, one-order-per-leg slope transitions, cutoff clamping and reset. Click checks
 * compare the largest sample-to-sample step of the output with that of the input.
 */
#include "dsp/CutFilterBank.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using corvane::dsp::CutFilterBank;
using corvane::dsp::CutFilterType;
using corvane::dsp::CutSlope;
using namespace corvane::test;

namespace
{
// Every helper and expected figure below assumes this rate, for example the 240-sample leg and the
// 0.475 fs cutoff limit.
constexpr double rate = 48000.0;

// The cutoff is set after prepare, before any audio runs, so it takes effect at once rather than
// gliding.
std::unique_ptr<CutFilterBank> makeFilter (CutFilterType type, CutSlope slope, float cutoff, int channels = 1)
{
    auto filter = std::make_unique<CutFilterBank>();
    filter->prepare ({ rate, 4096, (juce::uint32) channels }, type, slope);
    filter->setCutoffFrequency (cutoff);
    return filter;
}

// Steady-state gain of the enabled filter for a sine, in dB.
double measuredGainDb (CutFilterBank& filter, double frequency)
{
    // Runs four blocks of 4096 samples at amplitude 0.5. Only the last 8192 samples are measured,
    // which keeps the filter's start-up transient out of the reading.
    auto buffer = makeSine (1, 4 * 4096, frequency, rate, 0.5f);
    processInBlocks (buffer, 4096, [&] (juce::AudioBuffer<float>& block) { filter.process (juce::dsp::AudioBlock<float> (block), true); });
    const int tail = 8192;
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354, so a ratio of 1 reads as 0 dB.
    return gainDb (buffer.getRMSLevel (0, buffer.getNumSamples() - tail, tail) / (0.5 / std::sqrt (2.0)));
}

double butterworthDb (int order, double ratio) // ratio = f / fc for a low-pass
{
    // At a ratio of 1 every order gives -3.01 dB. For order 2 at a ratio of 2 the result is
    // -10·log10(1 + 16) ≈ -12.3 dB.
    return -10.0 * std::log10 (1.0 + std::pow (ratio, 2.0 * order));
}
} // namespace

TEST (CutFilterBankTest, EachSlopeHasTheButterworthMagnitudeOfItsOrder)
{
    // Pairs each slope with its Butterworth order: 6 dB/oct is order 1, 12 is order 2 and 24 is
    // order 4.
    const std::pair<CutSlope, int> slopes[] { { CutSlope::slope6, 1 }, { CutSlope::slope12, 2 }, { CutSlope::slope24, 4 } };
    for (const auto& [slope, order] : slopes)
        for (const double ratio : { 1.0, 2.0, 4.0 })
        {
            auto highCut = makeFilter (CutFilterType::highCut, slope, 1000.0f);
            auto lowCut = makeFilter (CutFilterType::lowCut, slope, 1000.0f);
            // The TPT filters are bilinear: compare against the prewarped analogue response.
            const auto warp = [] (double f) { return std::tan (std::numbers::pi * f / rate); };
            // The high cut acts as a low-pass and is measured above the cutoff. For ratio 4:
            // tan(π/12) / tan(π/48) = 0.2679 / 0.06554 ≈ 4.088 rather than 4.
            const double lowPassRatio = warp (1000.0 * ratio) / warp (1000.0);
            // The low cut acts as a high-pass and is measured below the cutoff, at 1000/ratio. Its
            // magnitude there equals the low-pass formula taken at the inverted warped ratio.
            const double highPassRatio = warp (1000.0) / warp (1000.0 / ratio);
            EXPECT_NEAR (measuredGainDb (*highCut, 1000.0 * ratio), butterworthDb (order, lowPassRatio), 0.05) << order << " " << ratio;
            EXPECT_NEAR (measuredGainDb (*lowCut, 1000.0 / ratio), butterworthDb (order, highPassRatio), 0.05) << order << " " << ratio;
        }
}

TEST (CutFilterBankTest, DisabledOutputEqualsInputExactly)
{
    auto filter = makeFilter (CutFilterType::lowCut, CutSlope::slope24, 2000.0f, 2);
    auto buffer = makeNoise (2, 2048, 0.9f);
    // The copy is taken before processing so the bypass can be compared bit for bit rather than
    // within a tolerance.
    const auto original = buffer;
    filter->process (juce::dsp::AudioBlock<float> (buffer), false);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
}

TEST (CutFilterBankTest, SlopeValuesOutsideTheRangeActAs24)
{
    // The out-of-range values 7 and -1 are both mapped to slope24.
    EXPECT_EQ (CutFilterBank::sanitiseSlope (static_cast<CutSlope> (7)), CutSlope::slope24);
    EXPECT_EQ (CutFilterBank::sanitiseSlope (static_cast<CutSlope> (-1)), CutSlope::slope24);

    // A bank that was never prepared takes a new slope at once and starts no transition.
    CutFilterBank unprepared;
    unprepared.setSlope (CutSlope::slope12);
    EXPECT_EQ (unprepared.getSlope(), CutSlope::slope12);
    EXPECT_FALSE (unprepared.isTransitionActive());
}

namespace
{
// Click measure: the largest sample-to-sample step of the output while a change happens,
// relative to the largest step of the input itself. A filter with gain <= 1 fading over 5 ms
// stays well below 2; an abrupt switch between filtered and dry jumps far above it.
double clickRatio (const std::vector<float>& input, const std::vector<float>& output, size_t from, size_t to)
{
    // The input step is taken over the whole input, but the output step only over the window
    // [from, to), so settling before the change is ignored.
    double inputStep = 0.0, outputStep = 0.0;
    for (size_t i = 1; i < input.size(); ++i)
        inputStep = std::max (inputStep, (double) std::abs (input[i] - input[i - 1]));
    // Starts at 1 or later so that i - 1 stays in range when from is 0.
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        outputStep = std::max (outputStep, (double) std::abs (output[i] - output[i - 1]));
    return outputStep / inputStep;
}

std::vector<float> lowSine (int n, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * 100.0 / rate * i);
    return x;
}

// Pink-ish noise (Paul Kellet's economy filter on white noise), loud.
std::vector<float> pinkNoise (int n)
{
    // The fixed seed makes the noise, and so every measured ratio, repeat from run to run.
    juce::Random random (77);
    std::vector<float> x ((size_t) n);
    float b0 = 0, b1 = 0, b2 = 0;
    for (auto& sample : x)
    {
        const float white = 2.0f * random.nextFloat() - 1.0f;
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        b2 = 0.57000f * b2 + white * 1.0526913f;
        sample = 0.25f * (b0 + b1 + b2 + white * 0.1848f);
    }
    return x;
}

// Runs the filter over the signal in blocks of 64, calling change (filter, blockStart) before
// each block.
template <typename Change>
std::vector<float> runWithChanges (CutFilterBank& filter, const std::vector<float>& input, bool enabledAtStart, Change&& change)
{
    // The output starts as a copy of the input and is filtered in place, block by block.
    std::vector<float> output = input;
    bool enabled = enabledAtStart;
    for (size_t start = 0; start < output.size(); start += 64)
    {
        // change may retune the filter or flip enabled before the block is processed.
        change (filter, start, enabled);
        float* channel = output.data() + start;
        // The last block may be shorter than 64 samples, although 9600 and 48000 are both whole
        // multiples of 64.
        filter.process (juce::dsp::AudioBlock<float> (&channel, 1, std::min<size_t> (64, output.size() - start)), enabled);
    }
    return output;
}
} // namespace

TEST (CutFilterBankTest, EveryChangeWhilePlayingIsClickFree)
{
    // 9600 samples is 0.2 s, and the change at 4800 falls on the block boundary 75 × 64.
    const auto sine = lowSine (9600);
    struct Case
    {
        const char* what;
        CutFilterType type;
        CutSlope slope;
        bool enabledAtStart;
        std::function<void (CutFilterBank&, size_t, bool&)> change;
    };
    // Each change starts at sample 4800. "back and forth" turns back at 4928, 128 samples later,
    // before the first 240-sample leg has ended.
    const Case cases[] {
        { "switch on", CutFilterType::lowCut, CutSlope::slope24, false, [] (auto&, size_t s, bool& on) { on = on || s >= 4800; } },
        { "switch off", CutFilterType::lowCut, CutSlope::slope24, true, [] (auto&, size_t s, bool& on) { on = on && s < 4800; } },
        { "6 to 24", CutFilterType::lowCut, CutSlope::slope6, true,
          [] (auto& f, size_t s, bool&) { if (s == 4800) f.setSlope (CutSlope::slope24); } },
        { "24 to 6", CutFilterType::lowCut, CutSlope::slope24, true,
          [] (auto& f, size_t s, bool&) { if (s == 4800) f.setSlope (CutSlope::slope6); } },
        { "back and forth", CutFilterType::lowCut, CutSlope::slope6, true,
          [] (auto& f, size_t s, bool&) { if (s == 4800 || s == 4928) f.setSlope (s == 4800 ? CutSlope::slope24 : CutSlope::slope6); } },
    };
    for (const auto& c : cases)
    {
        // A 1000 Hz low cut on a 100 Hz sine leaves almost nothing, so toggling it is the largest
        // jump the fade must hide.
        auto filter = makeFilter (c.type, c.slope, 1000.0f);
        const auto output = runWithChanges (*filter, sine, c.enabledAtStart, c.change);
        // The window runs from the change to the end, which covers the whole fade.
        EXPECT_LT (clickRatio (sine, output, 4800, 9600), 2.0) << c.what;
    }

    // The measure has teeth: switching without the fade jumps far beyond it.
    auto abrupt = sine;
    // Crests of the 100 Hz sine fall at 120 + 480k, and 4920 = 4800 + 120. The 0.5 drop there is
    // about 76 times the input's largest step.
    for (size_t i = 4920; i < abrupt.size(); ++i) // at a crest of the sine
        abrupt[i] = 0.0f;                          // what the filtered signal is, near enough, at 100 Hz
    // The narrow window 4900–4940 contains only the jump.
    EXPECT_GT (clickRatio (sine, abrupt, 4900, 4940), 20.0);
}

TEST (CutFilterBankTest, FrequencySweepsUnderLoudNoiseAreClickFree)
{
    // One second of noise gives room for a full sweep up and back.
    const auto noise = pinkNoise (48000);
    for (auto type : { CutFilterType::lowCut, CutFilterType::highCut })
        for (auto slope : { CutSlope::slope6, CutSlope::slope12, CutSlope::slope24 })
        {
            auto filter = makeFilter (type, slope, 20.0f);
            const auto output = runWithChanges (*filter, noise, true, [] (CutFilterBank& f, size_t start, bool&) {
                // 20 Hz up to 22.8 kHz and back within the second, one step per 64-sample block.
                const double position = start < 24000 ? start / 24000.0 : (48000 - start) / 24000.0;
                f.setCutoffFrequency ((float) (20.0 * std::pow (22800.0 / 20.0, position)));
            });
            // Fast coefficient changes must never drive the state to inf or NaN.
            for (float y : output)
                ASSERT_TRUE (std::isfinite (y));
            EXPECT_LT (clickRatio (noise, output, 0, output.size()), 2.0) << (int) type << " " << (int) slope;
        }
}

// Once audio runs, a new cutoff is reached by a glide of some tens of milliseconds, which ends
// on exactly the coefficients the filter has when set there from the start.
TEST (CutFilterBankTest, CutoffChangesGlideAndLandOnTheSteadyCoefficients)
{
    for (const auto& [type, from, to] :
         { std::tuple { CutFilterType::highCut, 22000.0f, 2000.0f }, std::tuple { CutFilterType::lowCut, 20.0f, 500.0f } })
    {
        // steady starts at the target, while gliding starts at from and must reach the same
        // coefficients.
        auto steady = makeFilter (type, CutSlope::slope24, to);
        auto gliding = makeFilter (type, CutSlope::slope24, from);
        juce::AudioBuffer<float> silence (1, 64);
        int glideSamples = 0;
        // 200 blocks of 64 samples make 12800 samples, about 0.27 s.
        for (int i = 0; i < 200; ++i) // 0.27 s of silence: the states stay at rest
        {
            silence.clear();
            // The change comes after one block has been processed, so the filter glides instead of
            // jumping as it would before audio.
            if (i == 1)
                gliding->setCutoffFrequency (to);
            // Glide time is counted in whole blocks, sampled before each block, so the bounds are
            // only block-accurate.
            glideSamples += gliding->isCutoffGliding() ? 64 : 0;
            steady->process (juce::dsp::AudioBlock<float> (silence), true);
            gliding->process (juce::dsp::AudioBlock<float> (silence), true);
        }
        // The bounds are 1440 samples (30 ms) and 7200 samples (150 ms) at 48 kHz.
        EXPECT_GT (glideSamples, (int) (0.03 * rate)) << (int) type;
        EXPECT_LT (glideSamples, (int) (0.15 * rate)) << (int) type;

        // After silence both states are at rest, so equal outputs on noise mean the coefficients
        // are equal to the bit.
        auto a = makeNoise (1, 4096, 0.5f);
        auto b = a;
        steady->process (juce::dsp::AudioBlock<float> (a), true);
        gliding->process (juce::dsp::AudioBlock<float> (b), true);
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << (int) type << " " << i;
    }
}

TEST (CutFilterBankTest, SlopeChangesMoveOneOrderPerLeg)
{
    // Each leg is 5 ms: 240 samples at 48 kHz, and 220.5 taken up to 221 at 44.1 kHz.
    for (const auto& [sampleRate, legLength] : { std::pair { 48000.0, 240u }, std::pair { 44100.0, 221u } })
    {
        CutFilterBank filter, twelve;
        filter.prepare ({ sampleRate, 4096, 1 }, CutFilterType::highCut, CutSlope::slope6);
        // twelve is a steady 12 dB/oct reference for the end of the first leg.
        twelve.prepare ({ sampleRate, 4096, 1 }, CutFilterType::highCut, CutSlope::slope12);
        filter.setCutoffFrequency (2000.0f);
        twelve.setCutoffFrequency (2000.0f);
        EXPECT_EQ (filter.getTransitionSamples(), legLength);

        auto a = makeNoise (1, 2000, 0.5f);
        auto b = a;
        // getSlope already reports the target while the sound is still in transition.
        filter.setSlope (CutSlope::slope24);
        EXPECT_EQ (filter.getSlope(), CutSlope::slope24);
        int activeSamples = 0;
        // One sample per process call lets the transition flag be read at every sample.
        for (int i = 0; i < 2000; ++i)
        {
            float* x = a.getWritePointer (0) + i;
            float* y = b.getWritePointer (0) + i;
            activeSamples += filter.isTransitionActive() ? 1 : 0;
            filter.process (juce::dsp::AudioBlock<float> (&x, 1, 1), true);
            twelve.process (juce::dsp::AudioBlock<float> (&y, 1, 1), true);
            // The first leg goes from 6 to 12 dB/oct, so its last sample must equal the 12 dB/oct
            // filter exactly.
            if (i == (int) legLength - 1) // the last sample of the first leg is 12 dB/oct alone
                EXPECT_EQ (a.getSample (0, i), b.getSample (0, i));
        }
        // 6 to 24 takes two legs, 6→12 and 12→24, which shared one sample: 2·240 - 1 = 479 at 48
        // kHz.
        EXPECT_EQ (activeSamples, 2 * (int) legLength - 1); // two legs (the second starts on the leg's last sample)
    }
}

TEST (CutFilterBankTest, EdgeSettings)
{
    const auto input = makeNoise (1, 4096, 0.5f);
    // Each call builds a fresh filter and configures it before any processing, so the cutoff
    // applies at once.
    auto outputOf = [&] (auto configure) {
        CutFilterBank filter;
        filter.prepare ({ rate, 4096, 1 }, CutFilterType::lowCut, CutSlope::slope12);
        configure (filter);
        auto buffer = input;
        filter.process (juce::dsp::AudioBlock<float> (buffer), true);
        return buffer;
    };
    const auto expectSame = [] (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y, const char* what) {
        for (int i = 0; i < x.getNumSamples(); ++i)
            ASSERT_EQ (x.getSample (0, i), y.getSample (0, i)) << what << " " << i;
    };
    // A cutoff of 0 Hz is clamped to 1 Hz.
    expectSame (outputOf ([] (auto& f) { f.setCutoffFrequency (0.0f); }), outputOf ([] (auto& f) { f.setCutoffFrequency (1.0f); }), "0 Hz is 1 Hz");
    // A NaN cutoff also becomes 1 Hz rather than reaching the coefficients.
    expectSame (outputOf ([] (auto& f) { f.setCutoffFrequency (std::numeric_limits<float>::quiet_NaN()); }),
                outputOf ([] (auto& f) { f.setCutoffFrequency (1.0f); }), "NaN is 1 Hz");
    // 30 kHz is clamped to 0.475 × 48000 = 22800 Hz.
    expectSame (outputOf ([] (auto& f) { f.setCutoffFrequency (30000.0f); }),
                outputOf ([] (auto& f) { f.setCutoffFrequency ((float) (0.475 * rate)); }), "limited to 0.475 fs");

    // The first block after reset takes the switch state at once: no fade-in from dry.
    CutFilterBank fresh, steady;
    for (auto* f : { &fresh, &steady })
    {
        f->prepare ({ rate, 4096, 1 }, CutFilterType::lowCut, CutSlope::slope6);
        f->setCutoffFrequency (1000.0f);
    }
    auto a = input, b = input;
    // Reset comes before the first process, so the enabled state must hold from the first sample
    // of the block.
    fresh.reset();
    fresh.process (juce::dsp::AudioBlock<float> (a), true);
    steady.process (juce::dsp::AudioBlock<float> (b), true);
    expectSame (a, b, "after reset");
    auto dry = input;
    // This second reset comes after fresh has processed audio with the filter on.
    fresh.reset();
    auto c = input;
    // Disabled straight after reset must equal dry with no fade-out from the filtered sound.
    fresh.process (juce::dsp::AudioBlock<float> (c), false);
    expectSame (c, dry, "disabled after reset");
}
