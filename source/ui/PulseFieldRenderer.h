#pragma once

#include "ui/PulseFieldVisualState.h"

#include <juce_graphics/juce_graphics.h>

namespace corvane::ui
{
// Draws a pulse field state on the CPU into a small premultiplied ARGB raster and measures it.
// The picture is simpler than the shader's (three soft elliptical lobes and a halo ring in the
// same model palette, breathing at the same 0.11 Hz, at most 15 % opaque, dithered), but it
// makes the state checkable without a GPU. Stateless.
class PulseFieldRenderer
{
public:
    // The raster size for a component size: (0, 0) when a side is below 1; otherwise each side
    // times the scale (0.25 when not finite, clamped to 0.125..0.5), rounded and clamped to 1..512.
    [[nodiscard]] static juce::Point<int> rasterSizeFor (int width, int height, float scale) noexcept;

    // Renders `state` into `image` at `size` (x the width, y the height; each clamped to 512).
    // The image is reused when it is a valid ARGB image of that size, otherwise replaced; a size
    // of 0 or less leaves a null image and all-zero statistics.
    static PulseFieldRenderStats render (juce::Image& image, juce::Point<int> size, PulseFieldVisualState state);

    static constexpr int maximumSide = 512;
    static constexpr float maximumOpacity = 0.15f;
};
} // namespace corvane::ui
