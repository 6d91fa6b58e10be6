#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// What the user asked corvane-render to do, parsed from the command line.
struct RenderOptions
{
    juce::String plugin; // a VST3 bundle, an LV2 bundle, or an LV2 plug-in's URI
    bool showInfo = false;
    juce::String inputPath; // a WAV file, or empty when a signal is generated
    juce::String signal;    // impulse | sine:HZ:DBFS | noise:DBFS | pink:DBFS
    double seconds = 1.0;
    juce::String outputPath;
    std::vector<std::pair<juce::String, juce::String>> parameterSettings; // id, text

    struct TimedSetting
    {
        double seconds;
        juce::String id, text;
    };
    std::vector<TimedSetting> automation; // --at: parameter and bypass changes during the render
    int blockSize = 512;
    std::optional<double> sampleRate;
    std::optional<int> channels;
    bool bypass = false;
    juce::String statePath;
    juce::String saveStatePath;
    juce::String preset;         // a .vstpreset file, or an LV2 preset's URI
    juce::String savePresetPath; // a .vstpreset file, or an LV2 preset's Turtle file in a bundle
    juce::String presetName;     // the LV2 preset's label (default: the file's name)
    juce::String presetUri;      // the LV2 preset's URI (default: the file's URI)
    double editorSeconds = -1.0; // < 0: no editor
    juce::String screenshotPath;  // a PNG of the editor while the audio plays in real time
    std::optional<std::pair<int, int>> editorSize; // --size WxH for the screenshot
    bool editorHidden = false;                     // --hidden: the window's cost is measured while it is unmapped
    std::optional<double> editorScale;             // --scale F: the scale the host names to the editor
    double benchSeconds = 0.0;                     // > 0: --bench, time this much of the signal

    [[nodiscard]] bool rendersAudio() const { return inputPath.isNotEmpty() || signal.isNotEmpty(); }
    [[nodiscard]] bool benchmarks() const { return benchSeconds > 0.0; }
};

// Parses argv; on failure returns nothing and puts a one-line message into `error`.
std::optional<RenderOptions> parseCommandLine (const juce::StringArray& args, juce::String& error);

extern const char* const usageText;
