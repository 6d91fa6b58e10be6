/*
 * Checks PulseFieldComponent without an OpenGL context: its fixed identity and inert input
 * settings, how setVisualState decides whether anything changed and how it sanitises values, when
 * renderNow rasters again and at what size, and that draw refuses to paint. Each test builds its
 * own component, so no state carries from one test to the next.
 */
#include "support/JuceEnvironment.h"

#include "ui/PulseFieldComponent.h"
#include "ui/PulseFieldRenderer.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvane::ui;

// The component's behaviour without an OpenGL context: identity, state changes, the CPU raster
// and the refusal to draw. Its OpenGL path is tested in PulseFieldOpenGLTest.

TEST (PulseFieldComponentTest, IsAQuietDecorativeComponent)
{
    PulseFieldComponent field;
    EXPECT_EQ (field.getComponentID(), "hero-glow");
    EXPECT_EQ (field.getName(), "Saturation glow");
    EXPECT_FALSE (field.isOpaque());
    EXPECT_FALSE (field.getWantsKeyboardFocus());
    EXPECT_FALSE (field.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (field.isAccessible());

    bool clicksSelf = true, clicksChildren = true;
    field.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf);
    EXPECT_FALSE (clicksChildren);

    EXPECT_EQ (field.getShaderStatus(), PulseFieldShaderStatus::none);
    EXPECT_EQ (field.getOpenGLFrameCount(), 0u);
    EXPECT_TRUE (field.getLastShaderError().isEmpty());

    const auto& initial = field.getVisualState();
    EXPECT_TRUE (initial.animating);
    EXPECT_EQ (initial.saturation, 0.0f);
    EXPECT_EQ (initial.time, 0.0);
}

TEST (PulseFieldComponentTest, SetVisualStateReportsOnlyRealChanges)
{
    // Fields in order: saturation, ember, energy, transient, time in seconds, animating, flux,
    // velvet, the same order toReference copies them in.
    const PulseFieldVisualState base { 0.5f, 0.0f, 0.25f, 0.1f, 10.0, true, 0.0f, 0.0f };

    struct Case
    {
        const char* name;
        PulseFieldVisualState next;
        bool changed;
    };

    // Copies base and applies one mutation, so each case differs from base in a single field.
    auto with = [base] (auto change)
    {
        auto s = base;
        change (s);
        return s;
    };

    // Floats count as changed only beyond 1e-6 and time only beyond 1e-9 s, after sanitising. Flux
    // -3 clamps to the stored 0, and adding 909.0909... s wraps time back to 10, so neither counts
    // as a change.
    const Case cases[] {
        { "identical", base, false },
        { "float within 1e-6", with ([] (auto& s) { s.saturation += 0.5e-6f; }), false },
        { "float beyond 1e-6", with ([] (auto& s) { s.energy += 1.0e-5f; }), true },
        { "time within 1e-9 s", with ([] (auto& s) { s.time += 0.5e-9; }), false },
        { "time beyond 1e-9 s", with ([] (auto& s) { s.time += 1.0e-6; }), true },
        { "animating flag", with ([] (auto& s) { s.animating = false; }), true },
        { "model weight", with ([] (auto& s) { s.velvet = 0.01f; }), true },
        { "out of range that sanitises to the same", with ([] (auto& s) { s.flux = -3.0f; }), false },
        { "a whole loop later", with ([] (auto& s) { s.time += 909.0909090909091; }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh component primed with base for each case, so the return value reflects only the
        // step from base to c.next.
        PulseFieldComponent field;
        field.setVisualState (base, false);
        EXPECT_EQ (field.setVisualState (c.next, false), c.changed);
    }

    PulseFieldComponent field;
    // NaN saturation becomes 0, ember 2 clamps to 1, energy -1 clamps to 0, and time -1 s wraps
    // into the loop as 909.0909... - 1. The first set on a new component reports a change.
    EXPECT_TRUE (field.setVisualState ({ std::numeric_limits<float>::quiet_NaN(), 2.0f, -1.0f, 0.5f, -1.0, true, 0.0f, 0.0f }, true));
    const auto& stored = field.getVisualState();
    EXPECT_EQ (stored.saturation, 0.0f);
    EXPECT_EQ (stored.ember, 1.0f);
    EXPECT_EQ (stored.energy, 0.0f);
    EXPECT_NEAR (stored.time, 909.0909090909091 - 1.0, 1.0e-9);
}

TEST (PulseFieldComponentTest, RenderNowRastersAtAQuarterSizeWhenNeeded)
{
    PulseFieldComponent field;
    // 896 x 352 is the editor's glow size; at a quarter per side the raster is 224 x 88, with its
    // centre at (112, 44).
    field.setSize (896, 352);
    field.setVisualState ({ 0.6f, 0.0f, 0.5f, 0.3f, 2.0, true, 0.0f, 0.0f }, false);

    const auto& stats = field.renderNow();
    EXPECT_EQ (stats.width, 224);
    EXPECT_EQ (stats.height, 88);
    EXPECT_GT (stats.coverage, 0.0f);
    EXPECT_EQ (field.getRaster().getWidth(), 224);

    // Same state: nothing is rendered again (the raster keeps a mark made on it).
    auto raster = field.getRaster(); // shares the pixels
    // Clearing the copy also clears the component's own pixels, so alpha 0 at the centre proves
    // the second renderNow did not raster again.
    raster.clear (raster.getBounds());
    field.renderNow();
    EXPECT_EQ (field.getRaster().getPixelAt (112, 44).getAlpha(), 0);

    // A change of state, an invalidation or a resize renders again.
    field.invalidate();
    field.renderNow();
    EXPECT_GT (field.getRaster().getPixelAt (112, 44).getAlpha(), 0);

    // Even a 3 x 2 component gets a raster one pixel wide rather than none.
    field.setSize (3, 2);
    EXPECT_EQ (field.renderNow().width, 1);

    // A zero width gives no pixels and an invalid raster.
    field.setSize (0, 10);
    EXPECT_EQ (field.renderNow().pixelCount, 0);
    EXPECT_FALSE (field.getRaster().isValid());
}

TEST (PulseFieldComponentTest, DrawsNothingWithoutAnOpenGLContext)
{
    PulseFieldComponent field;
    field.setSize (200, 100);
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    juce::Graphics g (image);

    // A Graphics on a software image has no OpenGL context, so draw returns false and paints
    // nothing. The shader is never touched: status stays none and no frame is counted.
    EXPECT_FALSE (field.draw (g, { 0, 0, 200, 100 }, { 0, 0, 200, 100 }));
    field.paintEntireComponent (g, false);
    EXPECT_EQ (image.getPixelAt (100, 50).getAlpha(), 0);
    EXPECT_EQ (field.getShaderStatus(), PulseFieldShaderStatus::none);
    EXPECT_EQ (field.getOpenGLFrameCount(), 0u);

    // The disabled flag reads back, and draw still returns false, here with an empty viewport.
    field.setOpenGLRenderingDisabled (true);
    EXPECT_TRUE (field.isOpenGLRenderingDisabled());
    EXPECT_FALSE (field.draw (g, { 0, 0, 200, 100 }, {}));
}
