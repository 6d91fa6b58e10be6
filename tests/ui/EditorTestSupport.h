#pragma once

#include "PluginEditor.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::test
{
inline bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

// Sets (or, with nullptr, removes) an environment variable for the lifetime of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const char* value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// A clock that moves only when the test moves it.
struct ManualClock
{
    CorvaneSaturatorAudioProcessorEditor::TimePoint now = std::chrono::steady_clock::now();
    CorvaneSaturatorAudioProcessorEditor::Clock function()
    {
        return [this] { return now; };
    }
    void advance (double seconds) { now += std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (seconds)); }
};

// A top-level X window of the test's own (on its own connection), in which an editor is embedded
// as hosts embed it, and which the test hides, iconifies and shows as hosts and users do. Every
// request has reached the server before the call returns, so the editor's own connection sees it.
class HostWindow
{
public:
    HostWindow (int width, int height);
    ~HostWindow();
    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }
    // The X window, as a native parent for juce::Component::addToDesktop.
    void* handle() const noexcept { return reinterpret_cast<void*> (window); }
    unsigned long id() const noexcept { return window; }

    void show();
    // Withdrawn, as a host that keeps a closed editor alive does.
    void hide();
    // Minimised through the window manager.
    void iconify();
    // Takes the X focus onto this window, as a host (or the window manager's WM_TAKE_FOCUS) does
    // after each click in an embedded editor.
    void takeFocus();

private:
    void* display = nullptr;
    unsigned long window = 0;
};

// Whether the framework counts the X window `window` as the editor's window or one inside it, as
// it decides when it works out where the keyboard focus is.
bool frameworkCountsWindowInsideEditor (const juce::Component& editor, unsigned long window);

// Counts the X protocol errors of the whole process (every connection's) while it lives, with
// the request code of the last one.
class XErrorCounter
{
public:
    XErrorCounter();
    ~XErrorCounter();
    int getCount() const noexcept;
    int getLastRequestCode() const noexcept;

private:
    void* previousHandler = nullptr;
};
} // namespace corvane::test
