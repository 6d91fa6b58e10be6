#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>
#include <vector>

// Signals corvane-render can generate instead of reading a file:
//   impulse          a unit impulse at sample 0
//   sine:HZ:DBFS     a sine of the given frequency and peak level
//   noise:DBFS       white noise (uniform) with the given RMS level, fixed seed
//   pink:DBFS        pink noise (-3 dB per octave, Paul Kellet's filter on that white noise) with
//                    the given RMS level, fixed seed: a stand-in for a mixed programme
// The generator produces the signal block by block, so a render of any length needs only one
// block of memory. The impulse and the sine are the same on every channel; each channel has its
// own noise.
class SignalGenerator
{
public:
    // Nothing, with `error` set, when the text names no signal or the sine is at or above Nyquist.
    static std::optional<SignalGenerator> create (const juce::String& spec, double sampleRate, juce::String& error);

    // Writes the next numSamples samples to the start of every channel of `block`.
    void fill (juce::AudioBuffer<float>& block, int numSamples);

private:
    enum class Kind
    {
        impulse,
        sine,
        noise,
        pink
    };
    // Paul Kellet's pink-noise filter: six one-pole sections and a one-sample delay on white noise.
    struct PinkFilter
    {
        std::array<double, 7> b {};
        double process (double white) noexcept;
        // The filter's power gain for white noise (the sum of its squared impulse response).
        static double powerGain();
    };
    SignalGenerator (Kind k, double frequencyOrZero, double amplitudeOrZero, double rate);

    Kind kind;
    double frequency, amplitude, sampleRate;
    juce::int64 position = 0;
    static constexpr juce::int64 noiseSeed = 0x436f7276;
    std::vector<juce::Random> randoms;
    std::vector<PinkFilter> pinkFilters;
};
