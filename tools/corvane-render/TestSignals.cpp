/*
 * Builds a test signal from a text spec and writes it one block at a time. create parses the spec
 * and turns a dBFS level into an amplitude. fill continues from `position`, so an impulse appears
 * only in the first block and a sine keeps its phase across blocks. Pink noise is white noise
 * shaped by one PinkFilter per channel, and powerGain scales it to the requested RMS.
 */
#include "TestSignals.h"

#include <cmath>
#include <numbers>

SignalGenerator::SignalGenerator (Kind k, double frequencyOrZero, double amplitudeOrZero, double rate) :
    kind (k), frequency (frequencyOrZero), amplitude (amplitudeOrZero), sampleRate (rate)
{
}

std::optional<SignalGenerator> SignalGenerator::create (const juce::String& spec, double sampleRate, juce::String& error)
{
    const auto parts = juce::StringArray::fromTokens (spec, ":", "");
    const auto kind = parts[0].trim().toLowerCase();
    auto number = [&] (int index, double& value)
    {
        const auto text = parts[index].trim();
        value = text.getDoubleValue();
        // Rejects text that getDoubleValue would silently read as zero or partially, such as "abc"
        // or "1k".
        return text.isNotEmpty() && text.containsOnly ("0123456789.eE+-") && std::isfinite (value);
    };

    double frequency = 0.0, level = 0.0;
    if (kind == "impulse" && parts.size() == 1)
        return SignalGenerator (Kind::impulse, 0.0, 1.0, sampleRate);
    // The frequency must lie strictly between 0 and half the rate; a level of -6 dBFS gives a peak
    // of about 0.501.
    if (kind == "sine" && parts.size() == 3 && number (1, frequency) && number (2, level) && frequency > 0.0 && frequency < sampleRate / 2)
        return SignalGenerator (Kind::sine, frequency, std::pow (10.0, level / 20.0), sampleRate);
    // Uniform noise on [-a, a] has an RMS of a / sqrt(3).
    if (kind == "noise" && parts.size() == 2 && number (1, level))
        return SignalGenerator (Kind::noise, 0.0, std::pow (10.0, level / 20.0) * std::sqrt (3.0), sampleRate);

    // Dividing by the filter's power gain makes the filtered output's RMS equal the level: white
    // noise of amplitude a has variance a²/3, and the filter multiplies that by powerGain().
    if (kind == "pink" && parts.size() == 2 && number (1, level))
        return SignalGenerator (Kind::pink, 0.0, std::pow (10.0, level / 20.0) * std::sqrt (3.0 / PinkFilter::powerGain()), sampleRate);

    error = "unknown signal '" + spec + "' (use impulse, sine:HZ:DBFS below half the rate, noise:DBFS or pink:DBFS)";
    return std::nullopt;
}

void SignalGenerator::fill (juce::AudioBuffer<float>& block, int numSamples)
{
    const int numChannels = block.getNumChannels();
    // Clears only the first numSamples, so the rest of the block is left as it was.
    block.clear (0, numSamples);
    if (kind == Kind::impulse)
    {
        if (position == 0 && numSamples > 0)
            for (int c = 0; c < numChannels; ++c)
                block.setSample (c, 0, 1.0f);
    }
    else if (kind == Kind::sine)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // The sine is computed from the absolute sample index rather than accumulated, so its
            // phase does not depend on how the blocks are split.
            const auto n = static_cast<double> (position + i);
            const auto x = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * frequency * n / sampleRate));
            for (int c = 0; c < numChannels; ++c)
                block.setSample (c, i, x);
        }
    }
    else
    {
        // One generator per channel, so the noise is the same whatever the block size.
        while ((int) randoms.size() < numChannels)
            randoms.emplace_back (noiseSeed + (juce::int64) randoms.size());
        // Channel c's generator is seeded with noiseSeed + c, so channels differ and a rerun
        // reproduces the same noise.
        pinkFilters.resize ((size_t) numChannels);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto white = 2.0 * randoms[(size_t) c].nextDouble() - 1.0;
                const auto x = kind == Kind::pink ? pinkFilters[(size_t) c].process (white) : white;
                block.setSample (c, i, static_cast<float> (amplitude * x));
            }
    }
    position += numSamples;
}

double SignalGenerator::PinkFilter::process (double white) noexcept
{
    // Six one-pole sections driven by the same white sample are summed with a direct term. b[6]
    // holds the previous sample's scaled white, set only after the sum, so it adds a
    // one-sample-delayed term.
    b[0] = 0.99886 * b[0] + white * 0.0555179;
    b[1] = 0.99332 * b[1] + white * 0.0750759;
    b[2] = 0.96900 * b[2] + white * 0.1538520;
    b[3] = 0.86650 * b[3] + white * 0.3104856;
    b[4] = 0.55000 * b[4] + white * 0.5329522;
    b[5] = -0.7616 * b[5] - white * 0.0168980;
    const auto pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
    b[6] = white * 0.115926;
    return pink;
}

double SignalGenerator::PinkFilter::powerGain()
{
    // The slowest section decays by 0.99886 per sample: after 2^16 samples nothing measurable is left.
    PinkFilter filter;
    double sum = 0.0;
    for (int n = 0; n < (1 << 16); ++n)
    {
        // Feeds a unit impulse, so `sum` becomes the sum of the squared impulse response, which is
        // the output power per unit of input variance.
        const auto h = filter.process (n == 0 ? 1.0 : 0.0);
        sum += h * h;
    }
    return sum;
}
