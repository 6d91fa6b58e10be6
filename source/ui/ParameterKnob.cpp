/*
 * Builds one parameter control: a rotary dial above a name label and an editable value read-out,
 * all sized from one design box. The dial, a Slider subclass, replaces the base handling of keys,
 * drags and the wheel: arrows step by KeyboardSteps, Shift slows drags and the wheel to a tenth,
 * and a drag accumulates its own unsnapped proportion. A SliderAttachment ties the dial to the
 * parameter, and every value change rewrites the read-out through the formatter. Text typed into
 * the read-out goes through the parameter's text conversion and reaches the host inside one
 * gesture; afterwards the focus can go back to the dial.
 */
#include "ui/ParameterKnob.h"

#include "ui/SaturatorLookAndFeel.h"

namespace corvane::ui
{
namespace
{
    juce::Font controlLabelFont (float height)
    {
        return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold).withKerningFactor (0.075f));
    }

    juce::Font readoutFont (float height)
    {
        return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain));
    }

    // A 270 degree sweep with its ends at the lower left and the lower right.
    constexpr float rotaryStartAngle = juce::MathConstants<float>::pi * 1.25f;
    // 1.25π is the lower left and 2.75π is 1.5π past it, at the lower right.
    constexpr float rotaryEndAngle = juce::MathConstants<float>::pi * 2.75f;

    // Drags and the wheel move a tenth as far with Shift held.
    constexpr double fineSpeed = 0.1;
} // namespace

// Home and End give the range ends. Page keys move a tenth of the travel, clamped: at 0.95 of the
// length Page Up gives 1, the maximum. Arrows move by the normal step, or the fine step with
// Shift, added or, when multiplicative, applied as a factor; other keys keep the value.
double ParameterKnob::Dial::valueForKey (const juce::KeyPress& key)
{
    const auto value = getValue();
    const int code = key.getKeyCode();

    if (code == juce::KeyPress::homeKey)
        return getMinimum();
    if (code == juce::KeyPress::endKey)
        return getMaximum();
    if (code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey)
    {
        const auto proportion = valueToProportionOfLength (value) + (code == juce::KeyPress::pageUpKey ? 0.1 : -0.1);
        return proportionOfLengthToValue (juce::jlimit (0.0, 1.0, proportion));
    }

    const bool raises = code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey;
    const bool lowers = code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey;
    if (! raises && ! lowers)
        return value;

    const auto step = key.getModifiers().isShiftDown() ? steps.fine : steps.normal;
    // In multiplicative mode a value of 0 stays 0 unless the grid step below moves it.
    auto target = steps.multiplicative ? (raises ? value * step : value / step) : value + (raises ? step : -step);
    target = getNormalisableRange().snapToLegalValue (target);

    // A step smaller than the grid still moves: at least one interval in its direction.
    if (juce::approximatelyEqual (target, value) && getInterval() > 0.0)
        target = juce::jlimit (getMinimum(), getMaximum(), value + (raises ? getInterval() : -getInterval()));
    return target;
}

bool ParameterKnob::Dial::keyPressed (const juce::KeyPress& key)
{
    // Other modifiers are the host's shortcuts.
    const auto modifiers = key.getModifiers();
    // Returning false lets the key reach the host; a disabled dial takes no keys.
    if (modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown() || ! isEnabled())
        return false;

    const int code = key.getKeyCode();
    const bool handled = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey
                         || code == juce::KeyPress::rightKey || code == juce::KeyPress::pageUpKey
                         || code == juce::KeyPress::pageDownKey || code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey;
    if (! handled)
        return false;

    // At the end of the range the key changes nothing: no empty gesture for the host.
    const auto target = valueForKey (key);
    if (juce::approximatelyEqual (target, getValue()))
        return true;

    // The drag notification opens and closes the host gesture around this one change.
    const ScopedDragNotification gesture (*this);
    setValue (target, juce::sendNotificationSync);
    return true;
}

void ParameterKnob::Dial::mouseDown (const juce::MouseEvent& e)
{
    // A drag then measures from this press and this value; the base class still handles the press.
    lastDragPosition = e.position;
    dragProportion = valueToProportionOfLength (getValue());
    juce::Slider::mouseDown (e);
}

void ParameterKnob::Dial::mouseDrag (const juce::MouseEvent& e)
{
    // A right-button drag, or a dial with an empty range, does not move the value.
    if (! isEnabled() || e.mods.isPopupMenu() || getMaximum() <= getMinimum())
        return;

    // Right and up raise, left and down lower, over the slider's drag sensitivity in pixels.
    const auto moved = (e.position.x - lastDragPosition.x) + (lastDragPosition.y - e.position.y);
    lastDragPosition = e.position;
    const auto speed = e.mods.isShiftDown() ? fineSpeed : 1.0;
    // The unsnapped proportion accumulates on its own, so small moves add up across a coarse grid;
    // with a sensitivity of 200 px, 20 px moves a tenth of the travel, or a hundredth with Shift.
    dragProportion = juce::jlimit (0.0, 1.0, dragProportion + moved * speed / getMouseDragSensitivity());
    setValue (snapValue (proportionOfLengthToValue (dragProportion), absoluteDrag), juce::sendNotificationSync);
}

void ParameterKnob::Dial::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A copy, so the scaled deltas never reach the caller's wheel details.
    auto scaled = wheel;
    if (e.mods.isShiftDown())
    {
        scaled.deltaX *= static_cast<float> (fineSpeed);
        scaled.deltaY *= static_cast<float> (fineSpeed);
    }
    juce::Slider::mouseWheelMove (e, scaled);
}

ParameterKnob::ParameterKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterIdToUse,
                              const juce::String& displayName, std::function<juce::String (double)> formatter, bool hero) :
    parameterId (parameterIdToUse),
    isHero (hero),
    valueFormatter (std::move (formatter)),
    parameter (state.getParameter (parameterIdToUse))
{
    setComponentID ("knob-" + parameterId);

    slider.setComponentID (parameterId);
    slider.setAccessible (true);
    slider.setName (displayName);
    slider.setTitle (displayName);
    slider.setDescription (displayName + " parameter");
    slider.setHelpText ("Drag vertically to change. Double-click restores the default value.");
    slider.setTooltip (displayName);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // true stops the dial at the ends instead of wrapping round.
    slider.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);
    // The value read-out below takes the place of the slider's own text box.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setScrollWheelEnabled (true);
    slider.setWantsKeyboardFocus (true);
    slider.getProperties().set (SaturatorLookAndFeel::heroProperty, hero);
    addAndMakeVisible (slider);

    nameLabel.setText (displayName.toUpperCase(), juce::dontSendNotification);
    nameLabel.setComponentID (parameterId + "-name");
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (controlLabelFont (hero ? 11.0f : 10.5f));
    nameLabel.setColour (juce::Label::textColourId, SaturatorLookAndFeel::secondaryText());
    // The name label passes clicks through to the knob.
    nameLabel.setInterceptsMouseClicks (false, false);
    nameLabel.setAccessible (false);
    addAndMakeVisible (nameLabel);

    valueLabel.setComponentID (parameterId + "-value");
    valueLabel.setAccessible (true);
    valueLabel.setName (displayName + " value");
    valueLabel.setTitle (displayName + " value");
    valueLabel.setDescription ("Editable value for " + displayName);
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (readoutFont (hero ? 35.0f : 14.0f));
    valueLabel.setColour (juce::Label::textColourId, SaturatorLookAndFeel::primaryText());
    valueLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    valueLabel.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    valueLabel.setColour (juce::Label::textWhenEditingColourId, SaturatorLookAndFeel::primaryText());
    valueLabel.setColour (juce::Label::backgroundWhenEditingColourId, SaturatorLookAndFeel::surface());
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, SaturatorLookAndFeel::accent());
    valueLabel.getProperties().set (SaturatorLookAndFeel::suppressFocusOutlineProperty, true);
    // One click starts editing; losing the focus keeps the typed text and commits it.
    valueLabel.setEditable (true, false, false);
    valueLabel.setWantsKeyboardFocus (true);
    valueLabel.onEditorHide = [this] { returnFocusToDial(); };
    addAndMakeVisible (valueLabel);

    slider.onValueChange = [this]
    {
        updateDisplayedValue();
        repaint();
    };
    valueLabel.onTextChange = [this] { commitTypedValue(); };

    // Also installs the parameter's text conversions and its default as the double-click value.
    if (parameter != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);

    const auto range = slider.getMaximum() - slider.getMinimum();
    // Set after the attachment so the range is the parameter's: for 0–100 with no interval, a
    // normal step of 1 and a fine step of 0.1, both added.
    slider.steps = { range / 100.0, slider.getInterval() > 0.0 ? slider.getInterval() : range / 1000.0, false };

    updateDisplayedValue();
}

ParameterKnob::~ParameterKnob()
{
    // The callbacks are cleared first so a change sent while the attachment is destroyed calls
    // nothing on this knob.
    slider.onValueChange = nullptr;
    valueLabel.onTextChange = nullptr;
    valueLabel.onEditorHide = nullptr;
    attachment.reset();
}

void ParameterKnob::commitTypedValue()
{
    const auto typed = valueLabel.getText();

    if (parameter != nullptr)
    {
        // The parameter's own text conversion, which keeps the value for a text that names no
        // number. Only a real change reaches the host, inside this one gesture; the dial snaps it
        // to the parameter's grid.
        const auto normalised = parameter->getValueForText (typed);
        // The comparison is on the normalised value, so text giving the current value opens no
        // gesture.
        if (! juce::approximatelyEqual (normalised, parameter->getValue()))
        {
            const juce::Slider::ScopedDragNotification gesture (slider);
            slider.setValue (parameter->convertFrom0to1 (normalised), juce::sendNotificationSync);
        }
    }
    else
    {
        // No parameter: the slider's own conversion, and no notification.
        slider.setValue (slider.getValueFromText (typed), juce::dontSendNotification);
    }

    // Whatever was typed, the read-out shows the formatted value.
    updateDisplayedValue();
}

void ParameterKnob::returnFocusToDial()
{
    // After Return or Escape the read-out holds the focus and hands it back to the dial. When the
    // edit ended because the user moved on (Tab, a click on another control), the focus stays
    // where the user put it.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<ParameterKnob> (this)]
    {
        // The call runs later, once the editor is gone; the SafePointer skips it when the knob has
        // been deleted.
        if (safeThis == nullptr || ! safeThis->slider.isShowing())
            return;

        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // The dial gets the focus only when nothing, the read-out or its editor holds it.
        if (focused == nullptr || focused == &safeThis->valueLabel || safeThis->valueLabel.isParentOf (focused))
            safeThis->slider.grabKeyboardFocus();
    });
}

void ParameterKnob::setAccentColour (juce::Colour colour)
{
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setColour (juce::Slider::thumbColourId, colour);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, colour);
    repaint();
}

void ParameterKnob::setKeyboardSteps (KeyboardSteps steps)
{
    slider.steps = steps;
}

void ParameterKnob::setFocusOrder (int order)
{
    // JUCE orders focus among siblings, so the knob itself takes the order too: that places it
    // among the window's other controls.
    setExplicitFocusOrder (order);
    slider.setExplicitFocusOrder (order);
    // The offset keeps the read-out after the dial among the knob's children.
    valueLabel.setExplicitFocusOrder (order + 100);
}

void ParameterKnob::updateDisplayedValue()
{
    const auto value = slider.getValue();
    // Without a formatter the slider's own text conversion, which the attachment supplies for a
    // parameter.
    valueLabel.setText (valueFormatter != nullptr ? valueFormatter (value) : slider.getTextFromValue (value), juce::dontSendNotification);
}

void ParameterKnob::resized()
{
    const auto bounds = getLocalBounds();
    const auto x = bounds.getX();
    const auto y = bounds.getY();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();

    const auto designWidth = isHero ? 240.0f : 106.0f;
    const auto designHeight = isHero ? 268.0f : 126.0f;
    // The smaller factor keeps the proportions: a 212 × 252 knob that is not the hero gives s = 2
    // and a 160 px dial.
    const auto s = juce::jmin (static_cast<float> (h) / designHeight, static_cast<float> (w) / designWidth);
    const auto scaled = [s] (float designUnits) { return juce::roundToInt (designUnits * s); };

    const auto dial = scaled (isHero ? 224.0f : 80.0f);
    // The dial is centred horizontally at the top of the bounds.
    slider.setBounds (x + w / 2 - dial / 2, y, dial, dial);

    const auto nameY = y + dial + scaled (isHero ? 2.0f : 1.0f);
    const auto nameHeight = scaled (18.0f);
    nameLabel.setBounds (x, nameY, w, nameHeight);
    // The label fonts are rebuilt on each layout so they follow s.
    nameLabel.setFont (controlLabelFont ((isHero ? 11.0f : 10.5f) * s));

    // The hero's read-out takes the full width; other knobs inset it by 5 design units at each
    // side.
    const auto inset = isHero ? 0 : scaled (5.0f);
    valueLabel.setBounds (x + inset, nameY + nameHeight, w - 2 * inset, scaled (24.0f));
    valueLabel.setFont (readoutFont ((isHero ? 18.0f : 14.0f) * s));
}
} // namespace corvane::ui
