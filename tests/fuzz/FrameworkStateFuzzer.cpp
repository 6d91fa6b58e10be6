// The framework's readers of state bytes that run before the plug-in sees anything: the VST3
// wrapper's private-data section (ValueTree::readFromData) and the LV2 wrapper's state string
// (a byte count, a dot and base64 text: MemoryBlock::fromBase64Encoding). The first byte of an
// input picks the reader.
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto* rest = data + 1;
    const auto restSize = size - 1;
    if ((data[0] & 1) == 0)
    {
        const auto tree = juce::ValueTree::readFromData (rest, restSize);
        (void) tree.getProperty ("Bypass", false);
    }
    else
    {
        // As the LV2 wrapper builds it from the host's atom, a string that ends with a zero byte
        // (String's constructor reads its first character even for no characters).
        const std::string atom (reinterpret_cast<const char*> (rest), restSize);
        const juce::String text (atom.c_str(), atom.size());
        juce::MemoryBlock block;
        // A decoded block can never be longer than its text could encode.
        if (block.fromBase64Encoding (text) && block.getSize() > restSize)
            __builtin_trap();
    }
    return 0;
}
