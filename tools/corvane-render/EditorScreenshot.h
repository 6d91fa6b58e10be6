#pragma once

#include "PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

// Why a plug-in editor cannot be shown on the current X display (no display, or no window manager,
// without which editors' windows misbehave and X requests fail), or an empty string.
juce::String editorDisplayProblem();

// Keeps the window of a hosted editor (on the desktop) hinted to the window manager with the
// plug-in's own limits: its smallest and largest size and, when both have one shape, that aspect
// ratio, all asked of the plug-in (so in the pixels of the scale it draws at). The framework
// rewrites a window's size hints whenever it sizes it, so they are set again after each resize.
class WindowSizeHints : private juce::ComponentListener
{
public:
    explicit WindowSizeHints (juce::Component& window);
    ~WindowSizeHints() override;
    WindowSizeHints (const WindowSizeHints&) = delete;
    WindowSizeHints& operator= (const WindowSizeHints&) = delete;

    void apply();

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override;
    // The window may go first (its owner resets it, say).
    juce::Component::SafePointer<juce::Component> window;
};

// Shows a plug-in's editor on the current X display while audio plays through the plug-in in
// real time, then photographs the window as the user sees it (OpenGL content included).
struct EditorScreenshot
{
    juce::File pngFile;
    std::optional<juce::Point<int>> size; // the editor's own size when empty
    double seconds = 2.0;
    // The window is unmapped while its cost is measured, as a host hides an editor it keeps, and
    // mapped again for the picture.
    bool hiddenWhileMeasured = false;
    // The scale named to the editor as a host's (VST3 content scale, LV2 ui:scaleFactor).
    std::optional<float> scale;
    // Parameter and bypass changes at their sample positions while the window shows, as a host's
    // automation arrives (sorted by sample).
    std::vector<PluginHost::ParameterChange> changes;

    // Plays `audio` (looped; silence when it is empty) at `sampleRate` in blocks of `blockSize` on
    // an audio thread while the message loop runs for `seconds`, then writes the PNG. Returns a
    // JSON summary, or nothing with `error` set.
    std::optional<juce::var> take (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& audio, double sampleRate,
                                   int blockSize, juce::String& error) const;
};
