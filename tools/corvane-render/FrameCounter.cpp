#include "FrameCounter.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace
{
std::atomic<std::int64_t> swaps { 0 };

using SwapBuffers = void (*) (void*, unsigned long);
using CopySubBuffer = void (*) (void*, unsigned long, int, int, int, int);
using GetProcAddress = void* (*) (const unsigned char*);

// libGL's own function `name`. A plug-in's libGL may have been loaded privately (RTLD_LOCAL), out
// of RTLD_NEXT's sight; it is found through the library already loaded then.
void* libGLFunction (const char* name)
{
    if (auto* next = dlsym (RTLD_NEXT, name))
        return next;
    for (const char* library : { "libGL.so.1", "libGLX.so.0" })
        if (void* handle = dlopen (library, RTLD_NOW | RTLD_NOLOAD))
            if (auto* function = dlsym (handle, name))
                return function;
    return nullptr;
}

// A window that puts only its repainted part on the screen presents through
// glXCopySubBufferMESA, which it looks up through glXGetProcAddress: those count as frames too.
std::atomic<CopySubBuffer> libGLCopySubBuffer { nullptr };

void countedCopySubBuffer (void* display, unsigned long drawable, int x, int y, int width, int height)
{
    ++swaps;
    if (auto* forward = libGLCopySubBuffer.load())
        forward (display, drawable, x, y, width, height);
}

void* lookUpThroughLibGL (GetProcAddress forward, const unsigned char* name)
{
    void* function = forward != nullptr ? forward (name) : nullptr;
    if (function != nullptr && std::strcmp (reinterpret_cast<const char*> (name), "glXCopySubBufferMESA") == 0)
    {
        libGLCopySubBuffer = reinterpret_cast<CopySubBuffer> (function);
        return reinterpret_cast<void*> (&countedCopySubBuffer);
    }
    return function;
}
} // namespace

// The X types are spelled as their underlying types, so that no X or GL header is needed here.
extern "C" __attribute__ ((visibility ("default"))) void glXSwapBuffers (void* display, unsigned long drawable)
{
    static const auto forward = reinterpret_cast<SwapBuffers> (libGLFunction ("glXSwapBuffers"));
    ++swaps;
    if (forward != nullptr)
        forward (display, drawable);
}

extern "C" __attribute__ ((visibility ("default"))) void* glXGetProcAddress (const unsigned char* name)
{
    static const auto forward = reinterpret_cast<GetProcAddress> (libGLFunction ("glXGetProcAddress"));
    return lookUpThroughLibGL (forward, name);
}

extern "C" __attribute__ ((visibility ("default"))) void* glXGetProcAddressARB (const unsigned char* name)
{
    static const auto forward = reinterpret_cast<GetProcAddress> (libGLFunction ("glXGetProcAddressARB"));
    return lookUpThroughLibGL (forward, name);
}

std::int64_t presentedOpenGLFrames()
{
    return swaps.load();
}
