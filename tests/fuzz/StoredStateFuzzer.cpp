// The plug-in's stored state, as hosts hand it to setStateInformation in both formats: whatever the
// bytes, reading ends within the size, depth and element limits, and a tree it returns is a state
// of the plug-in's type with every migration applied.
#include "PluginState.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto tree = corvane::state::readStoredState (data, size);
    if (tree.isValid())
    {
        if (! tree.hasType (corvane::state::type) || size > corvane::state::maximumStateBytes)
            __builtin_trap();
        // Saving what was loaded must work too.
        auto copy = tree.createCopy();
        corvane::state::prepareForSaving (copy, 1.0f);
        if (copy.createXml() == nullptr)
            __builtin_trap();
    }
    return 0;
}
