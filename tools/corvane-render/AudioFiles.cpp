#include "AudioFiles.h"

#include <vector>

namespace
{
// What the RIFF chunks of a WAV file say about its audio, read before any decoder sees the file, so
// that layouts the decoder would misread are refused with a reason.
struct WavLayout
{
    juce::int64 dataStart = -1; // where the audio of the "data" chunk starts
    int format = 0;             // 1: integer PCM, 3: IEEE float (an extensible file's sub-format)
    int channels = 0;
    juce::int64 sampleRate = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;
    juce::String problem; // why the file cannot be read, when it cannot
    std::vector<juce::int64> xmlChunkIds; // where the ids of XML metadata chunks (iXML, axml) are
};

// The file as the decoder sees it: XML metadata chunks renamed "JUNK", which decoders skip. The
// renderer needs no metadata, and the decoder's XML reader is the part that damaged text in such a
// chunk could take past its buffer.
class XmlMetadataHidingStream final : public juce::InputStream
{
public:
    XmlMetadataHidingStream (std::unique_ptr<juce::InputStream> sourceStream, std::vector<juce::int64> idPositions) :
        source (std::move (sourceStream)),
        hidden (std::move (idPositions))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destination, int maxBytes) override
    {
        const auto start = source->getPosition();
        const int n = source->read (destination, maxBytes);
        for (const auto id : hidden)
            for (int k = 0; k < 4; ++k)
                if (id + k >= start && id + k < start + n)
                    static_cast<char*> (destination)[id + k - start] = "JUNK"[k];
        return n;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    const std::vector<juce::int64> hidden;
};

WavLayout readWavLayout (juce::InputStream& stream)
{
    WavLayout layout;
    const auto fileSize = stream.getTotalLength();
    char riff[4] {}, wave[4] {};
    if (! stream.setPosition (0) || stream.read (riff, 4) != 4 || (stream.readInt(), stream.read (wave, 4)) != 4
        || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0) || std::memcmp (wave, "WAVE", 4) != 0)
    {
        layout.problem = "not a WAV file";
        return layout;
    }
    // Every chunk to the file's end: the decoder reads them all, so a second fmt chunk, before or
    // after the data, would make it decode the audio as something else than checked here.
    int formatChunks = 0;
    for (juce::int64 chunk = 12; chunk + 8 <= fileSize;)
    {
        char id[4] {};
        if (! stream.setPosition (chunk) || stream.read (id, 4) != 4)
            break;
        const auto size = (juce::int64) (juce::uint32) stream.readInt();
        // The decoder allocates what a metadata chunk claims (smpl, cue, LIST, ...): a chunk that
        // claims more than the file holds is damaged. (The data chunk is checked on its own.)
        if (std::memcmp (id, "data", 4) != 0 && size > fileSize - chunk - 8)
        {
            layout.problem = "damaged WAV file: a chunk claims more bytes than the file holds";
            return layout;
        }
        if (std::memcmp (id, "iXML", 4) == 0 || std::memcmp (id, "axml", 4) == 0)
            layout.xmlChunkIds.push_back (chunk);
        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            if (++formatChunks > 1)
            {
                layout.problem = "damaged WAV file: it has more than one fmt chunk";
                return layout;
            }
            if (size < 16 || chunk + 8 + size > fileSize)
            {
                layout.problem = "damaged WAV file: its fmt chunk is cut short";
                return layout;
            }
            layout.format = (juce::uint16) stream.readShort();
            layout.channels = (juce::uint16) stream.readShort();
            layout.sampleRate = (juce::uint32) stream.readInt();
            stream.readInt(); // bytes per second
            layout.blockAlign = (juce::uint16) stream.readShort();
            layout.bitsPerSample = (juce::uint16) stream.readShort();
            if (layout.format == 0xfffe && size >= 40)
            {
                stream.skipNextBytes (8); // extension size, valid bits, channel mask
                layout.format = (juce::uint16) stream.readShort(); // the sub-format GUID's first two bytes
            }
        }
        else if (std::memcmp (id, "data", 4) == 0 && layout.dataStart < 0)
        {
            if (formatChunks == 0)
            {
                layout.problem = "damaged WAV file: its data chunk comes before its fmt chunk";
                return layout;
            }
            layout.dataStart = chunk + 8;
        }
        chunk += 8 + size + (size & 1); // chunks are padded to an even length
    }
    if (formatChunks == 0 || layout.dataStart < 0)
        layout.problem = formatChunks > 0 ? "damaged WAV file: it has no data chunk" : "damaged WAV file: it has no fmt chunk";
    return layout;
}

// The layouts the reader decodes exactly; anything else would be rendered as noise or silence.
juce::String unsupportedLayout (const WavLayout& layout)
{
    const bool pcm = layout.format == 1 && (layout.bitsPerSample == 8 || layout.bitsPerSample == 16 || layout.bitsPerSample == 24
                                            || layout.bitsPerSample == 32);
    const bool floatingPoint = layout.format == 3 && layout.bitsPerSample == 32;
    if (layout.format != 1 && layout.format != 3)
        return "unsupported WAV encoding (format " + juce::String (layout.format) + "): only PCM and 32-bit float are read";
    if (! pcm && ! floatingPoint)
        return "unsupported WAV sample format: " + juce::String (layout.bitsPerSample) + "-bit " + (layout.format == 3 ? "float" : "PCM")
               + "; 8, 16, 24 or 32-bit PCM and 32-bit float are read";
    if (layout.channels < 1 || layout.channels > maximumWavChannels)
        return "unsupported WAV file with " + juce::String (layout.channels) + " channels: 1 to " + juce::String (maximumWavChannels)
               + " are read";
    if (layout.blockAlign != layout.channels * layout.bitsPerSample / 8)
        return "damaged WAV file: its frame size does not match its channels and sample format";
    if (layout.sampleRate < minimumWavSampleRate || layout.sampleRate > maximumWavSampleRate)
        return "unsupported WAV sample rate " + juce::String (layout.sampleRate) + " Hz: " + juce::String (minimumWavSampleRate) + " to "
               + juce::String (maximumWavSampleRate) + " Hz are rendered";
    return {};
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
    auto input = open (std::move (stream), error);
    if (input == nullptr)
        error << ": " << name;
    return input;
}

std::unique_ptr<WavInput> WavInput::open (std::unique_ptr<juce::InputStream> stream, juce::String& error)
{
    const auto layout = readWavLayout (*stream);
    if (layout.problem.isNotEmpty() || (error = unsupportedLayout (layout)).isNotEmpty())
    {
        if (layout.problem.isNotEmpty())
            error = layout.problem;
        return nullptr;
    }
    const auto fileSize = stream->getTotalLength();
    stream->setPosition (0);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new XmlMetadataHidingStream (std::move (stream), layout.xmlChunkIds), true));
    if (reader == nullptr)
    {
        error = "not a WAV file";
        return nullptr;
    }
    // The decoder must have read the same layout as the checks above.
    if ((int) reader->numChannels != layout.channels || (int) reader->bitsPerSample != layout.bitsPerSample
        || reader->usesFloatingPointData != (layout.format == 3) || std::abs (reader->sampleRate - (double) layout.sampleRate) > 0.5
        || reader->lengthInSamples < 0)
    {
        error = "unsupported WAV file";
        return nullptr;
    }
    const auto bytesPerFrame = (juce::int64) layout.blockAlign;
    const auto available = std::max<juce::int64> (0, fileSize - layout.dataStart) / std::max<juce::int64> (1, bytesPerFrame);
    if (reader->lengthInSamples > available)
    {
        error = "truncated WAV file: its header claims " + describeDuration (reader->lengthInSamples, reader->sampleRate)
                + " of audio, the file holds " + describeDuration (available, reader->sampleRate);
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
