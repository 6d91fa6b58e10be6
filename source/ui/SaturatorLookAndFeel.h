#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::ui
{
// The window's dark, instrument-like look: a fixed palette, the framework colour overrides, fonts
// from the system's default sans-serif typeface, the rotary knob, quiet labels and the corner
// resizer. The palette is also used directly by the editor's painting, the controls and the pulse
// field renderers.
class SaturatorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Component properties through which a control asks for a drawing variant.
    static inline const juce::Identifier heroProperty { "hero" };
    static inline const juce::Identifier modelSegmentProperty { "modelSegment" };
    static inline const juce::Identifier suppressFocusOutlineProperty { "suppressFocusOutline" };

    static juce::Colour backgroundTop() noexcept { return juce::Colour (0xff121426); }
    static juce::Colour backgroundBottom() noexcept { return juce::Colour (0xff070810); }
    static juce::Colour surface() noexcept { return juce::Colour (0xff171a30); }
    static juce::Colour hairline() noexcept { return juce::Colour (0xff313754); }
    static juce::Colour primaryText() noexcept { return juce::Colour (0xfff4f4ec); }
    static juce::Colour secondaryText() noexcept { return juce::Colour (0xff969cb5); }
    static juce::Colour accent() noexcept { return juce::Colour (0xffc7f36b); }
    static juce::Colour emberAccent() noexcept { return juce::Colour (0xffffb86b); }
    static juce::Colour ultraviolet() noexcept { return juce::Colour (0xff8b7cff); }

    // The accents of Flux and Velvet (Lustre uses accent(), Ember emberAccent()).
    static juce::Colour fluxAccent() noexcept { return juce::Colour (0xffb894ff); }
    static juce::Colour velvetAccent() noexcept { return juce::Colour (0xfff0a6b8); }

    // The accent of a model by its index (0 Lustre, 1 Ember, 2 Flux, 3 Velvet); any other index
    // plays Lustre and gets its accent.
    static juce::Colour modelAccent (int modelIndex) noexcept
    {
        switch (modelIndex)
        {
            case 1: return emberAccent();
            case 2: return fluxAccent();
            case 3: return velvetAccent();
            default: return accent();
        }
    }

    // The keyboard focus ring: a thin outline in the product accent, the same whatever model is
    // selected, so focus always looks alike.
    static void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize);

    SaturatorLookAndFeel();
    ~SaturatorLookAndFeel() override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawLabel (juce::Graphics& g, juce::Label& label) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion, float startAngle,
                           float endAngle, juce::Slider& slider) override;
    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatorLookAndFeel)
};
} // namespace corvane::ui
