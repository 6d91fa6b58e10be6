#include "TestSignals.h"

#include <cmath>
#include <numbers>

std::optional<juce::AudioBuffer<float>> generateSignal (const juce::String& spec, double sampleRate, double seconds, int numChannels,
                                                        juce::String& error)
{
    const auto parts = juce::StringArray::fromTokens (spec, ":", "");
    const auto kind = parts[0].trim().toLowerCase();
    const auto numSamples = static_cast<int> (std::llround (seconds * sampleRate));
    if (numSamples <= 0)
    {
        error = "the signal is shorter than one sample";
        return std::nullopt;
    }

    auto number = [&] (int index, double& value)
    {
        const auto text = parts[index].trim();
        value = text.getDoubleValue();
        return text.isNotEmpty() && text.containsOnly ("0123456789.eE+-") && std::isfinite (value);
    };

    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();

    if (kind == "impulse" && parts.size() == 1)
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, 0, 1.0f);
        return buffer;
    }

    double frequency = 0.0, level = 0.0;
    if (kind == "sine" && parts.size() == 3 && number (1, frequency) && number (2, level) && frequency > 0.0 && frequency < sampleRate / 2)
    {
        const double amplitude = std::pow (10.0, level / 20.0);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * frequency * i / sampleRate));
            for (int c = 0; c < numChannels; ++c)
                buffer.setSample (c, i, x);
        }
        return buffer;
    }

    if (kind == "noise" && parts.size() == 2 && number (1, level))
    {
        // Uniform noise on [-a, a] has an RMS of a / sqrt(3).
        const double amplitude = std::pow (10.0, level / 20.0) * std::sqrt (3.0);
        juce::Random random (0x436f7276);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, static_cast<float> (amplitude * (2.0 * random.nextDouble() - 1.0)));
        return buffer;
    }

    error = "unknown signal '" + spec + "' (use impulse, sine:HZ:DBFS below half the rate, or noise:DBFS)";
    return std::nullopt;
}
