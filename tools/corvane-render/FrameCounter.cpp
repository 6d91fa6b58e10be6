#include "FrameCounter.h"

#include <dlfcn.h>

#include <atomic>

namespace
{
std::atomic<std::int64_t> swaps { 0 };

using SwapBuffers = void (*) (void*, unsigned long);

// libGL's own function. A plug-in's libGL may have been loaded privately (RTLD_LOCAL), out of
// RTLD_NEXT's sight; it is found through the library already loaded then.
SwapBuffers libGLSwapBuffers()
{
    if (auto* next = dlsym (RTLD_NEXT, "glXSwapBuffers"))
        return reinterpret_cast<SwapBuffers> (next);
    for (const char* name : { "libGL.so.1", "libGLX.so.0" })
        if (void* library = dlopen (name, RTLD_NOW | RTLD_NOLOAD))
            if (auto* function = dlsym (library, "glXSwapBuffers"))
                return reinterpret_cast<SwapBuffers> (function);
    return nullptr;
}
} // namespace

// The X types are spelled as their underlying types, so that no X or GL header is needed here.
extern "C" __attribute__ ((visibility ("default"))) void glXSwapBuffers (void* display, unsigned long drawable)
{
    static const SwapBuffers forward = libGLSwapBuffers();
    ++swaps;
    if (forward != nullptr)
        forward (display, drawable);
}

std::int64_t presentedOpenGLFrames()
{
    return swaps.load();
}
