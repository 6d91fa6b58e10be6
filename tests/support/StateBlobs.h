#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace corvane::test
{
// The stored-state wrapper, written byte by byte: "VC2!", the text length (little-endian), the
// XML text and a zero byte. Tests build old and hostile states with it the way another version
// or a damaged file would have written them.
inline juce::MemoryBlock wrapStateText (const juce::String& xmlText)
{
    const auto* text = xmlText.toRawUTF8();
    const auto length = (juce::uint32) std::strlen (text);
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) length);
    out.write (text, length);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// A state document with the given root attributes and PARAM children, in document order.
inline juce::String stateText (std::initializer_list<std::pair<const char*, const char*>> rootAttributes,
                               std::initializer_list<std::pair<const char*, const char*>> params,
                               const char* rootName = "CorvaneSaturatorState")
{
    juce::XmlElement root (rootName);
    for (auto [name, value] : rootAttributes)
        root.setAttribute (name, value);
    for (auto [id, value] : params)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    return root.toString (juce::XmlElement::TextFormat().singleLine());
}
} // namespace corvane::test
