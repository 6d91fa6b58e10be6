/*
 * Checks the processor's parameter set without preparing it for audio: order, ids, names, version
 * hints, ranges, defaults, units and automation flags of all thirteen parameters, the model slot
 * names, the skewed frequency mappings, and conversion to and from display text. ParameterFixture
 * wraps the processor's parameter state so each test converts between real values, normalised 0..1
 * positions and text by id, the way a host does.
 */
#include "Parameters.h"
#include "PluginProcessor.h"
#include "support/JuceEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct ParameterFixture : ::testing::Test
{
    CorvaneSaturatorAudioProcessor processor;

    // Looks the id up in the processor's parameter state; the EXPECT_NE names the id when a lookup
    // fails.
    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor.getParameterState().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
    // Maps a 0..1 position through the parameter's range, skew included; valueAt ("lowCut", 0.5)
    // gives about 180 Hz.
    float valueAt (const char* id, float normalised) { return parameter (id).convertFrom0to1 (normalised); }
    // Produces text from the normalised position, as a host asks for it, so the range mapping is
    // part of what is tested.
    juce::String textFor (const char* id, float value)
    {
        auto& p = parameter (id);
        return p.getText (p.convertTo0to1 (value), 0);
    }
    // The inverse of textFor: the parameter parses text into a normalised value, which is mapped
    // back to real units, so clamping shows up as the range's end.
    float valueFromText (const char* id, const juce::String& text)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValueForText (text));
    }
};

struct ExpectedParameter
{
    const char* id;
    const char* name;
    int versionHint;
    float defaultValue;
    float minimum;
    float maximum;
    const char* label;
    bool automatable;
};
} // namespace

TEST_F (ParameterFixture, ThirteenParametersInLayoutOrder)
{
    // Rows follow the processor's parameter order and parameters::allIds, so inserting or
    // reordering a parameter fails here; defaults are in real units, e.g. highCut defaults to its
    // top of 22000 Hz and mix to 100 %.
    const ExpectedParameter expected[] {
        { "model", "Model", 1, 0, 0, 15, "", true },
        { "saturation", "Saturation", 1, 0, 0, 100, "%", true },
        { "input", "Input", 1, 0, -18, 18, "dB", true },
        { "lowCut", "Low Cut", 1, 20, 20, 5000, "Hz", true },
        { "highCut", "High Cut", 1, 22000, 40, 22000, "Hz", true },
        { "makeup", "Makeup", 1, 0, -9, 9, "dB", true },
        { "mix", "Mix", 1, 100, 0, 100, "%", true },
        { "lowCutSlope", "Low Cut Slope", 2, 0, 0, 2, "", true },
        { "highCutSlope", "High Cut Slope", 2, 0, 0, 2, "", true },
        { "lowCutEnabled", "Low Cut Enabled", 3, 0, 0, 1, "", true },
        { "highCutEnabled", "High Cut Enabled", 3, 0, 0, 1, "", true },
        { "velvetRaw", "Velvet Raw", 4, 0, 0, 1, "", false },
        { "fluxRaw", "Flux Raw", 5, 0, 0, 1, "", false },
    };
    const auto& all = processor.getParameters();
    ASSERT_EQ (all.size(), 13);
    for (int i = 0; i < 13; ++i)
    {
        const auto& e = expected[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getVersionHint(), e.versionHint) << e.id;
        // The default is stored normalised, so it is mapped back to real units before comparing.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue) << e.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, e.minimum) << e.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, e.maximum) << e.id;
        EXPECT_EQ (p->getLabel(), e.label) << e.id;
        EXPECT_EQ (p->isAutomatable(), e.automatable) << e.id;
        EXPECT_EQ (corvane::parameters::allIds[(size_t) i], juce::String (e.id));
    }
}

TEST_F (ParameterFixture, ModelOffersFourModelsAndTwelveReservedSlots)
{
    auto& model = parameter ("model");
    // Sixteen steps over 0..15 give one per slot: four named models, then twelve reserved slots
    // numbered from 5 in their text, so slot index 4 reads Reserved 5.
    EXPECT_EQ (model.getNumSteps(), 16);
    const juce::StringArray names { "Lustre", "Ember", "Flux", "Velvet" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (textFor ("model", (float) i), names[i]);
    EXPECT_EQ (textFor ("model", 4.0f), "Reserved 5");
    EXPECT_EQ (textFor ("model", 7.0f), "Reserved 8");
    EXPECT_EQ (textFor ("model", 15.0f), "Reserved 16");
    EXPECT_EQ (textFor ("lowCutSlope", 2.0f), "24 dB/oct");
}

TEST_F (ParameterFixture, LowCutMapsSmoothlyInTheLogDomain)
{
    // The ends map exactly, and the midpoint gives 180 Hz rather than the plain geometric mean of
    // about 316 Hz.
    EXPECT_FLOAT_EQ (valueAt ("lowCut", 0.0f), 20.0f);
    EXPECT_FLOAT_EQ (valueAt ("lowCut", 1.0f), 5000.0f);
    EXPECT_NEAR (valueAt ("lowCut", 0.5f), 180.0f, 0.05f);
    EXPECT_EQ (textFor ("lowCut", valueAt ("lowCut", 0.5f)), "180");
    // Each reference point is checked both ways: position to hertz within 0.051, hertz back to
    // position within 1e-4.
    const std::pair<float, float> references[] { { 0.25f, 40.355f }, { 0.75f, 1064.16f }, { 0.9f, 2767.94f } };
    for (auto [proportion, hz] : references)
    {
        EXPECT_NEAR (valueAt ("lowCut", proportion), hz, 0.051f) << proportion; // snapped to 0.1 Hz
        EXPECT_NEAR (parameter ("lowCut").getNormalisableRange().convertTo0to1 (hz), proportion, 1e-4f) << hz;
    }
    // The inverse mapping is monotonic and round-trips across the range.
    float previous = -1.0f;
    // Steps of 7 % from 20 to 5000 Hz, about 82 points; each must map above the previous position
    // and back to its frequency within the 0.1 Hz snap plus a relative 1e-5.
    for (float hz = 20.0f; hz <= 5000.0f; hz *= 1.07f)
    {
        const float p = parameter ("lowCut").convertTo0to1 (hz);
        EXPECT_GT (p, previous);
        EXPECT_NEAR (valueAt ("lowCut", p), hz, 0.051f + hz * 1e-5f);
        previous = p;
    }
}

TEST_F (ParameterFixture, HighCutCentresOn6k)
{
    // 6000 Hz sits at the middle of the 40..22000 Hz range, and the text drops trailing zeros,
    // giving 6k.
    EXPECT_NEAR (valueAt ("highCut", 0.5f), 6000.0f, 0.05f);
    EXPECT_EQ (textFor ("highCut", 6000.0f), "6k");
}

TEST_F (ParameterFixture, TextConversions)
{
    // Frequencies of 1000 Hz and up read in k with as many decimals as needed (1500 gives 1.5k,
    // 1234.5 gives 1.2345k); gains show one decimal with a + above zero, and 0 has no sign.
    const std::tuple<const char*, float, const char*> toText[] {
        { "lowCut", 20.0f, "20" },         { "lowCut", 1500.0f, "1.5k" }, { "lowCut", 120.0f, "120" }, { "highCut", 22000.0f, "22k" },
        { "highCut", 1234.5f, "1.2345k" }, { "input", 0.0f, "0.0" },      { "input", 0.5f, "+0.5" },   { "input", -2.5f, "-2.5" },
        { "makeup", -9.0f, "-9.0" },       { "makeup", 3.0f, "+3.0" },
    };
    for (const auto& [id, value, text] : toText)
        EXPECT_EQ (textFor (id, value), text) << id << " " << value;

    // Parsing ignores case and surrounding spaces, accepts k and Hz suffixes, reads off as the
    // cut's inactive end (20 Hz low, 22000 Hz high), reads -inf as a gain's bottom, and clamps
    // out-of-range numbers to the nearest end, e.g. 100000 to 5000 or 250 % to 100.
    const std::tuple<const char*, const char*, float> fromText[] {
        { "lowCut", "off", 20.0f },      { "lowCut", "  OFF ", 20.0f },     { "lowCut", "Off", 20.0f },
        { "highCut", "off", 22000.0f },  { "highCut", "  OFF ", 22000.0f }, { "lowCut", "2k", 2000.0f },
        { "lowCut", "2 kHz", 2000.0f },  { "lowCut", "2000hz", 2000.0f },   { "highCut", "2k", 2000.0f },
        { "highCut", "2 kHz", 2000.0f }, { "highCut", "2000hz", 2000.0f },  { "lowCut", "100000", 5000.0f },
        { "highCut", "10", 40.0f },      { "saturation", "75%", 75.0f },    { "mix", " 40.04 % ", 40.0f },
        { "input", "-3 dB", -3.0f },     { "makeup", "+2.5dB", 2.5f },      { "input", "-inf", -18.0f },
        { "makeup", "-inf dB", -9.0f },  { "mix", ".5", 0.5f },             { "saturation", "250", 100.0f },
    };
    for (const auto& [id, text, value] : fromText)
        EXPECT_NEAR (valueFromText (id, text), value, 0.05f) << id << " '" << text << "'";
}

// A typed text that names no usable number, from the editor or a host's text field, leaves the
// parameter where it was: it never becomes NaN and never jumps to 0 or to an end.
TEST_F (ParameterFixture, UnreadableTextLeavesTheParameterAsItWas)
{
    // Mid-range starting values, so a result of 0, of either end, or NaN cannot pass as unchanged.
    const std::pair<const char*, float> current[] {
        { "saturation", 37.0f }, { "input", 4.5f }, { "lowCut", 240.0f }, { "highCut", 9000.0f }, { "makeup", -2.0f }, { "mix", 64.0f },
    };
    // Empty text, bare signs, units alone, NaN, letters before the number and an exponent too
    // large for a float all name no usable number.
    const char* unreadableEverywhere[] { "abc", "", "   ", "nan", "NaN dB", "-", "+.", "dB", "%", "k", "abc40", "1e999" };

    for (const auto& [id, value] : current)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
        // Compared in normalised form, which is what getValueForText returns.
        const auto before = p.getValue();

        for (const auto* text : unreadableEverywhere)
            EXPECT_EQ (p.getValueForText (text), before) << id << " '" << text << "'";

        // Infinity has a meaning only at an end the range reaches: none of these reach +inf, and
        // only the gains read -inf (as quiet as they go).
        const bool isGain = juce::String (id) == "input" || juce::String (id) == "makeup";
        EXPECT_EQ (p.getValueForText ("inf"), before) << id;
        EXPECT_EQ (p.getValueForText ("+inf"), before) << id;
        // -inf may move only the two gains, to their bottom; for every parameter it must stay
        // finite.
        EXPECT_EQ (juce::exactlyEqual (p.getValueForText ("-inf"), before), ! isGain) << id;
        EXPECT_TRUE (std::isfinite (p.getValueForText ("-inf"))) << id;
    }
}
