#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace corvane::ui
{
// The scale the desktop asks windows to draw at, read as the toolkits that hosts are made of read
// it, so that the editor matches the host's own widgets when the host names no scale itself.
//
//   1. The window scale: GDK_SCALE when set to a whole number of 1 or more (GTK then ignores the
//      XSETTINGS value), else the XSETTINGS manager's Gdk/WindowScalingFactor. Above 1 it is
//      the factor (GNOME at 200 % announces 2, and a Xft/DPI that already counts it).
//   2. Otherwise the font resolution: the XSETTINGS manager's Xft/DPI, else Xft.dpi in the X
//      resource database (what `xrdb` loads, and what Qt and Xft read); 96 dots per inch is 1.
//   3. QT_SCALE_FACTOR, when set to a positive number, multiplies the result, as Qt does.
//
// The factor is rounded to the nearest quarter (1.25, 1.5 and 1.75 stay as they are) and kept
// between 1 and 4: below 1 the smallest labels could not be read.
struct DesktopScaleSources
{
    std::optional<int> xsettingsWindowScalingFactor {}; // Gdk/WindowScalingFactor
    std::optional<int> xsettingsXftDpi {};            // Xft/DPI, in 1024ths of a dot per inch
    std::optional<double> resourceXftDpi {};           // Xft.dpi from the X resource database
    std::optional<juce::String> gdkScale {};           // GDK_SCALE, as set
    std::optional<juce::String> qtScaleFactor {};      // QT_SCALE_FACTOR, as set
};

inline constexpr float smallestDesktopScale = 1.0f, largestDesktopScale = 4.0f;

[[nodiscard]] float desktopScaleFactor (const DesktopScaleSources& sources);

// The toolkit a host's windows are made with, as far as it matters here: GTK 3 and Qt 5 scale
// their windows (and the sizes a plug-in asks of them) by a window scale of their own.
enum class HostToolkit
{
    other,
    gtk3,
    qt5
};

// The scale by which the host's toolkit multiplies the sizes it is given: for GTK 3 the window
// scale of rule 1 above, for Qt 5 QT_SCALE_FACTOR, otherwise 1 (sizes are physical pixels). A
// whole number for GTK; Qt's may be fractional.
[[nodiscard]] float hostWindowScale (const DesktopScaleSources& sources, HostToolkit toolkit);

// Which of those toolkits this process has loaded (a host's, since the plug-in uses neither).
[[nodiscard]] HostToolkit loadedHostToolkit();

// Xft.dpi from the text of the X resource database (the root window's RESOURCE_MANAGER property):
// "Xft.dpi", else a wildcard entry Xft reads as well ("Xft*dpi", "*dpi", "*.dpi"). None when
// absent or not a positive number.
[[nodiscard]] std::optional<double> xftDpiFromResources (const juce::String& resourceDatabase);

// The sources as they are now: the environment, and the X server's XSETTINGS manager and resource
// database when `display` is an open Xlib display (a ::Display*; nullptr reads the environment
// only). Message thread.
[[nodiscard]] DesktopScaleSources readDesktopScaleSources (void* display);

// readDesktopScaleSources on the framework's display, if it has one.
[[nodiscard]] DesktopScaleSources readDesktopScaleSources();
} // namespace corvane::ui
