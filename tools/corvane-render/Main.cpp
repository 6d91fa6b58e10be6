// corvane-render: renders audio through any VST3 plug-in offline and inspects it.
//
// Exit status: 0 on success, 1 on bad input or a failed render (one line on stderr), 2 on a
// malformed command line.

#include "CommandLine.h"
#include "EditorScreenshot.h"
#include "PluginHost.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
struct RenderFailure
{
    juce::String message;
};

[[noreturn]] void fail (const juce::String& message)
{
    throw RenderFailure { message };
}

juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

struct InputAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 48000.0;
};

InputAudio readWavFile (const juce::File& file)
{
    if (! file.existsAsFile())
        fail ("input file not found: " + file.getFullPathName());
    auto stream = file.createInputStream();
    if (stream == nullptr)
        fail ("cannot read input file: " + file.getFullPathName());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        fail ("not a WAV file: " + file.getFullPathName());
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels == 0 || reader->sampleRate <= 0)
        fail ("unsupported WAV file: " + file.getFullPathName());

    InputAudio input;
    input.sampleRate = reader->sampleRate;
    input.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&input.samples, 0, (int) reader->lengthInSamples, 0, true, true))
        fail ("cannot read the samples of " + file.getFullPathName());
    return input;
}

// Takes the first channels, or repeats the first one, to match the channel count asked for.
juce::AudioBuffer<float> withChannelCount (const juce::AudioBuffer<float>& audio, int numChannels)
{
    juce::AudioBuffer<float> result (numChannels, audio.getNumSamples());
    for (int c = 0; c < numChannels; ++c)
        result.copyFrom (c, 0, audio, std::min (c, audio.getNumChannels() - 1), 0, audio.getNumSamples());
    return result;
}

void writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Written next to the target and moved into place only when complete.
    juce::TemporaryFile temporary (file);
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            fail ("cannot write output file: " + file.getFullPathName());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            fail ("cannot write a WAV file with these settings: " + file.getFullPathName());
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            fail ("writing failed: " + file.getFullPathName());
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        fail ("cannot move the output into place: " + file.getFullPathName());
}

double toDb (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -999.0;
}

// Largest peak and RMS over all channels, in dBFS.
std::pair<double, double> levels (const juce::AudioBuffer<float>& audio)
{
    double peak = 0.0, rms = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        peak = std::max (peak, (double) audio.getMagnitude (c, 0, audio.getNumSamples()));
        rms = std::max (rms, (double) audio.getRMSLevel (c, 0, audio.getNumSamples()));
    }
    return { toDb (peak), toDb (rms) };
}

// The lag (0..maxLag) at which the output correlates best with the input, on channel 0.
int measuredDelay (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int maxLag)
{
    const int length = std::min (input.getNumSamples(), 1 << 16);
    const float* x = input.getReadPointer (0);
    const float* y = output.getReadPointer (0);
    int bestLag = -1;
    double best = 0.0;
    for (int lag = 0; lag <= maxLag && lag < output.getNumSamples(); ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i + lag < output.getNumSamples() && i < length; ++i)
            sum += (double) x[i] * y[i + lag];
        if (std::abs (sum) > best)
            best = std::abs (sum), bestLag = lag;
    }
    return bestLag;
}

int countNonFinite (const juce::AudioBuffer<float>& audio)
{
    int count = 0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            count += std::isfinite (audio.getSample (c, i)) ? 0 : 1;
    return count;
}

int run (const RenderOptions& options)
{
    std::optional<InputAudio> input;
    if (options.inputPath.isNotEmpty())
    {
        input = readWavFile (fileArgument (options.inputPath));
        if (options.sampleRate && std::abs (*options.sampleRate - input->sampleRate) > 0.5)
            fail ("--rate differs from the input file's rate (" + juce::String (input->sampleRate) +
                  " Hz); files render at their own rate");
    }
    const double sampleRate = input ? input->sampleRate : options.sampleRate.value_or (48000.0);
    const int numChannels = options.channels.value_or (input ? std::min (input->samples.getNumChannels(), 2) : 2);

    juce::MemoryBlock stateToLoad;
    if (options.statePath.isNotEmpty())
    {
        const auto stateFile = fileArgument (options.statePath);
        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (stateToLoad))
            fail ("cannot read state file: " + stateFile.getFullPathName());
    }

    juce::String error;
    auto host = PluginHost::load (fileArgument (options.pluginPath), sampleRate, options.blockSize, error);
    if (host == nullptr)
        fail (error);
    if (! host->setChannels (numChannels))
        fail ("the plug-in does not accept " + juce::String (numChannels) + " channel(s) in and out");

    if (options.statePath.isNotEmpty() && ! host->setPluginState (stateToLoad, error))
        fail (error);
    for (const auto& [id, text] : options.parameterSettings)
        if (! host->setParameterFromText (id, text, error))
            fail (error);

    std::optional<juce::AudioBuffer<float>> dry;
    if (input)
        dry = withChannelCount (input->samples, numChannels);
    else if (options.signal.isNotEmpty())
        if (! (dry = generateSignal (options.signal, sampleRate, options.seconds, numChannels, error)))
            fail (error);

    std::vector<PluginHost::ParameterChange> changes;
    for (const auto& timed : options.automation)
    {
        const auto sample = static_cast<int> (std::llround (timed.seconds * sampleRate));
        if (auto change = host->makeChange (sample, timed.id, timed.text, error))
            changes.push_back (*change);
        else
            fail (error);
    }
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });

    if (options.screenshotPath.isNotEmpty())
    {
        EditorScreenshot screenshot;
        screenshot.pngFile = fileArgument (options.screenshotPath);
        screenshot.seconds = options.seconds;
        if (options.editorSize)
            screenshot.size = juce::Point<int> (options.editorSize->first, options.editorSize->second);
        juce::AudioBuffer<float> silence (numChannels, options.blockSize);
        silence.clear();
        const auto summary = screenshot.take (host->getInstance(), dry ? *dry : silence, sampleRate, options.blockSize, error);
        if (! summary)
            fail (error);
        std::cout << juce::JSON::toString (*summary) << std::endl;
    }
    else if (dry)
    {
        auto wet = *dry;
        const auto latency = host->render (wet, sampleRate, options.blockSize, options.bypass, changes);

        const auto [inPeak, inRms] = levels (*dry);
        const auto [outPeak, outRms] = levels (wet);
        auto* summary = new juce::DynamicObject();
        summary->setProperty ("plugin", host->getInstance().getName());
        summary->setProperty ("sampleRate", sampleRate);
        summary->setProperty ("channels", numChannels);
        summary->setProperty ("blockSize", options.blockSize);
        summary->setProperty ("samples", wet.getNumSamples());
        summary->setProperty ("bypassed", options.bypass);
        summary->setProperty ("reportedLatencySamples", host->getInstance().getLatencySamples());
        summary->setProperty ("smallestLatencyDuringRender", latency.smallest);
        summary->setProperty ("largestLatencyDuringRender", latency.largest);
        summary->setProperty ("measuredDelaySamples", measuredDelay (*dry, wet, 4096));
        summary->setProperty ("inputPeakDbfs", inPeak);
        summary->setProperty ("inputRmsDbfs", inRms);
        summary->setProperty ("outputPeakDbfs", outPeak);
        summary->setProperty ("outputRmsDbfs", outRms);
        summary->setProperty ("nonFiniteOutputSamples", countNonFinite (wet));
        std::cout << juce::JSON::toString (juce::var (summary)) << std::endl;

        if (options.outputPath.isNotEmpty())
            writeWavFile (fileArgument (options.outputPath), wet, sampleRate);
    }

    if (options.editorSeconds >= 0.0 && ! host->showEditor (options.editorSeconds, error))
        fail (error);

    if (options.saveStatePath.isNotEmpty())
    {
        const auto state = host->getPluginState();
        if (state.isEmpty())
            fail ("the plug-in returned no state");
        const auto stateFile = fileArgument (options.saveStatePath);
        juce::TemporaryFile temporary (stateFile);
        if (! temporary.getFile().replaceWithData (state.getData(), state.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
            fail ("cannot write state file: " + stateFile.getFullPathName());
    }

    if (options.showInfo)
    {
        std::cout << juce::JSON::toString (host->describe (sampleRate, options.blockSize)) << std::endl;
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usageText;
        return args.isEmpty() ? 2 : 0;
    }

    juce::String error;
    const auto options = parseCommandLine (args, error);
    if (! options)
    {
        std::cerr << "corvane-render: " << error << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    try
    {
        return run (*options);
    }
    catch (const RenderFailure& failure)
    {
        std::cerr << "corvane-render: " << failure.message << std::endl;
        return 1;
    }
}
