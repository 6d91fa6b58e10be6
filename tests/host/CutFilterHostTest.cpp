// The low and high cut through the real host, measured on a transparent model so the filters
// are heard alone.

#include "support/RenderFixture.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

using corvane::test::RenderFixture;
using corvane::test::toneAmplitude;

TEST_F (RenderFixture, CutFiltersAttenuateBeyondTheirCutoffAndPassWhenSwitchedOff)
{
    struct Case
    {
        const char* name;
        double frequency;
        juce::StringArray settings;
        double expectedDb;
    };
    const Case cases[] {
        { "low cut 1k, 24 dB/oct, at 250 Hz", 250.0, { "lowCut=1k", "lowCutSlope=24 dB/oct", "lowCutEnabled=On" }, -48.2 },
        // Two octaves above a high cut the bilinear transform's frequency warping adds 1.6 dB to
        // the analog 24.1 dB at 48 kHz: tan(pi 8k / 48k) / tan(pi 2k / 48k) = 4.39, not 4.
        { "high cut 2k, 12 dB/oct, at 8 kHz", 8000.0, { "highCut=2k", "highCutSlope=12 dB/oct", "highCutEnabled=On" }, -25.7 },
        { "both switched off", 250.0, { "lowCut=1k", "lowCutSlope=24 dB/oct", "highCut=200", "lowCutEnabled=Off", "highCutEnabled=Off" }, 0.0 },
    };

    for (const auto& c : cases)
    {
        juce::StringArray args { "--signal", "sine:" + juce::String (c.frequency) + ":-6", "--seconds", "1", "--set", "model=Ember", "--set",
                                 "saturation=0" };
        for (const auto& setting : c.settings)
            args.addArray ({ "--set", setting });
        const auto output = renderToBuffer (args);
        ASSERT_GT (output.getNumSamples(), 8192 + 32768) << c.name;
        const double amplitude = toneAmplitude (output.getReadPointer (0) + 8192, 32768, c.frequency / 48000.0);
        const double gainDb = 20.0 * std::log10 (amplitude / juce::Decibels::decibelsToGain (-6.0));
        std::cout << "[measured] " << c.name << ": " << gainDb << " dB" << std::endl;
        EXPECT_NEAR (gainDb, c.expectedDb, c.expectedDb == 0.0 ? 0.01 : 1.0) << c.name;
    }
}
