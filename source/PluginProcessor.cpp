#include "PluginProcessor.h"

#include "Parameters.h"
#include "PluginEditor.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace params = corvane::parameters;
using corvane::dsp::CutSlope;
using corvane::dsp::SaturationEngine;

namespace
{
const juce::Identifier stateType { "CorvaneSaturatorState" };
const juce::Identifier selectedModelIdProperty { "selectedModelId" };
const juce::Identifier cutEnableSemanticsProperty { "cutEnableSemanticsVersion" };
const juce::Identifier fluxRawSemanticsProperty { "fluxRawSemanticsVersion" };
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
constexpr int currentCutEnableSemantics = 2;
constexpr int currentFluxRawSemantics = 1;
constexpr double bypassFadeSeconds = 0.01;

//==============================================================================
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

//==============================================================================
int roundHalfAwayFromZero (float value) noexcept
{
    return static_cast<int> (std::round (value));
}

CutSlope slopeFromParameter (float value) noexcept
{
    if (! std::isfinite (value))
        return CutSlope::slope24;
    return static_cast<CutSlope> (std::clamp (roundHalfAwayFromZero (value), 0, 2));
}

//==============================================================================
// Stored state helpers.

juce::ValueTree findParameterState (juce::ValueTree& state, const juce::String& parameterId)
{
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        auto child = state.getChild (i);
        if (child.hasType (paramType) && child.getProperty (idProperty).toString() == parameterId)
            return child;
    }
    return {};
}

void setBooleanParameterState (juce::ValueTree& state, const juce::String& parameterId, bool value)
{
    auto child = findParameterState (state, parameterId);
    if (! child.isValid())
    {
        child = juce::ValueTree (paramType);
        child.setProperty (idProperty, parameterId, nullptr);
        state.appendChild (child, nullptr);
    }
    child.setProperty (valueProperty, value ? 1.0 : 0.0, nullptr);
}

float storedFloat (juce::ValueTree& state, const juce::String& parameterId, float fallback)
{
    const auto child = findParameterState (state, parameterId);
    if (! child.isValid() || ! child.hasProperty (valueProperty))
        return fallback;
    const auto value = static_cast<float> (child.getProperty (valueProperty).toString().getDoubleValue());
    return std::isfinite (value) ? value : fallback;
}

void removeParameterStates (juce::ValueTree& state, const juce::String& parameterId)
{
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild (i);
        if (child.hasType (paramType) && child.getProperty (idProperty).toString() == parameterId)
            state.removeChild (i, nullptr);
    }
}

// A stored value that is not a finite number (damaged or hand-edited data) would reach the host
// as NaN: without its "value" the parameter loads its default instead.
void dropNonFiniteValues (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasType (paramType) && child.hasProperty (valueProperty)
            && ! std::isfinite (child.getProperty (valueProperty).toString().getDoubleValue()))
            child.removeProperty (valueProperty, nullptr);
}

// Brings a loaded state to the current meaning of its parameters.
void migrateState (juce::ValueTree& tree)
{
    dropNonFiniteValues (tree);
    if (static_cast<int> (tree.getProperty (fluxRawSemanticsProperty, 0)) <= 0)
    {
        // Older versions stored an unrelated value under "fluxRaw": it is not a RAW switch.
        removeParameterStates (tree, params::ids::fluxRaw);
        tree.setProperty (fluxRawSemanticsProperty, currentFluxRawSemantics, nullptr);
    }
    for (auto id : { params::ids::fluxRaw, params::ids::velvetRaw })
        if (! findParameterState (tree, id).isValid())
            setBooleanParameterState (tree, id, false);

    if (static_cast<int> (tree.getProperty (cutEnableSemanticsProperty, 0)) > 1)
    {
        for (auto id : { params::ids::lowCutEnabled, params::ids::highCutEnabled })
            if (! findParameterState (tree, id).isValid())
                setBooleanParameterState (tree, id, false);
        return;
    }

    // Before the switches were authoritative, a cut counted as on when its switch was on (or
    // absent) and its frequency was away from the end stop.
    const float lowEnable = storedFloat (tree, params::ids::lowCutEnabled, 1.0f);
    const float highEnable = storedFloat (tree, params::ids::highCutEnabled, 1.0f);
    const float lowHz = storedFloat (tree, params::ids::lowCut, 20.0f);
    const float highHz = storedFloat (tree, params::ids::highCut, 22000.0f);
    setBooleanParameterState (tree, params::ids::lowCutEnabled, lowEnable >= 0.5f && lowHz > 20.05f);
    setBooleanParameterState (tree, params::ids::highCutEnabled, highEnable >= 0.5f && highHz < 21999.95f);
    tree.setProperty (cutEnableSemanticsProperty, currentCutEnableSemantics, nullptr);
}

juce::String stableModelIdFor (float modelValue)
{
    if (! std::isfinite (modelValue))
        return juce::String (params::stableModelIds[0].data());
    const int r = roundHalfAwayFromZero (modelValue);
    if (r < params::numModels)
    {
        const auto id = params::stableModelIds[(size_t) std::max (r, 0)];
        return juce::String (id.data(), id.size());
    }
    return "unsupported_slot_" + juce::String (std::min (r, params::numModelSlots - 1));
}

float updatedSmoothing (float state, float input, double attackSeconds, double releaseSeconds, double numSamples,
                        double sampleRate) noexcept
{
    const double tau = input > state ? attackSeconds : releaseSeconds;
    const double k = std::exp (-numSamples / (tau * sampleRate));
    return static_cast<float> ((static_cast<double> (state) - input) * k + input);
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

//==============================================================================
CorvaneSaturatorAudioProcessor::CorvaneSaturatorAudioProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameterState (*this, nullptr, stateType, createParameterLayout())
{
    auto raw = [this] (const char* id) { return parameterState.getRawParameterValue (id); };
    modelParameter = raw (params::ids::model);
    saturationParameter = raw (params::ids::saturation);
    inputParameter = raw (params::ids::input);
    lowCutParameter = raw (params::ids::lowCut);
    lowCutSlopeParameter = raw (params::ids::lowCutSlope);
    lowCutEnabledParameter = raw (params::ids::lowCutEnabled);
    highCutParameter = raw (params::ids::highCut);
    highCutSlopeParameter = raw (params::ids::highCutSlope);
    highCutEnabledParameter = raw (params::ids::highCutEnabled);
    makeupParameter = raw (params::ids::makeup);
    mixParameter = raw (params::ids::mix);
    velvetRawParameter = raw (params::ids::velvetRaw);
    fluxRawParameter = raw (params::ids::fluxRaw);

    parameterState.state.setProperty (selectedModelIdProperty, juce::String (params::stableModelIds[0].data()), nullptr);
    parameterState.state.setProperty (cutEnableSemanticsProperty, currentCutEnableSemantics, nullptr);
    parameterState.state.setProperty (fluxRawSemanticsProperty, currentFluxRawSemantics, nullptr);

    setLatencySamples (SaturationEngine::getFixedLatencySamples());
}

CorvaneSaturatorAudioProcessor::~CorvaneSaturatorAudioProcessor() = default;

const juce::String CorvaneSaturatorAudioProcessor::getName() const
{
    return "Corvane Saturator";
}

const juce::String CorvaneSaturatorAudioProcessor::getProgramName (int)
{
    // Hosts and validators expect the single program to carry a name.
    return "Default";
}

juce::AudioProcessorEditor* CorvaneSaturatorAudioProcessor::createEditor()
{
    return new CorvaneSaturatorAudioProcessorEditor (*this);
}

bool CorvaneSaturatorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    return input == output && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

//==============================================================================
corvane::dsp::SaturationParameters CorvaneSaturatorAudioProcessor::readDspParameters() const noexcept
{
    SaturationParameters p;
    const float model = modelParameter->load();
    if (std::isfinite (model))
    {
        const int r = roundHalfAwayFromZero (model);
        p.model = r > 3 || r < 0 ? 0 : r; // the reserved slots play Lustre
    }
    p.saturation = saturationParameter->load() * 0.01f;
    p.inputDb = inputParameter->load();
    p.lowCutHz = lowCutParameter->load();
    p.lowCutSlope = slopeFromParameter (lowCutSlopeParameter->load());
    p.lowCutEnabled = lowCutEnabledParameter->load() >= 0.5f;
    p.highCutHz = highCutParameter->load();
    p.highCutSlope = slopeFromParameter (highCutSlopeParameter->load());
    p.highCutEnabled = highCutEnabledParameter->load() >= 0.5f;
    p.makeupDb = makeupParameter->load();
    p.mix = mixParameter->load() * 0.01f;
    p.velvetRaw = velvetRawParameter->load() >= 0.5f;
    p.fluxRaw = fluxRawParameter->load() >= 0.5f;
    return p;
}

void CorvaneSaturatorAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    meterSampleRate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    resetMeterSmoothing();
    clearPublishedVisualMeter();

    const int channels = getTotalNumOutputChannels();
    engine.setParameters (readDspParameters());
    engine.prepare (sampleRate, samplesPerBlock, channels);
    setLatencySamples (engine.getLatencySamples());

    const int delayLength = std::max (1, engine.getLatencySamples());
    const int scratchLength = std::max (1, samplesPerBlock);
    if (bypassDelay.getNumChannels() != channels || bypassDelay.getNumSamples() != delayLength)
        bypassDelay.setSize (channels, delayLength, false, false, true);
    if (bypassScratch.getNumChannels() != channels || bypassScratch.getNumSamples() != scratchLength)
        bypassScratch.setSize (channels, scratchLength, false, false, true);
    bypassDelay.clear();
    bypassScratch.clear();
    bypassDelayWritePosition = 0;
    bypassFadeLength = std::max (1, (int) std::lround (bypassFadeSeconds * meterSampleRate));
    bypassFadeStarted = false;
    engineAtRest = true;
}

void CorvaneSaturatorAudioProcessor::reset()
{
    engine.reset();
    bypassDelay.clear();
    bypassScratch.clear();
    bypassDelayWritePosition = 0;
    bypassFadeStarted = false;
    engineAtRest = true;
    resetMeterSmoothing();
    clearPublishedVisualMeter();
}

void CorvaneSaturatorAudioProcessor::releaseResources()
{
    reset();
}

void CorvaneSaturatorAudioProcessor::processLatencyBypass (juce::AudioBuffer<float>& buffer, bool writeOutput, int startSample,
                                                           int numSamples) noexcept
{
    const int latency = engine.getLatencySamples();
    if (latency <= 0 || numSamples <= 0)
        return;
    const int n =
        std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), buffer.getNumChannels(), bypassDelay.getNumChannels() });
    if (n <= 0 || bypassDelay.getNumSamples() < latency)
        return;

    auto* const* delayChannels = bypassDelay.getArrayOfWritePointers();
    const float* const* input = buffer.getArrayOfReadPointers();
    float* const* output = writeOutput ? buffer.getArrayOfWritePointers() : nullptr;
    int position = bypassDelayWritePosition;
    for (int k = startSample; k < startSample + numSamples; ++k)
    {
        for (int c = 0; c < n; ++c)
        {
            const float x = input[c][k];
            const float old = delayChannels[c][position];
            delayChannels[c][position] = std::isfinite (x) ? x : 0.0f;
            if (output != nullptr)
                output[c][k] = old;
        }
        if (++position == latency)
            position = 0;
    }
    bypassDelayWritePosition = position;
}

void CorvaneSaturatorAudioProcessor::beginBypassBlock (bool bypassed) noexcept
{
    bypassFadeTarget = bypassed;
    if (! bypassFadeStarted)
    {
        bypassFadePosition = bypassed ? bypassFadeLength : 0;
        bypassFadeStarted = true;
    }
}

bool CorvaneSaturatorAudioProcessor::isBypassFadeRunning() const noexcept
{
    return bypassFadePosition != (bypassFadeTarget ? bypassFadeLength : 0);
}

void CorvaneSaturatorAudioProcessor::mixBypassFade (float* const* output, const float* const* processed, const float* const* dry,
                                                    int numChannels, int numSamples) noexcept
{
    const int step = bypassFadeTarget ? 1 : -1;
    const float increment = 1.0f / (float) bypassFadeLength;
    for (int i = 0; i < numSamples; ++i)
    {
        if (isBypassFadeRunning())
            bypassFadePosition += step;
        // The ends are exact: all processed, or all the delayed input.
        const bool allDry = bypassFadePosition == bypassFadeLength;
        const float dryShare = (float) bypassFadePosition * increment;
        for (int c = 0; c < numChannels; ++c)
        {
            const float p = processed[c][i];
            output[c][i] = allDry ? dry[c][i] : p + (dry[c][i] - p) * dryShare;
        }
    }
}

// The first n samples of the scratch buffer take the input from `offset` on (silence for a
// cleared buffer).
void CorvaneSaturatorAudioProcessor::copyInputToBypassScratch (const juce::AudioBuffer<float>& buffer, int numChannels, int offset,
                                                               int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        if (buffer.hasBeenCleared())
            bypassScratch.clear (c, 0, n);
        else
            bypassScratch.copyFrom (c, 0, buffer, c, offset, n);
    }
}

// Hands the current parameters to the engine. Settings that arrive between prepare (or reset)
// and the first block, as LV2 hosts deliver a session's state, are taken as the starting point
// rather than as changes: the engine has processed nothing yet, so it starts on them without
// ramps or a model-change fade, exactly as if they had been there at prepare.
void CorvaneSaturatorAudioProcessor::applyParametersToEngine() noexcept
{
    engine.setParameters (readDspParameters());
    if (std::exchange (engineAtRest, false))
        engine.reset();
}

void CorvaneSaturatorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int m =
        std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), buffer.getNumChannels(), bypassScratch.getNumChannels(), 2 });
    const int chunk = bypassScratch.getNumSamples();

    beginBypassBlock (false);
    if (m <= 0 || chunk <= 0)
        bypassFadePosition = 0;
    const bool fading = isBypassFadeRunning();

    // Keep the bypass line recording, so a switch to bypass continues without a gap. While
    // bypass is being released, the chunks below record it and take the delayed input as well.
    if (! fading)
        processLatencyBypass (buffer, false, 0, numSamples);

    for (int c = getTotalNumInputChannels(); c < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    applyParametersToEngine();
    const bool meterActive = visualMeterReaders.load() > 0;
    SaturationEngine::VisualMeterFrame frame;

    if (! fading)
    {
        engine.process (buffer, meterActive ? &frame : nullptr);
    }
    else
    {
        // Fading in from bypass: per chunk, the delayed input goes to the scratch buffer before
        // the engine overwrites the input, and the two are mixed.
        for (int offset = 0; offset < numSamples; offset += chunk)
        {
            const int n = std::min (chunk, numSamples - offset);
            copyInputToBypassScratch (buffer, m, offset, n);
            juce::AudioBuffer<float> delayedInput (bypassScratch.getArrayOfWritePointers(), m, n);
            processLatencyBypass (delayedInput, true, 0, n);

            juce::AudioBuffer<float> processed (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, n);
            engine.process (processed, meterActive ? &frame : nullptr);
            mixBypassFade (processed.getArrayOfWritePointers(), processed.getArrayOfReadPointers(), delayedInput.getArrayOfReadPointers(),
                           m, n);
        }
    }

    if (meterActive)
        updateVisualMeter (frame);
}

void CorvaneSaturatorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int m =
        std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), buffer.getNumChannels(), bypassScratch.getNumChannels(), 2 });
    const int chunk = bypassScratch.getNumSamples();

    applyParametersToEngine();
    const bool meterActive = visualMeterReaders.load() > 0;
    SaturationEngine::VisualMeterFrame frame;

    beginBypassBlock (true);
    if (m <= 0 || chunk <= 0)
    {
        bypassFadePosition = bypassFadeLength;
        processLatencyBypass (buffer, true, 0, numSamples);
    }
    else
    {
        // The engine runs on a copy of the input: its filters, smoothers and model states stay
        // current, so un-bypassing continues seamlessly. Its output is heard only while the
        // crossfade into bypass runs.
        for (int offset = 0; offset < numSamples; offset += chunk)
        {
            const int n = std::min (chunk, numSamples - offset);
            copyInputToBypassScratch (buffer, m, offset, n);
            processLatencyBypass (buffer, true, offset, n);

            juce::AudioBuffer<float> scratch (bypassScratch.getArrayOfWritePointers(), m, n);
            engine.process (scratch, meterActive ? &frame : nullptr);
            if (isBypassFadeRunning())
            {
                juce::AudioBuffer<float> delayedInput (buffer.getArrayOfWritePointers(), m, offset, n);
                mixBypassFade (delayedInput.getArrayOfWritePointers(), scratch.getArrayOfReadPointers(),
                               delayedInput.getArrayOfReadPointers(), m, n);
            }
        }
    }

    for (int c = getTotalNumInputChannels(); c < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    if (meterActive)
        updateVisualMeter (frame);
}

//==============================================================================
void CorvaneSaturatorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameterState.copyState();
    state.setProperty (
        cutEnableSemanticsProperty,
        std::max (static_cast<int> (state.getProperty (cutEnableSemanticsProperty, currentCutEnableSemantics)), currentCutEnableSemantics),
        nullptr);
    const int fluxRawVersion = state.getProperty (fluxRawSemanticsProperty, currentFluxRawSemantics);
    state.setProperty (fluxRawSemanticsProperty, fluxRawVersion > 0 ? fluxRawVersion : currentFluxRawSemantics, nullptr);
    state.setProperty (selectedModelIdProperty, stableModelIdFor (modelParameter->load()), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvaneSaturatorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || ! tree.hasType (parameterState.state.getType()))
        return;

    // All migration happens on the loaded copy, so a partial state is never applied.
    migrateState (tree);
    parameterState.replaceState (tree);
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
void CorvaneSaturatorAudioProcessor::acquireVisualMeter() noexcept
{
    if (visualMeterReaders.fetch_add (1) == 0)
    {
        visualMeterGeneration.fetch_add (1);
        visualMeterResetPending.store (1);
    }
}

void CorvaneSaturatorAudioProcessor::releaseVisualMeter() noexcept
{
    int readers = visualMeterReaders.load();
    while (readers > 0 && ! visualMeterReaders.compare_exchange_weak (readers, readers - 1))
    {
    }
    if (readers == 1)
    {
        visualMeterGeneration.fetch_add (1);
        visualMeterResetPending.store (1);
    }
}

void CorvaneSaturatorAudioProcessor::resetMeterSmoothing() noexcept
{
    wetLevelSlow = wetLevelFast = preLevelSlow = preLevelFast = 0.0f;
}

void CorvaneSaturatorAudioProcessor::updateVisualMeter (const SaturationEngine::VisualMeterFrame& frame) noexcept
{
    if (visualMeterReaders.load() == 0)
    {
        resetMeterSmoothing();
        return;
    }
    const int generation = visualMeterGeneration.load();
    if (visualMeterResetPending.exchange (0) != 0)
        resetMeterSmoothing();
    if (frame.numChannels <= 0 || frame.numSamples == 0)
        return;

    const float pre = frame.getPreNonlinearRms();
    const float wet = frame.getWetRms();
    const float peak = frame.getWetPeak();
    const auto n = static_cast<double> (std::min<std::uint64_t> (frame.numSamples, 0x7fffffff));

    wetLevelSlow = updatedSmoothing (wetLevelSlow, wet, 0.07, 0.52, n, meterSampleRate);
    wetLevelFast = updatedSmoothing (wetLevelFast, wet, 0.01, 0.18, n, meterSampleRate);
    preLevelSlow = updatedSmoothing (preLevelSlow, pre, 0.07, 0.52, n, meterSampleRate);
    preLevelFast = updatedSmoothing (preLevelFast, pre, 0.01, 0.18, n, meterSampleRate);
    const float transient = std::max (preLevelFast - preLevelSlow, 0.0f);

    // A registration changed during the block: this measurement belongs to no reader.
    if (visualMeterReaders.load() == 0 || visualMeterGeneration.load() != generation || visualMeterResetPending.load() != 0)
        return;

    meterWriteSequence.fetch_add (1); // odd: values in flux
    publishedPreNonlinearRms.store (pre);
    publishedWetRms.store (wet);
    publishedWetPeak.store (peak);
    publishedWetLevelSlow.store (wetLevelSlow);
    publishedWetLevelFast.store (wetLevelFast);
    publishedTransient.store (transient);
    publishedMeterGeneration.store (generation);
    meterPublishSequence.fetch_add (1);
    meterWriteSequence.fetch_add (1); // even: stable again
}

void CorvaneSaturatorAudioProcessor::clearPublishedVisualMeter() noexcept
{
    meterWriteSequence.fetch_add (1);
    for (auto* value : { &publishedPreNonlinearRms, &publishedWetRms, &publishedWetPeak, &publishedWetLevelSlow, &publishedWetLevelFast,
                         &publishedTransient })
        value->store (0.0f);
    publishedMeterGeneration.store (visualMeterGeneration.load());
    meterWriteSequence.fetch_add (1);
}

VisualMeterSnapshot CorvaneSaturatorAudioProcessor::getVisualMeterSnapshot() const noexcept
{
    VisualMeterSnapshot zeros;
    zeros.sequence = meterPublishSequence.load();
    if (visualMeterReaders.load() == 0)
        return zeros;

    const int generation = visualMeterGeneration.load();
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int before = meterWriteSequence.load();
        if ((before & 1) != 0)
            continue;
        VisualMeterSnapshot snapshot;
        snapshot.preNonlinearRms = publishedPreNonlinearRms.load();
        snapshot.wetRms = publishedWetRms.load();
        snapshot.wetPeak = publishedWetPeak.load();
        snapshot.wetLevelSlow = publishedWetLevelSlow.load();
        snapshot.wetLevelFast = publishedWetLevelFast.load();
        snapshot.transient = publishedTransient.load();
        snapshot.sequence = meterPublishSequence.load();
        const int publishedGeneration = publishedMeterGeneration.load();
        const int after = meterWriteSequence.load();
        if (before == after && publishedGeneration == generation && visualMeterReaders.load() != 0 &&
            visualMeterGeneration.load() == generation)
            return snapshot;
    }
    zeros.sequence = meterPublishSequence.load();
    return zeros;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneSaturatorAudioProcessor();
}
