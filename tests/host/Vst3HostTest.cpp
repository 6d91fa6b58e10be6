// The VST3 build in a host built on Steinberg's hosting classes (the SDK the validator is built
// from), which does what DAWs do and what JUCE's own hosting cannot show: it loads states the way
// hosts load presets, with a lock of its own held around the calls, and it sends automation as
// points at sample offsets inside its blocks.

#include "support/AllocationCounter.h"

#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
using namespace corvane::test::vst3;

struct Change
{
    int sample;
    Vst::ParamID parameter;
    double value;
};
} // namespace

TEST (Vst3HostTest, RestartRequestsReachTheHostAfterItsStateCallsReturn)
{
    Vst3Instance plugin (CORVANE_VST3_BUNDLE);
    ASSERT_TRUE (plugin.isValid()) << plugin.problem;
    const auto mix = plugin.parameterCalled (u"Mix");
    const auto model = plugin.parameterCalled (u"Model");

    // Two presets one after the other, as a user tries them.
    for (const auto& [mixPercent, modelIndex] : { std::pair { 25, 1 }, std::pair { 70, 3 } })
    {
        const auto bytes = storedState ("<CorvaneSaturatorState cutEnableSemanticsVersion=\"2\" fluxRawSemanticsVersion=\"1\">"
                                        "<PARAM id=\"mix\" value=\""
                                        + std::to_string (mixPercent) + "\"/><PARAM id=\"model\" value=\"" + std::to_string (modelIndex)
                                        + "\"/></CorvaneSaturatorState>");
        auto stream = owned (new MemoryStream());
        int32 written = 0;
        stream->write (const_cast<char*> (bytes.data()), (int32) bytes.size(), &written);

        auto& handler = plugin.handler;
        handler.requests = 0;
        handler.flags = 0;
        handler.insideStateCall = true;
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ (plugin.component->setState (stream), kResultTrue);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ (plugin.controller->setComponentState (stream), kResultOk);
        handler.insideStateCall = false;

        // The controller shows the state at once; the restart request follows from the plug-in's
        // message loop.
        EXPECT_NEAR (plugin.controller->getParamNormalized (mix), mixPercent / 100.0, 1.0e-6);
        EXPECT_NEAR (plugin.controller->getParamNormalized (model), modelIndex / 15.0, 1.0e-6);
        for (int i = 0; i < 300 && handler.requests.load() == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        EXPECT_EQ (handler.requestsInsideStateCall.load(), 0) << "a restart request from inside the host's state call";
        EXPECT_GE (handler.requests.load(), 1) << "no restart request after the state was loaded";
        EXPECT_NE (handler.flags.load() & Vst::kParamValuesChanged, 0);
        // The parameter set never changes, so there is no ID mapping to announce.
        EXPECT_EQ (handler.flags.load() & paramIdMappingChanged, 0);
    }
}

// A model switch, input steps, a bypass and a saturation ramp sent as points inside the host's
// blocks: the output is bit for bit the render in which every change starts a block of its own,
// at blocks of 32, 512 and 4,096 samples.
TEST (Vst3HostTest, ChangesLandOnTheirSampleAtEveryBlockSize)
{
    constexpr int length = 12288;
    std::vector<Change> changes;
    std::vector<float> reference[2];
    for (const auto blockSize : { 0, 32, 512, 4096 }) // 0: the reference, split at every change
    {
        Vst3Instance plugin (CORVANE_VST3_BUNDLE);
        ASSERT_TRUE (plugin.isValid()) << plugin.problem;
        if (changes.empty())
        {
            const auto model = plugin.parameterCalled (u"Model"), input = plugin.parameterCalled (u"Input"),
                       saturation = plugin.parameterCalled (u"Saturation"), mix = plugin.parameterCalled (u"Mix");
            Vst::ParamID bypass = 0;
            for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info {};
                plugin.controller->getParameterInfo (i, info);
                if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
                    bypass = info.id;
            }
            ASSERT_NE (bypass, 0u);
            changes = { { 0, model, 1.0 / 15.0 },   { 0, saturation, 0.5 },      { 1000, input, 24.0 / 36.0 }, { 3001, model, 2.0 / 15.0 },
                        { 3001, mix, 0.7 },         { 5000, input, 12.0 / 36.0 }, { 7000, input, 30.0 / 36.0 }, { 8195, bypass, 1.0 },
                        { 10007, bypass, 0.0 },     { 10007, model, 3.0 / 15.0 } };
            for (int i = 0; i < 40; ++i) // a ramp: one point every 100 samples
                changes.push_back ({ 2000 + 100 * i, saturation, 0.5 + 0.0125 * i });
            std::stable_sort (changes.begin(), changes.end(), [] (auto& a, auto& b) { return a.sample < b.sample; });
        }
        ASSERT_TRUE (plugin.startProcessing());
        std::vector<float> audio[2] { testSignal (length, 0), testSignal (length, 1) };

        // Block boundaries: every multiple of the block size, or (for the reference) every change.
        std::vector<int> boundaries { 0 };
        if (blockSize == 0)
            for (const auto& change : changes)
                boundaries.push_back (change.sample);
        else
            for (int s = blockSize; s < length; s += blockSize)
                boundaries.push_back (s);
        boundaries.push_back (length);
        std::sort (boundaries.begin(), boundaries.end());
        boundaries.erase (std::unique (boundaries.begin(), boundaries.end()), boundaries.end());

        Vst::ParameterChanges queues (64);
        for (size_t b = 0; b + 1 < boundaries.size(); ++b)
        {
            const int start = boundaries[b], end = boundaries[b + 1];
            queues.clearQueue();
            for (const auto& change : changes)
                if (change.sample >= start && change.sample < end)
                {
                    int32 queueIndex = 0, pointIndex = 0;
                    if (auto* queue = queues.addParameterData (change.parameter, queueIndex))
                        queue->addPoint (change.sample - start, change.value, pointIndex);
                }
            plugin.process (audio, start, end - start, &queues);
        }

        if (blockSize == 0)
        {
            reference[0] = audio[0], reference[1] = audio[1];
            continue;
        }
        for (int c = 0; c < 2; ++c)
        {
            int firstDifference = -1;
            for (int i = 0; i < length && firstDifference < 0; ++i)
                if (std::memcmp (&audio[c][(size_t) i], &reference[c][(size_t) i], sizeof (float)) != 0)
                    firstDifference = i;
            EXPECT_EQ (firstDifference, -1) << "blocks of " << blockSize << ", channel " << c << ": first differing sample";
        }
    }
}

// Dense automation costs no allocation on the audio thread, and a host that sends more points than
// the plug-in keeps still leaves every parameter where its last point puts it.
TEST (Vst3HostTest, DenseAutomationAllocatesNothingAndEndsOnTheLastPoint)
{
    Vst3Instance plugin (CORVANE_VST3_BUNDLE);
    ASSERT_TRUE (plugin.isValid()) << plugin.problem;
    const Vst::ParamID parameters[] { plugin.parameterCalled (u"Saturation"), plugin.parameterCalled (u"Input"),
                                      plugin.parameterCalled (u"Mix"), plugin.parameterCalled (u"Makeup") };
    {
        // The counter reaches into the plug-in's code: a parameter's text is built on the heap.
        const corvane::test::ScopedAllocationCounter counter;
        Vst::String128 text {};
        plugin.controller->getParamStringByValue (parameters[0], 0.5, text);
        ASSERT_GT (counter.getCount(), 0u) << "the plug-in's allocations are not counted";
    }
    ASSERT_TRUE (plugin.startProcessing());
    constexpr int blockSize = 512;
    std::vector<float> audio[2] { testSignal (blockSize * 40, 0), testSignal (blockSize * 40, 1) };

    Vst::ParameterChanges queues (8);
    for (int block = 0; block < 40; ++block)
    {
        queues.clearQueue();
        for (int p = 0; p < 4; ++p) // 64 points per block: 16 on each of four parameters
        {
            int32 queueIndex = 0, pointIndex = 0;
            auto* queue = queues.addParameterData (parameters[p], queueIndex);
            for (int k = 0; k < 16; ++k)
                queue->addPoint (k * 32 + p, 0.5 + 0.4 * std::sin (0.1 * (block * 16 + k) + p), pointIndex);
        }
        std::size_t allocations = 0;
        {
            const corvane::test::ScopedAllocationCounter counter;
            plugin.process (audio, block * blockSize, blockSize, &queues);
            allocations = counter.getCount();
        }
        if (block >= 4) // the first blocks may set up what the plug-in allocates once
            EXPECT_EQ (allocations, 0u) << "block " << block;
    }

    // A point on every sample of a 4,096-sample block for four parameters, 16,384 in all and far
    // more than the plug-in keeps: each parameter still ends on its last point.
    constexpr int longBlock = Vst3Instance::maximumBlock;
    queues.clearQueue();
    const double finalValues[] { 0.123, 0.456, 0.321, 0.789 };
    for (int p = 0; p < 4; ++p)
    {
        int32 queueIndex = 0, pointIndex = 0;
        auto* queue = queues.addParameterData (parameters[p], queueIndex);
        for (int k = 0; k < longBlock; ++k)
            queue->addPoint (k, k == longBlock - 1 ? finalValues[p] : (k % 7) / 7.0, pointIndex);
    }
    {
        const corvane::test::ScopedAllocationCounter counter;
        plugin.process (audio, 0, longBlock, &queues);
        EXPECT_EQ (counter.getCount(), 0u);
    }
    // Where the processor's parameters ended, as its stored state says.
    EXPECT_NEAR (plugin.storedValue ("saturation"), 12.3, 0.05);
    EXPECT_NEAR (plugin.storedValue ("input"), -18.0 + 36.0 * 0.456, 0.05);
    EXPECT_NEAR (plugin.storedValue ("mix"), 32.1, 0.05);
    EXPECT_NEAR (plugin.storedValue ("makeup"), -9.0 + 18.0 * 0.789, 0.05);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < longBlock; ++i)
            ASSERT_TRUE (std::isfinite (audio[c][(size_t) i]));
}

// Hosts draw a list's automation as steps and offer its texts: the model and the slopes are lists,
// the switches stay two-step parameters.
TEST (Vst3HostTest, ChoicesAreListsAndSwitchesAreNot)
{
    Vst3Instance plugin (CORVANE_VST3_BUNDLE);
    ASSERT_TRUE (plugin.isValid()) << plugin.problem;
    const std::map<std::u16string, std::pair<bool, int32>> expected {
        { u"Model", { true, 15 } },          { u"Low Cut Slope", { true, 2 } },       { u"High Cut Slope", { true, 2 } },
        { u"Low Cut Enabled", { false, 1 } }, { u"High Cut Enabled", { false, 1 } }, { u"Velvet Raw", { false, 1 } },
        { u"Flux Raw", { false, 1 } },        { u"Saturation", { false, 0 } },
    };
    for (const auto& [title, listAndSteps] : expected)
    {
        Vst::ParameterInfo info {};
        const auto id = plugin.parameterCalled (title, &info);
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsList) != 0, listAndSteps.first) << std::string (title.begin(), title.end());
        EXPECT_EQ (info.stepCount, listAndSteps.second) << std::string (title.begin(), title.end());
        if (listAndSteps.first)
        {
            Vst::String128 text {};
            plugin.controller->getParamStringByValue (id, 1.0 / info.stepCount, text);
            EXPECT_NE (text[0], 0) << "a list names its entries";
        }
    }
}
