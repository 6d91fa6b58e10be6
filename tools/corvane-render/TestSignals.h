#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

// Signals corvane-render can generate instead of reading a file:
//   impulse          a unit impulse at sample 0
//   sine:HZ:DBFS     a sine of the given frequency and peak level
//   noise:DBFS       white noise (uniform) with the given RMS level, fixed seed
std::optional<juce::AudioBuffer<float>> generateSignal (const juce::String& spec, double sampleRate, double seconds, int numChannels,
                                                        juce::String& error);
