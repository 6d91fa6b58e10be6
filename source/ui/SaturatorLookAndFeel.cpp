/*
 * Implements the look-and-feel's drawing. The constructor maps the fixed palette onto the
 * framework's colour IDs for sliders, labels, text buttons, windows and tooltips, and the
 * overrides draw fonts, labels, knobs and the resizer from that same palette. Controls choose a
 * drawing variant through boolean component properties read by hasFlag, so no per-control subclass
 * is needed. All text uses the system sans-serif face through systemFont, and drawFocusRing is
 * shared by labels and knobs so keyboard focus looks alike on both.
 */
#include "ui/SaturatorLookAndFeel.h"

namespace corvane::ui
{
namespace
{
    // Builds a font in the default sans-serif face at the given height, bold or plain, with extra
    // kerning given as a fraction of the height.
    juce::Font systemFont (float height, bool bold, float kerning)
    {
        return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), height,
                                              bold ? juce::Font::bold : juce::Font::plain)
                               .withKerningFactor (kerning));
    }

    bool hasFlag (const juce::Component& component, const juce::Identifier& property)
    {
        // An unset property reads as a void var, which converts to false, so a flag is off unless
        // a control sets it.
        return static_cast<bool> (component.getProperties()[property]);
    }
} // namespace

SaturatorLookAndFeel::SaturatorLookAndFeel()
{
    const auto clear = juce::Colours::transparentBlack;

    setColour (juce::Slider::rotarySliderOutlineColourId, hairline());
    setColour (juce::Slider::rotarySliderFillColourId, accent());
    setColour (juce::Slider::thumbColourId, accent());
    // Slider text boxes and label fills are transparent so the window's background shows through;
    // drawLabel skips any fill or outline that stays transparent.
    setColour (juce::Slider::textBoxBackgroundColourId, clear);
    setColour (juce::Slider::textBoxOutlineColourId, clear);
    setColour (juce::Slider::textBoxTextColourId, primaryText());

    setColour (juce::Label::backgroundColourId, clear);
    setColour (juce::Label::outlineColourId, clear);
    setColour (juce::Label::textColourId, primaryText());

    setColour (juce::TextButton::buttonColourId, surface());
    setColour (juce::TextButton::buttonOnColourId, accent().withAlpha (0.18f));
    setColour (juce::TextButton::textColourOffId, secondaryText());
    setColour (juce::TextButton::textColourOnId, primaryText());

    setColour (juce::ResizableWindow::backgroundColourId, backgroundBottom());

    setColour (juce::TooltipWindow::backgroundColourId, surface());
    setColour (juce::TooltipWindow::textColourId, primaryText());
    setColour (juce::TooltipWindow::outlineColourId, hairline());
}

SaturatorLookAndFeel::~SaturatorLookAndFeel() = default;

juce::Font SaturatorLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // Fonts follow 40% of the button height: a 30-px button gives 12 px, and a 20-px one gives 8
    // px, raised to 9. Model segments are capped at 13 px with wider letter spacing; other buttons
    // are capped at 14.
    const auto height = 0.4f * static_cast<float> (buttonHeight);

    if (hasFlag (button, modelSegmentProperty))
        return systemFont (juce::jlimit (9.0f, 13.0f, height), true, 0.045f);

    return systemFont (juce::jlimit (9.0f, 14.0f, height), true, 0.02f);
}

juce::Font SaturatorLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto font = label.getFont();
    const auto fontHeight = font.getHeight();

    // Never below 9 px, and never taller than the label leaves room for.
    const auto size = fontHeight < 9.0f ? 9.0f
                                        : juce::jmin (fontHeight, juce::jmax (static_cast<float> (label.getHeight()) * 0.78f, 9.0f));

    // Weight and letter spacing come from the label's own font; only the height changes. For
    // example, a 14-px font in a 15-px label becomes 11.7 px, and in a 10-px label it becomes 9
    // px.
    return systemFont (size, font.isBold(), font.getExtraKerningFactor());
}

void SaturatorLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto bounds = label.getLocalBounds().toFloat();
    const auto background = label.findColour (juce::Label::backgroundColourId);

    // A background is filled only when a label sets one, because the constructor makes label
    // backgrounds transparent.
    if (! background.isTransparent())
    {
        g.setColour (background);
        g.fillRoundedRectangle (bounds, 5.0f);
    }

    // A disabled label dims its text and outline to 42% of their alpha and leaves the background
    // as it is.
    const auto enabledAlpha = label.isEnabled() ? 1.0f : 0.42f;

    // While the label is being edited its text is left to the editor, so it is not drawn twice.
    if (! label.isBeingEdited())
    {
        const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        const auto font = getLabelFont (label);
        // Allows as many lines as the font height fits into the text area, at least one: a 30-px
        // area at 11.7 px gives round(2.56), so 3 lines.
        const auto maxLines = juce::jmax (1, juce::roundToInt (static_cast<float> (textArea.getHeight()) / font.getHeight()));

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (enabledAlpha));
        g.setFont (font);
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(), maxLines, label.getMinimumHorizontalScale());
    }

    const auto outline = label.findColour (juce::Label::outlineColourId);

    if (! outline.isTransparent())
    {
        g.setColour (outline.withMultipliedAlpha (enabledAlpha));
        // Inset by half a pixel so the 1-px stroke covers whole pixel rows instead of straddling
        // two.
        g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                                juce::jmax (bounds.getHeight() - 1.0f, 0.0f), 5.0f, 1.0f);
    }

    // The focus ring sits 1.5 px in from the edge, inside any outline. It is not drawn while
    // editing or when the label opts out with the suppress flag.
    if (label.hasKeyboardFocus (false) && ! label.isBeingEdited() && ! hasFlag (label, suppressFocusOutlineProperty))
        drawFocusRing (g, { bounds.getX() + 1.5f, bounds.getY() + 1.5f, juce::jmax (bounds.getWidth() - 3.0f, 0.0f),
                            juce::jmax (bounds.getHeight() - 3.0f, 0.0f) }, 4.0f);
}

void SaturatorLookAndFeel::drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    g.setColour (accent().withAlpha (0.78f));
    g.drawRoundedRectangle (area, cornerSize, 1.0f);
}

void SaturatorLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                             float startAngle, float endAngle, juce::Slider& slider)
{
    // Restores the Graphics state when the call returns, so the gradient fill set for the dial
    // body does not leak to later drawing.
    const juce::Graphics::ScopedSaveState savedState (g);

    const bool hero = hasFlag (slider, heroProperty);
    const bool enabled = slider.isEnabled();
    const auto p = juce::jlimit (0.0f, 1.0f, proportion);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId).withMultipliedAlpha (enabled ? 1.0f : 0.35f);

    // Sizes scale against an 80-px dial, or 224 px for the hero, clamped to 0.75 to 1.5: a 60-px
    // ordinary dial gives 0.75, and a 100-px one gives 1.25.
    const auto k = juce::jlimit (0.75f, 1.5f, static_cast<float> (juce::jmin (width, height)) / (hero ? 224.0f : 80.0f));
    const auto inset = (hero ? 8.0f : 6.0f) * k;
    const auto usableWidth = static_cast<float> (width) - 2.0f * inset;
    const auto usableHeight = static_cast<float> (height) - 2.0f * inset;

    if (usableWidth <= 0.0f || usableHeight <= 0.0f)
        return;

    const auto d = juce::jmin (usableWidth, usableHeight);
    const auto r = d / 2.0f;
    // The dial is the largest square that fits the inset area, centred in it. A 100 by 80 area
    // with an inset of 6 keeps a 68-px square shifted 10 px to the right.
    const auto left = static_cast<float> (x) + inset + (usableWidth - d) / 2.0f;
    const auto top = static_cast<float> (y) + inset + (usableHeight - d) / 2.0f;
    const auto cx = left + r;
    const auto cy = top + r;

    // A dial with a radius of 3 px or less draws nothing at all.
    if (r <= 3.0f)
        return;

    // Maps a proportion from 0 to 1 linearly onto the slider's rotary range, between its start and
    // end angles.
    const auto angleAt = [&] (float t) { return startAngle + (endAngle - startAngle) * t; };

    // Keyboard focus: a ring in the margin around the dial, outside the hero's ticks.
    if (slider.hasKeyboardFocus (false))
    {
        const auto ringRadius = r + (hero ? 6.0f : 3.5f) * k;
        drawFocusRing (g, juce::Rectangle<float> (2.0f * ringRadius, 2.0f * ringRadius).withCentre ({ cx, cy }), ringRadius);
    }

    if (hero)
    {
        const auto tickRadius = r + 2.5f * k;
        const auto dot = 1.8f * k;

        // Draws eleven ticks at tenths of the range. Each tick at or below the value takes the
        // fill colour, so at 0.35 the first four are lit.
        for (int i = 0; i <= 10; ++i)
        {
            const auto t = static_cast<float> (i) / 10.0f;
            const auto angle = angleAt (t);
            g.setColour (t <= p ? fill.withMultipliedAlpha (0.52f) : hairline().withAlpha (0.72f));
            // Angles run clockwise from twelve o'clock, hence sine for x and minus cosine for y,
            // the same convention the arcs below follow.
            g.fillEllipse (juce::Rectangle<float> (dot, dot).withCentre ({ cx + tickRadius * std::sin (angle), cy - tickRadius * std::cos (angle) }));
        }
    }

    const auto lineWidth = (hero ? 4.0f : 2.6f) * k;
    // Pulling the arc in by 0.6 of the stroke width keeps its outer edge inside the dial's square.
    const auto arcRadius = r - 0.6f * lineWidth;
    const auto strokeArc = [&] (float toAngle, float strokeWidth)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, toAngle, true);
        g.strokePath (arc, juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };

    g.setColour (hairline().withMultipliedAlpha (enabled ? 0.72f : 0.34f));
    // The full track is drawn first so the value arc lies on top of it.
    strokeArc (endAngle, lineWidth);

    // At a value of zero the glow and the value arc are skipped, leaving only the track.
    if (p > 0.0001f)
    {
        const auto valueAngle = angleAt (p);
        g.setColour (fill.withMultipliedAlpha (hero ? 0.1f : 0.075f));
        // A wide, faint stroke under the value arc gives it a glow.
        strokeArc (valueAngle, (hero ? 7.0f : 5.0f) * k + lineWidth);
        g.setColour (fill);
        strokeArc (valueAngle, lineWidth);
    }

    // The dial body carries no pointer: the arc (and the hero's ticks) show the value.
    const auto bodyInset = (hero ? 13.0f : 10.0f) * k;
    // The body sits 10 px in (13 px for the hero) at a k of 1, inside the arc, and collapses to
    // nothing on a very small dial.
    const auto bodySide = juce::jmax (d - 2.0f * bodyInset, 0.0f);
    const juce::Rectangle<float> body (left + bodyInset, top + bodyInset, bodySide, bodySide);

    g.setColour (juce::Colours::black.withAlpha (0.34f));
    // The shadow is the body shape moved down and drawn before the face, so only its lower edge
    // shows.
    g.fillEllipse (body.translated (0.0f, (hero ? 2.5f : 1.7f) * k));

    juce::ColourGradient face (surface().brighter (0.11f), body.getTopLeft(), backgroundBottom().brighter (0.08f), body.getBottomRight(), false);
    face.addColour (0.46, surface().darker (0.12f));
    g.setGradientFill (face);
    g.fillEllipse (body);

    g.setColour (hairline().brighter (0.07f).withAlpha (0.88f));
    g.drawEllipse (body.reduced (0.5f * k), k);

    g.setColour (primaryText().withAlpha (0.045f));
    g.drawEllipse (body.reduced ((hero ? 5.0f : 3.5f) * k), 0.8f * k);
}

void SaturatorLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    const auto colour = isMouseDragging ? accent().withAlpha (0.9f)
                      : isMouseOver     ? accent().withAlpha (0.66f)
                                        : secondaryText().withAlpha (0.36f);
    g.setColour (colour);

    const auto width = static_cast<float> (w);
    const auto height = static_cast<float> (h);

    // Draws three parallel diagonal strokes stepping 4 px towards the centre; the one nearest the
    // corner is thicker.
    for (const auto offset : { 0.0f, 4.0f, 8.0f })
        g.drawLine (width - 7.5f - offset, height - 4.5f - offset, width - 4.5f - offset, height - 7.5f - offset,
                    offset == 0.0f ? 1.4f : 1.0f);
}
} // namespace corvane::ui
