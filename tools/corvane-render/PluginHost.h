#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Loads a VST3 or LV2 plug-in through JUCE's plug-in hosting and speaks to it as a DAW would.
class PluginHost
{
public:
    // Loads a plug-in named by a VST3 bundle (its first class), an LV2 bundle (its first plug-in)
    // or an LV2 plug-in's URI (found among the installed LV2 bundles); paths are relative to the
    // working directory. Returns nothing and sets `error` on failure.
    static std::unique_ptr<PluginHost> load (const juce::String& plugin, double sampleRate, int blockSize, juce::String& error);

    // Reads a state or preset file of at most maximumStateFileBytes. A plug-in's saved state is a
    // few kilobytes (ours refuses more than 1 MiB); a larger file is refused before it is read, so
    // a damaged or wrong file costs neither seconds nor hundreds of megabytes in the hosting code.
    static constexpr juce::int64 maximumStateFileBytes = 4 << 20;
    static bool readStateFile (const juce::File& file, const char* what, juce::MemoryBlock& bytes, juce::String& error);
    ~PluginHost();

    // Stereo where the plug-in accepts it, otherwise its own main channel count.
    int preferredChannels() const;

    // Sets the same channel set on the main input and output; false if the plug-in refuses it.
    bool setChannels (int numChannels);

    // Finds a parameter by its identifier (JUCE-style string id, VST3 numeric id, or its name
    // without spaces, case ignored) and sets it through the plug-in's own text conversion.
    bool setParameterFromText (const juce::String& id, const juce::String& text, juce::String& error);

    // Lets an LV2 plug-in hear every setting in a block of silence, so that its saved state (which
    // JUCE's LV2 hosting restores whenever it prepares the plug-in) holds them; nothing for VST3.
    void settle();

    // The plug-in's own state bytes (a VST3 plug-in's component state; for LV2, the state as JUCE's
    // LV2 hosting saves it) and their loading.
    juce::MemoryBlock getPluginState();
    bool setPluginState (const juce::MemoryBlock& bytes, juce::String& error);

    // Presets as hosts keep them: a VST3 preset file (.vstpreset, the SDK's format) for a VST3
    // plug-in, an installed LV2 preset given by its URI for an LV2 plug-in.
    bool loadPreset (const juce::String& fileOrUri, juce::String& error);
    // Writes the current settings as a preset: a .vstpreset file for a VST3 plug-in (its name is
    // the file's name); for an LV2 plug-in, a Turtle file named `label`, with the URI `uri` (or
    // the file's URI), added to the manifest.ttl beside it as LV2 hosts save presets.
    bool savePreset (const juce::File& file, const juce::String& label, const juce::String& uri, juce::String& error);

    // Name, vendor, version, latency at this rate, tail, accepted layouts and every parameter,
    // as JSON. Leaves the plug-in released.
    juce::var describe (double sampleRate, int blockSize);

    struct ParameterChange
    {
        juce::int64 sample;
        juce::AudioProcessorParameter* parameter; // nullptr: the host bypass
        float normalisedValue;                    // for the host bypass: 1 engaged, 0 released
    };
    // Resolves ID=TEXT to a change of the plug-in's parameter, or bypass=on|off to a change of the
    // host bypass; nothing and `error` if unknown.
    std::optional<ParameterChange> makeChange (juce::int64 sample, const juce::String& id, const juce::String& text, juce::String& error);

    // The smallest and largest latency the plug-in reported after any block of a render.
    struct LatencyRange
    {
        int smallest = 0, largest = 0;
    };

    // Streams numSamples samples through the plug-in in blocks of at most blockSize: `read` fills
    // the first n samples of each block with the next input, `write` takes the block after the
    // plug-in processed it. The host bypass is engaged from the start when `bypass`; a block ends
    // where a change (sorted by sample) is due, so each lands on its sample.
    using BlockReader = std::function<void (juce::AudioBuffer<float>& block, int n)>;
    using BlockWriter = std::function<void (const juce::AudioBuffer<float>& block, int n)>;
    LatencyRange render (juce::int64 numSamples, int numChannels, double sampleRate, int blockSize, bool bypass,
                         const std::vector<ParameterChange>& changes, const BlockReader& read, const BlockWriter& write);

    // Processes numSamples samples of `signal` (repeated as needed) in real-time mode as fast as
    // possible and measures the time spent in the plug-in's processing calls.
    struct BenchResult
    {
        double wallSeconds = 0.0, cpuSeconds = 0.0;
    };
    BenchResult bench (const juce::AudioBuffer<float>& signal, juce::int64 numSamples, double sampleRate, int blockSize);

    juce::String getFormatName() const { return description.pluginFormatName; }

    // Shows the plug-in's editor in a desktop window for the given time, then closes it.
    bool showEditor (double seconds, std::optional<double> scale, juce::String& error);

    juce::AudioPluginInstance& getInstance() { return *instance; }

    // True when every parameter (the host bypass aside) has its default value, once an LV2
    // plug-in has run a block to report what it holds.
    bool everyParameterAtItsDefault();

private:
    PluginHost (std::unique_ptr<juce::AudioPluginFormat> pluginFormat, std::unique_ptr<juce::AudioPluginInstance> pluginInstance,
                juce::PluginDescription pluginDescription);

    juce::AudioProcessorParameter* findParameter (const juce::String& id) const;
    juce::String identifierOf (const juce::AudioProcessorParameter& parameter) const;
    bool isVst3() const { return description.pluginFormatName == "VST3"; }

    void prepare (double sampleRate, int blockSize);
    // Prepares the plug-in and runs one block of silence through it, leaving it prepared.
    void processSilentBlock (double sampleRate, int blockSize);

    std::unique_ptr<juce::AudioPluginFormat> format; // outlives the instance it made
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    std::vector<std::pair<juce::AudioProcessorParameter*, float>> settings; // from setParameterFromText
    double preparedRate = 48000.0;                                         // as loaded
    int preparedBlockSize = 512;
};
