#pragma once

#include "ui/PulseFieldComponent.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>

namespace corvane::ui
{
// The glow over the piece of background it covers, shaded at reduced resolution into an OpenGL
// image and drawn scaled up with linear filtering. On a software rasteriser a frame's cost is the
// pixels it fills: the glow is smooth enough that a quarter of the resolution per side (a
// sixteenth of the fragments) keeps it within a few steps of 1/255 of the full-resolution shader,
// and the background under it comes with the same small pass instead of a full-size fill.
//
// Threads: render and release run on the OpenGL context's thread (render from the renderer's
// callback while the framework holds the message-thread lock, release when the context closes);
// invalidate runs on the message thread; draw wherever the framework paints.
class PulseFieldLayer
{
public:
    static constexpr int resolutionDivisor = 4;

    // Size of the small image for a glow rectangle of `glowPixels` physical pixels: a quarter per
    // side, rounded, at least 1.
    [[nodiscard]] static juce::Point<int> imageSizeFor (juce::Rectangle<float> glowPixels, int divisor = resolutionDivisor);

    // Renders `background` (a fill in the same coordinates as `glow`) and `field`'s current state
    // over it into the image, which covers `glow` at `renderScale` physical pixels per unit
    // divided by `divisor`. Skipped when the size and the field's state are those of the last
    // render and nothing invalidated it. Needs a current OpenGL context. Returns whether the
    // image holds the picture.
    bool render (PulseFieldComponent& field, juce::Rectangle<int> glow, float renderScale, const juce::FillType& background,
                 int divisor = resolutionDivisor);

    // Whether draw would draw: the image holds a picture and `g` renders through OpenGL.
    [[nodiscard]] bool canDraw (juce::Graphics& g) const;
    // Draws the image stretched over `glow` when it holds a picture and `g` renders through
    // OpenGL. Returns whether it drew.
    bool draw (juce::Graphics& g, juce::Rectangle<int> glow) const;

    // The next render draws afresh (the first frame a watchdog waits for, say).
    void invalidate() noexcept { invalidated = true; }
    // Frees the image; call with its context current (the context's closing callback).
    void release();

    [[nodiscard]] bool holdsPicture() const noexcept { return valid; }
    // Renders that actually ran the shader (not skipped).
    [[nodiscard]] int getRenderCount() const noexcept { return renderCount; }

private:
    juce::Image image;
    PulseFieldVisualState renderedState {};
    juce::Rectangle<int> renderedGlow;
    bool valid = false;
    std::atomic<bool> invalidated { true };
    int renderCount = 0;
};
} // namespace corvane::ui
