/*
 * Implements a four-segment control for one filter's slope and on/off switch. Each SegmentButton
 * only reports clicks and presses. The selector works out the change through changeFor and writes
 * it to the two parameters. The parameter attachments then call updateSelection and updateEnabled,
 * which redraw every segment through updateButtons. A mouse press opens host gestures in
 * pressSegment and the release closes them in releaseSegment, while keyboard and accessibility
 * clicks go through selectIndex as complete gestures; when a parameter is missing, the selector
 * keeps selectedIndex and filterEnabled itself.
 */
#include "ui/SlopeSelector.h"

#include "ui/PressReleaseButton.h"
#include "ui/SaturatorLookAndFeel.h"

#include <cmath>
#include <utility>

namespace corvane::ui
{
namespace
{
    // Segment 0 is Off; segments 1 to 3 map to slope indices 0 to 2.
    const std::array<juce::String, 4> labels { "Off", "6", "12", "24" };
    // Set on the one segment drawn in the accent colour: the active slope of a filter that is on.
    const juce::Identifier accentedSelectionProperty { "accentedSelection" };
    // Separates the segment name from its state hint in the tooltips that updateButtons sets.
    const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

    juce::Colour segmentGrey()
    {
        // Segment text uses the secondary text colour with its saturation removed, so unlit
        // segments stay neutral grey whatever accent is set.
        return SaturatorLookAndFeel::secondaryText().withSaturation (0.0f);
    }
} // namespace

// One segment. It never toggles itself: its state comes from the parameters.
class SlopeSelector::SegmentButton : public PressReleaseButton
{
public:
    using PressReleaseButton::PressReleaseButton;

    // Space clicks a focused segment, as Return does through juce::Button.
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (isEnabled() && key.isKeyCode (juce::KeyPress::spaceKey))
        {
            triggerClick();
            return true;
        }
        return juce::TextButton::keyPressed (key);
    }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        const auto bounds = getLocalBounds().toFloat();
        const auto x = bounds.getX();
        const auto y = bounds.getY();
        const auto w = bounds.getWidth();
        const auto h = bounds.getHeight();

        // Hover and press add a light wash, stronger while the segment is held down.
        if (highlighted || down)
        {
            g.setColour (SaturatorLookAndFeel::surface().brighter (0.08f).withAlpha (down ? 0.42f : 0.24f));
            g.fillRect (juce::Rectangle<float> (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f)));
        }

        const bool toggled = getToggleState();
        // A toggled segment that is not accented is drawn grey at a higher alpha (the Off segment
        // of a disabled filter); only the accented slope segment takes the accent colour.
        const bool accented = toggled && static_cast<bool> (getProperties()[accentedSelectionProperty]);
        // setAccentColour changes this colour on every segment, so the chosen accent reaches the
        // lit slope.
        const auto accent = findColour (juce::TextButton::textColourOnId);
        const auto textColour = accented ? accent.withAlpha (0.96f) : segmentGrey().withAlpha (toggled ? 0.9f : 0.64f);

        g.setColour (textColour);
        // The look-and-feel font keeps its weight and spacing but is resized to 38% of the segment
        // height, between 8 and 15 px: a 24-px segment gets about 9.1 px.
        g.setFont (getLookAndFeel().getTextButtonFont (*this, getHeight()).withHeight (juce::jlimit (8.0f, 15.0f, 0.38f * h)));
        const auto area = getLocalBounds();
        // The text area drops one more pixel while the segment is held down, so the label appears
        // pressed in.
        const juce::Rectangle<int> textArea (area.getX() + 2, area.getY() + (down ? 2 : 1), juce::jmax (area.getWidth() - 4, 0),
                                             juce::jmax (area.getHeight() - 2, 0));
        g.drawFittedText (getButtonText(), textArea, juce::Justification::centred, 1, 0.75f);

        if (hasKeyboardFocus (false))
        {
            // The focus outline follows the segment's colour: accent when lit, grey otherwise.
            g.setColour (accented ? accent.withAlpha (0.58f) : segmentGrey().withAlpha (0.78f));
            g.drawRoundedRectangle (x + 1.2f, y + 1.2f, juce::jmax (w - 2.4f, 0.0f), juce::jmax (h - 2.4f, 0.0f), 2.5f, 0.8f);
        }
    }
};

SlopeSelector::SlopeSelector (juce::AudioProcessorValueTreeState& state, const juce::String& slopeId, const juce::String& enabledId,
                              const juce::String& name) :
    slopeParameterId (slopeId),
    enabledParameterId (enabledId),
    displayName (name)
{
    // The selector's ID is the slope parameter ID with a slope- prefix; each segment's ID adds
    // -off, -6, -12 or -24 to the bare parameter ID.
    setComponentID ("slope-" + slopeParameterId);
    setName (displayName + " slope");
    setTitle (displayName + " slope");
    setDescription ("Selects the " + displayName + " filter slope and toggles the selected slope on or off.");
    setHelpText ("Choose Off, 6, 12, or 24 dB per octave. Click the active slope again to turn the filter off.");
    // A group for screen readers that Tab still walks through: a keyboard focus container would
    // keep the segments out of the window's Tab order and trap the focus once inside.
    setFocusContainerType (FocusContainerType::focusContainer);

    for (int j = 0; j < 4; ++j)
    {
        const auto& label = labels[static_cast<std::size_t> (j)];
        auto button = std::make_unique<SegmentButton> (label);
        button->setComponentID (slopeParameterId + "-" + (j == 0 ? juce::String ("off") : label));
        // Only slope segments carry the unit in their name; segment 0 is named after the filter
        // plus Off.
        button->setName (displayName + " " + label + (j == 0 ? juce::String() : juce::String (" dB per octave")));
        button->setTitle (label);

        if (j == 0)
        {
            button->setDescription ("Turns " + displayName + " off.");
            button->setTooltip (displayName + ": Off");
        }
        else
        {
            button->setDescription ("Selects or toggles " + label + " dB per octave for " + displayName + ".");
            button->setTooltip (displayName + ": " + label + " dB/oct");
        }

        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        // A clicked segment takes the keyboard focus, so keys never land on the control that
        // had it before the click.
        button->setClickingTogglesState (false);
        button->setWantsKeyboardFocus (true);
        button->setColour (juce::TextButton::textColourOnId, SaturatorLookAndFeel::accent());
        // A mouse press has already acted in pressSegment, so onClick acts only when no press is
        // held.
        button->onClick = [this, j]
        {
            if (! pressed) // keys and accessibility click without a press
                selectIndex (j);
        };
        button->onPress = [this, j] { pressSegment (j); };
        button->onRelease = [this] { releaseSegment(); };
        addAndMakeVisible (*button);
        buttons[static_cast<std::size_t> (j)] = std::move (button);
    }

    if (auto* slope = state.getParameter (slopeParameterId))
    {
        // sendInitialUpdate runs the callback with the parameter's current value, so the segments
        // show it right away.
        slopeAttachment = std::make_unique<juce::ParameterAttachment> (*slope, [this] (float value) { updateSelection (value); });
        slopeAttachment->sendInitialUpdate();
    }
    else
    {
        // Without a slope parameter the selector starts at index 2, the 24 dB slope, and keeps its
        // own state.
        selectedIndex = 2;
        updateButtons();
    }

    if (auto* enabled = state.getParameter (enabledParameterId))
    {
        enabledAttachment = std::make_unique<juce::ParameterAttachment> (*enabled, [this] (float value) { updateEnabled (value); });
        enabledAttachment->sendInitialUpdate();
    }
    else
    {
        // Without a switch parameter the filter starts off.
        filterEnabled = false;
        updateButtons();
    }
}

SlopeSelector::~SlopeSelector()
{
    // Ends any gesture still open from a held segment, so the host never sees a gesture begin
    // without an end.
    releaseSegment();
    // The callbacks are cleared so no segment can call back into the selector while it is being
    // torn down.
    for (auto& button : buttons)
        button->onClick = button->onPress = button->onRelease = nullptr;
}

SlopeSelector::Change SlopeSelector::changeFor (int segment) const
{
    // Off only ever turns the filter off; on a filter that is already off it changes nothing.
    if (segment < 1)
        return { std::nullopt, filterEnabled ? std::optional (false) : std::nullopt };
    // Segments 1 to 3 become slope indices 0 to 2, and any higher segment is read as 24 dB.
    const auto target = juce::jmin (segment - 1, 2);
    // Clicking the lit slope turns the filter off and leaves the slope alone: with the filter on
    // at 12 dB, segment 2 gives only enabled = false.
    if (filterEnabled && target == selectedIndex)
        return { std::nullopt, false };
    // Otherwise the slope changes only if it differs, and the switch only if the filter is off.
    // Segment 3 while on at 6 dB gives slope 2 and no switch change; segment 2 while off at 12 dB
    // gives only enabled = true.
    return { target != selectedIndex ? std::optional (target) : std::nullopt, filterEnabled ? std::nullopt : std::optional (true) };
}

void SlopeSelector::pressSegment (int segment)
{
    // The press is marked first so the click that follows the release changes nothing more.
    pressed = true;
    if (slopeAttachment == nullptr || enabledAttachment == nullptr)
    {
        selectIndex (segment); // without its parameters the selector keeps its own state
        return;
    }
    const auto change = changeFor (segment);
    // Slope first, then the switch: the filter never comes on at the old slope.
    if (change.slope && ! slopeGestureOpen)
    {
        // Each gesture opens at most once per press, and the flag tells releaseSegment which
        // gestures to end.
        slopeAttachment->beginGesture();
        slopeGestureOpen = true;
        slopeAttachment->setValueAsPartOfGesture (static_cast<float> (*change.slope));
    }
    if (change.enabled && ! enabledGestureOpen)
    {
        enabledAttachment->beginGesture();
        enabledGestureOpen = true;
        enabledAttachment->setValueAsPartOfGesture (*change.enabled ? 1.0f : 0.0f);
    }
}

void SlopeSelector::releaseSegment()
{
    pressed = false;
    // std::exchange clears each flag and returns its old value, so every opened gesture is ended
    // exactly once and a release with none open does nothing.
    if (std::exchange (slopeGestureOpen, false))
        slopeAttachment->endGesture();
    if (std::exchange (enabledGestureOpen, false))
        enabledAttachment->endGesture();
}

void SlopeSelector::setEnabledParameter (bool enabled)
{
    if (enabledAttachment != nullptr)
    {
        // With an attachment, filterEnabled is not set here; updateEnabled sets it when the
        // parameter reports the new value.
        enabledAttachment->setValueAsCompleteGesture (enabled ? 1.0f : 0.0f);
    }
    else
    {
        filterEnabled = enabled;
        updateButtons();
    }
}

void SlopeSelector::selectIndex (int segment)
{
    const auto change = changeFor (segment);
    // Slope first, then the switch: the filter never comes on at the old slope.
    if (change.slope)
    {
        if (slopeAttachment != nullptr)
            slopeAttachment->setValueAsCompleteGesture (static_cast<float> (*change.slope));
        else
            selectedIndex = juce::jlimit (0, 2, *change.slope);
    }
    if (change.enabled)
        setEnabledParameter (*change.enabled);

    // Also refreshes the segments when there is no attachment to call back.
    updateButtons();
}

void SlopeSelector::setFocusOrder (int order)
{
    // JUCE orders focus among siblings, so the column itself takes the order too: that places it
    // among the window's other controls.
    setExplicitFocusOrder (order);
    for (int j = 0; j < 4; ++j)
        buttons[static_cast<std::size_t> (j)]->setExplicitFocusOrder (order + j);
}

void SlopeSelector::setAccentColour (juce::Colour colour)
{
    // Only the colour of the lit segment changes; grey segments are unaffected.
    for (auto& button : buttons)
        button->setColour (juce::TextButton::textColourOnId, colour);
    repaint();
}

void SlopeSelector::updateSelection (float value)
{
    // Slope values are rounded and limited to 0 to 2, and a non-finite value is read as 2: 1.4
    // gives 1, and 5 gives 2.
    selectedIndex = std::isfinite (value) ? juce::jlimit (0, 2, juce::roundToInt (value)) : 2;
    updateButtons();
}

void SlopeSelector::updateEnabled (float value)
{
    // Any value at or above 0.5 counts as on; a non-finite value counts as off.
    filterEnabled = std::isfinite (value) && value >= 0.5f;
    updateButtons();
}

void SlopeSelector::updateButtons()
{
    for (int j = 0; j < 4; ++j)
    {
        auto& button = *buttons[static_cast<std::size_t> (j)];
        const auto& label = labels[static_cast<std::size_t> (j)];
        bool toggled = false;
        bool accented = false;

        if (j == 0)
        {
            // Off is lit whenever the filter is off, but it is never accented, so it stays grey.
            toggled = ! filterEnabled;
            button.setTooltip (displayName + ": Off" + dash + (toggled ? "Selected" : "click to turn Off"));
        }
        else
        {
            // A slope segment is lit only when the filter is on and its index is the selected one.
            // A filter that is off shows no slope, though the slope is kept.
            toggled = accented = filterEnabled && j == selectedIndex + 1;
            const auto hint = toggled ? "On; click to turn Off" : filterEnabled ? "click to select" : "click to turn On and select";
            button.setTooltip (displayName + ": " + label + " dB/oct" + dash + hint);
        }

        button.getProperties().set (accentedSelectionProperty, accented);
        // dontSendNotification updates the look without firing a click or listener, so showing a
        // parameter never writes it back.
        button.setToggleState (toggled, juce::dontSendNotification);
        button.repaint();
    }
}

void SlopeSelector::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    for (int j = 0; j < 4; ++j)
    {
        // Integer division spreads the leftover pixels: a 50-px column gives segments 12, 13, 12
        // and 13 px tall with no gaps.
        const auto top = (j * h) / 4;
        const auto bottom = ((j + 1) * h) / 4;
        buttons[static_cast<std::size_t> (j)]->setBounds (0, top, w, bottom - top);
    }
}

void SlopeSelector::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto w = static_cast<float> (juce::jmax (bounds.getWidth() - 1, 0));
    const auto h = static_cast<float> (juce::jmax (bounds.getHeight() - 1, 0));
    const juce::Rectangle<float> column (static_cast<float> (bounds.getX()) + 0.5f, static_cast<float> (bounds.getY()) + 0.5f, w, h);
    // The corner radius is 24% of the height, at most 4 px, and zero for a column one pixel tall
    // or less.
    const auto corner = bounds.getHeight() - 1 > 0 ? juce::jmin (0.24f * static_cast<float> (bounds.getHeight() - 1), 4.0f) : 0.0f;

    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.fillRoundedRectangle (column, corner);

    const auto line = SaturatorLookAndFeel::hairline().withAlpha (0.78f);
    g.setColour (line);
    g.drawRoundedRectangle (column, corner, 0.8f);

    // One-pixel separators on whole pixel rows.
    for (int j = 1; j <= 3; ++j)
    {
        // Separators sit at quarter heights rounded to whole pixel rows, 3 px in from each side.
        const auto y = std::round (column.getY() + static_cast<float> (j) * (0.25f * h));
        g.fillRect (juce::Rectangle<float> (column.getX() + 3.0f, y, juce::jmax (w - 6.0f, 0.0f), 1.0f));
    }
}
} // namespace corvane::ui
