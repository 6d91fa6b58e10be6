#include "PluginState.h"

#include "Parameters.h"

#include <cmath>
#include <string_view>

// Saving and loading the stored state, and bringing states saved under older parameter meanings
// up to date.

namespace params = corvane::parameters;
using namespace corvane::state;

namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
constexpr juce::uint32 binaryXmlMagic = 0x21324356; // "VC2!"

int roundHalfAwayFromZero (float value) noexcept
{
    return static_cast<int> (std::round (value));
}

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
        if (child.hasType (paramType) && child.hasProperty (valueProperty) &&
            ! std::isfinite (child.getProperty (valueProperty).toString().getDoubleValue()))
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
} // namespace

namespace corvane::state
{
bool isWithinStateLimits (const char* text, size_t length) noexcept
{
    const std::string_view xml (text, length);
    const auto skipPast = [&xml] (size_t from, std::string_view end)
    {
        const auto at = xml.find (end, from);
        return at == std::string_view::npos ? xml.size() : at + end.size();
    };
    int depth = 0, elements = 0;
    for (size_t i = xml.find ('<'); i < xml.size(); i = xml.find ('<', i))
    {
        const auto rest = xml.substr (i);
        if (rest.starts_with ("<!--"))
            i = skipPast (i + 4, "-->");
        else if (rest.starts_with ("<!"))
            return false; // document types and CDATA: states have none
        else if (rest.starts_with ("<?"))
        {
            // The XML declaration, first in the text, is the one processing instruction a state
            // has; others once sent the XML reader into an endless loop.
            if (xml.find_first_not_of (" \t\r\n\xef\xbb\xbf") != i)
                return false;
            i = skipPast (i + 2, "?>");
        }
        else if (rest.starts_with ("</"))
        {
            --depth;
            i = skipPast (i + 2, ">");
        }
        else
        {
            // An element's start tag, to its '>' outside quoted attribute values.
            char quote = 0;
            size_t end = i + 1;
            for (; end < xml.size(); ++end)
            {
                const char c = xml[end];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            const bool selfClosing = end < xml.size() && xml[end - 1] == '/';
            if (++elements > maximumElements || (! selfClosing && ++depth > maximumElementDepth))
                return false;
            i = end;
        }
    }
    return true;
}

juce::ValueTree readStoredState (const void* data, size_t sizeInBytes)
{
    // The framework's binary XML wrapper (AudioProcessor::copyXmlToBinary): "VC2!", the text's
    // length, the text. Read as the framework reads it: only what the length names, at most what
    // is there.
    constexpr size_t headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes || sizeInBytes > maximumStateBytes)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic || declaredLength <= 0)
        return {};
    const auto textLength = std::min (sizeInBytes - headerBytes, (size_t) declaredLength);
    // The framework writes states as UTF-8; anything else is damaged.
    if (! juce::CharPointer_UTF8::isValidString (bytes + headerBytes, (int) textLength) ||
        ! isWithinStateLimits (bytes + headerBytes, textLength))
        return {};

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + headerBytes, (int) textLength));
    if (xml == nullptr)
        return {};
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || ! tree.hasType (type))
        return {};

    // All migration happens on the loaded copy, so a partial state is never applied.
    migrateState (tree);
    return tree;
}

void prepareForSaving (juce::ValueTree& state, float modelValue)
{
    state.setProperty (
        cutEnableSemanticsProperty,
        std::max (static_cast<int> (state.getProperty (cutEnableSemanticsProperty, currentCutEnableSemantics)), currentCutEnableSemantics),
        nullptr);
    const int fluxRawVersion = state.getProperty (fluxRawSemanticsProperty, currentFluxRawSemantics);
    state.setProperty (fluxRawSemanticsProperty, fluxRawVersion > 0 ? fluxRawVersion : currentFluxRawSemantics, nullptr);
    state.setProperty (selectedModelIdProperty, stableModelIdFor (modelValue), nullptr);
}
} // namespace corvane::state
