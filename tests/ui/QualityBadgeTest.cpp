/*
 * Tests the quality badge's two modes. An interactive badge toggles on Space or Return while
 * enabled, takes keyboard focus and clicks, is accessible and repaints its outline on hover. A
 * passive badge does none of these. Key presses go through a helper that pumps the message loop,
 * since the badge posts its click instead of toggling at once.
 */
#include "ControlsTestSupport.h"
#include "support/MessageLoop.h"

#include "ui/QualityBadge.h"

using namespace corvane::test;
using corvane::ui::QualityBadge;

namespace
{
// Presses a key on the badge and delivers the click it posts.
bool press (QualityBadge& badge, int keyCode)
{
    // The return value tells whether the badge consumed the key. Pumping afterwards delivers the
    // posted click, so the toggle state can be read straight after.
    const auto used = badge.keyPressed (juce::KeyPress (keyCode));
    pumpPendingMessages();
    return used;
}
} // namespace

TEST (QualityBadgeTest, SpaceAndReturnToggleOnlyAnEnabledInteractiveBadge)
{
    struct Case
    {
        const char* name;
        bool interactive;
        bool enabled;
        int key;
        bool used;
        bool toggles;
    };
    const Case cases[] {
        { "interactive, space", true, true, juce::KeyPress::spaceKey, true, true },
        { "interactive, return", true, true, juce::KeyPress::returnKey, true, true },
        { "interactive, other key", true, true, 'a', false, false },
        { "disabled, space", true, false, juce::KeyPress::spaceKey, false, false },
        { "disabled, return", true, false, juce::KeyPress::returnKey, false, false },
        { "passive, space", false, true, juce::KeyPress::spaceKey, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QualityBadge badge (c.interactive);
        badge.setEnabled (c.enabled);
        EXPECT_EQ (press (badge, c.key), c.used);
        EXPECT_EQ (badge.getToggleState(), c.toggles);
        // Only the cases that toggled on are pressed again, to show the toggle is not one-way.
        if (c.toggles)
        {
            press (badge, c.key);
            EXPECT_FALSE (badge.getToggleState()) << "a second press toggles back";
        }
    }
}

// A passive badge is part of the picture: clicks reach what lies behind it and hovering it changes
// nothing; an interactive badge takes the click and shows the hover.
TEST (QualityBadgeTest, PassiveBadgeNeverInterceptsClicksAndIgnoresHover)
{
    corvane::ui::SaturatorLookAndFeel lookAndFeel;
    for (const bool interactive : { false, true })
    {
        SCOPED_TRACE (interactive ? "interactive" : "passive");
        juce::Component panel;
        QualityBadge badge (interactive);
        panel.setSize (120, 60);
        panel.setVisible (true);
        panel.addAndMakeVisible (badge);
        badge.setBounds (10, 10, 72, 34);
        badge.setLookAndFeel (&lookAndFeel);

        // (46, 27) lies inside the badge's bounds of 10..82 by 10..44. A passive badge lets the
        // panel be hit there.
        auto* hit = panel.getComponentAt (46, 27);
        EXPECT_EQ (hit, interactive ? static_cast<juce::Component*> (&badge) : &panel);
        EXPECT_EQ (badge.getWantsKeyboardFocus(), interactive);
        EXPECT_EQ (badge.isAccessible(), interactive);
        EXPECT_EQ (badge.getClickingTogglesState(), interactive);

        const auto normal = paintOnto (badge);
        badge.setState (juce::Button::buttonOver);
        const auto hovered = paintOnto (badge);
        // The outline's top edge, away from the lamp and the text.
        const auto outlineChanged = normal.getPixelAt (36, 0) != hovered.getPixelAt (36, 0);
        EXPECT_EQ (outlineChanged, interactive);

        // Unhooks the badge from the panel and the look-and-feel before each loop pass ends its
        // scope.
        panel.removeChildComponent (&badge);
        badge.setLookAndFeel (nullptr);
    }
}
