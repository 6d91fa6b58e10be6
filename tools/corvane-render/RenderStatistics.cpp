/*
 * Measures a render block by block: addInput and addOutput feed two Meters that keep a running
 * peak and sum of squares per channel, and copy the start of channel 0 into fixed-size vectors.
 * measuredDelay then cross-correlates those two copies, so it can be called only once enough of
 * both has been added. ProgressLine prints a self-overwriting status line on stderr, which erase
 * or the destructor clears.
 */
#include "RenderStatistics.h"

#include <cstdio>
#include <unistd.h>

namespace
{
double toDb (double gain)
{
    // A gain of 0.5 gives about -6.02 dB; zero or negative gains map to -999 so silence still
    // prints as a number.
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -999.0;
}

void appendChannelZero (std::vector<float>& kept, size_t limit, const juce::AudioBuffer<float>& block, int n)
{
    const auto* samples = block.getReadPointer (0);
    // Takes at most what is left up to `limit`, so once the vector is full later blocks add
    // nothing.
    const auto wanted = std::min (limit - kept.size(), (size_t) n);
    kept.insert (kept.end(), samples, samples + wanted);
}

juce::String minutesAndSeconds (double seconds)
{
    // Truncates to whole seconds, so 125.7 becomes "2:05".
    const auto whole = (juce::int64) seconds;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}
} // namespace

RenderStatistics::RenderStatistics (int numChannels)
{
    for (auto* meter : { &input, &output })
    {
        meter->peak.assign ((size_t) numChannels, 0.0);
        meter->sumOfSquares.assign ((size_t) numChannels, 0.0);
    }
    inputStart.reserve (delayWindow);
    // The output keeps maxLag more samples than the input so that every lag up to maxLag can be
    // compared against the full input window.
    outputStart.reserve (delayWindow + maxLag);
}

void RenderStatistics::Meter::add (const juce::AudioBuffer<float>& block, int n)
{
    for (int c = 0; c < (int) peak.size(); ++c)
    {
        const auto* samples = block.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            const double x = samples[i];
            peak[(size_t) c] = std::max (peak[(size_t) c], std::abs (x));
            sumOfSquares[(size_t) c] += x * x;
        }
    }
    // `count` is samples per channel, which is why levels() divides each channel's sum by it
    // alone.
    count += n;
}

RenderStatistics::Levels RenderStatistics::Meter::levels() const
{
    double largestPeak = 0.0, largestRms = 0.0;
    for (size_t c = 0; c < peak.size(); ++c)
    {
        largestPeak = std::max (largestPeak, peak[c]);
        // With no samples added, the RMS is 0 and reports as -999 dB.
        largestRms = std::max (largestRms, count > 0 ? std::sqrt (sumOfSquares[c] / (double) count) : 0.0);
    }
    return { toDb (largestPeak), toDb (largestRms) };
}

void RenderStatistics::addInput (const juce::AudioBuffer<float>& block, int n)
{
    input.add (block, n);
    appendChannelZero (inputStart, delayWindow, block, n);
}

void RenderStatistics::addOutput (const juce::AudioBuffer<float>& block, int n)
{
    output.add (block, n);
    appendChannelZero (outputStart, delayWindow + maxLag, block, n);
    // Checks every channel of the block, not only the metered ones.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const auto* samples = block.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            nonFinite += std::isfinite (samples[i]) ? 0 : 1;
    }
}

int RenderStatistics::measuredDelay() const
{
    const auto length = (int) inputStart.size();
    const auto outLength = (int) outputStart.size();
    int bestLag = -1;
    double best = 0.0;
    for (int lag = 0; lag <= maxLag && lag < outLength; ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i + lag < outLength && i < length; ++i)
            sum += (double) inputStart[(size_t) i] * outputStart[(size_t) (i + lag)];
        // The absolute value lets an inverted output still match. Because the test is strict, a
        // tie keeps the smaller lag, and an all-zero correlation leaves -1. An impulse at input
        // sample 0 that reappears at output sample 64 makes only lag 64 nonzero, so it returns 64.
        if (std::abs (sum) > best)
            best = std::abs (sum), bestLag = lag;
    }
    return bestLag;
}

ProgressLine::ProgressLine (juce::int64 totalSamples, double sampleRate) :
    enabled (isatty (STDERR_FILENO) != 0), total (totalSamples), rate (sampleRate), startMs (juce::Time::getMillisecondCounter())
{
}

ProgressLine::~ProgressLine()
{
    erase();
}

void ProgressLine::erase()
{
    // Overwrites the line with 60 spaces between carriage returns, leaving the cursor at the
    // line's start.
    if (shown)
        std::fprintf (stderr, "\r%60s\r", "");
    std::fflush (stderr);
    shown = false;
}

void ProgressLine::update (juce::int64 samplesDone)
{
    constexpr juce::uint32 quietMs = 1500, refreshMs = 250; // short renders print nothing
    if (! enabled || total <= 0)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction keeps these differences right across a wrap of the millisecond counter.
    if (now - startMs < quietMs || (shown && now - lastShownMs < refreshMs))
        return;
    // 2,400,000 of 4,800,000 samples at 48 kHz prints "50 % (0:50 of 1:40)".
    const auto percent = (int) (100 * samplesDone / total);
    const auto line = "corvane-render: " + juce::String (percent) + " % (" + minutesAndSeconds ((double) samplesDone / rate) + " of "
                      + minutesAndSeconds ((double) total / rate) + ")";
    std::fprintf (stderr, "\r%s", line.toRawUTF8());
    std::fflush (stderr);
    shown = true;
    lastShownMs = now;
}
