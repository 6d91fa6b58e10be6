/*
 * Checks the look-and-feel by painting controls bound to a processor's parameters and comparing
 * pixels with colours composed over black. It covers value arcs and lit ticks on the knobs,
 * disabled dimming, the badge lamp and ring, and the separator columns and rows of the two
 * selectors. Dial recomputes the knob's dial geometry so that probes land on the arc and the
 * ticks. The tests also check the font size rules for buttons and labels and the accent focus ring
 * on labels. Tests that attach the look-and-feel detach it at their end.
 */
#include "ControlsTestSupport.h"
#include "support/MessageLoop.h"

#include "ui/ModelSelector.h"
#include "ui/ParameterKnob.h"
#include "ui/QualityBadge.h"
#include "ui/SlopeSelector.h"

#include <cmath>

// Each control painted with the software renderer onto black and probed where its drawing puts
// things. Probes sit on lines and discs, away from text, and use a tolerance where anti-aliasing
// makes a pixel uncertain.

using namespace corvane::test;
using corvane::ui::SaturatorLookAndFeel;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
const auto black = juce::Colours::black;

// Each test gets its own processor, so parameter values set in one test do not carry into another.
struct DrawingTest : ::testing::Test
{
    CorvaneSaturatorAudioProcessor processor;
    SaturatorLookAndFeel lookAndFeel;
};

// A knob's dial geometry on its slider: centre, arc radius and tick radius for a dial of side `dial`
// whose slider sits at (`left`, 0).
struct Dial
{
    float cx, cy, arcRadius, tickRadius;

    static Dial of (int left, int dial, bool hero)
    {
        // Hero dial of 224: k = 1, r = (224 - 16) / 2 = 104, line width 4, arc radius 104 - 2.4 =
        // 101.6, tick radius 106.5, centre (120, 112) for left 8. Small dial of 80: k = 1, r = 34,
        // arc radius 34 - 1.56 = 32.44, tick radius 36.5.
        const auto k = juce::jlimit (0.75f, 1.5f, static_cast<float> (dial) / (hero ? 224.0f : 80.0f));
        const auto r = (static_cast<float> (dial) - 2.0f * (hero ? 8.0f : 6.0f) * k) / 2.0f;
        const auto lineWidth = (hero ? 4.0f : 2.6f) * k;
        return { static_cast<float> (left) + static_cast<float> (dial) / 2.0f, static_cast<float> (dial) / 2.0f,
                 r - 0.6f * lineWidth, r + 2.5f * k };
    }

    // The point at proportion t of the 270 degree sweep, at `radius`.
    juce::Point<float> at (float t, float radius) const
    {
        // Angle 0 points up and grows clockwise, since y is cy - r cos. So t = 0 sits at lower
        // left (225 degrees), t = 0.5 straight up, and t = 1 at lower right.
        const auto angle = 1.25f * pi + 1.5f * pi * t;
        return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
    }

    // The pixel near `t` on the arc whose centre lies closest to the arc's centre line.
    juce::Colour arcPixel (const juce::Image& image, float t) const
    {
        const auto p = at (t, arcRadius);
        // Each of the nine pixels around the point is scored by how far its centre is from the arc
        // radius, plus a quarter of its distance from the point. The pick therefore stays on the
        // stroke's centre line and close to t.
        auto best = juce::Point<int> (static_cast<int> (p.x), static_cast<int> (p.y));
        auto bestError = 1.0e9f;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const juce::Point<int> candidate (static_cast<int> (p.x) + dx, static_cast<int> (p.y) + dy);
                const auto error = std::abs (juce::Point<float> (candidate.x + 0.5f - cx, candidate.y + 0.5f - cy).getDistanceFromOrigin() - arcRadius)
                                 + 0.25f * juce::Point<float> (candidate.x + 0.5f, candidate.y + 0.5f).getDistanceFrom (p);
                if (error < bestError)
                {
                    bestError = error;
                    best = candidate;
                }
            }
        return image.getPixelAt (best.x, best.y);
    }
};

// Whether the tick at t is lit: its 3 x 3 neighbourhood is green (accent) rather than blue
// (hairline).
bool tickLit (const juce::Image& image, const Dial& dial, float t)
{
    const auto p = dial.at (t, dial.tickRadius);
    int green = 0, blue = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto pixel = image.getPixelAt (static_cast<int> (p.x) + dx, static_cast<int> (p.y) + dy);
            green += pixel.getGreen();
            blue += pixel.getBlue();
        }
    // Only the green and blue sums are compared, not exact colours, so anti-aliased tick edges
    // still count as lit or unlit.
    return green > blue;
}

juce::Colour track (float alpha)
{
    // The expected unlit track: the hairline at the given alpha composited over the black
    // background.
    return black.overlaidWith (SaturatorLookAndFeel::hairline().withMultipliedAlpha (alpha));
}
} // namespace

TEST_F (DrawingTest, HeroValueArcEndsAtTheValueAndTicksLightUpToIt)
{
    corvane::ui::ParameterKnob knob (processor.getParameterState(), "saturation", "Saturation", nullptr, true);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setSize (240, 268);
    const auto dial = Dial::of (8, 224, true);
    const auto accent = SaturatorLookAndFeel::accent();

    // Saturation 50 puts the value at t = 0.5, so the probes at 0.47 and 0.53 bracket the arc's
    // end, and ticks 0 to 5 lie at or below it.
    setParameter (processor, "saturation", 50.0f);
    auto image = paintOnto (knob);
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.25f), accent, 8)) << "arc's mid angle";
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.47f), accent, 8)) << "just before the value";
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.53f), track (0.72f), 8)) << "just beyond the value";
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.75f), track (0.72f), 8)) << "beyond the value";
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ (tickLit (image, dial, static_cast<float> (i) / 10.0f), i <= 5) << "tick " << i << " at 50 %";

    setParameter (processor, "saturation", 0.0f);
    image = paintOnto (knob);
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.0f), track (0.72f), 8)) << "no value arc at 0 %";
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.02f), track (0.72f), 8)) << "no value arc at 0 %";

    // At 5 the value is t = 0.05, so only tick 0 at t = 0 is at or below it, and tick 1 at t = 0.1
    // stays dark.
    setParameter (processor, "saturation", 5.0f);
    image = paintOnto (knob);
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ (tickLit (image, dial, static_cast<float> (i) / 10.0f), i == 0) << "tick " << i << " at 5 %";

    setParameter (processor, "saturation", 100.0f);
    image = paintOnto (knob);
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.98f), accent, 8)) << "full arc";

    // The dial body is a dark disc with no pointer.
    const auto centre = image.getPixelAt (120, 112);
    EXPECT_LT (centre.getBrightness(), 0.25f);
    knob.setLookAndFeel (nullptr);
}

TEST_F (DrawingTest, DisabledKnobDrawsItsValueAtAThirdOfTheAccent)
{
    corvane::ui::ParameterKnob knob (processor.getParameterState(), "mix", "Mix", nullptr, false);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setSize (106, 126);
    const auto flux = SaturatorLookAndFeel::fluxAccent();
    knob.setAccentColour (flux);
    setParameter (processor, "mix", 50.0f);
    // The probes assume an 80 px dial at x 13, which centres it in the 106 px width: (106 - 80) /
    // 2 = 13.
    const auto dial = Dial::of (13, 80, false);

    auto image = paintOnto (knob);
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.25f), flux, 8)) << "enabled: the model accent";
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.75f), track (0.72f), 8));

    knob.setEnabled (false);
    image = paintOnto (knob);
    // The expected disabled value stacks the track at alpha 0.34, a faint flux wash at 0.35 ×
    // 0.075 and the flux colour at 0.35 over black. The probes use a tighter tolerance of 6.
    const auto disabledValue = track (0.34f).overlaidWith (flux.withAlpha (0.35f * 0.075f)).overlaidWith (flux.withAlpha (0.35f));
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.25f), disabledValue, 6)) << "disabled value at 35 %";
    EXPECT_TRUE (colourNear (dial.arcPixel (image, 0.75f), track (0.34f), 6)) << "disabled track at 0.34";
    knob.setLookAndFeel (nullptr);
}

// A 144 x 68 badge: pill height 65.2, scale 1.689, lamp of diameter 11.8 centred at (30.1, 34).
TEST_F (DrawingTest, BadgeLampIsLitWhenOffAndDarkWithARingWhenOn)
{
    corvane::ui::QualityBadge badge (true);
    badge.setLookAndFeel (&lookAndFeel);
    badge.setSize (144, 68);
    const auto pill = black.overlaidWith (SaturatorLookAndFeel::surface().withAlpha (0.74f));

    auto image = paintOnto (badge);
    // The lamp centre is (30.1, 34), so pixel (30, 33) lies inside its 5.9 radius. Pixels 21 and
    // 39 lie about 8.6 px from the centre, which is past the lamp's edge.
    EXPECT_TRUE (colourNear (image.getPixelAt (30, 33), SaturatorLookAndFeel::accent(), 4)) << "lit lamp";
    EXPECT_TRUE (colourNear (image.getPixelAt (21, 33), pill, 4)) << "pill left of the lamp";
    EXPECT_TRUE (colourNear (image.getPixelAt (39, 33), pill, 4)) << "pill right of the lamp";

    badge.setToggleState (true, juce::dontSendNotification);
    image = paintOnto (badge);
    const auto darkLamp = pill.overlaidWith (SaturatorLookAndFeel::backgroundBottom().withAlpha (0.9f));
    // The centre's brightness is the reference that the ring probes must exceed by 0.12. Their
    // pixel centres lie 4.5 to 5.6 px from (30.1, 34), inside the ring's band.
    const auto centre = image.getPixelAt (30, 33);
    EXPECT_TRUE (colourNear (centre, darkLamp, 4)) << "dark lamp";
    // The ring: radius 4.2 to 5.9 around the lamp's centre.
    for (const auto ringPixel : { juce::Point<int> (35, 33), juce::Point<int> (24, 33), juce::Point<int> (30, 28), juce::Point<int> (30, 38) })
        EXPECT_GT (image.getPixelAt (ringPixel.x, ringPixel.y).getBrightness(), centre.getBrightness() + 0.12f)
            << "ring at " << ringPixel.toString();
    badge.setLookAndFeel (nullptr);
}

// Width 600: w' = 599, separators at round(0.5 + j 149.75) = 150, 300, 450, from the corner (8.5)
// to h' - corner (31.5).
TEST_F (DrawingTest, ModelSelectorSeparatorsSitOnTheComputedColumns)
{
    corvane::ui::ModelSelector selector (processor.getParameterState());
    selector.setLookAndFeel (&lookAndFeel);
    selector.setSize (600, 40);
    const auto image = paintOnto (selector);
    // The separators are one pixel wide, so x ± 1 must stay black. Row 5 lies above the corner
    // where each line starts.
    const auto separator = black.overlaidWith (juce::Colours::white.withAlpha (0.055f));

    for (const int x : { 150, 300, 450 })
    {
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 10), separator, 2)) << "separator at x = " << x;
        EXPECT_TRUE (colourNear (image.getPixelAt (x - 1, 10), black, 2)) << "left of x = " << x;
        EXPECT_TRUE (colourNear (image.getPixelAt (x + 1, 10), black, 2)) << "right of x = " << x;
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 5), black, 2)) << "clear of the rounded end at x = " << x;
    }
    selector.setLookAndFeel (nullptr);
}

// 32 x 96: h' = 95, separators at rows round(0.5 + j 23.75) = 24, 48, 72, from x = 3.5 to 28.5.
TEST_F (DrawingTest, SlopeSelectorSeparatorsSitOnTheComputedRows)
{
    corvane::ui::SlopeSelector selector (processor.getParameterState(), "lowCutSlope", "lowCutEnabled", "Low Cut");
    selector.setLookAndFeel (&lookAndFeel);
    selector.setSize (32, 96);
    const auto image = paintOnto (selector);
    // The row spacing 23.75 is 95 / 4, one step per segment, and rows 24, 48 and 72 must be the
    // only separator rows.
    const auto separator = black.overlaidWith (SaturatorLookAndFeel::hairline().withAlpha (0.78f));

    for (const int y : { 24, 48, 72 })
    {
        EXPECT_TRUE (colourNear (image.getPixelAt (5, y), separator, 2)) << "separator at y = " << y;
        EXPECT_TRUE (colourNear (image.getPixelAt (5, y - 1), black, 2)) << "above y = " << y;
        EXPECT_TRUE (colourNear (image.getPixelAt (5, y + 1), black, 2)) << "below y = " << y;
        EXPECT_TRUE (colourNear (image.getPixelAt (1, y), black, 2)) << "short of the outline at y = " << y;
    }
    selector.setLookAndFeel (nullptr);
}

TEST_F (DrawingTest, FontsFollowTheirSizeRules)
{
    struct ButtonCase
    {
        bool modelSegment;
        int height;
        float size;
        float kerning;
    };
    // Model segment sizes go 9, 12 and 13 for heights 20, 30 and 40; plain buttons give 14 at 40
    // and 9 at 10. The kerning depends only on the segment flag.
    for (const auto [modelSegment, height, size, kerning] :
         { ButtonCase { true, 20, 9.0f, 0.045f }, ButtonCase { true, 30, 12.0f, 0.045f }, ButtonCase { true, 40, 13.0f, 0.045f },
           ButtonCase { false, 40, 14.0f, 0.02f }, ButtonCase { false, 10, 9.0f, 0.02f } })
    {
        juce::TextButton button;
        button.getProperties().set (SaturatorLookAndFeel::modelSegmentProperty, modelSegment);
        const auto font = lookAndFeel.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (font.getHeight(), size) << (modelSegment ? "segment " : "button ") << height;
        EXPECT_TRUE (font.isBold());
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), kerning);
    }

    struct LabelCase
    {
        int labelHeight;
        float fontHeight;
        bool bold;
        float size;
    };
    // A 24 px font in a 20 px label comes out at 15.6, and an 8 px font is raised to 9. A bold 12
    // px font stays 12 in a 40 px label but becomes 9 in a 10 px one. Boldness and the 0.075
    // kerning pass through unchanged.
    for (const auto [labelHeight, fontHeight, bold, size] :
         { LabelCase { 20, 24.0f, false, 15.6f }, LabelCase { 20, 8.0f, false, 9.0f }, LabelCase { 10, 12.0f, true, 9.0f },
           LabelCase { 40, 12.0f, true, 12.0f } })
    {
        juce::Label label;
        label.setSize (100, labelHeight);
        label.setFont (juce::Font (juce::FontOptions (fontHeight, bold ? juce::Font::bold : juce::Font::plain)).withExtraKerningFactor (0.075f));
        const auto font = lookAndFeel.getLabelFont (label);
        EXPECT_NEAR (font.getHeight(), size, 1.0e-4f) << labelHeight << " px label, " << fontHeight << " px font";
        EXPECT_EQ (font.isBold(), bold);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.075f);
    }
}

// A focused label shows the accent ring 1.5 px inside its edge, unless it asks not to (the knobs'
// read-outs, whose focus shows as their open text editor).
TEST_F (DrawingTest, FocusedLabelShowsTheAccentRingUnlessSuppressed)
{
    // Keyboard focus needs the label inside a window on screen, which needs a display.
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    for (const bool suppressed : { false, true })
    {
        SCOPED_TRACE (suppressed ? "suppressed" : "shown");
        juce::Label label;
        label.setLookAndFeel (&lookAndFeel);
        label.setWantsKeyboardFocus (true);
        label.getProperties().set (SaturatorLookAndFeel::suppressFocusOutlineProperty, suppressed);
        label.setSize (80, 24);
        TestWindow window (label);
        // Focus is requested again on every pump until the window accepts it. Passing false counts
        // focus on the label itself only, not on a child.
        ASSERT_TRUE (pumpMessagesUntil ([&]
        {
            label.grabKeyboardFocus();
            return label.hasKeyboardFocus (false);
        }));

        const auto image = paintOnto (label);
        const auto ring = black.overlaidWith (SaturatorLookAndFeel::accent().withAlpha (0.78f));
        EXPECT_TRUE (colourNear (image.getPixelAt (1, 12), suppressed ? black : ring, 4));
        EXPECT_TRUE (colourNear (image.getPixelAt (40, 1), suppressed ? black : ring, 4));
        label.setLookAndFeel (nullptr);
    }
}
