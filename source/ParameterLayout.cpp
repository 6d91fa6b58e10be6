#include "PluginProcessor.h"

#include "Parameters.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

// The host parameters: their ranges, mappings and text conversions, and the layout the
// processor builds its parameter tree from.

namespace params = corvane::parameters;

namespace
{
// Text conversions of the parameters.

juce::String compactDecimal (float value, int decimals)
{
    auto text = juce::String (value, decimals);
    while (text.containsChar ('.') && text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);
    if (text.endsWithChar ('.'))
        text = text.dropLastCharacters (1);
    return text;
}

juce::String limitLength (const juce::String& text, int maximumStringLength)
{
    return maximumStringLength > 0 ? text.substring (0, maximumStringLength) : text;
}

juce::String gainText (float value, int maximumStringLength)
{
    return limitLength ((value > 0.0f ? "+" : "") + juce::String (value, 1), maximumStringLength);
}

juce::String cutFrequencyText (float value, int maximumStringLength)
{
    const auto text = value >= 1000.0f ? compactDecimal (value / 1000.0f, 4) + "k" : compactDecimal (value, 1);
    return limitLength (text, maximumStringLength);
}

juce::String lowCutText (float value, int maximumStringLength)
{
    return cutFrequencyText (value, maximumStringLength);
}
juce::String highCutText (float value, int maximumStringLength)
{
    return cutFrequencyText (value, maximumStringLength);
}

// What a value-from-text function returns for a text that names no usable number. The parameter
// then keeps its value instead of jumping to one nobody typed.
constexpr float unreadable = std::numeric_limits<float>::quiet_NaN();

// The number a text starts with (after white space and an optional sign), or `unreadable` when it
// starts with none: junk, an empty text and "nan" name no number; "inf" does, with its sign.
float leadingNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto rest = trimmed.getCharPointer();
    if (*rest == '+' || *rest == '-')
        ++rest;
    const auto startsWithDigit = juce::CharacterFunctions::isDigit (*rest)
                                 || (*rest == '.' && juce::CharacterFunctions::isDigit (*(rest + 1)));
    if (! startsWithDigit && ! juce::String (rest).startsWithIgnoreCase ("inf"))
        return unreadable;
    return trimmed.getFloatValue();
}

// "saturation" and "mix": a finite number, any unit after it ("75%", "75 %").
float percentValueFromText (const juce::String& text)
{
    const float value = leadingNumber (text);
    return std::isfinite (value) ? value : unreadable;
}

// "input" and "makeup": a finite number of dB, or "-inf", which means as quiet as the range goes.
float gainValueFromText (const juce::String& text)
{
    const float value = leadingNumber (text);
    return std::isfinite (value) || value < 0.0f ? value : unreadable;
}

float frequencyValueFromText (juce::String text, float fallback)
{
    text = text.trim().toLowerCase();
    if (std::isnan (leadingNumber (text)))
        return fallback;

    float multiplier = 1.0f;
    int drop = 0;
    if (text.endsWith ("khz"))
        multiplier = 1000.0f, drop = 3;
    else if (text.endsWith ("k"))
        multiplier = 1000.0f, drop = 1;
    else if (text.endsWith ("hz"))
        drop = 2;
    if (drop > 0)
        text = text.dropLastCharacters (drop).trimEnd();

    const float value = text.getFloatValue() * multiplier;
    return std::isfinite (value) ? value : fallback;
}

float lowCutValueFromText (const juce::String& text) noexcept
{
    return text.trim().equalsIgnoreCase ("Off") ? 20.0f : frequencyValueFromText (text, unreadable);
}

float highCutValueFromText (const juce::String& text) noexcept
{
    return text.trim().equalsIgnoreCase ("Off") ? 22000.0f : frequencyValueFromText (text, unreadable);
}

// A float parameter whose text conversion never invents a value: a text its value-from-text
// function cannot read leaves the parameter where it is, for the editor's read-outs and for
// hosts that let users type values alike, so no parameter can become NaN or jump to 0.
class TextSafeFloatParameter final : public juce::AudioParameterFloat
{
public:
    TextSafeFloatParameter (const juce::ParameterID& parameterId, const juce::String& name, juce::NormalisableRange<float> range,
                            float defaultValue, const juce::AudioParameterFloatAttributes& attributes) :
        juce::AudioParameterFloat (parameterId, name, std::move (range), defaultValue, attributes),
        valueFromText (attributes.getValueFromStringFunction())
    {
        jassert (valueFromText != nullptr);
    }

    float getValueForText (const juce::String& text) const override
    {
        const float value = valueFromText (text);
        return convertTo0to1 (std::isnan (value) ? get() : value);
    }

private:
    const std::function<float (const juce::String&)> valueFromText;
};

// "lowCut": two quadratic segments in ln(f / 20) that meet with equal value and slope at
// proportion 0.5 (180 Hz), so the knob spends its travel where low cuts are set.
juce::NormalisableRange<float> smoothLogarithmicRange()
{
    constexpr double start = 20.0, end = 5000.0;
    constexpr double centreLog = 2.1972245773362196; // ln 9
    constexpr double slopeAtStart = 1.2215005422689786;
    constexpr double lowerCurvature = 6.3458972248069205;
    constexpr double slopeAtCentre = 7.567397767075899;
    constexpr double upperCurvature = -1.837850172047693;

    auto fromProportion = [=] (float, float, float proportion)
    {
        const double p = proportion;
        if (p <= 0.0)
            return static_cast<float> (start);
        if (p >= 1.0)
            return static_cast<float> (end);
        double logValue;
        if (p <= 0.5)
            logValue = lowerCurvature * p * p + slopeAtStart * p;
        else
        {
            const double d = p - 0.5;
            logValue = slopeAtCentre * d + centreLog + upperCurvature * d * d;
        }
        return static_cast<float> (start * std::exp (logValue));
    };

    auto toProportion = [=] (float, float, float value)
    {
        if (! std::isfinite (value) || value <= start)
            return 0.0f;
        if (value >= end)
            return 1.0f;
        const double x = std::log (value / start);
        const bool lower = x <= centreLog;
        const double e = lower ? slopeAtStart : slopeAtCentre;
        const double h = lower ? lowerCurvature : upperCurvature;
        const double f = lower ? x : x - centreLog;
        const double offset = lower ? 0.0 : 0.5;
        const double discriminant = e * e + 4.0 * h * f;
        const double root = discriminant > 0.0 ? std::sqrt (discriminant) : 0.0;
        if (root + e <= 1e-12)
            return 0.0f;
        // Cancellation-free root of h t^2 + e t - f = 0.
        return static_cast<float> (2.0 * f / (root + e) + offset);
    };

    juce::NormalisableRange<float> range (20.0f, 5000.0f, fromProportion, toProportion);
    range.interval = 0.1f;
    return range;
}

juce::StringArray modelChoices()
{
    juce::StringArray choices;
    for (auto name : params::modelNames)
        choices.add (juce::String (name.data(), name.size()));
    for (int slot = params::numModels + 1; slot <= params::numModelSlots; ++slot)
        choices.add ("Reserved " + juce::String (slot));
    return choices;
}

juce::StringArray cutSlopeChoices()
{
    juce::StringArray choices;
    for (auto name : params::cutSlopeNames)
        choices.add (juce::String (name.data(), name.size()));
    return choices;
}
} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout CorvaneSaturatorAudioProcessor::createParameterLayout()
{
    using FloatAttributes = juce::AudioParameterFloatAttributes;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { params::ids::model, 1 }, "Model", modelChoices(), 0));
    layout.add (std::make_unique<TextSafeFloatParameter> (juce::ParameterID { params::ids::saturation, 1 }, "Saturation",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 0.0f,
                                                             FloatAttributes().withLabel ("%").withValueFromStringFunction (percentValueFromText)));
    layout.add (std::make_unique<TextSafeFloatParameter> (juce::ParameterID { params::ids::input, 1 }, "Input",
                                                             juce::NormalisableRange<float> (-18.0f, 18.0f, 0.1f), 0.0f,
                                                             FloatAttributes().withLabel ("dB").withStringFromValueFunction (gainText).withValueFromStringFunction (gainValueFromText)));
    layout.add (std::make_unique<TextSafeFloatParameter> (
        juce::ParameterID { params::ids::lowCut, 1 }, "Low Cut", smoothLogarithmicRange(), 20.0f,
        FloatAttributes().withLabel ("Hz").withStringFromValueFunction (lowCutText).withValueFromStringFunction (lowCutValueFromText)));
    layout.add (std::make_unique<TextSafeFloatParameter> (
        juce::ParameterID { params::ids::highCut, 1 }, "High Cut",
        juce::NormalisableRange<float> (40.0f, 22000.0f, 0.1f, 0.5314925909042358f), 22000.0f,
        FloatAttributes().withLabel ("Hz").withStringFromValueFunction (highCutText).withValueFromStringFunction (highCutValueFromText)));
    layout.add (std::make_unique<TextSafeFloatParameter> (juce::ParameterID { params::ids::makeup, 1 }, "Makeup",
                                                             juce::NormalisableRange<float> (-9.0f, 9.0f, 0.1f), 0.0f,
                                                             FloatAttributes().withLabel ("dB").withStringFromValueFunction (gainText).withValueFromStringFunction (gainValueFromText)));
    layout.add (std::make_unique<TextSafeFloatParameter> (juce::ParameterID { params::ids::mix, 1 }, "Mix",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 100.0f,
                                                             FloatAttributes().withLabel ("%").withValueFromStringFunction (percentValueFromText)));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { params::ids::lowCutSlope, 2 }, "Low Cut Slope",
                                                              cutSlopeChoices(), 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { params::ids::highCutSlope, 2 }, "High Cut Slope",
                                                              cutSlopeChoices(), 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { params::ids::lowCutEnabled, 3 }, "Low Cut Enabled", false));
    layout.add (
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { params::ids::highCutEnabled, 3 }, "High Cut Enabled", false));
    // The RAW switches change the model's structure, not a continuous value: not automatable.
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { params::ids::velvetRaw, 4 }, "Velvet Raw", false,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { params::ids::fluxRaw, 5 }, "Flux Raw", false,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    return layout;
}
