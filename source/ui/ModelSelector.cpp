/*
 * Shows the model choice as four lit segments in one capsule and routes every change through a
 * hidden combo box bound to the "model" parameter. A keyboard or accessibility click sets the
 * combo box; a mouse press instead sets the parameter inside a host gesture opened by pressSegment
 * and closed by releaseSegment, and the attachment carries it back to the combo box. Each combo
 * box change calls updateButtonStates, which sets the toggle states and starts a 60 Hz timer;
 * timerCallback then eases selectionAnimation toward the lit segment and copies it into each
 * button's selectionAmount, which paintButton uses to blend the text colour.
 */
#include "ui/ModelSelector.h"

#include "Parameters.h"
#include "ui/PressReleaseButton.h"
#include "ui/SaturatorLookAndFeel.h"

#include <cmath>
#include <utility>

namespace corvane::ui
{
namespace
{
    // All four segments share this group, so toggling one on clears the others.
    constexpr int modelRadioGroup = 16723;
} // namespace

// One model name; its text fades between the off and on colours by `selectionAmount`.
class ModelSelector::ModelButton : public PressReleaseButton
{
public:
    using PressReleaseButton::PressReleaseButton;

    // The fade value from 0 (off colour) to 1 (on colour), written only by the selector.
    float selectionAmount = 0.0f;

    void paintButton (juce::Graphics& g, bool, bool) override
    {
        // A disabled segment is drawn at 45 % alpha.
        const auto colour = findColour (textColourOffId)
                                .interpolatedWith (findColour (textColourOnId), selectionAmount)
                                .withMultipliedAlpha (isEnabled() ? 1.0f : 0.45f);
        const auto height = static_cast<float> (getHeight());
        // The text is 31 % of the button height, clamped to 10.5–21: 44 px gives about 13.6, 20 px
        // gives 10.5.
        const auto font = getLookAndFeel()
                              .getTextButtonFont (*this, getHeight())
                              .withHeight (juce::jlimit (10.5f, 21.0f, 0.31f * height))
                              .withExtraKerningFactor (0.045f);

        const auto bounds = getLocalBounds();
        // Leaves 7 px at each side and 2 px top and bottom, never a negative size.
        const juce::Rectangle<int> textArea (bounds.getX() + 7, bounds.getY() + 2, juce::jmax (bounds.getWidth() - 14, 0),
                                             juce::jmax (bounds.getHeight() - 4, 0));
        g.setColour (colour);
        g.setFont (font);
        // One line, squeezed horizontally to no less than 80 % before it is truncated.
        g.drawFittedText (getButtonText(), textArea, juce::Justification::centred, 1, 0.8f);
    }
};

ModelSelector::ModelSelector (juce::AudioProcessorValueTreeState& state)
{
    setComponentID ("model-selector");
    setAccessible (true);
    setTitle ("Saturation model");
    setDescription ("Selects the saturation model. Use arrow keys to navigate.");
    setHelpText ("Choose the saturation model.");
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    comboBox.setAccessible (false);
    comboBox.setVisible (false);
    addChildComponent (comboBox);

    // buttons has room for four, so numModels must not exceed four; resized also divides the width
    // into quarters.
    for (int j = 0; j < parameters::numModels; ++j)
    {
        const juce::String name (parameters::modelNames[static_cast<std::size_t> (j)].data(),
                                 parameters::modelNames[static_cast<std::size_t> (j)].size());
        // Item IDs are index + 1 because a combo box does not accept the ID 0.
        comboBox.addItem (name, j + 1);

        auto button = std::make_unique<ModelButton> (name);
        button->setComponentID ("model-" + name.toLowerCase());
        button->setAccessible (true);
        button->setWantsKeyboardFocus (false);
        button->getProperties().set (SaturatorLookAndFeel::modelSegmentProperty, true);
        button->setName ("Model " + name);
        button->setTitle ("Model " + name);
        button->setDescription ("Select saturation Model " + name);
        button->setClickingTogglesState (true);
        button->setRadioGroupId (modelRadioGroup, juce::dontSendNotification);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button->setColour (juce::TextButton::textColourOffId, SaturatorLookAndFeel::primaryText().withAlpha (0.2f));
        button->setColour (juce::TextButton::textColourOnId, SaturatorLookAndFeel::modelAccent (j).withAlpha (0.98f));
        // A mouse click arrives with pressed set and its change already went through the gesture
        // in pressSegment, so only a click without a press selects here.
        button->onClick = [this, j]
        {
            if (! pressed) // keys and accessibility click without a press
                comboBox.setSelectedItemIndex (j, juce::sendNotificationSync);
        };
        button->onPress = [this, j] { pressSegment (j); };
        button->onRelease = [this] { releaseSegment(); };
        addAndMakeVisible (*button);
        buttons[static_cast<std::size_t> (j)] = std::move (button);
    }

    // The combo box holds exactly the parameter's sixteen choices, so the attachment maps indices
    // one to one.
    for (int id = parameters::numModels + 1; id <= parameters::numModelSlots; ++id)
        comboBox.addItem ("Reserved " + juce::String (id), id);

    // The attachment keeps the combo box and the parameter in step, and each change fades the
    // segments.
    comboBox.onChange = [this] { updateButtonStates (true); };
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, parameters::ids::model, comboBox);
    if (auto* model = state.getParameter (parameters::ids::model))
        pressGesture = std::make_unique<juce::ParameterAttachment> (*model, [] (float) {});
    updateButtonStates (false);
}

void ModelSelector::pressSegment (int index)
{
    pressed = true;
    // pressed is set even when no gesture opens, so a press on the selected segment, or with no
    // parameter, still keeps its click from selecting.
    if (pressGesture == nullptr || index == getSelectedIndex() || pressGestureOpen)
        return;
    pressGesture->beginGesture();
    pressGestureOpen = true;
    // The value is in the parameter's own units, so index j selects choice j.
    pressGesture->setValueAsPartOfGesture (static_cast<float> (index));
}

void ModelSelector::releaseSegment()
{
    pressed = false;
    // Closes the gesture only if one is open, so an extra release sends nothing to the host.
    if (std::exchange (pressGestureOpen, false))
        pressGesture->endGesture();
}

ModelSelector::~ModelSelector()
{
    // The timer is stopped and any open gesture closed before the callbacks are cleared, so the
    // host never sees a begin without an end.
    stopTimer();
    releaseSegment();
    comboBox.onChange = nullptr;
    for (auto& button : buttons)
        button->onClick = button->onPress = button->onRelease = nullptr;
}

int ModelSelector::getSelectedIndex() const
{
    return comboBox.getSelectedItemIndex();
}

void ModelSelector::selectIndex (int index)
{
    // Only the four models; -1 and the reserved slots 4 to 15 are ignored.
    if (index >= 0 && index < parameters::numModels)
        comboBox.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void ModelSelector::moveSelection (int delta)
{
    const auto current = getSelectedIndex();
    // From none or a reserved slot the step counts from 0: right gives 1, left gives -1, which
    // wraps to 3. From 3, a step of 1 gives (4 + 4) % 4 = 0.
    const auto base = (current >= 0 && current < parameters::numModels) ? current + delta : delta;
    const auto next = (base + parameters::numModels) % parameters::numModels;

    // A delta below -numModels leaves next negative (from 0, -5 gives -1), and such a move is
    // dropped.
    if (next >= 0 && next < parameters::numModels)
        comboBox.setSelectedItemIndex (next, juce::sendNotificationSync);
}

float ModelSelector::getSelectionAmount (int segment) const
{
    return juce::isPositiveAndBelow (segment, parameters::numModels) ? selectionAnimation[static_cast<std::size_t> (segment)] : 0.0f;
}

int ModelSelector::litSegment() const
{
    // A reserved slot plays Lustre, so it lights the Lustre segment.
    const auto index = getSelectedIndex();
    // None (-1) also lights segment 0.
    return (index >= 0 && index < parameters::numModels) ? index : 0;
}

void ModelSelector::updateButtonStates (bool animate)
{
    const auto lit = litSegment();

    // No notification, so setting the toggle state does not run onClick.
    for (int j = 0; j < parameters::numModels; ++j)
        buttons[static_cast<std::size_t> (j)]->setToggleState (j == lit, juce::dontSendNotification);

    if (animate)
    {
        startTimerHz (60);
    }
    else
    {
        // Without animation the fade values jump to their targets and only segments whose value
        // changed repaint.
        stopTimer();

        for (int j = 0; j < parameters::numModels; ++j)
        {
            auto& button = *buttons[static_cast<std::size_t> (j)];
            const auto target = j == lit ? 1.0f : 0.0f;
            const auto changed = std::abs (button.selectionAmount - target) > 1.0e-6f;
            selectionAnimation[static_cast<std::size_t> (j)] = target;
            button.selectionAmount = target;

            if (changed)
                button.repaint();
        }
    }

    repaint();
}

void ModelSelector::timerCallback()
{
    const auto lit = litSegment();
    bool fading = false;

    for (int j = 0; j < parameters::numModels; ++j)
    {
        auto& value = selectionAnimation[static_cast<std::size_t> (j)];
        const auto target = j == lit ? 1.0f : 0.0f;

        // About 96 ms time constant at 60 Hz.
        if (std::abs (target - value) > 0.002f)
        {
            // Each tick closes 16 % of the gap: from 0 a segment reaches 0.16, then about 0.29; it
            // snaps to the target once within 0.002, after about 36 ticks (0.6 s).
            value += (target - value) * 0.16f;
            fading = true;
        }
        else
        {
            value = target;
        }

        auto& button = *buttons[static_cast<std::size_t> (j)];
        // The clamp keeps the painted value within 0–1.
        const auto amount = juce::jlimit (0.0f, 1.0f, value);

        if (std::abs (button.selectionAmount - amount) > 1.0e-6f)
        {
            button.selectionAmount = amount;
            button.repaint();
        }
    }

    // The timer runs until every segment has settled.
    if (! fading)
        stopTimer();
}

void ModelSelector::focusOfChildComponentChanged (FocusChangeType)
{
    repaint();
}

bool ModelSelector::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::leftKey))
    {
        moveSelection (-1);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::rightKey))
    {
        moveSelection (1);
        return true;
    }

    // Other keys go to the parent.
    return false;
}

void ModelSelector::resized()
{
    const auto bounds = getLocalBounds();
    const auto w = bounds.getWidth();

    for (int j = 0; j < parameters::numModels; ++j)
    {
        // Integer division makes the segments tile the width exactly: at 301 px the edges are 0,
        // 75, 150, 225 and 301, so the last segment is 76 wide.
        const auto left = (j * w) / 4;
        const auto right = ((j + 1) * w) / 4;
        buttons[static_cast<std::size_t> (j)]->setBounds (bounds.getX() + left, bounds.getY(), right - left, bounds.getHeight());
    }

    // Zero bounds keep the hidden combo box from taking space or clicks.
    comboBox.setBounds ({});
}

void ModelSelector::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    // One pixel less, then offset by 0.5 below, puts the 1 px outline on pixel centres.
    const auto w = static_cast<float> (bounds.getWidth() - 1);
    const auto h = static_cast<float> (bounds.getHeight() - 1);

    if (w <= 0.0f || h <= 0.0f)
        return;

    const juce::Rectangle<float> capsule (static_cast<float> (bounds.getX()) + 0.5f, static_cast<float> (bounds.getY()) + 0.5f, w, h);
    // Sizes scale with the height against 44 px, clamped to 0.75–1.5: 33 px gives 0.75 and a
    // corner of 6.75.
    const auto scale = juce::jlimit (0.75f, 1.5f, h / 44.0f);
    const auto corner = 9.0f * scale;

    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.fillRoundedRectangle (capsule, corner);

    g.setColour (juce::Colours::white.withAlpha (0.075f));
    g.drawRoundedRectangle (capsule, corner, scale);

    // true includes the children, so the ring shows while the keyboard focus is on any segment.
    if (hasKeyboardFocus (true))
        SaturatorLookAndFeel::drawFocusRing (g, capsule.reduced (1.0f), juce::jmax (corner - 1.0f, 0.0f));

    // One-pixel separators on whole pixel columns, clear of the rounded ends.
    g.setColour (juce::Colours::white.withAlpha (0.055f));
    for (int j = 1; j <= 3; ++j)
    {
        // Separators sit at each quarter of the width and skip the rounded corner at top and
        // bottom.
        const auto x = std::round (capsule.getX() + static_cast<float> (j) * (0.25f * w));
        g.fillRect (juce::Rectangle<float> (x, capsule.getY() + corner, 1.0f, h - 2.0f * corner));
    }
}
} // namespace corvane::ui
