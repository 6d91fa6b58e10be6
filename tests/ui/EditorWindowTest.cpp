#include "ControlsTestSupport.h"
#include "EditorTestSupport.h"
#include "PluginEditor.h"
#include "support/AllocationCounter.h"
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"
#include "ui/WindowVisibility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace corvane::test;
using Editor = CorvaneSaturatorAudioProcessorEditor;
using corvane::ui::SaturatorLookAndFeel;
using namespace std::chrono_literals;

namespace
{
constexpr const char* disableOpenGLVariable = "CORVANE_SATURATOR_DISABLE_OPENGL";
constexpr const char* startupFailureVariable = "CORVANE_SATURATOR_TEST_OPENGL_STARTUP_FAILURE";

juce::Rectangle<int> boundsInEditor (Editor& editor, const juce::String& componentId)
{
    auto* child = findComponentById (editor, componentId);
    return child != nullptr ? editor.getLocalArea (child->getParentComponent(), child->getBounds()) : juce::Rectangle<int> {};
}

void putOnDesktop (Editor& editor)
{
    editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor.setVisible (true);
}

// The design canvas mapping, written out from the layout rules: uniform scale s, canvas centred.
struct Canvas
{
    float s, offX, offY;
    explicit Canvas (int w, int h)
        : s (std::min (static_cast<float> (w) / 960.0f, static_cast<float> (h) / 640.0f)),
          offX ((static_cast<float> (w) - 960.0f * s) / 2.0f),
          offY ((static_cast<float> (h) - 640.0f * s) / 2.0f)
    {
    }
    juce::Rectangle<int> map (float x, float y, float w, float h) const
    {
        return { juce::roundToInt (offX + x * s), juce::roundToInt (offY + y * s), juce::roundToInt (w * s), juce::roundToInt (h * s) };
    }
    juce::Rectangle<int> smallKnob (float centreX) const
    {
        const int kw = juce::roundToInt (95.555557f * s);
        return { juce::roundToInt (offX + centreX * s) - kw / 2, juce::roundToInt (offY + 500.0f * s), kw, juce::roundToInt (126.0f * s) };
    }
};

// The slope column hung beside a knob's dial, from the knob's own dial and read-out rectangles.
juce::Rectangle<int> slopeColumnBeside (Editor& editor, const juce::String& knobId, const Canvas& c)
{
    const auto dial = boundsInEditor (editor, knobId);
    const auto readOut = boundsInEditor (editor, knobId + "-value");
    const auto column = dial.getUnion (readOut);
    const int width = juce::roundToInt (c.offX + 32.0f * c.s) - juce::roundToInt (c.offX);
    const int height = juce::roundToInt (96.0f * c.s);
    const int left = dial.getRight() + juce::roundToInt (c.offX + 8.0f * c.s) - juce::roundToInt (c.offX);
    const int top = juce::roundToInt (static_cast<float> (column.getY()) + static_cast<float> (column.getHeight()) / 2.0f - static_cast<float> (height) / 2.0f);
    return { left, top, width, height };
}

float saturationOf (const juce::Colour& c)
{
    return c.getSaturation();
}
} // namespace

//==============================================================================
// Layout: every child where the design canvas puts it, at the sizes a host can give.
TEST (EditorWindowTest, ChildrenSitWhereTheDesignCanvasPutsThem)
{
    ScopedEnvironment noOpenGL (disableOpenGLVariable, "1");
    ProcessorHarness host;
    Editor editor (host.processor);

    // Hand-checked at the design size.
    editor.setSize (960, 640);
    EXPECT_EQ (boundsInEditor (editor, "model-selector"), juce::Rectangle<int> (184, 104, 592, 40));
    EXPECT_EQ (boundsInEditor (editor, "knob-saturation"), juce::Rectangle<int> (360, 184, 240, 268));
    EXPECT_EQ (boundsInEditor (editor, "knob-input"), juce::Rectangle<int> (133, 500, 96, 126));
    EXPECT_EQ (boundsInEditor (editor, "knob-lowCut"), juce::Rectangle<int> (337, 500, 96, 126));
    EXPECT_EQ (boundsInEditor (editor, "knob-mix"), juce::Rectangle<int> (805, 500, 96, 126));
    EXPECT_EQ (boundsInEditor (editor, "quality-badge"), juce::Rectangle<int> (856, 20, 72, 34));
    EXPECT_EQ (editor.getPulseFieldComponent().getBounds(), juce::Rectangle<int> (32, 124, 896, 352));

    const std::pair<int, int> sizes[] { { 960, 640 }, { 804, 536 }, { 1440, 960 }, { 1300, 700 }, { 900, 800 } };
    for (auto [w, h] : sizes)
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        editor.setSize (w, h);
        const Canvas c (w, h);
        EXPECT_EQ (boundsInEditor (editor, "model-selector"), c.map (184, 104, 592, 40));
        EXPECT_EQ (boundsInEditor (editor, "knob-saturation"), c.map (360, 184, 240, 268));
        EXPECT_EQ (editor.getPulseFieldComponent().getBounds(), c.map (32, 124, 896, 352));
        for (const auto* badge : { "quality-badge", "velvet-raw-mode", "flux-raw-mode" })
            EXPECT_EQ (boundsInEditor (editor, badge), c.map (856, 20, 72, 34)) << badge;
        const std::pair<const char*, float> knobCentres[] { { "knob-input", 181.33333f },  { "knob-lowCut", 385.33331f },
                                                            { "knob-highCut", 534.66663f }, { "knob-makeup", 704.0f },
                                                            { "knob-mix", 853.33331f } };
        for (auto [id, centre] : knobCentres)
            EXPECT_EQ (boundsInEditor (editor, id), c.smallKnob (centre)) << id;
        EXPECT_EQ (boundsInEditor (editor, "slope-lowCutSlope"), slopeColumnBeside (editor, "lowCut", c));
        EXPECT_EQ (boundsInEditor (editor, "slope-highCutSlope"), slopeColumnBeside (editor, "highCut", c));
        // The columns hang to the right of their dials, inside the knob row.
        EXPECT_GT (boundsInEditor (editor, "slope-lowCutSlope").getX(), boundsInEditor (editor, "lowCut").getRight());
        // Hairlines of one design unit stay visible.
        EXPECT_GE (editor.scaledBounds (32, 80, 896, 1).getHeight(), 1);
    }

    editor.setSize (804, 536);
    EXPECT_EQ (editor.scaledBounds (32, 80, 896, 1).getHeight(), 1);
    // Letterboxing: a wide window centres the canvas horizontally, a tall one vertically.
    editor.setSize (1300, 700);
    EXPECT_EQ (editor.scaledBounds (0, 0, 960, 640), juce::Rectangle<int> (125, 0, 1050, 700));
    editor.setSize (900, 800);
    EXPECT_EQ (editor.scaledBounds (0, 0, 960, 640), juce::Rectangle<int> (0, 100, 900, 600));
}

TEST (EditorWindowTest, OpensAtTheDesignSizeAndResizesWithinItsLimitsAtOneAndAHalfToOne)
{
    ScopedEnvironment noOpenGL (disableOpenGLVariable, "1");
    ProcessorHarness host;
    Editor editor (host.processor);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 960, 640));
    EXPECT_TRUE (editor.isResizable());
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 804);
    EXPECT_EQ (constrainer->getMinimumHeight(), 536);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1440);
    EXPECT_EQ (constrainer->getMaximumHeight(), 960);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.5);

    // A host asking through the constrainer gets an allowed size.
    editor.setBoundsConstrained ({ 0, 0, 2000, 400 });
    EXPECT_GE (editor.getWidth(), 804);
    EXPECT_LE (editor.getWidth(), 1440);
    EXPECT_NEAR (static_cast<double> (editor.getWidth()) / editor.getHeight(), 1.5, 0.01);
}

//==============================================================================
// The model theme, the tagline and the badges follow the model parameter at the next tick.
TEST (EditorWindowTest, ModelThemeTaglineAndBadgesFollowTheModel)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    ScopedEnvironment noOpenGL (disableOpenGLVariable, "1");
    ProcessorHarness host;
    ManualClock clock;
    Editor editor (host.processor, clock.function());
    putOnDesktop (editor);
    // Ticks follow the model only for a window the X server shows.
    ASSERT_TRUE (pumpMessagesUntil ([&] { editor.timerCallback(); return editor.isOnScreen(); }));

    struct ModelCase
    {
        float index;
        juce::Colour accent;
        const char* visibleBadge;
    };
    const ModelCase cases[] {
        { 2.0f, SaturatorLookAndFeel::fluxAccent(), "flux-raw-mode" },
        { 3.0f, SaturatorLookAndFeel::velvetAccent(), "velvet-raw-mode" },
        { 1.0f, SaturatorLookAndFeel::emberAccent(), "quality-badge" },
        { 0.0f, SaturatorLookAndFeel::accent(), "quality-badge" },
        { 7.0f, SaturatorLookAndFeel::accent(), "quality-badge" }, // a reserved choice plays and looks like Lustre
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        host.set ("model", c.index);
        pumpPendingMessages();
        clock.advance (0.033);
        editor.timerCallback();

        for (const auto* knob : { "saturation", "input", "lowCut", "highCut", "makeup", "mix" })
            EXPECT_EQ (findComponentById (editor, knob)->findColour (juce::Slider::rotarySliderFillColourId), c.accent) << knob;
        for (const auto* segment : { "lowCutSlope-24", "highCutSlope-6" })
            EXPECT_EQ (findComponentById (editor, segment)->findColour (juce::TextButton::textColourOnId), c.accent) << segment;
        for (const auto* badge : { "quality-badge", "velvet-raw-mode", "flux-raw-mode" })
            EXPECT_EQ (findComponentById (editor, badge)->isVisible(), juce::String (badge) == c.visibleBadge) << badge;

        // The tagline's strongest colour carries the model's hue (Lustre's is a quiet grey).
        const auto image = editor.createComponentSnapshot (editor.scaledBounds (320, 152, 320, 16));
        juce::Colour mostSaturated;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto p = image.getPixelAt (x, y); saturationOf (p) * p.getBrightness() > saturationOf (mostSaturated) * mostSaturated.getBrightness())
                    mostSaturated = p;
        if (c.accent == SaturatorLookAndFeel::accent())
            EXPECT_LT (saturationOf (mostSaturated), 0.35f);
        else
            EXPECT_NEAR (mostSaturated.getHue(), c.accent.getHue(), 0.06f);
    }
}

// The RAW switches are bound to their parameters both ways.
TEST (EditorWindowTest, RawSwitchesAreBoundToTheirParameters)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    ScopedEnvironment noOpenGL (disableOpenGLVariable, "1");
    ProcessorHarness host;
    Editor editor (host.processor);
    putOnDesktop (editor);

    for (auto [badgeId, parameterId] : { std::pair { "flux-raw-mode", "fluxRaw" }, std::pair { "velvet-raw-mode", "velvetRaw" } })
    {
        SCOPED_TRACE (badgeId);
        auto* badge = dynamic_cast<juce::Button*> (findComponentById (editor, badgeId));
        ASSERT_NE (badge, nullptr);
        EXPECT_EQ (badge->getButtonText(), "RAW");
        auto* parameter = host.processor.getParameterState().getParameter (parameterId);
        const bool before = parameter->getValue() >= 0.5f;

        badge->triggerClick();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return (parameter->getValue() >= 0.5f) != before; }));
        EXPECT_EQ (badge->getToggleState(), ! before);

        // Host automation arrives from another thread.
        std::thread automation ([&] { parameter->setValueNotifyingHost (before ? 1.0f : 0.0f); });
        automation.join();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return badge->getToggleState() == before; }));
    }
}

//==============================================================================
// The 30 Hz tick with a clock the test moves: smoothing laws, meter targets, staleness, mix
// scaling, rest, and repaints only on change. OpenGL stays requested but unattached (the
// watchdog needs 2 s of clock time to give up, and every step here stays below that).
class EditorTickTest : public ::testing::Test
{
protected:
    EditorTickTest() : noOpenGLContext (startupFailureVariable, "1"), openGLAllowed (disableOpenGLVariable, nullptr) {}

    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "no display";
        host.set ("saturation", 0.0f);
        host.set ("mix", 100.0f);
        editor = std::make_unique<Editor> (host.processor, clock.function());
        editor->stopTimer(); // only the test's ticks
        editor->setMeterSourceForTesting ([this] { return meter; });
        show();
        ASSERT_TRUE (editor->isOpenGLRenderingRequested());
    }

    // On the desktop, and ticked without moving the clock until the X server shows the window.
    void show()
    {
        putOnDesktop (*editor);
        ASSERT_TRUE (pumpMessagesUntil ([this] { tick (0.0); return editor->isOnScreen(); }));
    }

    void tick (double seconds)
    {
        clock.advance (seconds);
        editor->timerCallback();
    }

    void publish (float slowLevel, float fastLevel, float transient)
    {
        meter.wetLevelSlow = slowLevel;
        meter.wetLevelFast = fastLevel;
        meter.transient = transient;
        ++meter.sequence;
    }

    const corvane::ui::PulseFieldVisualState& state() { return editor->getPulseFieldComponent().getVisualState(); }

    ScopedEnvironment noOpenGLContext, openGLAllowed;
    ProcessorHarness host;
    ManualClock clock;
    VisualMeterSnapshot meter;
    std::unique_ptr<Editor> editor;
};

TEST_F (EditorTickTest, EachValueFollowsItsTargetWithItsTimeConstant)
{
    const auto approach = [] (double from, double to, double dt, double tau) { return (from - to) * std::exp (-dt / tau) + to; };

    host.set ("saturation", 100.0f);
    host.set ("model", 1.0f); // Ember
    pumpPendingMessages();
    publish (0.25118864f, 0.25118864f, 0.1f); // -12 dBFS: both targets 1
    tick (0.05);
    EXPECT_NEAR (state().saturation, approach (0.0, 1.0, 0.05, 0.16), 1e-6);
    EXPECT_NEAR (state().ember, approach (0.0, 1.0, 0.05, 0.25), 1e-6);
    EXPECT_NEAR (state().energy, approach (0.0, 1.0, 0.05, 0.1), 1e-6);
    EXPECT_NEAR (state().transient, approach (0.0, 1.0, 0.05, 0.035), 1e-6);

    // Falling uses the slower constants.
    const float energyBefore = state().energy, transientBefore = state().transient;
    publish (0.0f, 0.0f, 0.0f);
    tick (0.05);
    EXPECT_NEAR (state().energy, approach (energyBefore, 0.0, 0.05, 0.45), 1e-6);
    EXPECT_NEAR (state().transient, approach (transientBefore, 0.0, 0.05, 0.22), 1e-6);

    // Flux takes over from Ember with the same 0.25 s constant.
    host.set ("model", 2.0f);
    pumpPendingMessages();
    const float emberBefore = state().ember;
    tick (0.05);
    EXPECT_NEAR (state().flux, approach (0.0, 1.0, 0.05, 0.25), 1e-6);
    EXPECT_NEAR (state().ember, approach (emberBefore, 0.0, 0.05, 0.25), 1e-6);
    EXPECT_EQ (state().velvet, 0.0f);
}

TEST_F (EditorTickTest, LongTicksCountAsATenthOfASecondAndBackwardTimeChangesNothing)
{
    host.set ("saturation", 100.0f);
    pumpPendingMessages();
    tick (1.5); // a stalled message thread
    EXPECT_NEAR (state().saturation, 1.0 - std::exp (-0.1 / 0.16), 1e-6);

    const float before = state().saturation;
    clock.advance (-0.2);
    editor->timerCallback();
    EXPECT_EQ (state().saturation, before);
}

TEST_F (EditorTickTest, MeterLevelsMapFromMinus54ToMinus12DecibelsAndGoStale)
{
    // With rise constants of 0.1 s and 0.035 s, a 0.1 s step moves energy by 1 - e^-1 of its target.
    const double riseFraction = 1.0 - std::exp (-1.0);
    struct LevelCase
    {
        float level;
        double target;
    };
    const LevelCase levels[] {
        { 0.25118864f, 1.0 },    // -12 dBFS
        { 1.0f, 1.0 },           // above -12 clamps
        { 0.022387211f, 0.5 },   // -33 dBFS, the middle of the smoothstep
        { 0.0019952623f, 0.0 },  // -54 dBFS
        { 0.0f, 0.0 },
        { -1.0f, 0.0 },
        { std::numeric_limits<float>::quiet_NaN(), 0.0 },
        { std::numeric_limits<float>::infinity(), 0.0 },
    };
    for (const auto& c : levels)
    {
        SCOPED_TRACE (c.level);
        EditorTickTest::TearDown();
        editor.reset();
        editor = std::make_unique<Editor> (host.processor, clock.function());
        editor->stopTimer();
        editor->setMeterSourceForTesting ([this] { return meter; });
        show();
        publish (c.level, 0.0f, 0.0f);
        tick (0.1);
        EXPECT_NEAR (state().energy, c.target * riseFraction, 1e-5);
    }

    // The transient target is the fast level's mapping times min(10 x transient, 1).
    publish (0.0f, 0.25118864f, 0.05f);
    tick (0.1);
    EXPECT_NEAR (state().transient, 0.5 * (1.0 - std::exp (-0.1 / 0.035)), 1e-5);

    // A meter that stops publishing keeps its targets for 0.15 s, then they drop to 0.
    publish (0.25118864f, 0.0f, 0.0f);
    tick (0.1); // the tick that sees the new sequence
    tick (0.1);
    const float energyAfterPublish = state().energy;
    tick (0.05); // 0.15 s since the new sequence was seen: still fresh, still rising
    EXPECT_GT (state().energy, energyAfterPublish);
    const float energyFresh = state().energy;
    tick (0.01); // stale now: falling
    EXPECT_LT (state().energy, energyFresh);
}

TEST_F (EditorTickTest, MixScalesTheAudioBySquareRootAndARestingFieldStopsAtTimeZero)
{
    host.set ("mix", 25.0f);
    pumpPendingMessages();
    publish (0.25118864f, 0.25118864f, 1.0f);
    tick (0.1);
    EXPECT_NEAR (state().energy, 0.5 * (1.0 - std::exp (-1.0)), 1e-5); // sqrt (0.25) = 0.5
    EXPECT_TRUE (state().animating);
    EXPECT_GT (state().time, 0.0);

    // A dry mix with no saturation: nothing moves and the picture rests at its start pose.
    host.set ("mix", 0.0f);
    pumpPendingMessages();
    tick (0.1);
    EXPECT_EQ (state().energy, 0.0f);
    EXPECT_EQ (state().transient, 0.0f);
    EXPECT_FALSE (state().animating);
    EXPECT_EQ (state().time, 0.0);
}

TEST_F (EditorTickTest, RepaintsTheGlowOnlyWhenItsStateChanged)
{
    // At rest (saturation 0, silent meter) ticks repaint nothing.
    const int atRest = editor->getGlowRepaintCount();
    for (int i = 0; i < 5; ++i)
        tick (0.033);
    EXPECT_EQ (editor->getGlowRepaintCount(), atRest);

    host.set ("saturation", 60.0f);
    pumpPendingMessages();
    tick (0.033);
    EXPECT_EQ (editor->getGlowRepaintCount(), atRest + 1);

    // A model change also repaints the tagline and the glow.
    host.set ("model", 3.0f);
    pumpPendingMessages();
    tick (0.0); // no time passes: only the model change repaints
    EXPECT_EQ (editor->getGlowRepaintCount(), atRest + 2);
}

// The glow is redrawn 30 times a second while the audio moves it, 10 times while it only drifts
// (saturation 60 %, silence), and half as often on a software rasteriser: repaints counted over
// 1.8 s of the test's clock (the unattached context's watchdog, re-armed before each stretch, gives
// up after 2 s). Each drawn frame still shows the field at its own moment.
TEST_F (EditorTickTest, TheGlowIsRedrawnAsOftenAsItsMotionNeeds)
{
    host.set ("saturation", 60.0f);
    pumpPendingMessages();
    constexpr int ticks = 54;
    const auto run = [&] (bool withAudio)
    {
        editor->armOpenGLStartupWatchdog();
        for (int i = 0; i < ticks; ++i)
        {
            if (withAudio)
                publish (0.1f, 0.1f, 0.05f);
            tick (1.0 / 30.0);
        }
    };
    run (false); // the saturation settles

    struct PaceCase
    {
        bool software, audio;
        int repaints;
        double frameSpacing;
    };
    // Quiet cases first: the energy of the loud ones takes seconds to fall away.
    const PaceCase cases[] { { false, false, 18, 0.1 }, { true, false, 9, 0.2 }, { false, true, 54, 1.0 / 30.0 }, { true, true, 27, 1.0 / 15.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.software ? "software" : "hardware") + (c.audio ? ", audio" : ", silence"));
        editor->getPulseFieldComponent().setSoftwareRasteriserForTesting (c.software);
        run (c.audio); // settles into the case's pace

        editor->armOpenGLStartupWatchdog();
        const int before = editor->getGlowRepaintCount();
        double lastFrameTime = state().time;
        for (int i = 0; i < ticks; ++i)
        {
            const int repaints = editor->getGlowRepaintCount();
            if (c.audio)
                publish (0.1f, 0.1f, 0.05f);
            tick (1.0 / 30.0);
            if (editor->getGlowRepaintCount() != repaints)
            {
                EXPECT_NEAR (state().time - lastFrameTime, c.frameSpacing, 1.0e-6);
                lastFrameTime = state().time;
            }
        }
        EXPECT_NEAR (editor->getGlowRepaintCount() - before, c.repaints, 1);
        ASSERT_TRUE (editor->isOpenGLRenderingRequested());
    }
}

//==============================================================================
// OpenGL for real under the test display: frames are drawn, the watchdog keeps OpenGL, and the
// meter is held exactly while the window shows.
TEST (EditorOpenGLTest, DrawsFramesKeepsOpenGLAndHoldsTheMeterOnlyWhileShowing)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    ScopedEnvironment openGLAllowed (disableOpenGLVariable, nullptr);
    ScopedEnvironment noFailure (startupFailureVariable, nullptr);
    ProcessorHarness host;
    host.set ("saturation", 60.0f);
    auto editor = std::make_unique<Editor> (host.processor);
    EXPECT_FALSE (editor->isVisualMeterRegistered());
    putOnDesktop (*editor);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->getPulseFieldComponent().getOpenGLFrameCount() > 2; }, 10s))
        << editor->getPulseFieldComponent().getLastShaderError();
    EXPECT_EQ (editor->getPulseFieldComponent().getShaderStatus(), corvane::ui::PulseFieldShaderStatus::ready);
    pumpMessagesFor (2500ms); // past the watchdog's time-out
    EXPECT_TRUE (editor->isOpenGLRenderingRequested());
    EXPECT_TRUE (editor->isOpenGLContextAttached());
    EXPECT_TRUE (editor->isVisualMeterRegistered());

    editor->setVisible (false);
    EXPECT_FALSE (editor->isVisualMeterRegistered());
    editor->setVisible (true);
    EXPECT_TRUE (editor->isVisualMeterRegistered());
    editor.reset();

    // Released on destruction: a reader-less processor publishes nothing.
    const auto before = host.processor.getVisualMeterSnapshot().sequence;
    auto audio = makeSine (2, 4800, 1000.0, 48000.0, 0.5f);
    host.process (audio);
    EXPECT_EQ (host.processor.getVisualMeterSnapshot().sequence, before);
}

TEST (EditorOpenGLTest, TheDisableSwitchIsReadGenerously)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    ScopedEnvironment noFailure (startupFailureVariable, nullptr);
    struct SwitchCase
    {
        const char* value;
        bool disables;
    };
    const SwitchCase cases[] { { " Yes ", true }, { "TRUE", true }, { "1", true },  { "0", false },
                               { "false", false }, { "no", false },  { nullptr, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value == nullptr ? "unset" : c.value);
        ScopedEnvironment setting (disableOpenGLVariable, c.value);
        ProcessorHarness host;
        Editor editor (host.processor);
        putOnDesktop (editor);
        // Until the window manager has put the window on the screen, then for two of the editor's
        // own ticks, which find it there.
        const corvane::ui::WindowVisibility visibility;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return visibility.isViewable (editor); }));
        pumpMessagesFor (100ms);
        EXPECT_EQ (editor.isOpenGLRenderingRequested(), ! c.disables);
        EXPECT_EQ (editor.isOpenGLContextAttached(), ! c.disables);
        EXPECT_EQ (editor.isVisualMeterRegistered(), ! c.disables);
        EXPECT_EQ (editor.getPulseFieldComponent().isOpenGLRenderingDisabled(), c.disables);
    }
}

// A context that never draws: about 2 s after the window shows, the editor gives OpenGL up,
// releases the meter and keeps working without the glow.
TEST (EditorOpenGLTest, FallsBackToSoftwarePaintingWhenNoFrameArrives)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    ScopedEnvironment openGLAllowed (disableOpenGLVariable, nullptr);
    ScopedEnvironment failure (startupFailureVariable, "1");
    ProcessorHarness host;
    Editor editor (host.processor);
    putOnDesktop (editor);
    const auto shown = std::chrono::steady_clock::now();

    pumpMessagesFor (200ms);
    EXPECT_TRUE (editor.isOpenGLRenderingRequested());
    EXPECT_TRUE (editor.isVisualMeterRegistered());
    EXPECT_FALSE (editor.isOpenGLContextAttached());

    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! editor.isOpenGLRenderingRequested(); }, 5s));
    const auto waited = std::chrono::duration<double> (std::chrono::steady_clock::now() - shown).count();
    EXPECT_GT (waited, 1.9);
    EXPECT_LT (waited, 4.0); // 2 s plus the next tick, on a machine that may be busy
    EXPECT_FALSE (editor.isVisualMeterRegistered());
    EXPECT_TRUE (editor.getPulseFieldComponent().isOpenGLRenderingDisabled());

    // Controls, theme and badges keep working.
    host.set ("model", 2.0f);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return findComponentById (editor, "flux-raw-mode")->isVisible(); }));
    EXPECT_EQ (findComponentById (editor, "saturation")->findColour (juce::Slider::rotarySliderFillColourId), SaturatorLookAndFeel::fluxAccent());
    const auto picture = editor.createComponentSnapshot (editor.getLocalBounds());
    EXPECT_LT (picture.getPixelAt (480, 300).getBrightness(), 0.2f); // the background where the glow was
}

//==============================================================================
// What hosts do: open and close the window many times, resize it through its whole range, move
// parameters from another thread while audio runs, all without allocating on the audio thread.
TEST (EditorOpenGLTest, SurvivesHostsOpeningResizingAndAutomatingWhileAudioRuns)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";
    ScopedEnvironment openGLAllowed (disableOpenGLVariable, nullptr);
    ScopedEnvironment noFailure (startupFailureVariable, nullptr);
    ProcessorHarness host (2, 48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<std::size_t> audioAllocations { 0 };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
                       {
                           auto buffer = makeNoise (2, 256, 0.3f);
                           juce::MidiBuffer midi;
                           while (running)
                           {
                               ScopedAllocationCounter counter;
                               host.processor.processBlock (buffer, midi);
                               audioAllocations += counter.getCount();
                               ++blocks;
                               std::this_thread::sleep_for (2ms);
                           }
                       });
    std::thread automation ([&]
                            {
                                juce::Random random (7);
                                auto& state = host.processor.getParameterState();
                                while (running)
                                {
                                    for (const auto* id : corvane::parameters::allIds)
                                        state.getParameter (id)->setValueNotifyingHost (random.nextFloat());
                                    std::this_thread::sleep_for (5ms);
                                }
                            });

    for (int round = 0; round < 20; ++round)
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (host.processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        pumpMessagesFor (round % 5 == 0 ? 300ms : 30ms);
        if (round == 10)
            for (int w = 804; w <= 1440; w += 53)
            {
                editor->setSize (w, w * 2 / 3);
                pumpMessagesFor (10ms);
            }
        editor.reset();
        EXPECT_EQ (host.processor.getActiveEditor(), nullptr);
    }

    running = false;
    audio.join();
    automation.join();
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (audioAllocations.load(), 0u);
}
