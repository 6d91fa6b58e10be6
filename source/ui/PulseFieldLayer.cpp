/*
 * Caches the pulse field, shaded over its background, in a small OpenGL image and draws it
 * stretched back over the glow. render re-shades only when the image size, the glow rectangle or
 * the field's state changed, or after invalidate or release. draw shows the image only after a
 * render in which the shader ran, and only into an OpenGL target.
 */
#include "ui/PulseFieldLayer.h"

#include <cstring>

namespace corvane::ui
{
namespace
{
    // Exact equality: any change in the state, however small, re-renders the image.
    bool identical (const PulseFieldVisualState& a, const PulseFieldVisualState& b) noexcept
    {
        return a.saturation == b.saturation && a.ember == b.ember && a.energy == b.energy && a.transient == b.transient
               && a.time == b.time && a.animating == b.animating && a.flux == b.flux && a.velvet == b.velvet;
    }

    // Excludes software images painted while a context is current, the same case in which the
    // component's drawOpenGL declines.
    bool rendersThroughOpenGL (juce::Graphics& g)
    {
        return juce::OpenGLContext::getCurrentContext() != nullptr
               && dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) == nullptr;
    }
} // namespace

juce::Point<int> PulseFieldLayer::imageSizeFor (juce::Rectangle<float> glowPixels, int divisor)
{
    // A divisor below 1 counts as 1, and each side is at least 1 pixel. For example, 401 physical
    // pixels / 4 = 100.25 rounds to 100, and 1 / 4 rounds to 0, which becomes 1.
    const auto side = [divisor] (float pixels) { return std::max (1, juce::roundToInt (pixels / static_cast<float> (std::max (divisor, 1)))); };
    return { side (glowPixels.getWidth()), side (glowPixels.getHeight()) };
}

bool PulseFieldLayer::render (PulseFieldComponent& field, juce::Rectangle<int> glow, float renderScale, const juce::FillType& background,
                              int divisor)
{
    if (glow.isEmpty() || juce::OpenGLContext::getCurrentContext() == nullptr)
        return valid = false;

    const auto size = imageSizeFor (glow.toFloat() * renderScale, divisor);
    if (image.isNull() || image.getWidth() != size.x || image.getHeight() != size.y)
    {
        // A new image holds no picture yet, so it forces the render below.
        image = juce::Image (juce::OpenGLImageType().create (juce::Image::ARGB, size.x, size.y, false));
        valid = false;
    }

    const auto state = field.getVisualState();
    if (valid && ! invalidated.exchange (false) && glow == renderedGlow && identical (state, renderedState))
        return true;

    bool drew = false;
    {
        juce::Graphics g (image);
        const auto area = image.getBounds().toFloat();
        g.saveState();
        // Moves the glow's corner to the origin and scales it onto the image, for example 400
        // units onto 100 pixels at 0.25, so the background fills the whole image.
        g.addTransform (juce::AffineTransform::translation (static_cast<float> (-glow.getX()), static_cast<float> (-glow.getY()))
                            .scaled (area.getWidth() / static_cast<float> (glow.getWidth()), area.getHeight() / static_cast<float> (glow.getHeight())));
        g.setFillType (background);
        g.fillRect (glow);
        g.restoreState();
        // The small image is the whole render target: glow and viewport are the same rectangle.
        drew = field.draw (g, area, area);
    }

    ++renderCount;
    invalidated = false;
    renderedState = state;
    renderedGlow = glow;
    // If the shader did not run, the image holds only background, and draw refuses it.
    return valid = drew;
}

bool PulseFieldLayer::canDraw (juce::Graphics& g) const
{
    return valid && image.isValid() && rendersThroughOpenGL (g);
}

bool PulseFieldLayer::draw (juce::Graphics& g, juce::Rectangle<int> glow) const
{
    if (! canDraw (g))
        return false;
    g.saveState();
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    g.drawImage (image, glow.toFloat());
    g.restoreState();
    return true;
}

void PulseFieldLayer::release()
{
    image = {};
    valid = false;
    invalidated = true;
}
} // namespace corvane::ui
