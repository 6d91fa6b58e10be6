#include "AudioFiles.h"

namespace
{
// Where the audio of the "data" chunk starts, found by walking the RIFF chunks; -1 if there is
// no data chunk inside the file.
juce::int64 findDataChunkStart (juce::InputStream& stream)
{
    const auto fileSize = stream.getTotalLength();
    char riff[4] {}, wave[4] {};
    if (! stream.setPosition (0) || stream.read (riff, 4) != 4 || (stream.readInt(), stream.read (wave, 4)) != 4)
        return -1;
    if ((std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0) || std::memcmp (wave, "WAVE", 4) != 0)
        return -1;
    for (juce::int64 chunk = 12; chunk + 8 <= fileSize;)
    {
        char id[4] {};
        if (! stream.setPosition (chunk) || stream.read (id, 4) != 4)
            return -1;
        const auto size = (juce::int64) (juce::uint32) stream.readInt();
        if (std::memcmp (id, "data", 4) == 0)
            return chunk + 8;
        chunk += 8 + size + (size & 1); // chunks are padded to an even length
    }
    return -1;
}

juce::String describeDuration (juce::int64 samples, double sampleRate)
{
    return juce::String ((double) samples / sampleRate, 1) + " s";
}
} // namespace

WavInput::WavInput (std::unique_ptr<juce::AudioFormatReader> r) : reader (std::move (r))
{
}

std::unique_ptr<WavInput> WavInput::open (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();
    if (! file.existsAsFile())
    {
        error = "input file not found: " + name;
        return nullptr;
    }
    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        error = "cannot read input file: " + name;
        return nullptr;
    }
    const auto dataStart = findDataChunkStart (*stream);
    const auto fileSize = stream->getTotalLength();
    stream->setPosition (0);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr || dataStart < 0)
    {
        error = "not a WAV file: " + name;
        return nullptr;
    }
    if (reader->numChannels == 0 || reader->sampleRate <= 0 || reader->bitsPerSample == 0 || reader->lengthInSamples < 0)
    {
        error = "unsupported WAV file: " + name;
        return nullptr;
    }
    const auto bytesPerFrame = (juce::int64) reader->numChannels * (reader->bitsPerSample / 8);
    const auto available = std::max<juce::int64> (0, fileSize - dataStart) / std::max<juce::int64> (1, bytesPerFrame);
    if (reader->lengthInSamples > available)
    {
        error = "truncated WAV file: its header claims " + describeDuration (reader->lengthInSamples, reader->sampleRate)
                + " of audio, the file holds " + describeDuration (available, reader->sampleRate) + ": " + name;
        return nullptr;
    }
    return std::unique_ptr<WavInput> (new WavInput (std::move (reader)));
}

bool WavInput::read (juce::AudioBuffer<float>& block, int n)
{
    fileChannels.setSize (getNumChannels(), n, false, false, true);
    if (! reader->read (&fileChannels, 0, n, position, true, true))
        return false;
    position += n;
    for (int c = 0; c < block.getNumChannels(); ++c)
        block.copyFrom (c, 0, fileChannels, std::min (c, getNumChannels() - 1), 0, n);
    return true;
}

WavOutput::WavOutput (const juce::File& targetFile) : target (targetFile), temporary (targetFile)
{
}

std::unique_ptr<WavOutput> WavOutput::create (const juce::File& file, double sampleRate, int numChannels, juce::String& error)
{
    std::unique_ptr<WavOutput> output (new WavOutput (file));
    auto stream = output->temporary.getFile().createOutputStream();
    if (stream == nullptr)
    {
        error = "cannot write output file: " + file.getFullPathName();
        return nullptr;
    }
    juce::WavAudioFormat wav;
    output->writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 32, {}, 0));
    if (output->writer == nullptr)
    {
        error = "cannot write a WAV file with these settings: " + file.getFullPathName();
        return nullptr;
    }
    stream.release(); // the writer owns it now
    return output;
}

bool WavOutput::write (const juce::AudioBuffer<float>& block, int n)
{
    return writer->writeFromAudioSampleBuffer (block, 0, n);
}

bool WavOutput::finish (juce::String& error)
{
    writer.reset(); // completes the header and closes the file
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the output into place: " + target.getFullPathName();
        return false;
    }
    return true;
}
