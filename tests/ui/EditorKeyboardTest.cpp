#include "ControlsTestSupport.h"
#include "EditorTestSupport.h"
#include "PluginEditor.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>


using namespace corvane::test;
using Editor = CorvaneSaturatorAudioProcessorEditor;
using namespace std::chrono_literals;

namespace
{
// The editor as plug-in hosts show it: a child of a window of the host's. The host (through the
// window manager's WM_TAKE_FOCUS) puts the X focus back on its own window after every click,
// while clicks and keys still reach the editor. Clicks and keys go through the editor's window
// peer, so they take the same focus paths as a user's.
class EmbeddedEditor
{
public:
    EmbeddedEditor (CorvaneSaturatorAudioProcessor& processor, bool openGL)
    {
        {
            const ScopedEnvironment rendering ("CORVANE_SATURATOR_DISABLE_OPENGL", openGL ? nullptr : "1");
            editor = std::make_unique<Editor> (processor);
        }
        host.emplace (editor->getWidth(), editor->getHeight());
        pumpMessagesFor (200ms); // the window manager maps the host's window
        editor->addToDesktop (0, host->handle());
        editor->setVisible (true);
        pumpMessagesFor (300ms);
        hostTakesTheFocus();
    }

    ~EmbeddedEditor() { editor.reset(); }

    void hostTakesTheFocus()
    {
        host->takeFocus();
        pumpMessagesFor (60ms);
    }

    // A left click in the middle of the component with this id, then the host's focus change.
    void click (const juce::String& componentId)
    {
        auto* target = findComponentById (*editor, componentId);
        ASSERT_NE (target, nullptr) << componentId;
        const auto at = editor->getLocalPoint (target, target->getLocalBounds().getCentre()).toFloat();
        auto* peer = editor->getPeer();
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        // Apart in time, so that clicks on one spot never make a double-click.
        time += 1000;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 1.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, left, 1.0f, 0.0f, time + 1);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 1.0f, 0.0f, time + 2);
        pumpPendingMessages();
        hostTakesTheFocus();
    }

    void press (int keyCode, juce::ModifierKeys modifiers = {})
    {
        editor->getPeer()->handleKeyPress (juce::KeyPress (keyCode, modifiers, 0));
        pumpMessagesFor (30ms);
    }

    void type (const juce::String& text)
    {
        for (const auto character : text)
            editor->getPeer()->handleKeyPress (juce::KeyPress (static_cast<int> (character), {}, character));
        pumpMessagesFor (30ms);
    }

    juce::Component* focused() const { return juce::Component::getCurrentlyFocusedComponent(); }

    std::optional<HostWindow> host; // the host's window outlives the editor inside it
    std::unique_ptr<Editor> editor;

private:
    juce::int64 time = juce::Time::currentTimeMillis();
};

struct EditorKeyboardTest : ::testing::TestWithParam<bool>
{
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "no display";
    }

    float value (const char* id) { return getParameter (host.processor, id); }

    ProcessorHarness host;
};
} // namespace

// What a user did when typed values went astray: an edit left with Escape, values typed into two
// other read-outs, arrow keys on a dial that was clicked, a slope clicked and then arrows; every
// key lands on the control last clicked, with the host holding the X focus throughout.
TEST_P (EditorKeyboardTest, KeysLandOnTheControlLastClicked)
{
    EmbeddedEditor window (host.processor, GetParam());
    host.set ("highCut", 9000.0f);

    window.click ("makeup-value");
    window.type ("3");
    window.press (juce::KeyPress::escapeKey);
    EXPECT_EQ (value ("makeup"), 0.0f); // Escape discards

    window.click ("mix-value");
    window.type ("40");
    window.press (juce::KeyPress::returnKey);
    EXPECT_NEAR (value ("mix"), 40.0f, 1.0e-4f);

    window.click ("saturation-value");
    window.type ("25");
    window.press (juce::KeyPress::returnKey);
    EXPECT_NEAR (value ("saturation"), 25.0f, 1.0e-4f);

    window.click ("input");
    for (int i = 0; i < 5; ++i)
        window.press (juce::KeyPress::upKey);
    EXPECT_NEAR (value ("input"), 2.5f, 1.0e-4f);
    EXPECT_EQ (value ("makeup"), 0.0f);

    // The same read-out twice: left with Escape, then typed again.
    window.click ("mix-value");
    window.type ("50");
    window.press (juce::KeyPress::escapeKey);
    window.click ("mix-value");
    window.type ("45");
    window.press (juce::KeyPress::returnKey);
    EXPECT_NEAR (value ("mix"), 45.0f, 1.0e-4f);

    // A slope segment takes the keys after its click: arrows move no dial, Space clicks it again.
    window.click ("highCutSlope-12");
    EXPECT_EQ (window.focused(), findComponentById (*window.editor, "highCutSlope-12"));
    window.press (juce::KeyPress::upKey);
    window.press (juce::KeyPress::downKey);
    EXPECT_NEAR (value ("highCut"), 9000.0f, 0.1f);
    EXPECT_NEAR (value ("saturation"), 25.0f, 1.0e-4f);
    EXPECT_EQ (value ("highCutEnabled"), 1.0f);
    window.press (juce::KeyPress::spaceKey);
    EXPECT_EQ (value ("highCutEnabled"), 0.0f); // the active slope clicked again turns the filter off
    window.press (juce::KeyPress::returnKey);
    EXPECT_EQ (value ("highCutEnabled"), 1.0f);

    // Tab from a clicked dial opens its read-out for typing; Tab again keeps the typed value and
    // moves on to the next dial, which takes the keys.
    window.click ("input");
    window.press (juce::KeyPress::tabKey);
    EXPECT_EQ (window.focused()->getParentComponent(), findComponentById (*window.editor, "input-value"));
    window.type ("-1");
    window.press (juce::KeyPress::tabKey);
    EXPECT_NEAR (value ("input"), -1.0f, 1.0e-4f);
    EXPECT_EQ (window.focused(), findComponentById (*window.editor, "lowCut"));
    window.press (juce::KeyPress::endKey);
    EXPECT_NEAR (value ("lowCut"), 5000.0f, 0.1f);
}

INSTANTIATE_TEST_SUITE_P (RenderingModes, EditorKeyboardTest, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "OpenGL" : "Software"; });
