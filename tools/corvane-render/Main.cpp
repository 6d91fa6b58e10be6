// corvane-render: renders audio through any VST3 or LV2 plug-in offline, measures its cost and
// inspects it.
//
// Exit status: 0 on success, 1 on bad input or a failed render (one line on stderr), 2 on a
// malformed command line.

#include "AudioFiles.h"
#include "CommandLine.h"
#include "EditorScreenshot.h"
#include "PluginHost.h"
#include "RenderStatistics.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
// The one exception `run` throws for an expected failure; `main` catches it and turns its message
// into one line on stderr with exit status 1.
struct RenderFailure
{
    juce::String message;
};

// Marked noreturn, so callers can end any branch with it. The throw unwinds `run`, which destroys
// whatever it has built so far, such as the host and an unfinished output file.
[[noreturn]] void fail (const juce::String& message)
{
    throw RenderFailure { message };
}

// A relative path is taken from the working directory the tool was started in.
juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The whole input at once, for the editor screenshot, which loops it in real time.
juce::AudioBuffer<float> readAll (WavInput& input, int numChannels)
{
    // An AudioBuffer counts its samples in an int, so this check must come before the cast on the
    // next line.
    if (input.getLengthInSamples() > std::numeric_limits<int>::max())
        fail ("the input file is too long to play under the editor");
    juce::AudioBuffer<float> audio (numChannels, (int) input.getLengthInSamples());
    // The whole buffer is filled in one read; a short read fails rather than leaving silence at
    // the end.
    if (! input.read (audio, audio.getNumSamples()))
        fail ("cannot read the samples of the input file");
    return audio;
}

// The first `seconds` of the signal in one buffer, for the uses that loop it: the editor
// screenshot and the benchmark.
juce::AudioBuffer<float> generateAll (SignalGenerator& generator, double seconds, double sampleRate, int numChannels)
{
    // The sample count is rounded to the nearest whole sample. For example, 2 s at 48000 Hz gives
    // 96000 samples, while 0.00001 s at 48000 Hz gives 0.48 samples, which rounds to 0 and is
    // refused.
    const auto numSamples = std::llround (seconds * sampleRate);
    if (numSamples <= 0)
        fail ("the signal is shorter than one sample");
    if (numSamples > std::numeric_limits<int>::max())
        fail ("the signal is too long to play under the editor");
    juce::AudioBuffer<float> audio (numChannels, (int) numSamples);
    generator.fill (audio, audio.getNumSamples());
    return audio;
}

// Builds the JSON line printed after a streamed render. `reportedLatencySamples` is read now,
// after the render has ended, whereas the smallest and largest latencies come from the range
// `render` saw block by block.
juce::var renderSummary (PluginHost& host, const RenderStatistics& statistics, const PluginHost::LatencyRange& latency,
                         double sampleRate, int numChannels, int blockSize, juce::int64 numSamples, bool bypassed)
{
    const auto in = statistics.inputLevels();
    const auto out = statistics.outputLevels();
    auto* summary = new juce::DynamicObject();
    summary->setProperty ("plugin", host.getInstance().getName());
    summary->setProperty ("format", host.getFormatName());
    summary->setProperty ("sampleRate", sampleRate);
    summary->setProperty ("channels", numChannels);
    summary->setProperty ("blockSize", blockSize);
    summary->setProperty ("samples", numSamples);
    summary->setProperty ("bypassed", bypassed);
    summary->setProperty ("reportedLatencySamples", host.getInstance().getLatencySamples());
    summary->setProperty ("smallestLatencyDuringRender", latency.smallest);
    summary->setProperty ("largestLatencyDuringRender", latency.largest);
    summary->setProperty ("measuredDelaySamples", statistics.measuredDelay());
    summary->setProperty ("inputPeakDbfs", in.peakDbfs);
    summary->setProperty ("inputRmsDbfs", in.rmsDbfs);
    summary->setProperty ("outputPeakDbfs", out.peakDbfs);
    summary->setProperty ("outputRmsDbfs", out.rmsDbfs);
    summary->setProperty ("nonFiniteOutputSamples", statistics.nonFiniteOutputSamples());
    return juce::var (summary);
}

// Times the plug-in on `seconds` of the signal: at most 10 s of it are generated up front and
// repeated, so the measurement holds the plug-in's work alone.
juce::var benchmark (PluginHost& host, const RenderOptions& options, SignalGenerator& generator, double sampleRate, int numChannels)
{
    // The total length comes from the full benchmark time; only the looped signal is capped. For
    // example, 60 s at 48000 Hz runs 2880000 samples through a loop of 480000. If the time rounds
    // to 0 samples, generateAll fails first, so audioSeconds below is never 0.
    const auto numSamples = (juce::int64) std::llround (options.benchSeconds * sampleRate);
    const auto signal = generateAll (generator, std::min (options.benchSeconds, 10.0), sampleRate, numChannels);
    const auto result = host.bench (signal, numSamples, sampleRate, options.blockSize);
    const auto audioSeconds = (double) numSamples / sampleRate;

    auto* summary = new juce::DynamicObject();
    summary->setProperty ("plugin", host.getInstance().getName());
    summary->setProperty ("format", host.getFormatName());
    summary->setProperty ("signal", options.signal);
    summary->setProperty ("sampleRate", sampleRate);
    summary->setProperty ("channels", numChannels);
    summary->setProperty ("blockSize", options.blockSize);
    summary->setProperty ("samples", numSamples);
    summary->setProperty ("audioSeconds", audioSeconds);
    summary->setProperty ("wallSeconds", result.wallSeconds);
    summary->setProperty ("cpuSeconds", result.cpuSeconds);
    // How many times faster than real time, and the share of one core that real time would take.
    summary->setProperty ("realTimeFactor", result.wallSeconds > 0.0 ? audioSeconds / result.wallSeconds : 0.0);
    // The CPU time as a share of the audio's duration. For example, 0.5 CPU seconds for 10 s of
    // audio gives 5 %.
    summary->setProperty ("cpuLoadPercent", 100.0 * result.cpuSeconds / audioSeconds);
    summary->setProperty ("reportedLatencySamples", host.getInstance().getLatencySamples());
    return juce::var (summary);
}

// The work runs in a fixed order. Input and signal come first, then the state file is read before
// the plug-in loads. Loading is followed by channels, then state, preset, settings and automation.
// After that comes one of benchmark, screenshot or streamed render, then the editor, saves and the
// info dump.
int run (const RenderOptions& options)
{
    juce::String error;
    std::unique_ptr<WavInput> input;
    if (options.inputPath.isNotEmpty())
    {
        input = WavInput::open (fileArgument (options.inputPath), error);
        if (input == nullptr)
            fail (error);
        // Rates within half a hertz count as equal. For example, --rate 44100 with a 44100 Hz file
        // passes, but --rate 48000 with it fails.
        if (options.sampleRate && std::abs (*options.sampleRate - input->getSampleRate()) > 0.5)
            fail ("--rate differs from the input file's rate (" + juce::String (input->getSampleRate()) +
                  " Hz); files render at their own rate");
    }
    // A file's own rate wins; without a file, --rate is used, or else 48000 Hz.
    const double sampleRate = input ? input->getSampleRate() : options.sampleRate.value_or (48000.0);

    std::optional<SignalGenerator> generator;
    if (options.signal.isNotEmpty())
    {
        // Refused before the generator is built, so a zero-length signal never reaches a render.
        if (std::llround (options.seconds * sampleRate) <= 0)
            fail ("the signal is shorter than one sample");
        if (! (generator = SignalGenerator::create (options.signal, sampleRate, error)))
            fail (error);
    }

    juce::MemoryBlock stateToLoad;
    if (options.statePath.isNotEmpty())
    {
        // The state file is read before the plug-in loads, so a missing or oversized file fails
        // without the cost of loading the plug-in.
        if (! PluginHost::readStateFile (fileArgument (options.statePath), "state", stateToLoad, error))
            fail (error);
    }

    auto host = PluginHost::load (options.plugin, sampleRate, options.blockSize, error);
    if (host == nullptr)
        fail (error);
    // An explicit --channels wins. Otherwise the count is the smaller of the input's channels (2
    // for a signal) and what the plug-in prefers. For example, a mono file gives 1 and a 6-channel
    // file into a stereo plug-in gives 2.
    const int numChannels = options.channels.value_or (std::min (input ? input->getNumChannels() : 2, host->preferredChannels()));
    if (! host->setChannels (numChannels))
        fail ("the plug-in does not accept " + juce::String (numChannels) + " channel(s) in and out");

    // A state, then a preset, then single settings: each later one adjusts what came before.
    if (options.statePath.isNotEmpty() && ! host->setPluginState (stateToLoad, error))
        fail (error);
    // Applied after the state, so the preset's values override it.
    if (options.preset.isNotEmpty() && ! host->loadPreset (options.preset, error))
        fail (error);
    // Plug-ins ignore a state they cannot read and keep their settings; with nothing else loaded,
    // those are the defaults, which a user should hear about rather than render unawares.
    if ((options.statePath.isNotEmpty() || options.preset.isNotEmpty()) && host->everyParameterAtItsDefault())
        std::cerr << "corvane-render: note: every parameter is still at its default after loading "
                  << (options.preset.isNotEmpty() ? "the preset" : "the state") << "; the plug-in may not have understood it" << std::endl;
    // Applied last, so each setting overrides what the state and preset left.
    for (const auto& [id, text] : options.parameterSettings)
        if (! host->setParameterFromText (id, text, error))
            fail (error);

    std::vector<PluginHost::ParameterChange> changes;
    for (const auto& timed : options.automation)
    {
        // Seconds become a sample position. For example, 1.5 s at 48000 Hz is sample 72000.
        const auto sample = (juce::int64) std::llround (timed.seconds * sampleRate);
        if (auto change = host->makeChange (sample, timed.id, timed.text, error))
            changes.push_back (*change);
        else
            fail (error);
    }
    // The sort is stable, so two changes at the same sample keep their command-line order.
    // `render` applies them in sequence, so the later one wins.
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });

    // Benchmark, screenshot and streamed render exclude one another, checked in this order.
    if (options.benchmarks())
    {
        std::cout << juce::JSON::toString (benchmark (*host, options, *generator, sampleRate, numChannels)) << std::endl;
    }
    else if (options.screenshotPath.isNotEmpty())
    {
        host->settle(); // the screenshot prepares the plug-in itself
        EditorScreenshot screenshot;
        screenshot.pngFile = fileArgument (options.screenshotPath);
        screenshot.seconds = options.seconds;
        screenshot.changes = changes;
        if (options.editorSize)
            screenshot.size = juce::Point<int> (options.editorSize->first, options.editorSize->second);
        screenshot.hiddenWhileMeasured = options.editorHidden;
        if (options.editorScale)
            screenshot.scale = static_cast<float> (*options.editorScale);
        // With neither an input nor a signal, the editor plays one block of silence.
        juce::AudioBuffer<float> audio (numChannels, options.blockSize);
        audio.clear();
        if (input)
            audio = readAll (*input, numChannels);
        else if (generator)
            audio = generateAll (*generator, options.seconds, sampleRate, numChannels);
        const auto summary = screenshot.take (host->getInstance(), audio, sampleRate, options.blockSize, error);
        if (! summary)
            fail (error);
        std::cout << juce::JSON::toString (*summary) << std::endl;
    }
    else if (input || generator)
    {
        // Streams the audio: one block is read, processed and written at a time.
        const auto numSamples = input ? input->getLengthInSamples() : (juce::int64) std::llround (options.seconds * sampleRate);
        std::unique_ptr<WavOutput> output;
        // The output file is optional: without one, the render still runs, for its statistics and
        // latency.
        if (options.outputPath.isNotEmpty() && ! (output = WavOutput::create (fileArgument (options.outputPath), sampleRate, numChannels, error)))
            fail (error);

        RenderStatistics statistics (numChannels);
        ProgressLine progress (numSamples, sampleRate);
        juce::int64 done = 0;
        // Called by `render` once per block, with `n` at most the block size. It also records the
        // input level before processing.
        const auto read = [&] (juce::AudioBuffer<float>& block, int n)
        {
            if (input && ! input->read (block, n))
                fail ("cannot read the samples of " + fileArgument (options.inputPath).getFullPathName());
            if (generator)
                generator->fill (block, n);
            statistics.addInput (block, n);
        };
        // The output is measured before it is written, so the statistics cover it even when no
        // file is written. `done` accumulates, so the progress line shows the total so far.
        const auto write = [&] (const juce::AudioBuffer<float>& block, int n)
        {
            statistics.addOutput (block, n);
            if (output && ! output->write (block, n))
                fail ("writing failed: " + fileArgument (options.outputPath).getFullPathName());
            progress.update (done += n);
        };
        // The plug-in processes `numSamples` in blocks, with the automation applied at its sample
        // positions. It returns the range of latencies reported during the run.
        const auto latency = host->render (numSamples, numChannels, sampleRate, options.blockSize, options.bypass, changes, read, write);
        // Cleared before the summary goes to stdout, so the progress line does not mix with the
        // JSON.
        progress.erase();

        // The file is finished only after the whole render; a failure here still exits with status
        // 1.
        if (output && ! output->finish (error))
            fail (error);
        std::cout << juce::JSON::toString (renderSummary (*host, statistics, latency, sampleRate, numChannels, options.blockSize, numSamples,
                                                          options.bypass))
                  << std::endl;
    }

    // A negative value means no editor was asked for. The editor opens after any render, so it
    // shows the settings the render ended with.
    if (options.editorSeconds >= 0.0)
    {
        if (const auto problem = editorDisplayProblem(); problem.isNotEmpty())
            fail (problem);
        if (! host->showEditor (options.editorSeconds, options.editorScale, error))
            fail (error);
    }

    if (options.saveStatePath.isNotEmpty())
    {
        const auto state = host->getPluginState();
        if (state.isEmpty())
            fail ("the plug-in returned no state");
        const auto stateFile = fileArgument (options.saveStatePath);
        // The data is written to a temporary file beside the target, which then replaces it. An
        // existing state file is therefore overwritten only by a complete write.
        juce::TemporaryFile temporary (stateFile);
        if (! temporary.getFile().replaceWithData (state.getData(), state.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
            fail ("cannot write state file: " + stateFile.getFullPathName());
    }

    if (options.savePresetPath.isNotEmpty())
    {
        const auto presetFile = fileArgument (options.savePresetPath);
        // Without --preset-name, the label is the file name without its extension. For example,
        // "warm.ttl" gives "warm".
        const auto label = options.presetName.isNotEmpty() ? options.presetName : presetFile.getFileNameWithoutExtension();
        if (! host->savePreset (presetFile, label, options.presetUri, error))
            fail (error);
    }

    if (options.showInfo)
    {
        // Runs last, so the parameter values it lists are those after every setting, preset and
        // render.
        std::cout << juce::JSON::toString (host->describe (sampleRate, options.blockSize)) << std::endl;
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // argv[0], the program's own path, is skipped.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usageText;
        // A bare invocation counts as a malformed command line (status 2), whereas an explicit
        // help request succeeds (status 0).
        return args.isEmpty() ? 2 : 0;
    }

    juce::String error;
    // The command line is parsed before JUCE starts, so a usage error costs no runtime start-up.
    const auto options = parseCommandLine (args, error);
    if (! options)
    {
        std::cerr << "corvane-render: " << error << std::endl;
        return 2;
    }

    // Declared outside the try block, so the runtime outlives `run` and the plug-in host it owns,
    // and is shut down only after any failure has been reported.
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
    catch (const std::exception& exception)
    {
        // Whatever a plug-in or a library throws ends the render with one line, and unwinding
        // removes any unfinished output.
        std::cerr << "corvane-render: the render failed: " << exception.what() << std::endl;
        // Any other standard exception ends with the same status as a RenderFailure.
        return 1;
    }
}
