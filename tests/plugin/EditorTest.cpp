#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// Opens the editor in a window on a real display (Xvfb in the test run), paints it and closes it.
// The editor running inside a host's message loop is tested through corvane-render.
TEST (EditorTest, OpensPaintsAndClosesOnADisplay)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    corvane::test::ProcessorHarness host;
    std::unique_ptr<juce::AudioProcessorEditor> editor (host.processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 640);

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    ASSERT_NE (editor->getPeer(), nullptr);
    editor->setSize (480, 320);

    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (snapshot.getWidth(), 480);
    // A dark window.
    EXPECT_LT (snapshot.getPixelAt (5, 5).getBrightness(), 0.2f);
    editor.reset();
    EXPECT_EQ (host.processor.getActiveEditor(), nullptr);
}
