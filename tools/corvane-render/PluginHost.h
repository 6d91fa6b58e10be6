#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

// Loads a VST3 bundle through JUCE's VST3 hosting and speaks to it as a DAW would.
class PluginHost
{
public:
    // Loads the first plug-in class of the bundle; returns nothing and sets `error` on failure.
    static std::unique_ptr<PluginHost> load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

    // Sets the same channel set on the main input and output; false if the plug-in refuses it.
    bool setChannels (int numChannels);

    // Finds a parameter by its identifier (JUCE-style string id, VST3 numeric id, or its name
    // without spaces, case ignored) and sets it through the plug-in's own text conversion.
    bool setParameterFromText (const juce::String& id, const juce::String& text, juce::String& error);

    // The plug-in's own state bytes (its component state) and their loading.
    juce::MemoryBlock getPluginState();
    bool setPluginState (const juce::MemoryBlock& bytes, juce::String& error);

    // Name, vendor, version, latency at this rate, tail, accepted layouts and every parameter,
    // as JSON. Leaves the plug-in released.
    juce::var describe (double sampleRate, int blockSize);

    struct ParameterChange
    {
        int sample;
        juce::AudioProcessorParameter* parameter; // nullptr: the host bypass
        float normalisedValue;                    // for the host bypass: 1 engaged, 0 released
    };
    // Resolves ID=TEXT to a change of the plug-in's parameter, or bypass=on|off to a change of the
    // host bypass; nothing and `error` if unknown.
    std::optional<ParameterChange> makeChange (int sample, const juce::String& id, const juce::String& text, juce::String& error);

    // The smallest and largest latency the plug-in reported after any block of a render.
    struct LatencyRange
    {
        int smallest = 0, largest = 0;
    };

    // Processes the buffer in place, in blocks of at most blockSize, with the host bypass engaged
    // from the start when `bypass`; a block ends where a change (sorted by sample) is due, so each
    // lands on its sample.
    LatencyRange render (juce::AudioBuffer<float>& audio, double sampleRate, int blockSize, bool bypass,
                         const std::vector<ParameterChange>& changes = {});

    // Shows the plug-in's editor in a desktop window for the given time, then closes it.
    bool showEditor (double seconds, juce::String& error);

    juce::AudioPluginInstance& getInstance() { return *instance; }

private:
    PluginHost (std::unique_ptr<juce::AudioPluginInstance> pluginInstance, juce::PluginDescription pluginDescription);

    juce::AudioProcessorParameter* findParameter (const juce::String& id) const;
    juce::String identifierOf (const juce::AudioProcessorParameter& parameter) const;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
};
