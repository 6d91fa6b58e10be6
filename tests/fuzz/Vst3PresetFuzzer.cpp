// corvane-render's check of a .vstpreset file's layout: every offset and size it accepts lies
// inside the file, so reading the chunks it names (as the host then does) stays inside it too.
#include "Vst3PresetFile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (vst3_preset::problemWith (data, size).isNotEmpty())
        return 0;
    const auto contents = vst3_preset::read (data, size);
    if (contents.componentState.getSize() > size || contents.controllerState.getSize() > size)
        __builtin_trap();
    return 0;
}
