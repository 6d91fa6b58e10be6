#pragma once

#include <cstdint>

// Frames that any plug-in's OpenGL code has presented in this process: the number of calls to
// glXSwapBuffers, which this executable defines and exports, so that the dynamic linker binds the
// plug-ins' calls to it before libGL's, and to glXCopySubBufferMESA (a window that presents only
// its repainted part), which the exported glXGetProcAddress hands out; each call is counted and
// passed on to libGL.
std::int64_t presentedOpenGLFrames();
