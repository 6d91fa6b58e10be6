/*
 * Checks ParameterKnob, a dial plus an editable read-out bound to one parameter by ID. Typed text
 * goes through the parameter's own text conversion, and every kind of edit reaches the host as
 * exactly one gesture. Automation from another thread updates both dial and read-out, and an ID
 * that names no parameter leaves the knob editing only its dial. The layout scales with size, and
 * focus order and focus return follow fixed rules. The fixture makes knobs at 106 x 126, the
 * unscaled design size, and each case attaches a HostLog after its setup so only the edit under
 * test is recorded.
 */
#include "ControlsTestSupport.h"
#include "support/MessageLoop.h"

#include "ui/ParameterKnob.h"
#include "ui/ValueFormatters.h"

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace corvane::test;
using corvane::ui::ParameterKnob;
namespace formatters = corvane::ui::formatters;

namespace
{
struct KnobTest : ::testing::Test
{
    CorvaneSaturatorAudioProcessor processor;
    // Bound after processor is constructed, since it is declared after it.
    juce::AudioProcessorValueTreeState& state = processor.getParameterState();

    std::unique_ptr<ParameterKnob> makeKnob (const char* id, juce::String (*formatter) (double) = nullptr, bool hero = false)
    {
        auto knob = std::make_unique<ParameterKnob> (state, id, juce::String (id), formatter, hero);
        knob->setSize (106, 126);
        return knob;
    }
};

// Commits text in the read-out the way its text editor does when the user presses Return.
void type (ParameterKnob& knob, const juce::String& text)
{
    // sendNotificationSync runs the label's listeners before setText returns, so assertions right
    // after see the committed value without pumping messages.
    knob.getValueLabel().setText (text, juce::sendNotificationSync);
}
} // namespace

// Whatever the user types goes through the parameter's own text conversion and the read-out then
// shows the formatted value. A text that names no usable number changes nothing: the host hears
// no gesture and the read-out shows the current value again.
TEST_F (KnobTest, TypedTextGoesThroughTheParameterAndReachesTheHostInOneGesture)
{
    struct Case
    {
        const char* id;
        juce::String (*formatter) (double);
        float start;
        const char* typed;
        float expected;
        const char* readout;
        int gestures;
    };
    // Traced results: "42.34" stores about 42.3 but shows "42 %" because percent shows whole
    // numbers; "100000" clamps to lowCut's top of 5000; " OFF " gives highCut's top of 22000;
    // "-inf" gives input's bottom of -18. NaN and infinities other than "-inf" on a gain are
    // rejected like non-numbers.
    const Case cases[] {
        { "saturation", formatters::percent, 10.0f, "42.34", 42.3f, "42 %", 1 },
        { "saturation", formatters::percent, 10.0f, "75%", 75.0f, "75 %", 1 },
        { "lowCut", formatters::lowCutFrequency, 200.0f, "2 kHz", 2000.0f, "2000 Hz", 1 },
        { "lowCut", formatters::lowCutFrequency, 200.0f, "2k", 2000.0f, "2000 Hz", 1 },
        { "lowCut", formatters::lowCutFrequency, 200.0f, "100000", 5000.0f, "5000 Hz", 1 },
        { "highCut", formatters::highCutFrequency, 6000.0f, " OFF ", 22000.0f, "22000 Hz", 1 },
        { "makeup", formatters::decibels, 3.0f, "-2.46 dB", -2.5f, "-2.5 dB", 1 },
        { "input", formatters::decibels, 3.0f, "-inf", -18.0f, "-18.0 dB", 1 }, // as quiet as it goes
        // No usable number: nothing changes and the read-out shows the value again.
        { "mix", formatters::decimalPercent, 40.0f, "abc", 40.0f, "40.0 %", 0 },
        { "mix", formatters::decimalPercent, 40.0f, "", 40.0f, "40.0 %", 0 },
        { "saturation", formatters::percent, 30.0f, "nan", 30.0f, "30 %", 0 },
        { "saturation", formatters::percent, 30.0f, "inf", 30.0f, "30 %", 0 },
        { "input", formatters::decibels, 3.0f, "nan dB", 3.0f, "+3.0 dB", 0 },
        { "makeup", formatters::decibels, 3.0f, "+inf", 3.0f, "+3.0 dB", 0 },
        { "lowCut", formatters::lowCutFrequency, 200.0f, "abc", 200.0f, "200 Hz", 0 },
        { "highCut", formatters::highCutFrequency, 6000.0f, "-", 6000.0f, "6000 Hz", 0 },
        { "mix", formatters::decimalPercent, 40.0f, "40", 40.0f, "40.0 %", 0 }, // the same value: no empty gesture
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " <- '" + c.typed + "'");
        // The start value is set before the knob and the log exist, so the knob shows it from
        // construction and the setup itself is not logged.
        setParameter (processor, c.id, c.start);
        auto knob = makeKnob (c.id, c.formatter);
        HostLog host (processor);

        type (*knob, c.typed);

        EXPECT_NEAR (getParameter (processor, c.id), c.expected, 0.01f);
        EXPECT_NEAR (knob->getSlider().getValue(), c.expected, 0.01);
        // Even a rejected text leaves the read-out showing the formatted current value, not what
        // was typed.
        EXPECT_EQ (knob->getValueLabel().getText(), c.readout);
        EXPECT_EQ (host.countGestures(), c.gestures) << host.describe();
        EXPECT_EQ (host.countValues(), c.gestures) << host.describe();
        EXPECT_TRUE (host.everyValueInsideAGesture()) << host.describe();
    }
}

// Drag, wheel, double-click, keys and typing: each edit is exactly one host gesture, and no value
// reaches the host outside it. Keys step in units a person can see (1 %, 0.5 dB, a semitone), Shift
// makes keys, drags and the wheel fine, Page Up and Down move a tenth of the travel, Home and End
// go to the ends.
TEST_F (KnobTest, EveryKindOfEditIsOneHostGesture)
{
    using Edit = std::function<void (ParameterKnob&)>;
    // Builds an edit that sends the key straight to the slider, so the slider's own key handling
    // is what is tested.
    const auto key = [] (int code, juce::ModifierKeys modifiers = {})
    { return [code, modifiers] (ParameterKnob& knob) { knob.getSlider().keyPressed (juce::KeyPress (code, modifiers, 0)); }; };
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    // Presses at (40, 40), then moves up by each step's pixels, decreasing y, with Shift per step,
    // then releases; the release is what ends the gesture.
    const auto drag = [] (std::vector<std::pair<float, bool>> moves) // (pixels up, Shift held) per step
    {
        return [moves] (ParameterKnob& knob)
        {
            auto& slider = knob.getSlider();
            const juce::Point<float> down (40.0f, 40.0f);
            auto at = down;
            slider.mouseDown (mouseEventAt (slider, down, down));
            for (const auto& [up, fine] : moves)
            {
                at.y -= up;
                // The left button flag marks the moves as a drag; Shift is added only for fine
                // steps.
                const juce::ModifierKeys mods (juce::ModifierKeys::leftButtonModifier | (fine ? juce::ModifierKeys::shiftModifier : 0));
                slider.mouseDrag (mouseEventAt (slider, at, down, 1, true, mods));
            }
            slider.mouseUp (mouseEventAt (slider, at, down, 1, true));
        };
    };
    // Scrolls 0.2 at (40, 40): on saturation this moves +3, or +0.3 with Shift.
    const auto wheel = [] (float deltaY, juce::ModifierKeys modifiers)
    {
        return [deltaY, modifiers] (ParameterKnob& knob)
        {
            juce::MouseWheelDetails details {};
            details.deltaY = deltaY;
            knob.getSlider().mouseWheelMove (mouseEventAt (knob.getSlider(), { 40, 40 }, { 40, 40 }, 0, false, modifiers), details);
        };
    };
    // The frequency ratio of one equal-tempered semitone, about 1.0595; cut frequencies step by
    // multiplying by it.
    const auto semitone = std::pow (2.0f, 1.0f / 12.0f);
    // Maps a normalised position through highCut's own range. Page down moves a tenth of the
    // normalised travel, so the case expects the value at 0.4 from 6000 Hz.
    const auto highCutAt = [this] (float proportion) { return state.getParameter ("highCut")->convertFrom0to1 (proportion); };

    struct Case
    {
        const char* name;
        const char* id;
        float start;
        Edit edit;
        float expected;
        int gestures;
    };
    // Drag traces: 40 px normal moves 16 (0.4 per pixel), 40 px with Shift moves 1.6, and 20 px
    // normal then 20 px with Shift gives 50 + 8 + 0.8 = 58.8, so pressing Shift mid-drag continues
    // from the current value. Ends, clamping (page down from 4 stops at 0) and Ctrl+up send no
    // gesture.
    const Case cases[] {
        { "drag up 40 px", "saturation", 50.0f, drag ({ { 20.0f, false }, { 20.0f, false } }), 66.0f, 1 },
        { "Shift-drag up 40 px", "saturation", 50.0f, drag ({ { 20.0f, true }, { 20.0f, true } }), 51.6f, 1 },
        { "Shift pressed halfway: no jump", "saturation", 50.0f, drag ({ { 20.0f, false }, { 20.0f, true } }), 58.8f, 1 },
        { "wheel", "saturation", 50.0f, wheel (0.2f, {}), 53.0f, 1 },
        { "Shift-wheel", "saturation", 50.0f, wheel (0.2f, shift), 50.3f, 1 },
        { "double-click", "mix", 40.0f, [] (ParameterKnob& knob)
          { knob.getSlider().mouseDoubleClick (mouseEventAt (knob.getSlider(), { 40, 40 }, { 40, 40 }, 2)); },
          100.0f, 1 },
        { "up arrow", "saturation", 50.0f, key (juce::KeyPress::upKey), 51.0f, 1 },
        { "right arrow", "saturation", 50.0f, key (juce::KeyPress::rightKey), 51.0f, 1 },
        { "down arrow", "mix", 50.0f, key (juce::KeyPress::downKey), 49.0f, 1 },
        { "Shift up arrow", "saturation", 50.0f, key (juce::KeyPress::upKey, shift), 50.1f, 1 },
        { "page up", "saturation", 50.0f, key (juce::KeyPress::pageUpKey), 60.0f, 1 },
        { "page down near the bottom", "mix", 4.0f, key (juce::KeyPress::pageDownKey), 0.0f, 1 },
        { "home", "saturation", 50.0f, key (juce::KeyPress::homeKey), 0.0f, 1 },
        { "end", "input", 0.0f, key (juce::KeyPress::endKey), 18.0f, 1 },
        { "up arrow on a gain", "input", 0.0f, key (juce::KeyPress::upKey), 0.5f, 1 },
        { "Shift left arrow on a gain", "makeup", 0.0f, key (juce::KeyPress::leftKey, shift), -0.1f, 1 },
        { "up arrow on a frequency", "lowCut", 1000.0f, key (juce::KeyPress::upKey), 1000.0f * semitone, 1 },
        { "Shift down arrow on a frequency", "lowCut", 20.5f, key (juce::KeyPress::downKey, shift), 20.4f, 1 },
        { "page down on a frequency", "highCut", 6000.0f, key (juce::KeyPress::pageDownKey), highCutAt (0.4f), 1 },
        { "up arrow at the top", "saturation", 100.0f, key (juce::KeyPress::upKey), 100.0f, 0 },
        { "home at the bottom", "lowCut", 20.0f, key (juce::KeyPress::homeKey), 20.0f, 0 },
        { "Ctrl up arrow is the host's", "saturation", 50.0f, key (juce::KeyPress::upKey, juce::ModifierKeys::ctrlModifier), 50.0f, 0 },
        { "typed", "saturation", 50.0f, [] (ParameterKnob& knob) { type (knob, "75"); }, 75.0f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setParameter (processor, c.id, c.start);
        auto knob = makeKnob (c.id);
        // Gains step by 0.5 dB, or 0.1 dB with Shift; frequencies are set to step by a semitone,
        // or 2^(1/120), a tenth of one, as ratios. Other knobs keep the default step of 1 % of the
        // range.
        if (juce::String (c.id) == "input" || juce::String (c.id) == "makeup")
            knob->setKeyboardSteps ({ 0.5, 0.1, false });
        if (juce::String (c.id).endsWith ("Cut"))
            knob->setKeyboardSteps ({ semitone, std::pow (2.0, 1.0 / 120.0), true });
        HostLog host (processor);

        c.edit (*knob);

        // The 0.06 tolerance absorbs rounded expectations, e.g. 20.5 / 2^(1/120) is about 20.38
        // against the expected 20.4.
        EXPECT_NEAR (getParameter (processor, c.id), c.expected, 0.06f);
        EXPECT_EQ (host.countGestures(), c.gestures) << host.describe();
        // Values reach the host only when a gesture happened, and every gesture carries at least
        // one value.
        EXPECT_EQ (host.countValues() > 0, c.gestures > 0) << host.describe();
        EXPECT_TRUE (host.everyValueInsideAGesture()) << host.describe();
    }
}

TEST_F (KnobTest, HostAutomationFromAnotherThreadMovesDialAndReadOut)
{
    auto knob = makeKnob ("lowCut", formatters::lowCutFrequency);

    // Automation writes from a worker thread; the knob must pick the change up through the message
    // loop.
    std::thread automation ([this] { setParameter (processor, "lowCut", 1064.2f); });
    automation.join();

    // The dial holds a double and the parameter a float, so 1064.2 is matched within 0.01; the
    // read-out then shows whole hertz, "1064 Hz".
    EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (knob->getSlider().getValue() - 1064.2) < 0.01; }));
    EXPECT_EQ (knob->getValueLabel().getText(), "1064 Hz");
}

TEST_F (KnobTest, KnobWithoutParameterEditsItsDialWithoutTellingTheHost)
{
    HostLog host (processor);
    // No parameter has this ID, so the test gives the dial its own range of 0 to 10 in steps of
    // 0.5.
    auto knob = makeKnob ("notAParameter");
    knob->getSlider().setRange (0.0, 10.0, 0.5);

    type (*knob, "7.5");
    EXPECT_DOUBLE_EQ (knob->getSlider().getValue(), 7.5);
    EXPECT_EQ (knob->getValueLabel().getText(), knob->getSlider().getTextFromValue (7.5));

    knob->getSlider().keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_DOUBLE_EQ (knob->getSlider().getValue(), 8.0); // 1 % of the range is below its grid: one interval
    // No events at all, not even an empty gesture, reach the host.
    EXPECT_TRUE (host.getEvents().empty()) << host.describe();
}

TEST_F (KnobTest, LayoutScalesTheDesignSizesWithTheSmallerRatio)
{
    struct Case
    {
        bool hero;
        int width, height;
        juce::Rectangle<int> dial, name, value;
        float nameFont, valueFont;
    };
    // Scale is the smaller of width/106 and height/126 (hero: width/240 and height/268). At 212 x
    // 252 everything doubles. At 400 x 126 the height ratio of 1 wins and the 80 px dial is
    // centred: (400 - 80) / 2 = 160. Normal read-outs are inset 5 px per side; hero ones span the
    // full width.
    const Case cases[] {
        { false, 106, 126, { 13, 0, 80, 80 }, { 0, 81, 106, 18 }, { 5, 99, 96, 24 }, 10.5f, 14.0f },
        { false, 212, 252, { 26, 0, 160, 160 }, { 0, 162, 212, 36 }, { 10, 198, 192, 48 }, 21.0f, 28.0f },
        { false, 400, 126, { 160, 0, 80, 80 }, { 0, 81, 400, 18 }, { 5, 99, 390, 24 }, 10.5f, 14.0f }, // wide: height rules
        { true, 240, 268, { 8, 0, 224, 224 }, { 0, 226, 240, 18 }, { 0, 244, 240, 24 }, 11.0f, 18.0f },
        { true, 480, 536, { 16, 0, 448, 448 }, { 0, 452, 480, 36 }, { 0, 488, 480, 48 }, 22.0f, 36.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.hero ? "hero " : "normal ") + juce::String (c.width) + " x " + juce::String (c.height));
        // Built directly rather than through makeKnob so each case sets its own size and hero
        // flag.
        ParameterKnob knob (state, "saturation", "Saturation", nullptr, c.hero);
        knob.setSize (c.width, c.height);

        // The name label's ID is the parameter ID plus "-name".
        auto* name = dynamic_cast<juce::Label*> (knob.findChildWithID ("saturation-name"));
        ASSERT_NE (name, nullptr);
        EXPECT_EQ (knob.getSlider().getBounds(), c.dial);
        EXPECT_EQ (name->getBounds(), c.name);
        EXPECT_EQ (knob.getValueLabel().getBounds(), c.value);
        EXPECT_FLOAT_EQ (name->getFont().getHeight(), c.nameFont);
        EXPECT_TRUE (name->getFont().isBold());
        EXPECT_FLOAT_EQ (knob.getValueLabel().getFont().getHeight(), c.valueFont);
        EXPECT_FALSE (knob.getValueLabel().getFont().isBold());
    }
}

// The read-out's order is the dial's plus 100: with dial orders below 100, tabbing reaches every
// dial before any read-out.
TEST_F (KnobTest, FocusOrderPutsTheReadOutAHundredAfterTheDial)
{
    auto knob = makeKnob ("input");
    knob->setFocusOrder (3);
    EXPECT_EQ (knob->getSlider().getExplicitFocusOrder(), 3);
    EXPECT_EQ (knob->getValueLabel().getExplicitFocusOrder(), 103);
    EXPECT_TRUE (knob->getSlider().getWantsKeyboardFocus());
    EXPECT_TRUE (knob->getValueLabel().getWantsKeyboardFocus());
}

// After Return the dial has the focus again, for its arrow keys; when the user left the read-out
// for another control, the focus stays there.
TEST_F (KnobTest, FocusReturnsToTheDialAfterTypingUnlessTheUserMovedOn)
{
    // Real keyboard focus needs a window on a display, so the test is skipped without one.
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    juce::Component panel;
    // The look and feel is declared after the panel and so is destroyed first; the panel must drop
    // it at the end before that happens.
    corvane::ui::SaturatorLookAndFeel lookAndFeel;
    panel.setLookAndFeel (&lookAndFeel);
    auto first = makeKnob ("input", formatters::decibels);
    auto second = makeKnob ("makeup", formatters::decibels);
    panel.addAndMakeVisible (*first);
    panel.addAndMakeVisible (*second);
    panel.setSize (220, 130);
    second->setTopLeftPosition (110, 0);
    TestWindow window (panel);
    // Grabbing focus is retried while messages are pumped, because the new window may not hold the
    // system focus at once.
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        second->getSlider().grabKeyboardFocus();
        return second->getSlider().hasKeyboardFocus (false);
    })) << "the window never got the keyboard focus";

    auto& readout = first->getValueLabel();
    readout.showEditor();
    ASSERT_NE (readout.getCurrentTextEditor(), nullptr);
    readout.getCurrentTextEditor()->setText ("4.2");
    // Return commits the text, after which the first knob's dial should own the focus again.
    readout.getCurrentTextEditor()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return first->getSlider().hasKeyboardFocus (false); }));
    EXPECT_NEAR (getParameter (processor, "input"), 4.2f, 1.0e-4f);
    EXPECT_EQ (readout.getText(), "+4.2 dB");

    readout.showEditor();
    ASSERT_NE (readout.getCurrentTextEditor(), nullptr);
    readout.getCurrentTextEditor()->setText ("-3");
    // Moving focus to another control ends the edit by focus loss, not by Return.
    second->getSlider().grabKeyboardFocus();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! readout.isBeingEdited(); }));
    // One more pump lets the committed value settle before the parameter is read.
    pumpPendingMessages();
    EXPECT_NEAR (getParameter (processor, "input"), -3.0f, 1.0e-4f); // leaving the read-out keeps the edit
    EXPECT_TRUE (second->getSlider().hasKeyboardFocus (false));

    // Knobs go first, then the panel lets go of the look and feel, so nothing still refers to it
    // when it is destroyed.
    first.reset();
    second.reset();
    panel.setLookAndFeel (nullptr);
}
