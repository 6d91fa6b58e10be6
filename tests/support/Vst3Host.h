#pragma once

// A small VST3 host made from the hosting classes of Steinberg's SDK (the SDK the validator is built
// from): one instance of a VST3 bundle, component and controller connected as DAWs connect them,
// a component handler that records restart requests, and stereo processing with parameter changes
// as points inside the block. For tests and benchmarks that need what JUCE's own hosting does not
// do (sample offsets, a host's lock around state calls).

#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>
#include <public.sdk/source/vst/hosting/module.h>
#include <public.sdk/source/vst/hosting/parameterchanges.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test::vst3
{
using namespace Steinberg;

// Vst::kParamIDMappingChanged of newer SDKs (3.7.11), which the hosting classes here predate.
inline constexpr int32 paramIdMappingChanged = 1 << 11;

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
inline std::string storedState (const std::string& xml)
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
    std::string problem; // why the instance did not start, if it did not

    explicit Vst3Instance (const std::string& bundle)
    {
        std::string error;
        module = VST3::Hosting::Module::create (bundle, error);
        if (! module)
        {
            problem = error;
            return;
        }
        const auto factory = module->getFactory();
        for (const auto& info : factory.classInfos())
            if (info.category() == kVstAudioEffectClass)
                component = factory.createInstance<Vst::IComponent> (info.ID());
        if (! component || component->initialize (host) != kResultOk)
        {
            problem = "the component did not start";
            return;
        }
        TUID controllerId {};
        component->getControllerClassId (controllerId);
        controller = factory.createInstance<Vst::IEditController> (VST3::UID::fromTUID (controllerId));
        if (! controller || controller->initialize (host) != kResultOk)
        {
            problem = "the controller did not start";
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
        return 0;
    }

    bool startProcessing()
    {
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&stereo, 1, &stereo, 1);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maximumBlock, sampleRate };
        if (processor->setupProcessing (setup) != kResultOk || component->setActive (true) != kResultOk)
            return false;
        processor->setProcessing (true);
        processing = true;
        return true;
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

// A deterministic test signal: a slow sine with a little noise.
inline std::vector<float> testSignal (int numSamples, int channel)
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
} // namespace corvane::test::vst3
