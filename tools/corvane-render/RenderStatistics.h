#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// What the render summary reports about the input and output, gathered block by block in
// constant memory: peak and RMS levels, non-finite output samples, and the delay of the output
// against the input (from the start of channel 0).
class RenderStatistics
{
public:
    explicit RenderStatistics (int numChannels);

    void addInput (const juce::AudioBuffer<float>& block, int n);
    void addOutput (const juce::AudioBuffer<float>& block, int n);

    struct Levels
    {
        double peakDbfs, rmsDbfs; // the largest over the channels
    };
    Levels inputLevels() const { return input.levels(); }
    Levels outputLevels() const { return output.levels(); }
    juce::int64 nonFiniteOutputSamples() const { return nonFinite; }
    // The lag (0..maxLag) at which the output correlates best with the input, or -1.
    int measuredDelay() const;

    static constexpr int delayWindow = 1 << 16, maxLag = 4096;

private:
    struct Meter
    {
        std::vector<double> peak, sumOfSquares;
        juce::int64 count = 0;
        void add (const juce::AudioBuffer<float>& block, int n);
        Levels levels() const;
    };
    Meter input, output;
    juce::int64 nonFinite = 0;
    std::vector<float> inputStart, outputStart; // channel 0, as much as the delay needs
};

// A progress line on stderr for renders that take more than a moment, only when stderr is a
// terminal; it is erased when the render ends.
class ProgressLine
{
public:
    ProgressLine (juce::int64 totalSamples, double sampleRate);
    ~ProgressLine();

    void update (juce::int64 samplesDone);
    void erase();

private:
    const bool enabled;
    const juce::int64 total;
    const double rate;
    const juce::uint32 startMs;
    juce::uint32 lastShownMs = 0;
    bool shown = false;
};
