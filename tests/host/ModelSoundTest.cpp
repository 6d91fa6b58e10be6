// What the models sound like through the real host: transparency, harmonics, limits, aliasing.
// Figures that are measured rather than specified are printed with a [measured] tag.

#include "support/Clicks.h"
#include "support/RenderFixture.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <map>

using corvane::test::RenderFixture;
using namespace corvane::test;

namespace
{
// Output sample i lines up with input sample i - latency; the null test below relies on this
// alignment.
constexpr int latency = 110;

// The 1e-30 floor keeps a zero or negative amplitude from giving -inf or NaN, so silence maps to
// -600 dB instead.
double toDb (double x) { return 20.0 * std::log10 (std::max (x, 1e-30)); }

// A sum of 40 sines with random frequencies below 0.4 fs and random phases: noise-like, but
// band-limited to the oversampler's flat passband.
juce::AudioBuffer<float> bandLimitedNoise (double rate, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // Cleared first because addSample accumulates, and each of the 40 partials is added on top of
    // the others.
    buffer.clear();
    juce::Random random (99);
    for (int k = 0; k < 40; ++k)
    {
        // Frequencies run from 20 Hz to 0.4 of the rate, so at 48 kHz from 20 Hz to 19.2 kHz.
        const double f = 20.0 + random.nextDouble() * (0.4 * rate - 20.0);
        const double phase = random.nextDouble() * 2.0 * std::numbers::pi;
        // Each channel's phase is offset by c radians so the two channels differ; at 0.02 per
        // partial the 40 partials peak at most at 0.8, below full scale.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.addSample (c, i, 0.02f * (float) std::sin (2.0 * std::numbers::pi * f / rate * i + phase + c));
    }
    return buffer;
}

struct Harmonics
{
    double fundamentalDb;
    std::vector<double> relativeDb; // harmonic 2, 3, ... relative to the fundamental
};

// Skips the first 8192 samples of channel 0 and analyses the next 32768, so the render must hold
// at least 40960 samples; relativeDb[k - 2] holds harmonic k.
Harmonics harmonicsOf (const juce::AudioBuffer<float>& audio, double f, double rate, int count)
{
    const int start = 8192, n = 32768;
    const float* x = audio.getReadPointer (0) + start;
    Harmonics h;
    const double fundamental = toneAmplitude (x, n, f / rate);
    h.fundamentalDb = toDb (fundamental);
    for (int k = 2; k <= count; ++k)
        h.relativeDb.push_back (toDb (toneAmplitude (x, n, k * f / rate) / fundamental));
    return h;
}

// The largest spectral component that is neither the fundamental nor DC, relative to the
// fundamental, for a sine whose harmonics all lie above Nyquist (so everything else is aliasing).
double largestNonHarmonicDb (const juce::AudioBuffer<float>& audio, double f, double rate)
{
    // The window is 32768 samples long, starting 8192 samples in.
    constexpr int n = 1 << 15;
    const auto spectrum = amplitudeSpectrum (audio.getReadPointer (0) + 8192, n);
    // For 15 kHz at 44.1 kHz: 15000 / 44100 * 32768 = 11145.6, rounded to bin 11146.
    const int fundamentalBin = (int) std::lround (f / rate * n);
    double fundamental = 0.0, largest = 0.0;
    for (int k = 0; k < (int) spectrum.size(); ++k)
    {
        // Bins within 6 of the fundamental count as its leakage and bins 0 to 6 as DC, so neither
        // is taken for aliasing.
        if (std::abs (k - fundamentalBin) <= 6)
            fundamental = std::max (fundamental, spectrum[(size_t) k]);
        else if (k > 6)
            largest = std::max (largest, spectrum[(size_t) k]);
    }
    return toDb (largest / fundamental);
}
} // namespace

TEST_F (RenderFixture, EmberAtSaturationZeroNullsAgainstTheDelayedInput)
{
    const double rate = 48000.0;
    // 24000 samples is half a second at 48 kHz.
    const auto input = bandLimitedNoise (rate, 24000);
    writeWav (file ("noise.wav"), input, rate);
    const auto output = renderToBuffer ({ "--in", file ("noise.wav").getFullPathName(), "--set", "model=Ember", "--set", "saturation=0" });
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

    double signal = 0.0, residual = 0.0;
    // i starts at 2000, so i - latency is never negative and the start of the render is left out
    // of the sums.
    for (int c = 0; c < 2; ++c)
        for (int i = 2000; i < input.getNumSamples(); ++i)
        {
            const double x = input.getSample (c, i - latency);
            signal += x * x;
            residual += (output.getSample (c, i) - x) * (output.getSample (c, i) - x);
        }
    // The residual-to-signal energy ratio in dB; -80 dB means the residual's RMS is below 1e-4 of
    // the signal's.
    const double nullDb = 10.0 * std::log10 (residual / signal);
    std::cout << "[measured] Ember at saturation 0 against the delayed input: " << nullDb << " dB" << std::endl;
    EXPECT_LT (nullDb, -80.0);
}

TEST_F (RenderFixture, SaturationAddsTheHarmonicsOfEachModelsSymmetry)
{
    // Ember's taper is asymmetric, so it adds even harmonics; Lustre's curves are odd-symmetric,
    // so it adds odd harmonics only.
    struct Case
    {
        const char* model;
        bool evenHarmonics;
    };
    for (const auto& c : { Case { "Ember", true }, Case { "Lustre", false } })
    {
        const auto output = renderToBuffer ({ "--signal", "sine:1000:-6", "--seconds", "1", "--set", juce::String ("model=") + c.model,
                                              "--set", "saturation=80" });
        // With a count of 5, relativeDb holds H2 to H5 at indices 0 to 3.
        const auto h = harmonicsOf (output, 1000.0, 48000.0, 5);
        std::cout << "[measured] " << c.model << " at 80 %, 1 kHz at -6 dBFS: H2 " << h.relativeDb[0] << " dB, H3 " << h.relativeDb[1]
                  << " dB, H4 " << h.relativeDb[2] << " dB, H5 " << h.relativeDb[3] << " dB" << std::endl;
        // An asymmetric model must show H2 above -60 dB and a symmetric one must keep it below
        // -100 dB; both must reach -40 dB at H3.
        if (c.evenHarmonics)
            EXPECT_GT (h.relativeDb[0], -60.0) << c.model << ": second harmonic";
        else
            EXPECT_LT (h.relativeDb[0], -100.0) << c.model << ": second harmonic";
        EXPECT_GT (h.relativeDb[1], -40.0) << c.model << ": third harmonic";
    }
}

TEST_F (RenderFixture, HotInputStaysFiniteAndBounded)
{
    // A sine 40 dB over full scale and loud noise, at full saturation, for every model.
    for (const char* model : { "Lustre", "Ember", "Flux", "Velvet" })
        for (const char* signal : { "sine:100:40", "noise:20" })
        {
            const auto output = renderToBuffer ({ "--signal", signal, "--seconds", "0.5", "--set", juce::String ("model=") + model, "--set",
                                                  "saturation=100" });
            float peak = 0.0f;
            for (int c = 0; c < output.getNumChannels(); ++c)
                for (int i = 0; i < output.getNumSamples(); ++i)
                {
                    // ASSERT stops the test at the first non-finite sample, so later samples are
                    // not read.
                    ASSERT_TRUE (std::isfinite (output.getSample (c, i)));
                    peak = std::max (peak, std::abs (output.getSample (c, i)));
                }
            std::cout << "[measured] " << model << " at 100 %, " << signal << ": output peak " << peak << std::endl;
            // A peak of 8 is about +18 dBFS.
            EXPECT_LE (peak, 8.0f) << model << ", " << signal;
        }
}

TEST_F (RenderFixture, LustreColoursAtZeroAndCompressesAtFull)
{
    // At saturation 0 curve 0 still shapes the tone: below the band split its gain is 0.944
    // (about -0.5 dB).
    const auto quiet = renderToBuffer ({ "--signal", "sine:500:-20", "--seconds", "1", "--set", "model=Lustre", "--set", "saturation=0" });
    // -20 dBFS is an amplitude of 0.1, so dividing by 0.1 gives the gain; 0.944 is about -0.5 dB,
    // inside the (-1, -0.2) window.
    const double gain = toDb (toneAmplitude (quiet.getReadPointer (0) + 8192, 32768, 500.0 / 48000.0) / 0.1);
    std::cout << "[measured] Lustre at 0 %: 500 Hz at -20 dBFS changes by " << gain << " dB" << std::endl;
    EXPECT_LT (gain, -0.2);
    EXPECT_GT (gain, -1.0);

    // At full saturation a -3 dBFS sine is pressed towards curve 4's level there (about 0.2).
    const auto loud = renderToBuffer ({ "--signal", "sine:200:-3", "--seconds", "1", "--set", "model=Lustre", "--set", "saturation=100" });
    // A -3 dBFS input has an amplitude of about 0.708; the fundamental must come out between 0.15
    // and 0.35.
    const double fundamental = toneAmplitude (loud.getReadPointer (0) + 8192, 32768, 200.0 / 48000.0);
    std::cout << "[measured] Lustre at 100 %: a -3 dBFS sine's fundamental comes out at " << fundamental << std::endl;
    EXPECT_GT (fundamental, 0.15);
    EXPECT_LT (fundamental, 0.35);
}

// At 44.1 kHz the second harmonic of 15 kHz, 30 kHz, is already above the 22.05 kHz Nyquist limit,
// so any other component that appears is folded back.
TEST_F (RenderFixture, AliasingOfA15kSineAt44k1AndFullSaturation)
{
    struct Case
    {
        const char* name;
        juce::StringArray settings;
        double limitDb;
    };
    const Case cases[] {
        { "Lustre", { "model=Lustre" }, -40.0 },
        { "Ember", { "model=Ember" }, -75.0 },
        { "Flux clean", { "model=Flux", "fluxRaw=Off" }, -85.0 },
        { "Flux RAW", { "model=Flux", "fluxRaw=On" }, -20.0 },
        { "Velvet clean", { "model=Velvet", "velvetRaw=Off" }, -65.0 },
        { "Velvet RAW", { "model=Velvet", "velvetRaw=On" }, -20.0 },
    };
    // Keeps each case's figure so the clean and RAW paths can be compared after the loop.
    std::map<std::string, double> measured;
    for (const auto& c : cases)
    {
        juce::StringArray args { "--signal", "sine:15000:-3", "--seconds", "1", "--rate", "44100", "--set", "saturation=100" };
        // Each setting becomes its own --set pair, placed after saturation=100.
        for (const auto& setting : c.settings)
            args.addArray ({ "--set", setting });
        const auto output = renderToBuffer (args);
        measured[c.name] = largestNonHarmonicDb (output, 15000.0, 44100.0);
        std::cout << "[measured] " << c.name << ": largest non-harmonic component of a 15 kHz sine at 44.1 kHz, full saturation: "
                  << measured[c.name] << " dB" << std::endl;
        EXPECT_LT (measured[c.name], c.limitDb) << c.name;
    }
    // The clean paths exist to remove RAW's foldback.
    EXPECT_LT (measured["Flux clean"], measured["Flux RAW"] - 20.0);
    EXPECT_LT (measured["Velvet clean"], measured["Velvet RAW"] - 10.0);
}

TEST_F (RenderFixture, SwitchingRawDuringLoudPlaybackIsClickFree)
{
    for (const char* model : { "Flux", "Velvet" })
        for (const bool toRaw : { true, false })
        {
            // For example, "Flux" becomes "fluxRaw", which matches the parameter's ID.
            const auto id = juce::String (model).toLowerCase() + "Raw";
            // The switch starts in the opposite position and is flipped at 0.5 s, so both
            // directions are tested for each model.
            const auto output = renderToBuffer ({ "--signal", "sine:150:-1", "--seconds", "1", "--set", juce::String ("model=") + model, "--set",
                                                  "saturation=100", "--set", id + (toRaw ? "=Off" : "=On"), "--at", "0.5",
                                                  id + (toRaw ? "=On" : "=Off") });
            // 0.5 s is sample 24000 at the 48 kHz these renders run at, so the examined range
            // starts at the switch.
            const double ratio = clickRatio (output.getReadPointer (0), 4000, 24000, 26500);
            std::cout << "[measured] " << model << (toRaw ? ", clean -> RAW" : ", RAW -> clean") << " at 0.5 s: click ratio " << ratio
                      << std::endl;
            EXPECT_LT (ratio, 1.25) << model << " " << toRaw;
        }
}
