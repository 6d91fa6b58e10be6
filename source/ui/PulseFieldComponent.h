#pragma once

#include "ui/PulseFieldVisualState.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace corvane::ui
{
// The animated glow behind the saturation knob: a drifting, noise-advected vapour lit from inside
// by three orbs with fading wakes, coloured by the model and swelling with the audio. It is drawn
// by a fragment shader through the framework's OpenGL graphics context; without a current OpenGL
// context, or with OpenGL rendering disabled, it draws nothing. A small CPU raster of the same
// state is available on request (renderNow).
//
// The editor does not add it as a child: it sets its bounds, hands it states and calls draw from
// its own paint. With an attached OpenGL context that paint runs on the context's rendering
// thread while the framework holds the message-thread lock; the shader status and the frame
// counter are atomics so that the editor's timer can read them meanwhile.
class PulseFieldComponent : public juce::Component
{
public:
    PulseFieldComponent();
    ~PulseFieldComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Marks the CPU raster as out of date.
    void invalidate() noexcept;

    // Sanitises the state; returns false when it equals the current one within 1e-6 (1e-9 s for the
    // time), otherwise stores it, repaints when asked to, and returns true.
    bool setVisualState (PulseFieldVisualState state, bool repaintNow);
    [[nodiscard]] const PulseFieldVisualState& getVisualState() const noexcept { return visualState; }

    // Renders the current state on the CPU at a quarter of the component's size, when it changed
    // since the last render, and returns the raster's statistics.
    const PulseFieldRenderStats& renderNow();
    [[nodiscard]] const PulseFieldRenderStats& getLastRenderStats() const noexcept { return lastRenderStats; }
    [[nodiscard]] const juce::Image& getRaster() const noexcept { return raster; }

    void setOpenGLRenderingDisabled (bool shouldBeDisabled);
    [[nodiscard]] bool isOpenGLRenderingDisabled() const noexcept { return openGLRenderingDisabled; }

    [[nodiscard]] PulseFieldShaderStatus getShaderStatus() const noexcept { return shaderStatus.load(); }
    // Frames in which the shader actually ran.
    [[nodiscard]] std::uint64_t getOpenGLFrameCount() const noexcept { return openGLFrameCount.load(); }
    [[nodiscard]] juce::String getLastShaderError() const;
    // Whether the context the shader last compiled on renders in software (GL_RENDERER names
    // llvmpipe, softpipe or swrast), where every frame's cost is fill on the CPU.
    [[nodiscard]] bool isSoftwareRasteriser() const noexcept { return softwareRasteriser.load(); }
    void setSoftwareRasteriserForTesting (bool isSoftware) noexcept { softwareRasteriser = isSoftware; }

    // Forgets the shader and its result (status none, empty error). Call with no frame being drawn:
    // after detaching the context, or on the message thread while the framework paints under its lock.
    void releaseOpenGLResources();

    // Draws the glow into `glow` with the shader. `viewport` is the whole render target in the same
    // coordinates; when it is empty the glow rectangle serves as the viewport. Returns whether the
    // shader ran.
    bool draw (juce::Graphics& g, juce::Rectangle<float> glow, juce::Rectangle<float> viewport);
    bool drawOpenGL (juce::Graphics& g, juce::Rectangle<float> glow, juce::Rectangle<float> viewport);

    // Tests only: replaces the built-in fragment source (for example with one that does not
    // compile) and forgets the current shader. An empty string restores the built-in source.
    void setFragmentShaderSourceForTesting (const juce::String& source);

private:
    void recordShaderResult (PulseFieldShaderStatus status, const juce::String& message);

    PulseFieldVisualState visualState { 0.0f, 0.0f, 0.0f, 0.0f, 0.0, true, 0.0f, 0.0f };
    PulseFieldRenderStats lastRenderStats;
    juce::Image raster;
    std::unique_ptr<juce::OpenGLGraphicsContextCustomShader> shader;
    std::atomic<PulseFieldShaderStatus> shaderStatus { PulseFieldShaderStatus::none };
    std::atomic<std::uint64_t> openGLFrameCount { 0 };
    std::atomic<bool> softwareRasteriser { false };
    bool openGLRenderingDisabled = false;
    juce::CriticalSection errorLock;
    juce::String lastShaderError;
    void* failedContext = nullptr; // the native context on which the shader failed
    bool needsRender = true;
    juce::String fragmentSourceOverride;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulseFieldComponent)
};
} // namespace corvane::ui
