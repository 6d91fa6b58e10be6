#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// What WAV input the renderer takes: the rates --rate takes, and more channels than any plug-in
// here plays (the first ones are used).
inline constexpr int maximumWavChannels = 64;
inline constexpr juce::int64 minimumWavSampleRate = 1000;
inline constexpr juce::int64 maximumWavSampleRate = 768000;

// A WAV file read block by block. Opening checks the file's layout (PCM of 8, 16, 24 or 32 bits
// or 32-bit float, its fmt chunk before its data) and that it holds all the audio its header
// claims, so a damaged, forged or unsupported file is refused before any audio is processed.
class WavInput
{
public:
    // Throws nothing; on failure returns nullptr with `error` set to one line.
    static std::unique_ptr<WavInput> open (const juce::File& file, juce::String& error);
    // The same for a WAV file's bytes from any stream; `error` does not name a file.
    static std::unique_ptr<WavInput> open (std::unique_ptr<juce::InputStream> stream, juce::String& error);

    double getSampleRate() const { return reader->sampleRate; }
    int getNumChannels() const { return (int) reader->numChannels; }
    juce::int64 getLengthInSamples() const { return reader->lengthInSamples; }

    // Reads the next n samples into the first n samples of `block`, taking the file's first
    // channels or repeating its first one to fill the block's channels. False on a read error.
    bool read (juce::AudioBuffer<float>& block, int n);

private:
    explicit WavInput (std::unique_ptr<juce::AudioFormatReader> r);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> fileChannels;
    juce::int64 position = 0;
};

// A 32-bit float WAV file written block by block next to its target, and moved into place only
// when complete; an unfinished file is deleted.
class WavOutput
{
public:
    static std::unique_ptr<WavOutput> create (const juce::File& file, double sampleRate, int numChannels, juce::String& error);

    bool write (const juce::AudioBuffer<float>& block, int n);
    // Closes the file and moves it into place.
    bool finish (juce::String& error);

private:
    explicit WavOutput (const juce::File& target);

    juce::File target;
    juce::TemporaryFile temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};
