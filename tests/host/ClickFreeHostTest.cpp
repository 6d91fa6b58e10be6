// Changes a user makes while audio plays, through the real host: cut-filter sweeps, large
// saturation jumps on the structural models and the host bypass stay free of clicks, zipper
// noise and level overshoots. Figures are printed with a [measured] tag.

#include "support/RenderFixture.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <numbers>

using corvane::test::RenderFixture;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 110;

double toDb (double x)
{
    return 20.0 * std::log10 (std::max (x, 1e-30));
}

// The largest absolute sample of channel 0 in [from, to) after an 8th-order Butterworth high- or
// low-pass at `frequency`, run forwards and backwards (zero phase, so a disturbance is measured
// where it happens, with the squared magnitude: the tone itself stays far below what is
// measured). In dBFS.
double peakBeyondDb (const juce::AudioBuffer<float>& audio, bool highPass, double frequency, int from, int to)
{
    std::vector<double> x (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const double q : { 0.50979558, 0.60134489, 0.89997622, 2.56291545 })
        {
            const double w = 2.0 * std::numbers::pi * frequency / rate;
            const double alpha = std::sin (w) / (2.0 * q), cosW = std::cos (w), a0 = 1.0 + alpha;
            const double b0 = (highPass ? (1.0 + cosW) : (1.0 - cosW)) / 2.0 / a0;
            const double b1 = (highPass ? -(1.0 + cosW) : (1.0 - cosW)) / a0;
            const double a1 = -2.0 * cosW / a0, a2 = (1.0 - alpha) / a0;
            double s1 = 0.0, s2 = 0.0;
            for (auto& v : x)
            {
                const double y = b0 * v + s1;
                s1 = b1 * v - a1 * y + s2;
                s2 = b0 * v - a2 * y;
                v = y;
            }
        }
        std::reverse (x.begin(), x.end());
    }
    double peak = 0.0;
    for (int i = from; i < to; ++i)
        peak = std::max (peak, std::abs (x[(size_t) i]));
    return toDb (peak);
}

float peakOf (const juce::AudioBuffer<float>& audio, int from, int to)
{
    return audio.getMagnitude (0, from, to - from);
}

// --at arguments that move a cutoff from `from` to `to` Hz along a straight line in log frequency
// over `seconds` from 0.5 s, one value at the start of every 512-sample block, as a host
// delivers automation.
juce::StringArray sweepAutomation (const juce::String& id, double from, double to, double seconds)
{
    juce::StringArray args;
    const int start = (int) (0.5 * rate), length = (int) (seconds * rate);
    for (int block = start / 512 + 1; block * 512 <= start + length + 512; ++block)
    {
        const double progress = std::min (1.0, (block * 512 - start) / (double) length);
        const double hz = from * std::pow (to / from, progress);
        args.addArray ({ "--at", juce::String (block * 512 / rate, 6), id + "=" + juce::String (hz, 1) });
    }
    return args;
}
} // namespace

// The cutoff glides, so neither a jump nor coarse automation puts zipper noise beside the tone.
TEST_F (RenderFixture, CutFrequencyChangesLeaveNoZipperNoise)
{
    struct Case
    {
        const char* name;
        double toneHz;
        juce::StringArray settings; // after the tone at -12 dBFS through Ember at 0 %
        bool measureAbove;          // where the tone is not: above or below the measuring edge
        double edgeHz, limitDbfs;
    };
    const juce::StringArray highCut { "--set", "highCutEnabled=On", "--set", "highCutSlope=24 dB/oct", "--set", "highCut=22k" };
    const juce::StringArray lowCut { "--set", "lowCutEnabled=On", "--set", "lowCutSlope=24 dB/oct", "--set", "lowCut=20" };
    auto joined = [] (juce::StringArray a, const juce::StringArray& b)
    {
        a.addArray (b);
        return a;
    };
    const Case cases[] {
        { "high cut 22k -> 2k in one step", 1000.0, joined (highCut, { "--at", "0.5", "highCut=2k" }), true, 3000.0, -90.0 },
        { "high cut 22k -> 2k swept over 100 ms", 1000.0, joined (highCut, sweepAutomation ("highCut", 22000.0, 2000.0, 0.1)), true, 3000.0,
          -80.0 },
        { "low cut 20 -> 500 Hz swept over 100 ms", 5000.0, joined (lowCut, sweepAutomation ("lowCut", 20.0, 500.0, 0.1)), false, 1000.0,
          -80.0 },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args {
            "--signal", "sine:" + juce::String (c.toneHz) + ":-12", "--seconds", "1", "--set", "model=Ember", "--set", "saturation=0"
        };
        args.addArray (c.settings);
        const auto output = renderToBuffer (args);
        ASSERT_EQ (output.getNumSamples(), 48000) << c.name;
        // Before the change, around it and long after it; the ends hold the filter's own transients.
        const double before = peakBeyondDb (output, c.measureAbove, c.edgeHz, 9600, 23000);
        const double around = peakBeyondDb (output, c.measureAbove, c.edgeHz, 23000, 40000);
        std::cout << "[measured] " << c.name << ": beyond " << c.edgeHz << " Hz " << before << " dBFS before, " << around
                  << " dBFS around the change" << std::endl;
        EXPECT_LT (around, c.limitDbfs) << c.name;
    }
}

// Drive and output gain follow the amount law through a ramp, so a jump passes only through
// settings the law itself gives: its output is never louder than the loudest of those steady
// settings. (Velvet's law is louder half-way than at either end for this tone; Flux's falls
// steadily from 0 to 100 %.)
TEST_F (RenderFixture, LargeSaturationJumpsStayOnTheAmountLaw)
{
    constexpr int segment = 12000; // 0.25 s per amount
    for (const char* model : { "Velvet", "Flux" })
    {
        // The steady peak at 0, 5, ..., 100 %, from one render that steps through them.
        juce::StringArray steps { "--signal", "sine:1000:-12", "--seconds", "5.25", "--set", juce::String ("model=") + model,
                                  "--set",    "saturation=0" };
        for (int k = 1; k <= 20; ++k)
            steps.addArray ({ "--at", juce::String (0.25 * k), "saturation=" + juce::String (5 * k) });
        const auto stepped = renderToBuffer (steps, "steps.wav");
        ASSERT_EQ (stepped.getNumSamples(), 21 * segment);
        std::vector<float> steadyPeaks;
        for (int k = 0; k <= 20; ++k)
            steadyPeaks.push_back (peakOf (stepped, k * segment + segment / 2, (k + 1) * segment));

        for (const bool up : { true, false })
        {
            const juce::String from = up ? "0" : "100", to = up ? "100" : "0";
            const auto output = renderToBuffer ({ "--signal", "sine:1000:-12", "--seconds", "1.2", "--set", juce::String ("model=") + model,
                                                  "--set", "saturation=" + from, "--at", "0.5", "saturation=" + to });
            ASSERT_EQ (output.getNumSamples(), 57600);
            const float before = peakOf (output, 14400, 24000);
            const float during = peakOf (output, 24000, 48000);
            const float after = peakOf (output, 48000, 57600);
            const float loudestSteady = *std::max_element (steadyPeaks.begin(), steadyPeaks.end());
            std::cout << "[measured] " << model << " " << from << " -> " << to << " %: steady peaks " << toDb (before) << " and "
                      << toDb (after) << " dBFS, largest in between " << toDb (during) << " dBFS ("
                      << toDb (during / std::max (before, after)) << " dB above the louder end); loudest steady setting on the way "
                      << toDb (loudestSteady) << " dBFS" << std::endl;
            EXPECT_LT (toDb (during / loudestSteady), 0.5) << model << " " << from << " -> " << to;
        }
    }
}

// Engaging and releasing the host bypass crossfades; away from the fades the bypassed output is
// the input delayed by the latency, sample for sample.
TEST_F (RenderFixture, HostBypassCrossfadesBothWays)
{
    const auto input = corvane::test::makeSine (2, (int) rate, 1000.0, rate, juce::Decibels::decibelsToGain (-6.0f));
    writeWav (file ("sine.wav"), input, rate);
    constexpr int change = 24000, window = 960; // at 0.5 s; 20 ms either side
    for (const bool engage : { true, false })
    {
        juce::StringArray args { "--in", file ("sine.wav").getFullPathName(), "--set", "model=Lustre", "--set", "saturation=100" };
        if (! engage)
            args.add ("--bypass");
        args.addArray ({ "--at", "0.5", engage ? "bypass=on" : "bypass=off" });
        const auto output = renderToBuffer (args);
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

        // Steady processed playback: before the change on engaging, well after it on releasing.
        const int steadyFrom = engage ? 4800 : change + 2 * window, steadyTo = engage ? change - window : 48000;
        double steadyStep = 0.0, changeStep = 0.0;
        const float* y = output.getReadPointer (0);
        for (int i = steadyFrom + 1; i < steadyTo; ++i)
            steadyStep = std::max (steadyStep, (double) std::abs (y[i] - y[i - 1]));
        for (int i = change - window; i < change + window; ++i)
            changeStep = std::max (changeStep, (double) std::abs (y[i] - y[i - 1]));
        std::cout << "[measured] bypass " << (engage ? "engaged" : "released") << " on Lustre at 100 %: largest step " << changeStep
                  << " within 20 ms of the change, " << steadyStep << " in steady processed playback (ratio " << changeStep / steadyStep
                  << ")" << std::endl;
        EXPECT_LE (changeStep, 1.1 * steadyStep) << (engage ? "engage" : "release");

        const int bypassedFrom = engage ? change + window : latency, bypassedTo = engage ? output.getNumSamples() : change;
        for (int c = 0; c < 2; ++c)
            for (int i = bypassedFrom; i < bypassedTo; ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency))
                    << (engage ? "engaged" : "released") << " " << c << " " << i;
    }
}
