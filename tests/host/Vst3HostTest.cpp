// The VST3 build in a host built on Steinberg's hosting classes (the SDK the validator is built
// from), which does what DAWs do and what JUCE's own hosting cannot show: it loads states the way
// hosts load presets, with a lock of its own held around the calls, and it sends automation as
// points at sample offsets inside its blocks.

#include "support/AllocationCounter.h"

#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>
#include <public.sdk/source/vst/hosting/module.h>
#include <public.sdk/source/vst/hosting/parameterchanges.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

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
// Vst::kParamIDMappingChanged of newer SDKs (3.7.11), which the hosting classes here predate.
constexpr int32 paramIdMappingChanged = 1 << 11;

class RecordingComponentHandler final : public Vst::IComponentHandler
{
public:
    std::atomic<bool> insideStateCall { false };
    std::atomic<int> requests { 0 };
    std::atomic<int> requestsInsideStateCall { 0 };
    std::atomic<int32> flags { 0 };

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 newFlags) override
    {
        // A host whose lock is held here would wait forever.
        if (insideStateCall.load())
            ++requestsInsideStateCall;
        flags.fetch_or (newFlags);
        ++requests;
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The plug-in's stored-state wrapper around an XML document: "VC2!", the length, the text, a zero.
std::string storedState (const std::string& xml)
{
    std::string bytes = "VC2!";
    const auto length = (uint32) xml.size();
    for (int i = 0; i < 4; ++i)
        bytes += (char) ((length >> (8 * i)) & 0xff);
    return bytes + xml + std::string (1, '\0');
}

// One instance of the built VST3 bundle: component and controller, connected as hosts connect them.
struct Vst3Instance
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int maximumBlock = 4096;

    VST3::Hosting::Module::Ptr module;
    IPtr<Vst::HostApplication> host = owned (new Vst::HostApplication());
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    FUnknownPtr<Vst::IAudioProcessor> processor;
    FUnknownPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    RecordingComponentHandler handler;
    bool processing = false;

    Vst3Instance()
    {
        std::string error;
        module = VST3::Hosting::Module::create (CORVANE_VST3_BUNDLE, error);
        if (! module)
        {
            ADD_FAILURE() << error;
            return;
        }
        const auto factory = module->getFactory();
        for (const auto& info : factory.classInfos())
            if (info.category() == kVstAudioEffectClass)
                component = factory.createInstance<Vst::IComponent> (info.ID());
        if (! component || component->initialize (host) != kResultOk)
        {
            ADD_FAILURE() << "the component did not start";
            return;
        }
        TUID controllerId {};
        component->getControllerClassId (controllerId);
        controller = factory.createInstance<Vst::IEditController> (VST3::UID::fromTUID (controllerId));
        if (! controller || controller->initialize (host) != kResultOk)
        {
            ADD_FAILURE() << "the controller did not start";
            return;
        }
        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        controller->setComponentHandler (&handler);
        processor = FUnknownPtr<Vst::IAudioProcessor> (component);
    }

    ~Vst3Instance()
    {
        if (processing)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }
        if (controller)
        {
            controller->setComponentHandler (nullptr);
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
            controller->terminate();
        }
        if (component)
            component->terminate();
    }

    [[nodiscard]] bool isValid() const { return component && controller && processor; }

    // A parameter's value in the component's state (the plug-in's XML: <PARAM id="..." value="..."/>).
    double storedValue (const std::string& id) const
    {
        auto stream = owned (new MemoryStream());
        component->getState (stream);
        const std::string bytes (stream->getData(), (size_t) stream->getSize());
        const auto at = bytes.find ("id=\"" + id + "\" value=\"");
        return at == std::string::npos ? -1.0 : std::stod (bytes.substr (at + id.size() + 13));
    }

    Vst::ParamID parameterCalled (const std::u16string& title, Vst::ParameterInfo* infoOut = nullptr) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            if (std::u16string (reinterpret_cast<const char16_t*> (info.title)) == title)
            {
                if (infoOut != nullptr)
                    *infoOut = info;
                return info.id;
            }
        }
        ADD_FAILURE() << "no parameter with that title";
        return 0;
    }

    void startProcessing()
    {
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&stereo, 1, &stereo, 1);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maximumBlock, sampleRate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);
        processing = true;
    }

    // Processes `numSamples` of the stereo signal in place, from `start`, with the given changes.
    void process (std::vector<float> (&channels)[2], int start, int numSamples, Vst::IParameterChanges* changes)
    {
        float* pointers[2] { channels[0].data() + start, channels[1].data() + start };
        float* outPointers[2] { pointers[0], pointers[1] };
        Vst::AudioBusBuffers input {}, output {};
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = pointers;
        output.channelBuffers32 = outPointers;
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputParameterChanges = changes;
        processor->process (data);
    }
};

std::vector<float> testSignal (int numSamples, int channel)
{
    std::vector<float> samples ((size_t) numSamples);
    uint32_t seed = 12345u + (uint32_t) channel;
    for (int i = 0; i < numSamples; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        samples[(size_t) i] = 0.4f * std::sin (0.013f * (float) i) + 0.1f * ((float) (seed >> 8) / 16777216.0f - 0.5f);
    }
    return samples;
}

struct Change
{
    int sample;
    Vst::ParamID parameter;
    double value;
};
} // namespace

TEST (Vst3HostTest, RestartRequestsReachTheHostAfterItsStateCallsReturn)
{
    Vst3Instance plugin;
    ASSERT_TRUE (plugin.isValid());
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
        Vst3Instance plugin;
        ASSERT_TRUE (plugin.isValid());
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
        plugin.startProcessing();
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
    Vst3Instance plugin;
    ASSERT_TRUE (plugin.isValid());
    const Vst::ParamID parameters[] { plugin.parameterCalled (u"Saturation"), plugin.parameterCalled (u"Input"),
                                      plugin.parameterCalled (u"Mix"), plugin.parameterCalled (u"Makeup") };
    {
        // The counter reaches into the plug-in's code: a parameter's text is built on the heap.
        const corvane::test::ScopedAllocationCounter counter;
        Vst::String128 text {};
        plugin.controller->getParamStringByValue (parameters[0], 0.5, text);
        ASSERT_GT (counter.getCount(), 0u) << "the plug-in's allocations are not counted";
    }
    plugin.startProcessing();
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
    Vst3Instance plugin;
    ASSERT_TRUE (plugin.isValid());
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
