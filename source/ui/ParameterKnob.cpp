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
    constexpr float rotaryEndAngle = juce::MathConstants<float>::pi * 2.75f;
} // namespace

bool ParameterKnob::KeyboardGestureSlider::keyPressed (const juce::KeyPress& key)
{
    const bool raises = key == juce::KeyPress::rightKey || key == juce::KeyPress::upKey;
    const bool lowers = key == juce::KeyPress::leftKey || key == juce::KeyPress::downKey;

    if (! raises && ! lowers)
        return juce::Slider::keyPressed (key);

    // At the end of the range the step changes nothing: no empty gesture for the host.
    if ((raises && getValue() >= getMaximum()) || (lowers && getValue() <= getMinimum()))
        return true;

    const ScopedDragNotification gesture (*this);
    return juce::Slider::keyPressed (key);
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
    slider.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);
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

    updateDisplayedValue();
}

ParameterKnob::~ParameterKnob()
{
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
        // The parameter's own text conversion; the dial then snaps the result to the parameter's
        // grid, and the attachment sends that value to the host inside this one gesture.
        const auto value = parameter->convertFrom0to1 (parameter->getValueForText (typed));
        const juce::Slider::ScopedDragNotification gesture (slider);
        slider.setValue (value, juce::sendNotificationSync);
    }
    else
    {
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
        if (safeThis == nullptr || ! safeThis->slider.isShowing())
            return;

        auto* focused = juce::Component::getCurrentlyFocusedComponent();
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

void ParameterKnob::setFocusOrder (int order)
{
    // JUCE orders focus among siblings, so the knob itself takes the order too: that places it
    // among the window's other controls.
    setExplicitFocusOrder (order);
    slider.setExplicitFocusOrder (order);
    valueLabel.setExplicitFocusOrder (order + 100);
}

void ParameterKnob::updateDisplayedValue()
{
    const auto value = slider.getValue();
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
    const auto s = juce::jmin (static_cast<float> (h) / designHeight, static_cast<float> (w) / designWidth);
    const auto scaled = [s] (float designUnits) { return juce::roundToInt (designUnits * s); };

    const auto dial = scaled (isHero ? 224.0f : 80.0f);
    slider.setBounds (x + w / 2 - dial / 2, y, dial, dial);

    const auto nameY = y + dial + scaled (isHero ? 2.0f : 1.0f);
    const auto nameHeight = scaled (18.0f);
    nameLabel.setBounds (x, nameY, w, nameHeight);
    nameLabel.setFont (controlLabelFont ((isHero ? 11.0f : 10.5f) * s));

    const auto inset = isHero ? 0 : scaled (5.0f);
    valueLabel.setBounds (x + inset, nameY + nameHeight, w - 2 * inset, scaled (24.0f));
    valueLabel.setFont (readoutFont ((isHero ? 18.0f : 14.0f) * s));
}
} // namespace corvane::ui
