/*
 * Checks the Linux desktop-scale helpers against tables of inputs: the combined scale factor from
 * X resources, XSETTINGS and environment variables; the Xft.dpi value parsed from
 * resource-database text; and the window scale that each host toolkit applies itself. Every test
 * loops over its table and tags a failure with the row's name, so the failing row is identified.
 */
#include "ui/DesktopScale.h"

#include <gtest/gtest.h>

#include <tuple>

using corvane::ui::DesktopScaleSources;
using corvane::ui::desktopScaleFactor;
using corvane::ui::HostToolkit;
using corvane::ui::hostWindowScale;
using corvane::ui::xftDpiFromResources;

namespace
{
// One row: its name for failure output, the inputs, and the factor expected.
struct ScaleCase
{
    const char* name;
    // By the rows below, the positions are the XSETTINGS window scale, the XSETTINGS DPI in
    // 1024ths, the Xft.dpi resource, GDK_SCALE and QT_SCALE_FACTOR.
    DesktopScaleSources sources;
    float expected;
};

// Worked rows: 120/96 gives 1.25. 110/96 is about 1.146, which rounds to the quarter 1.25. 960/96
// is 10, which is held at 4. 144*1024 over 1024 is 144, giving 1.5 ahead of the resource's 192. A
// DPI of 192 gives 2, and QT_SCALE_FACTOR 1.5 then multiplies it to 3. GDK_SCALE takes only the
// whole part of "2.7". The values "big", "0", negative, empty and "inf" fall through to the next
// source.
const ScaleCase scaleCases[] {
    { "nothing set", {}, 1.0f },
    { "Xft.dpi 96", { {}, {}, 96.0 }, 1.0f },
    { "Xft.dpi 120", { {}, {}, 120.0 }, 1.25f },
    { "Xft.dpi 144", { {}, {}, 144.0 }, 1.5f },
    { "Xft.dpi 168", { {}, {}, 168.0 }, 1.75f },
    { "Xft.dpi 192", { {}, {}, 192.0 }, 2.0f },
    { "Xft.dpi rounds to a quarter", { {}, {}, 110.0 }, 1.25f },
    { "Xft.dpi below 96 keeps 1", { {}, {}, 72.0 }, 1.0f },
    { "Xft.dpi beyond 4x keeps 4", { {}, {}, 960.0 }, 4.0f },
    { "XSETTINGS Xft/DPI before the resource", { {}, 144 * 1024, 192.0 }, 1.5f },
    { "XSETTINGS window scale", { 2, {}, {} }, 2.0f },
    // GNOME at 200 % announces both, the DPI already counting the window scale.
    { "window scale with its DPI is not doubled", { 2, 192 * 1024, 192.0 }, 2.0f },
    { "window scale 1 leaves the DPI", { 1, {}, 144.0 }, 1.5f },
    { "GDK_SCALE", { {}, {}, {}, juce::String ("2") }, 2.0f },
    { "GDK_SCALE before XSETTINGS", { 3, {}, {}, juce::String ("2") }, 2.0f },
    { "GDK_SCALE 1 leaves the DPI", { {}, {}, 144.0, juce::String ("1") }, 1.5f },
    { "GDK_SCALE whole part, as GTK", { {}, {}, {}, juce::String ("2.7") }, 2.0f },
    { "GDK_SCALE not a number", { 2, {}, {}, juce::String ("big") }, 2.0f },
    { "GDK_SCALE zero", { {}, {}, 144.0, juce::String ("0") }, 1.5f },
    { "QT_SCALE_FACTOR", { {}, {}, {}, {}, juce::String ("1.5") }, 1.5f },
    { "QT_SCALE_FACTOR multiplies", { {}, {}, 192.0, {}, juce::String ("1.5") }, 3.0f },
    { "QT_SCALE_FACTOR negative", { {}, {}, 144.0, {}, juce::String ("-2") }, 1.5f },
    { "QT_SCALE_FACTOR empty", { {}, {}, 144.0, {}, juce::String() }, 1.5f },
    { "QT_SCALE_FACTOR inf", { {}, {}, 144.0, {}, juce::String ("inf") }, 1.5f },
    { "zero and negative DPI", { 0, -5, 0.0 }, 1.0f },
};
} // namespace

TEST (DesktopScaleTest, FactorFollowsTheToolkitsOrder)
{
    // Every expected value is an exact quarter, so the float comparison's few-ulp tolerance
    // suffices.
    for (const auto& c : scaleCases)
        EXPECT_FLOAT_EQ (desktopScaleFactor (c.sources), c.expected) << c.name;
}

TEST (DesktopScaleTest, XftDpiIsFoundInTheResourceDatabase)
{
    // A missing, non-numeric or negative value gives no DPI. So does a near-miss name such as
    // "Xft.dpix" or "myXft.dpi", or a line without a colon.
    const std::pair<const char*, std::optional<double>> cases[] {
        { "Xft.dpi:\t192\n", 192.0 },
        { "Xcursor.size:\t48\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0 },
        { "Xft.dpi: 120.5", 120.5 },
        { "*dpi:\t168\n", 168.0 },
        { "*dpi:\t168\nXft.dpi:\t120\n", 120.0 }, // the exact name wins over a wildcard
        { "Xft.dpi:\t192\nXft.dpi:\t144\n", 144.0 }, // the last entry, as xrdb merges
        { "", std::nullopt },
        { "Xft.dpi:\n", std::nullopt },
        { "Xft.dpi:\tlarge\n", std::nullopt },
        { "Xft.dpi:\t-96\n", std::nullopt },
        { "Xft.dpix:\t192\nmyXft.dpi:\t192\n", std::nullopt },
        { "Xft.dpi 192\n", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (xftDpiFromResources (text), expected) << juce::String (text).replace ("\n", "\\n");
}

// The unit in which a host's toolkit takes the sizes it is asked for.
TEST (DesktopScaleTest, HostWindowScaleIsTheHostToolkits)
{
    // Named sources, reused so that one input can be checked under different toolkits.
    const DesktopScaleSources gdk2 { {}, {}, 192.0, juce::String ("2") }, xsettings2 { 2, 192 * 1024, {} }, dpiOnly { {}, 144 * 1024, 144.0 },
        qt15 { {}, {}, {}, {}, juce::String ("1.5") }, both { {}, {}, {}, juce::String ("2"), juce::String ("3") };
    // By these rows, GTK follows GDK_SCALE or the XSETTINGS window scale but not a DPI alone. Qt
    // follows only QT_SCALE_FACTOR. Any other host gets 1.
    const std::tuple<const char*, DesktopScaleSources, HostToolkit, float> cases[] {
        { "GTK with GDK_SCALE", gdk2, HostToolkit::gtk3, 2.0f },
        { "GTK with XSETTINGS", xsettings2, HostToolkit::gtk3, 2.0f },
        { "GTK scales no window for a DPI", dpiOnly, HostToolkit::gtk3, 1.0f },
        { "Qt with QT_SCALE_FACTOR", qt15, HostToolkit::qt5, 1.5f },
        { "Qt ignores GDK_SCALE", gdk2, HostToolkit::qt5, 1.0f },
        { "GTK ignores QT_SCALE_FACTOR", qt15, HostToolkit::gtk3, 1.0f },
        { "each toolkit its own", both, HostToolkit::qt5, 3.0f },
        { "other hosts take pixels", both, HostToolkit::other, 1.0f },
    };
    for (const auto& [name, sources, toolkit, expected] : cases)
        EXPECT_FLOAT_EQ (hostWindowScale (sources, toolkit), expected) << name;
}
