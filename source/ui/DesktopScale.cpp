// The X11 declarations of the framework's windowing code (its display, symbol table and XSETTINGS
// reader).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ui/DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if JUCE_LINUX || JUCE_BSD
    #include <dlfcn.h>
#endif

namespace corvane::ui
{
namespace
{
    // A positive finite number making up the whole (trimmed) text.
    std::optional<double> positiveNumber (const juce::String& text)
    {
        // Trims the text and rejects anything but digits, '.', '+', 'e' and 'E' before parsing, so
        // " 1.5 " gives 1.5, while "-2", "abc" and "inf" give nothing; a parsed zero or an
        // overflowing "1e999" is rejected by the check below.
        const auto trimmed = text.trim();
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.+eE"))
            return std::nullopt;
        const auto value = trimmed.getDoubleValue();
        if (! std::isfinite (value) || value <= 0.0)
            return std::nullopt;
        return value;
    }
} // namespace

namespace
{
    int gtkWindowScale (const DesktopScaleSources& sources)
    {
        // A GDK_SCALE of 1 or more decides on its own, truncated and capped at 16 ("2.7" gives 2),
        // so XSETTINGS is never read then; below 1 or unparsable it falls through. The XSETTINGS
        // factor counts only above 1, also capped at 16.
        if (const auto gdk = sources.gdkScale ? positiveNumber (*sources.gdkScale) : std::nullopt; gdk && *gdk >= 1.0)
            return static_cast<int> (std::min (*gdk, 16.0)); // GTK takes the whole part
        if (sources.xsettingsWindowScalingFactor && *sources.xsettingsWindowScalingFactor > 1)
            return std::min (*sources.xsettingsWindowScalingFactor, 16);
        return 1;
    }
} // namespace

float hostWindowScale (const DesktopScaleSources& sources, HostToolkit toolkit)
{
    switch (toolkit)
    {
        case HostToolkit::gtk3: return static_cast<float> (gtkWindowScale (sources));
        case HostToolkit::qt5:
            // Qt's factor is kept fractional and clamped to 0.25–16, so "0.1" gives 0.25 and an
            // unparsable value gives 1.
            if (const auto qt = sources.qtScaleFactor ? positiveNumber (*sources.qtScaleFactor) : std::nullopt)
                return static_cast<float> (juce::jlimit (0.25, 16.0, *qt));
            return 1.0f;
        case HostToolkit::other: break;
    }
    return 1.0f;
}

HostToolkit loadedHostToolkit()
{
#if JUCE_LINUX || JUCE_BSD
    // With RTLD_NOLOAD, dlopen returns a handle only for a library already in the process and
    // loads nothing; dlclose drops the reference that the successful dlopen took.
    const auto loaded = [] (const char* library)
    {
        auto* handle = dlopen (library, RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr)
            dlclose (handle);
        return handle != nullptr;
    };
    // GTK is checked first, so a process with both libraries loaded reports gtk3.
    if (loaded ("libgtk-3.so.0"))
        return HostToolkit::gtk3;
    if (loaded ("libQt5Gui.so.5"))
        return HostToolkit::qt5;
#endif
    return HostToolkit::other;
}

float desktopScaleFactor (const DesktopScaleSources& sources)
{
    const int windowScale = gtkWindowScale (sources);

    double factor = windowScale;
    // The font resolution is used only when there is no window scale, since a window scale above 1
    // already accounts for it. Example: Xft/DPI 147456 is 144 dpi, so 144 / 96 = 1.5; an Xft.dpi
    // resource of 120 gives 1.25.
    if (windowScale == 1)
    {
        if (sources.xsettingsXftDpi && *sources.xsettingsXftDpi > 0)
            factor = *sources.xsettingsXftDpi / 1024.0 / 96.0;
        else if (sources.resourceXftDpi && *sources.resourceXftDpi > 0.0)
            factor = *sources.resourceXftDpi / 96.0;
    }

    if (const auto qt = sources.qtScaleFactor ? positiveNumber (*sources.qtScaleFactor) : std::nullopt)
        factor *= *qt;

    // A non-finite factor falls back to the smallest scale instead of reaching the clamp.
    if (! std::isfinite (factor))
        return smallestDesktopScale;
    // Example: 1.3 × 4 = 5.2 rounds to 5, giving 1.25; 1.4 × 4 = 5.6 rounds to 6, giving 1.5; the
    // clamp then lifts 0.75 to 1 and caps 6 at 4.
    const auto quarters = std::round (factor * 4.0) / 4.0;
    return static_cast<float> (juce::jlimit<double> (smallestDesktopScale, largestDesktopScale, quarters));
}

std::optional<double> xftDpiFromResources (const juce::String& resourceDatabase)
{
    std::optional<double> exact, wildcard;
    for (const auto& line : juce::StringArray::fromLines (resourceDatabase))
    {
        // A line with no colon, or one starting with it, names nothing and is skipped.
        const auto colon = line.indexOfChar (':');
        if (colon <= 0)
            continue;
        // Spaces and tabs are removed from the name, so "Xft.dpi :" still matches; among entries
        // of one kind the last one wins.
        const auto name = line.substring (0, colon).removeCharacters (" \t");
        const auto value = positiveNumber (line.substring (colon + 1));
        if (! value)
            continue;
        if (name == "Xft.dpi")
            exact = value;
        else if (name == "Xft*dpi" || name == "*dpi" || name == "*.dpi")
            wildcard = value;
    }
    // An exact Xft.dpi entry wins over a wildcard wherever it appears in the text.
    return exact ? exact : wildcard;
}

DesktopScaleSources readDesktopScaleSources (void* displayHandle)
{
    DesktopScaleSources sources;
    const auto environment = [] (const char* name) -> std::optional<juce::String>
    {
        // An empty variable counts as unset.
        if (const auto* value = std::getenv (name); value != nullptr && *value != 0)
            return juce::String (value);
        return std::nullopt;
    };
    sources.gdkScale = environment ("GDK_SCALE");
    sources.qtScaleFactor = environment ("QT_SCALE_FACTOR");

#if JUCE_LINUX || JUCE_BSD
    auto* display = static_cast<::Display*> (displayHandle);
    if (display == nullptr)
        return sources;

    auto* x11 = juce::X11Symbols::getInstance();
    // The X lock is held for the rest of the function, across every Xlib call below.
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (auto settings = juce::XWindowSystemUtilities::XSettings::createXSettings (display))
    {
        using Type = juce::XWindowSystemUtilities::XSetting::Type;
        // Settings of another type are skipped, and the field stays empty.
        if (const auto s = settings->getSetting ("Gdk/WindowScalingFactor"); s.type == Type::integer)
            sources.xsettingsWindowScalingFactor = s.integerValue;
        if (const auto s = settings->getSetting ("Xft/DPI"); s.type == Type::integer)
            sources.xsettingsXftDpi = s.integerValue;
    }

    // What XResourceManagerString returns: the property on the first screen's root window.
    if (const auto atom = x11->xInternAtom (display, "RESOURCE_MANAGER", True); atom != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // The length is in 32-bit units, so at most 65536 of them (256 KiB) are read; False leaves
        // the property in place.
        if (x11->xGetWindowProperty (display, x11->xRootWindow (display, 0), atom, 0, 1L << 16, False, XA_STRING, &type, &format, &count,
                                     &remaining, &data)
                == Success
            && data != nullptr)
        {
            // count is in 8-bit items here, so it is the byte length of the text; the buffer is
            // freed whatever its type.
            if (type == XA_STRING && format == 8)
                sources.resourceXftDpi = xftDpiFromResources (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (count)));
            x11->xFree (data);
        }
    }
#else
    juce::ignoreUnused (displayHandle);
#endif
    return sources;
}

DesktopScaleSources readDesktopScaleSources()
{
#if JUCE_LINUX || JUCE_BSD
    return readDesktopScaleSources (juce::XWindowSystem::getInstance()->getDisplay());
#else
    return readDesktopScaleSources (nullptr);
#endif
}
} // namespace corvane::ui
