#pragma once

#include <juce_core/juce_core.h>

// The layout of a .vstpreset file, checked before the VST3 SDK's reader sees it: a 48-byte header
// ("VST3", version, the class ID in 32 characters, the chunk list's offset), then the chunk list
// ("List", a count, and per chunk an ID, an offset and a size). The SDK's reader follows the
// offsets as they are, so a file whose list or chunks point outside it is refused here.
namespace vst3_preset
{
// Why the bytes are not a readable preset file, or an empty text when they are.
[[nodiscard]] juce::String problemWith (const void* data, size_t size);

// What a preset file holds, for bytes problemWith accepts: the plug-in class it is for (32
// characters), the component's state ("Comp") and the controller's ("Cont", often empty).
struct Contents
{
    juce::String classId;
    juce::MemoryBlock componentState, controllerState;
};
[[nodiscard]] Contents read (const void* data, size_t size);
} // namespace vst3_preset
