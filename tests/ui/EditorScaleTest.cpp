#include "EditorTestSupport.h"
#include "PluginEditor.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvane::test;
using Editor = CorvaneSaturatorAudioProcessorEditor;

namespace
{
// The editor's size on the screen: what the host's window must hold.
juce::Rectangle<int> physicalSize (const Editor& editor)
{
    return editor.getLocalBounds().transformedBy (editor.getTransform()).withZeroOrigin();
}
} // namespace

// The desktop's scale until a host names one; the framework's wrappers pass 1 for "none named".
TEST (EditorScaleTest, HostFactorReplacesTheDesktopsAndOnlyANamedOneCounts)
{
    ScopedEnvironment noOpenGL ("CORVANE_SATURATOR_DISABLE_OPENGL", "1");
    ProcessorHarness host;
    Editor editor (host.processor);

    editor.applyDesktopScaleFactor (2.0f);
    EXPECT_EQ (physicalSize (editor), juce::Rectangle<int> (1920, 1280));
    editor.setScaleFactor (1.0f); // a wrapper's default, before any host factor
    EXPECT_FLOAT_EQ (editor.getScaleInUse(), 2.0f);
    EXPECT_FALSE (editor.isHostScaleInUse());

    editor.setScaleFactor (1.5f);
    EXPECT_FLOAT_EQ (editor.getScaleInUse(), 1.5f);
    EXPECT_EQ (physicalSize (editor), juce::Rectangle<int> (1440, 960));
    editor.applyDesktopScaleFactor (2.0f); // the desktop no longer decides
    EXPECT_FLOAT_EQ (editor.getScaleInUse(), 1.5f);
    editor.setScaleFactor (1.0f); // named by the host now: followed
    EXPECT_EQ (physicalSize (editor), juce::Rectangle<int> (960, 640));
    for (const float junk : { 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        editor.setScaleFactor (junk);
        EXPECT_FLOAT_EQ (editor.getScaleInUse(), 1.0f) << junk;
    }
}

// Sizes and limits are logical: at 2x the window spans 1608 x 1072 to 2880 x 1920 pixels, and
// the layout is the 1x layout.
TEST (EditorScaleTest, LimitsAndLayoutAreInLogicalUnits)
{
    ScopedEnvironment noOpenGL ("CORVANE_SATURATOR_DISABLE_OPENGL", "1");
    ProcessorHarness host;
    Editor editor (host.processor);
    editor.applyDesktopScaleFactor (2.0f);

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> requests[] {
        { { 0, 0, 100, 60 }, { 0, 0, 804, 536 } },
        { { 0, 0, 5000, 4000 }, { 0, 0, 1440, 960 } },
        { { 0, 0, 1200, 800 }, { 0, 0, 1200, 800 } },
    };
    for (const auto& [request, expected] : requests)
    {
        editor.setBoundsConstrained (request);
        EXPECT_EQ (editor.getBounds(), expected) << request.toString();
        EXPECT_EQ (physicalSize (editor), expected * 2) << request.toString();
    }
    editor.setSize (960, 640);
    EXPECT_EQ (editor.scaledBounds (184, 104, 592, 40), juce::Rectangle<int> (184, 104, 592, 40));
}

// An LV2 host whose toolkit scales its windows counts sizes in its own units: the framework's
// global scale takes that part, the editor's own transform the rest.
TEST (EditorScaleTest, HostUnitsGoToTheGlobalScale)
{
    ScopedEnvironment noOpenGL ("CORVANE_SATURATOR_DISABLE_OPENGL", "1");
    ProcessorHarness host;
    {
        Editor editor (host.processor);
        editor.applyDesktopScaleFactor (3.0f, 2.0f);
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
        EXPECT_FLOAT_EQ (editor.getScaleInUse(), 3.0f);
        EXPECT_EQ (physicalSize (editor), juce::Rectangle<int> (1440, 960)); // in the host's units
        editor.setScaleFactor (2.0f);
        EXPECT_TRUE (editor.getTransform().isIdentity());
        editor.applyDesktopScaleFactor (1.0f, 1.0f);
    }
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
}
