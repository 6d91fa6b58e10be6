// corvane-render's WAV input: a file either is refused with a reason or is read to its end in
// blocks, within the memory its real length needs.
#include "AudioFiles.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String error;
    auto input = WavInput::open (std::make_unique<juce::MemoryInputStream> (data, size, false), error);
    if (input == nullptr)
    {
        if (error.isEmpty())
            __builtin_trap();
        return 0;
    }
    juce::AudioBuffer<float> block (2, 256);
    for (juce::int64 done = 0; done < input->getLengthInSamples();)
    {
        const auto n = (int) std::min<juce::int64> (256, input->getLengthInSamples() - done);
        if (! input->read (block, n))
            break;
        done += n;
    }
    return 0;
}
