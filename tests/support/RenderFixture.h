/*
 * Test fixture for the corvane-render program. Each test gets a fresh scratch directory, created
 * in SetUp at a temporary file's path and deleted recursively in TearDown. render puts the render
 * executable and the VST3 bundle in front of the arguments and runs them through runProcess. info
 * and renderToBuffer add --info or --out, then return the output as parsed JSON or as audio read
 * back from a 32-bit float WAV. The remaining helpers look up a parameter in the JSON description,
 * write input WAVs and locate a channel's peak sample.
 */
#pragma once

#include "support/ChildProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace corvane::test
{
// Runs corvane-render on the built bundle in a scratch directory and reads what it wrote.
struct RenderFixture : ::testing::Test
{
    // Supplies a unique path only; SetUp creates the directory there.
    juce::TemporaryFile scratchDirectory;
    juce::File directory;

    void SetUp() override
    {
        directory = scratchDirectory.getFile();
        ASSERT_TRUE (directory.createDirectory());
    }
    void TearDown() override { directory.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return directory.getChildFile (name); }

    static corvane::test::ProcessResult render (juce::StringArray args)
    {
        // Both are inserted at 0 in reverse order, so the command becomes: render program, bundle,
        // then the caller's arguments.
        args.insert (0, CORVANE_VST3_BUNDLE);
        args.insert (0, CORVANE_RENDER);
        return runProcess (args);
    }

    static juce::var info (const juce::StringArray& extraArgs = {})
    {
        auto args = extraArgs;
        args.add ("--info");
        const auto result = render (args);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        // A failed run is reported with its stderr, but the output is still parsed; text that is
        // not JSON gives a void var.
        return juce::JSON::parse (result.out);
    }

    static juce::var parameterById (const juce::var& description, const juce::String& id)
    {
        if (const auto* parameters = description["parameters"].getArray())
            for (const auto& p : *parameters)
                if (p["id"].toString() == id)
                    return p;
        // A void var when the description has no parameters array or no entry with that id.
        return {};
    }

    static juce::AudioBuffer<float> readWav (const juce::File& wav, double* sampleRate = nullptr)
    {
        juce::WavAudioFormat format;
        // The reader takes ownership of the stream; with the second argument true, the stream is
        // also deleted if the format rejects it.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
        if (reader == nullptr)
        {
            ADD_FAILURE() << "cannot read " << wav.getFullPathName();
            return {};
        }
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        if (sampleRate != nullptr)
            *sampleRate = reader->sampleRate;
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        // Reads the whole file from its start into the buffer, with both channel flags set.
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    static void writeWav (const juce::File& wav, const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        // A JUCE FileOutputStream appends to an existing file, so the old file is removed first.
        wav.deleteFile();
        juce::WavAudioFormat format;
        auto stream = wav.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // Only from here does the writer own the stream; if creation failed, the ASSERT returned
        // early and the unique_ptr deleted the stream. The writer flushes when it is destroyed at
        // the end of the scope.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // Renders with the given arguments into a file of this fixture and returns the output audio.
    juce::AudioBuffer<float> renderToBuffer (juce::StringArray args, const juce::String& name = "render.wav")
    {
        args.add ("--out");
        args.add (file (name).getFullPathName());
        const auto result = render (args);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        // An empty buffer when the run failed, so no stale or missing file is read.
        return result.exitCode == 0 ? readWav (file (name)) : juce::AudioBuffer<float> {};
    }

    static int peakIndex (const juce::AudioBuffer<float>& audio, int channel)
    {
        const float* data = audio.getReadPointer (channel);
        int best = 0;
        // Strict >, so ties keep the earliest sample; an empty channel gives 0.
        for (int i = 1; i < audio.getNumSamples(); ++i)
            if (std::abs (data[i]) > std::abs (data[best]))
                best = i;
        return best;
    }
};
} // namespace corvane::test
