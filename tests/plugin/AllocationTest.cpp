#include "support/AllocationCounter.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace corvane::test;

// The audio thread never allocates: every path through processBlock and processBlockBypassed,
// with every model, model changes, cut changes, bypass switches and the meter reader active.
TEST (AllocationTest, ProcessingAllocatesNothingAfterPrepare)
{
    for (int channels : { 1, 2 })
    {
        ProcessorHarness host (channels, 48000.0, 256);
        host.processor.acquireVisualMeter();
        auto buffer = makeNoise (channels, 256, 0.5f);
        auto longBuffer = makeNoise (channels, 1000, 0.5f);

        // Parameter changes come from another thread in a host; here they happen between blocks.
        const std::pair<const char*, float> changes[] {
            { "model", 1.0f },          { "saturation", 80.0f }, { "model", 2.0f },   { "lowCutEnabled", 1.0f }, { "lowCutSlope", 2.0f },
            { "highCutEnabled", 1.0f }, { "model", 3.0f },       { "fluxRaw", 1.0f }, { "velvetRaw", 1.0f },     { "model", 2.0f }, { "fluxRaw", 0.0f }, { "saturation", 30.0f }, { "model", 9.0f },
            { "mix", 40.0f },           { "input", 12.0f },      { "makeup", -6.0f }, { "highCutSlope", 1.0f },  { "model", 0.0f },
        };
        std::size_t allocations = 0;
        int block = 0;
        for (const auto& [id, value] : changes)
        {
            host.set (id, value);
            for (int i = 0; i < 6; ++i, ++block)
            {
                const bool bypassed = block % 5 == 4;
                auto& target = block % 7 == 3 ? longBuffer : buffer;
                ScopedAllocationCounter counter;
                host.process (target, bypassed);
                allocations += counter.getCount();
            }
        }
        EXPECT_EQ (allocations, 0u) << channels << " channel(s)";
        host.processor.releaseVisualMeter();
    }
}
