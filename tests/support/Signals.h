/*
 * Builds repeatable test signals in JUCE buffers: any per-sample function, a sine, or seeded
 * noise. It also feeds a buffer to a processor in fixed-size blocks and turns amplitude ratios
 * into decibels.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace corvane::test
{
// A buffer whose every channel holds f(sampleIndex, channel).
inline juce::AudioBuffer<float> makeBuffer (int numChannels, int numSamples, const std::function<float (int, int)>& f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, f (i, c));
    return buffer;
}

inline juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude)
{
    return makeBuffer (numChannels, numSamples,
                       [=] (int i, int)
                       { return amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * frequency * i / sampleRate)); });
}

inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, int seed = 1234)
{
    juce::Random random (seed);
    // The lambda shares one Random by reference, and makeBuffer fills channel 0 before channel 1.
    // So each channel gets a different run of the same seeded sequence, and the same seed always
    // gives the same buffer.
    return makeBuffer (numChannels, numSamples, [&] (int, int) { return amplitude * (2.0f * random.nextFloat() - 1.0f); });
}

// Runs `process` over the buffer in consecutive blocks of `blockSize` samples.
template <typename Process>
void processInBlocks (juce::AudioBuffer<float>& buffer, int blockSize, Process&& process)
{
    for (int offset = 0; offset < buffer.getNumSamples(); offset += blockSize)
    {
        // When the length is not a multiple of the block size, the last block is shorter: 1000
        // samples in blocks of 256 give 256, 256, 256 and 232.
        const int n = std::min (blockSize, buffer.getNumSamples() - offset);
        // The block refers to the buffer's own channel data from `offset`, so processing it
        // changes the buffer in place.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, n);
        process (block);
    }
}

inline double gainDb (double ratio)
{
    return 20.0 * std::log10 (ratio);
}
} // namespace corvane::test
