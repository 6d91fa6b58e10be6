/*
 * Checks that the model selector drives the "model" parameter: mouse clicks and presses select a
 * segment and reach the host as one gesture, left and right keys wrap, a reserved value lights the
 * first segment, the highlight fades on a timer, and automation from another thread reaches the
 * selector once messages are pumped. The fixture builds a processor and then a selector bound to
 * its parameter state. Segments are found by component ID, and litSegments packs their toggle
 * states into one decimal number that a single expectation can compare.
 */
#include "ControlsTestSupport.h"
#include "support/MessageLoop.h"

#include "ui/ModelSelector.h"

#include <thread>

using namespace corvane::test;
using corvane::ui::ModelSelector;

namespace
{
// Component IDs of the segments in selector index order: segment(i), click(i) and litSegments all
// index this array, so index i here must be the segment whose selection reports index i.
const char* const segmentIds[] { "model-lustre", "model-ember", "model-flux", "model-velvet" };

struct ModelSelectorTest : ::testing::Test
{
    CorvaneSaturatorAudioProcessor processor;
    // Declared after processor, so member initialisation order guarantees the parameter state
    // exists when the selector is built.
    ModelSelector selector { processor.getParameterState() };

    ModelSelectorTest() { selector.setSize (600, 40); }

    // Precondition: every ID in segmentIds names a Button child of the selector, because the cast
    // result is dereferenced without a check.
    juce::Button& segment (int index) { return *dynamic_cast<juce::Button*> (selector.findChildWithID (segmentIds[index])); }

    void click (int index)
    {
        segment (index).triggerClick();
        // JUCE's triggerClick posts the click as a message, so the queue is pumped before callers
        // check the selection.
        pumpPendingMessages();
    }

    int litSegments() const
    {
        int lit = 0;
        // Each segment adds one decimal digit, first segment most significant: only the first lit
        // gives 1000, only the third gives 10, only the last gives 1.
        for (auto* id : segmentIds)
            lit = lit * 10 + (dynamic_cast<juce::Button*> (selector.findChildWithID (id))->getToggleState() ? 1 : 0);
        return lit;
    }
};
} // namespace

TEST_F (ModelSelectorTest, ClicksSelectModelsEachAsOneGesture)
{
    HostLog host (processor);
    struct Step
    {
        int clicked;
        int gestures; // clicking the selected segment changes nothing
    };
    // Index 2 is clicked twice, so the second click checks that re-clicking the selected segment
    // sends nothing; the last step returns to 0, the model selected at construction.
    for (const auto [clicked, gestures] : { Step { 2, 1 }, Step { 2, 0 }, Step { 1, 1 }, Step { 3, 1 }, Step { 0, 1 } })
    {
        SCOPED_TRACE (segmentIds[clicked]);
        // Clears the log so each step counts only the gestures its own click caused.
        host.clear();
        click (clicked);
        EXPECT_EQ (selector.getSelectedIndex(), clicked);
        EXPECT_FLOAT_EQ (getParameter (processor, "model"), static_cast<float> (clicked));
        EXPECT_TRUE (segment (clicked).getToggleState());
        EXPECT_EQ (host.countGestures(), gestures) << host.describe();
        EXPECT_TRUE (host.everyValueInsideAGesture()) << host.describe();
    }
}

// With the mouse, the press opens the host gesture and selects the model, the release closes it: a
// host recording automation while a control is touched (Touch mode) records the new model, which a
// gesture made and closed at the release would leave too short to record. Pressing the selected
// model opens nothing.
TEST_F (ModelSelectorTest, APressSelectsInsideAGestureThatTheReleaseCloses)
{
    HostLog host (processor);
    for (const auto [pressed, gestures] : { std::pair { 1, 1 }, std::pair { 1, 0 }, std::pair { 3, 1 } })
    {
        SCOPED_TRACE (segmentIds[pressed]);
        host.clear();
        auto& button = segment (pressed);
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        // Calls the handler through Component, whose mouseDown is public, so the button's own
        // press handling runs without a real mouse.
        static_cast<juce::Component&> (button).mouseDown (mouseEventAt (button, centre, centre));
        EXPECT_EQ (selector.getSelectedIndex(), pressed);
        EXPECT_FLOAT_EQ (getParameter (processor, "model"), static_cast<float> (pressed));
        EXPECT_EQ (host.countGestures(), gestures) << host.describe();
        // While the press's gesture is still open, its value is not yet inside a closed gesture,
        // so this is false exactly when a gesture was opened; pressing the selected model sends no
        // value and stays true.
        EXPECT_EQ (host.everyValueInsideAGesture(), gestures == 0) << "the gesture is still open: " << host.describe();

        static_cast<juce::Component&> (button).mouseUp (mouseEventAt (button, centre, centre));
        pumpPendingMessages();
        EXPECT_EQ (selector.getSelectedIndex(), pressed);
        EXPECT_EQ (host.countGestures(), gestures) << host.describe();
        // One value for a new model and none for the selected one: the click that the release
        // completes must not resend the value.
        EXPECT_EQ (host.countValues(), gestures) << "the click after the press changes nothing more: " << host.describe();
        EXPECT_TRUE (host.everyValueInsideAGesture()) << host.describe();
    }
}

TEST_F (ModelSelectorTest, LeftAndRightWrapAroundUpAndDownAreLeftToOthers)
{
    struct Case
    {
        int start;
        int key;
        bool handled;
        int expected;
    };
    // A reserved value behaves like index 0 for keys: from 7, right gives 1 and left wraps to 3.
    // Up and down return false so a parent can use them, and leave the model at 2.
    const Case cases[] {
        { 3, juce::KeyPress::rightKey, true, 0 }, { 0, juce::KeyPress::leftKey, true, 3 }, { 1, juce::KeyPress::rightKey, true, 2 },
        { 2, juce::KeyPress::leftKey, true, 1 },  { 2, juce::KeyPress::upKey, false, 2 },  { 2, juce::KeyPress::downKey, false, 2 },
        { 7, juce::KeyPress::rightKey, true, 1 }, { 7, juce::KeyPress::leftKey, true, 3 }, // from a reserved slot
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.start) + ", key " + std::to_string (c.key));
        // The parameter is set directly and the selector is expected to follow it before the key
        // arrives.
        setParameter (processor, "model", static_cast<float> (c.start));
        EXPECT_EQ (selector.keyPressed (juce::KeyPress (c.key)), c.handled);
        EXPECT_EQ (selector.getSelectedIndex(), c.expected);
        EXPECT_FLOAT_EQ (getParameter (processor, "model"), static_cast<float> (c.expected));
    }
}

TEST_F (ModelSelectorTest, ReservedChoiceLightsLustreButReportsItsOwnIndex)
{
    setParameter (processor, "model", 2.0f);
    // Moving first to 2 and then to 7 makes the reserved value replace a lit non-first segment.
    setParameter (processor, "model", 7.0f);

    EXPECT_EQ (selector.getSelectedIndex(), 7);
    // 1000: only the first segment is lit for the reserved value, while getSelectedIndex still
    // reports 7.
    EXPECT_EQ (litSegments(), 1000);
    // Drives the fade by hand until it stops, instead of waiting for real timer ticks.
    while (selector.isTimerRunning())
        selector.timerCallback();
    EXPECT_FLOAT_EQ (selector.getSelectionAmount (0), 1.0f);
    EXPECT_FLOAT_EQ (selector.getSelectionAmount (2), 0.0f);
}

// The fade advances by 0.16 of the remaining distance per 60 Hz tick, snaps within 0.002 and then
// stops its timer: 36 steps, then the snapping tick.
TEST_F (ModelSelectorTest, FadeSettlesAndStopsItsTimer)
{
    EXPECT_FALSE (selector.isTimerRunning()); // construction snaps without a fade
    EXPECT_FLOAT_EQ (selector.getSelectionAmount (0), 1.0f);

    selector.selectIndex (3);
    // 1 means only the last segment is lit: toggle states switch at once while the amounts fade.
    EXPECT_EQ (litSegments(), 1);
    EXPECT_TRUE (selector.isTimerRunning());
    // Integer division: 1000 / 60 is 16 ms.
    EXPECT_EQ (selector.getTimerInterval(), 1000 / 60);

    selector.timerCallback();
    // One tick from 0 toward 1 by 0.16 of the distance gives 0.16; the outgoing segment goes from
    // 1 to 1 - 0.16 = 0.84.
    EXPECT_NEAR (selector.getSelectionAmount (3), 0.16f, 1.0e-6f);
    EXPECT_NEAR (selector.getSelectionAmount (0), 0.84f, 1.0e-6f);

    for (int tick = 2; tick <= 36; ++tick)
        selector.timerCallback();
    EXPECT_TRUE (selector.isTimerRunning());
    // The remaining distance after n ticks is 0.84^n: about 0.0022 at 35 and 0.0019 at 36, so 36
    // is the first tick below the 0.002 snap threshold and the timer is still running.
    EXPECT_NEAR (selector.getSelectionAmount (3), 1.0f - std::pow (0.84f, 36.0f), 1.0e-4f);

    selector.timerCallback();
    EXPECT_FALSE (selector.isTimerRunning());
    // Exact comparisons, because the snapping tick sets the amounts to exactly 1 and 0.
    EXPECT_EQ (selector.getSelectionAmount (3), 1.0f);
    EXPECT_EQ (selector.getSelectionAmount (0), 0.0f);
}

TEST_F (ModelSelectorTest, HostAutomationFromAnotherThreadMovesTheSelection)
{
    // Sets the parameter off the message thread, as a host's automation would.
    std::thread automation ([this] { setParameter (processor, "model", 2.0f); });
    automation.join();

    // The selector learns of the change through the message loop, so the test pumps messages until
    // it reports index 2.
    EXPECT_TRUE (pumpMessagesUntil ([this] { return selector.getSelectedIndex() == 2; }));
    // 10 means only the third segment is lit.
    EXPECT_EQ (litSegments(), 10);
}
