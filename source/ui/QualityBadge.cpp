/*
 * Draws a pill-shaped badge with a status lamp and text, and makes it a clickable, focusable
 * toggle only when built as interactive. The constructor fixes the behaviour once from the
 * interactive flag, which is kept in isInteractive. keyPressed adds Space as a toggle key.
 * paintButton reads the toggle, focus, hover and press states on each repaint and sizes everything
 * from the component's height.
 */
#include "ui/QualityBadge.h"

#include "ui/SaturatorLookAndFeel.h"

namespace corvane::ui
{
QualityBadge::QualityBadge (bool interactive) :
    juce::Button ("16X HQ"),
    isInteractive (interactive)
{
    setButtonText ("16X HQ");
    // Only an interactive badge flips its toggle state on a click; a passive one keeps whatever
    // state it is given.
    setClickingTogglesState (interactive);
    // A clicked switch takes the keyboard focus, so keys never land on the control that had it
    // before the click.
    setWantsKeyboardFocus (interactive);
    // A passive badge is part of the picture: clicks and hover go to whatever lies behind it.
    setInterceptsMouseClicks (interactive, false);
    // A passive badge is also left out of accessibility, so screen readers skip it.
    setAccessible (interactive);

    if (interactive)
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool QualityBadge::keyPressed (const juce::KeyPress& key)
{
    // Passive or disabled badges hand Space on to juce::Button like any other key.
    if (isInteractive && isEnabled() && key.isKeyCode (juce::KeyPress::spaceKey))
    {
        // triggerClick flips the toggle here, because clicking toggles state on an interactive
        // badge.
        triggerClick();
        return true;
    }

    return juce::Button::keyPressed (key);
}

void QualityBadge::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    using LookAndFeel = SaturatorLookAndFeel;

    const auto bounds = getLocalBounds().toFloat();
    // Every size below scales from a 34-pixel design height: at 34 px, s is 1, the margin is 0.7
    // px and the outline is 1 px wide.
    const auto s = bounds.getHeight() / 34.0f;
    const auto margin = 0.7f * s;

    const auto pillX = bounds.getX() + margin;
    const auto pillY = bounds.getY() + margin;
    const auto pillWidth = juce::jmax (bounds.getWidth() - 2.0f * margin, 0.0f);
    auto pillHeight = bounds.getHeight() - 2.0f * margin;
    auto corner = 0.0f;
    auto scale = 0.65f;

    if (pillHeight > 0.0f)
    {
        corner = 0.5f * pillHeight;
        // The lamp and text scale with the pill height against a 38.6-pixel reference, held
        // between 0.65 and 1.75. A 34-px badge gives a 32.6-px pill and a scale near 0.84.
        scale = juce::jlimit (0.65f, 1.75f, pillHeight / 38.6f);
    }
    else
    {
        // A badge too short for its margins gets a flat, empty pill and keeps the smallest scale.
        pillHeight = 0.0f;
    }

    const juce::Rectangle<float> pill (pillX, pillY, pillWidth, pillHeight);

    // Only an interactive badge darkens its fill while it is held down.
    g.setColour (LookAndFeel::surface().withAlpha (isInteractive && down ? 0.92f : 0.74f));
    g.fillRoundedRectangle (pill, corner);

    // Focus outranks hover: a focused interactive badge keeps its brighter outline even under the
    // mouse, and a passive badge always gets the plain hairline.
    const auto outline = ! isInteractive       ? LookAndFeel::hairline().withAlpha (0.84f)
                       : hasKeyboardFocus (false) ? LookAndFeel::secondaryText().withAlpha (0.86f)
                       : highlighted              ? LookAndFeel::secondaryText().withAlpha (0.48f)
                                                  : LookAndFeel::hairline().withAlpha (0.84f);
    g.setColour (outline);
    g.drawRoundedRectangle (pill, corner, s);

    const auto diameter = 7.0f * scale;
    // At scale 0.84 the lamp is about 5.9 px wide and centred about 14.3 px from the pill's left
    // edge.
    const auto lamp = juce::Rectangle<float> (diameter, diameter).withCentre ({ pillX + 17.0f * scale, pillY + pillHeight / 2.0f });

    if (getToggleState())
    {
        g.setColour (LookAndFeel::backgroundBottom().withAlpha (0.9f));
        g.fillEllipse (lamp);
        g.setColour (LookAndFeel::secondaryText().withAlpha (0.46f));
        g.drawEllipse (lamp.reduced (0.5f * scale), scale);
    }
    else
    {
        g.setColour (LookAndFeel::accent());
        g.fillEllipse (lamp);
    }

    // The text starts 32 scaled px into the pill, clear of the lamp, and its box shrinks to zero
    // width rather than going negative.
    const auto textLeft = juce::roundToInt (pillX + 32.0f * scale);
    const auto textWidth = juce::roundToInt (pillWidth - 32.0f * scale);
    const juce::Rectangle<int> textBox (textLeft, juce::roundToInt (pillY), juce::jmax (textWidth, 0), juce::roundToInt (pillHeight));

    g.setColour (LookAndFeel::secondaryText());
    g.setFont (juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), 11.0f * scale, juce::Font::bold).withKerningFactor (0.075f)));
    g.drawText (getButtonText(), textBox, juce::Justification::centredLeft, false);
}
} // namespace corvane::ui
