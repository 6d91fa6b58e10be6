/*
 * Tests the four-segment slope selector bound to the low-cut slope and switch parameters. Segment
 * index j is Off for 0 and slope value j - 1 otherwise, so 6, 12 and 24 map to slopes 0, 1 and 2.
 * A fixture owns a processor and a selector, finds segments by component ID and reads which one is
 * lit. A host log on the processor records parameter changes and gestures, to check their order
 * and that every change sits inside a gesture. Clicks, mouse presses, keys, parameter values,
 * tooltips and updates from another thread are each tested.
 */
#include "ControlsTestSupport.h"
#include "support/MessageLoop.h"

#include "ui/SlopeSelector.h"

#include <limits>
#include <thread>

using namespace corvane::test;
using corvane::ui::SlopeSelector;

namespace
{
// Indexed by segment: the ID suffix, the trace label and the text litSegment returns.
const char* const segmentSuffixes[] { "off", "6", "12", "24" };
// The separator between a tooltip's label and its action.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

struct SlopeSelectorTest : ::testing::Test
{
    CorvaneSaturatorAudioProcessor processor;
    SlopeSelector selector { processor.getParameterState(), "lowCutSlope", "lowCutEnabled", "Low Cut" };

    SlopeSelectorTest() { selector.setSize (32, 96); }

    juce::Button& segment (int index)
    {
        // Segments are found by the ID the selector gives them, the slope parameter's ID plus a
        // suffix.
        return *dynamic_cast<juce::Button*> (selector.findChildWithID (juce::String ("lowCutSlope-") + segmentSuffixes[index]));
    }

    void click (int index)
    {
        // The click is delivered through the message loop, so it is pumped before any result is
        // read.
        segment (index).triggerClick();
        pumpPendingMessages();
    }

    // "off", "6", "12" or "24": the segments that are lit (exactly one is).
    std::string litSegment()
    {
        // Joining the lit suffixes with "+" turns two lit segments into a string like "6+12". A
        // single string comparison therefore also checks that exactly one segment is lit.
        juce::StringArray lit;
        for (int j = 0; j < 4; ++j)
            if (segment (j).getToggleState())
                lit.add (segmentSuffixes[j]);
        return lit.joinIntoString ("+").toStdString();
    }
};
} // namespace

// With the mouse, the press makes the change inside the host gestures and the release closes them,
// so a host recording while the control is touched records it; the click that follows the press
// changes nothing more.
TEST_F (SlopeSelectorTest, APressChangesInsideGesturesThatTheReleaseCloses)
{
    HostLog host (processor);
    const auto press = [this] (int index)
    {
        auto& button = segment (index);
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        // The press and release are called directly on the segment, so the test can look at the
        // host between them. The lambda returns the release to run later.
        static_cast<juce::Component&> (button).mouseDown (mouseEventAt (button, centre, centre));
        return [&button, centre]
        {
            static_cast<juce::Component&> (button).mouseUp (mouseEventAt (button, centre, centre));
            pumpPendingMessages();
        };
    };
    struct Step
    {
        int pressed;
        std::vector<std::string> changed; // in order, both inside open gestures until the release
        std::string lit;
    };
    const Step steps[] {
        { 2, { "lowCutSlope", "lowCutEnabled" }, "12" }, // the filter comes on at its new slope
        { 2, { "lowCutEnabled" }, "off" },               // the active slope again turns it off
        { 0, {}, "off" },                                // Off when off changes nothing
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (segmentSuffixes[step.pressed]);
        host.clear();
        const auto release = press (step.pressed);
        EXPECT_EQ (host.changedIds(), step.changed) << host.describe();
        // With gestures still open, the check reports false whenever something changed. An empty
        // step has nothing to be outside a gesture.
        EXPECT_EQ (host.everyValueInsideAGesture(), step.changed.empty()) << "gestures still open: " << host.describe();
        release();
        EXPECT_EQ (host.changedIds(), step.changed) << host.describe();
        // After the release there is one gesture per changed parameter, and every change falls
        // inside one.
        EXPECT_EQ (host.countGestures(), static_cast<int> (step.changed.size())) << host.describe();
        EXPECT_TRUE (host.everyValueInsideAGesture()) << host.describe();
        EXPECT_EQ (litSegment(), step.lit);
    }
}

// Off keeps the slope; a slope turns the filter on (slope first, then the switch); the active
// slope clicked again turns the filter off. Every change is one complete gesture.
TEST_F (SlopeSelectorTest, ClicksFollowTheSlopeRules)
{
    using Ids = std::vector<std::string>;
    struct Case
    {
        bool on;
        int slope;
        int clicked;
        Ids changed;
        bool onAfter;
        int slopeAfter;
        const char* lit;
    };
    // Worked case: off at slope 1 (12 dB) and clicking 24 changes the slope to 2 first, then turns
    // the switch on. Clicking the already-stored slope only turns the switch on. Clicking the lit
    // slope or Off while on only turns the switch off.
    const Case cases[] {
        { false, 1, 2, { "lowCutEnabled" }, true, 1, "12" },
        { false, 1, 3, { "lowCutSlope", "lowCutEnabled" }, true, 2, "24" },
        { false, 1, 0, {}, false, 1, "off" },
        { true, 1, 2, { "lowCutEnabled" }, false, 1, "off" },
        { true, 1, 0, { "lowCutEnabled" }, false, 1, "off" },
        { true, 1, 1, { "lowCutSlope" }, true, 0, "6" },
        { true, 2, 3, { "lowCutEnabled" }, false, 2, "off" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.on ? "on" : "off") + " at slope " + std::to_string (c.slope) + ", click " + segmentSuffixes[c.clicked]);
        setParameter (processor, "lowCutEnabled", c.on ? 1.0f : 0.0f);
        setParameter (processor, "lowCutSlope", static_cast<float> (c.slope));
        // The log is made after the setup, so only the click's own changes are recorded.
        HostLog host (processor);

        click (c.clicked);

        EXPECT_EQ (host.changedIds(), c.changed) << host.describe();
        EXPECT_EQ (host.countGestures(), static_cast<int> (c.changed.size())) << host.describe();
        EXPECT_TRUE (host.everyValueInsideAGesture()) << host.describe();
        EXPECT_EQ (getParameter (processor, "lowCutEnabled") >= 0.5f, c.onAfter);
        EXPECT_FLOAT_EQ (getParameter (processor, "lowCutSlope"), static_cast<float> (c.slopeAfter));
        EXPECT_EQ (litSegment(), c.lit);
    }
}

TEST_F (SlopeSelectorTest, ReturnClicksAFocusedSegmentAndSegmentsAboveTheLastCountAs24)
{
    juce::Component& six = segment (1);
    // Return on a focused segment is consumed and clicks it. Here it lights 6 on a filter that
    // starts off at the default slope.
    EXPECT_TRUE (six.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    pumpPendingMessages();
    EXPECT_EQ (litSegment(), "6");

    // An index past the last segment selects 24, which is slope index 2.
    selector.selectIndex (9);
    EXPECT_EQ (selector.getSelectedIndex(), 2);
    EXPECT_EQ (litSegment(), "24");
}

TEST_F (SlopeSelectorTest, ParameterValuesAreReadWithRoundingAndAHalfThreshold)
{
    selector.updateEnabled (1.0f);
    struct Slope
    {
        float value;
        int index;
    };
    // Values are rounded to the nearest slope and clamped to 0..2: 1.4 gives 1, 1.6 gives 2, -3
    // gives 0 and 7 gives 2. NaN counts as 24.
    for (const auto [value, index] : { Slope { 1.4f, 1 }, Slope { 1.6f, 2 }, Slope { -3.0f, 0 }, Slope { 7.0f, 2 },
                                       Slope { std::numeric_limits<float>::quiet_NaN(), 2 }, Slope { 0.4f, 0 } })
    {
        selector.updateSelection (value);
        EXPECT_EQ (selector.getSelectedIndex(), index) << value;
    }

    struct Switch
    {
        float value;
        bool on;
    };
    // The switch is on from 0.5 upward, and infinity counts as off. The lit segment stays 6
    // because the last slope value read was 0.4, which rounds to 0.
    for (const auto [value, on] : { Switch { 0.49f, false }, Switch { 0.5f, true }, Switch { std::numeric_limits<float>::infinity(), false } })
    {
        selector.updateEnabled (value);
        EXPECT_EQ (selector.isFilterEnabled(), on) << value;
        EXPECT_EQ (litSegment(), on ? "6" : "off") << value;
    }
}

TEST_F (SlopeSelectorTest, TooltipsSayWhatAClickWillDo)
{
    struct Case
    {
        bool on;
        int slope;
        const char* tips[4];
    };
    const Case cases[] {
        { false, 0, { "Off|Selected", "6|click to turn On and select", "12|click to turn On and select", "24|click to turn On and select" } },
        { true, 1, { "Off|click to turn Off", "6|click to select", "12|On; click to turn Off", "24|click to select" } },
    };

    for (const auto& c : cases)
    {
        setParameter (processor, "lowCutEnabled", c.on ? 1.0f : 0.0f);
        setParameter (processor, "lowCutSlope", static_cast<float> (c.slope));
        for (int j = 0; j < 4; ++j)
        {
            const auto parts = juce::StringArray::fromTokens (c.tips[j], "|", "");
            // Off has no dB/oct unit, and the slope labels do.
            const auto expected = "Low Cut: " + parts[0] + (j == 0 ? "" : " dB/oct") + dash + parts[1];
            EXPECT_EQ (segment (j).getTooltip(), expected) << (c.on ? "on, " : "off, ") << segmentSuffixes[j];
        }
    }
}

TEST_F (SlopeSelectorTest, WithoutItsParametersTheSelectorKeepsItsOwnState)
{
    HostLog host (processor);
    SlopeSelector detached (processor.getParameterState(), "noSlope", "noSwitch", "Test");
    // IDs that match no parameter give a selector that starts at slope index 2 with the filter
    // off.
    EXPECT_EQ (detached.getSelectedIndex(), 2);
    EXPECT_FALSE (detached.isFilterEnabled());

    detached.selectIndex (2);
    // Segment 2 (12) selects slope 1 and turns the filter on. Selecting it again turns it off, as
    // with parameters. The host sees no events because nothing is bound.
    EXPECT_EQ (detached.getSelectedIndex(), 1);
    EXPECT_TRUE (detached.isFilterEnabled());
    detached.selectIndex (2);
    EXPECT_FALSE (detached.isFilterEnabled());
    EXPECT_TRUE (host.getEvents().empty()) << host.describe();
}

TEST_F (SlopeSelectorTest, HostAutomationFromAnotherThreadMovesTheSegments)
{
    // The parameters are set off the message thread, so the selector learns of them only
    // asynchronously.
    std::thread automation ([this]
    {
        setParameter (processor, "lowCutSlope", 1.0f);
        setParameter (processor, "lowCutEnabled", 1.0f);
    });
    automation.join();

    // The loop is pumped until slope 1 with the switch on lights the 12 segment, or until
    // pumpMessagesUntil gives up.
    EXPECT_TRUE (pumpMessagesUntil ([this] { return litSegment() == "12"; }));
}
