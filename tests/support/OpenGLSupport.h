#pragma once

#include "support/MessageLoop.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace corvane::test
{
// Puts `window` on the display and attaches `context` to it as the editor does: OpenGL 3.2, the
// components painted through the context, repainted only on request.
inline void showWithOpenGL (juce::Component& window, juce::OpenGLContext& context)
{
    context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    context.setComponentPaintingEnabled (true);
    context.setContinuousRepainting (false);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    context.attachTo (window);
}

// Runs `job` on the context's thread and waits for it while delivering messages: the render
// thread may need the message-thread lock for a pending paint before it gets to the job, so a
// blocking call from the message thread could wait for ever. False when the job did not run in time.
inline bool runOnOpenGLThread (juce::OpenGLContext& context, const std::function<void (juce::OpenGLContext&)>& job,
                               std::chrono::milliseconds timeout = std::chrono::minutes (1))
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    context.executeOnGLThread ([&job, done] (juce::OpenGLContext& gl)
                               {
                                   job (gl);
                                   done->store (true);
                               },
                               false);
    return pumpMessagesUntil ([done] { return done->load(); }, timeout);
}
} // namespace corvane::test
