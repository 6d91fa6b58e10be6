#include "PluginHost.h"

namespace
{
constexpr const char* jucePrivateDataTrailer = "JUCEPrivateData";

juce::String withoutSpaces (const juce::String& text)
{
    return text.removeCharacters (" \t").toLowerCase();
}

// "Low Cut Slope" -> "lowCutSlope": the usual way a parameter name becomes an identifier.
juce::String lowerCamel (const juce::String& name)
{
    const auto words = juce::StringArray::fromTokens (name, " ", "");
    juce::String id;
    for (const auto& word : words)
    {
        if (word.isEmpty())
            continue;
        id += id.isEmpty() ? word.substring (0, 1).toLowerCase() + word.substring (1)
                           : word.substring (0, 1).toUpperCase() + word.substring (1);
    }
    return id;
}

// JUCE-built plug-ins derive a parameter's VST3 id from a hash of its string identifier.
bool matchesJuceParameterId (const juce::String& vst3Id, const juce::String& candidate)
{
    return vst3Id == juce::String (juce::VST3ClientExtensions::convertJuceParameterId (candidate, true)) ||
           vst3Id == juce::String (juce::VST3ClientExtensions::convertJuceParameterId (candidate, false));
}

juce::String parameterIdOf (const juce::AudioProcessorParameter& parameter)
{
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();
    return juce::String (parameter.getParameterIndex());
}

// A JUCE-built plug-in's component state is its processor's state followed by a private trailer
// of the wrapper (bypass and program); the processor's own bytes are what precedes it.
juce::MemoryBlock withoutJuceTrailer (const juce::MemoryBlock& state)
{
    const auto trailerLength = std::strlen (jucePrivateDataTrailer);
    const auto size = state.getSize();
    if (size < trailerLength + 2 * sizeof (juce::uint64))
        return state;
    const auto* bytes = static_cast<const char*> (state.getData());
    if (std::memcmp (bytes + size - trailerLength, jucePrivateDataTrailer, trailerLength) != 0)
        return state;

    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, bytes + size - trailerLength - sizeof (juce::uint64), sizeof (privateSize));
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
    const auto overhead = privateSize + trailerLength + 2 * sizeof (juce::uint64);
    if (overhead > size)
        return state;
    return juce::MemoryBlock (bytes, size - overhead);
}
} // namespace

PluginHost::PluginHost (std::unique_ptr<juce::AudioPluginInstance> pluginInstance, juce::PluginDescription pluginDescription) :
    instance (std::move (pluginInstance)), description (std::move (pluginDescription))
{
}

std::unique_ptr<PluginHost> PluginHost::load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "plug-in not found: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "not a loadable VST3 plug-in: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::String loadError;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, loadError);
    if (instance == nullptr)
    {
        error = "the plug-in failed to load: " + (loadError.isNotEmpty() ? loadError : bundle.getFullPathName());
        return nullptr;
    }
    return std::unique_ptr<PluginHost> (new PluginHost (std::move (instance), *types[0]));
}

bool PluginHost::setChannels (int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto layout = instance->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    return instance->setBusesLayout (layout);
}

juce::String PluginHost::identifierOf (const juce::AudioProcessorParameter& parameter) const
{
    const auto vst3Id = parameterIdOf (parameter);
    const auto candidate = lowerCamel (parameter.getName (1024));
    return matchesJuceParameterId (vst3Id, candidate) ? candidate : vst3Id;
}

juce::AudioProcessorParameter* PluginHost::findParameter (const juce::String& id) const
{
    for (auto* parameter : instance->getParameters())
    {
        const auto vst3Id = parameterIdOf (*parameter);
        if (vst3Id == id || matchesJuceParameterId (vst3Id, id) || withoutSpaces (parameter->getName (1024)) == withoutSpaces (id))
            return parameter;
    }
    return nullptr;
}

std::optional<PluginHost::ParameterChange> PluginHost::makeChange (int sample, const juce::String& id, const juce::String& text,
                                                                   juce::String& error)
{
    if (id.equalsIgnoreCase ("bypass"))
    {
        const auto setting = text.trim().toLowerCase();
        if (setting != "on" && setting != "off")
        {
            error = "bypass needs on or off";
            return std::nullopt;
        }
        return ParameterChange { sample, nullptr, setting == "on" ? 1.0f : 0.0f };
    }

    auto* parameter = findParameter (id);
    if (parameter == nullptr || parameter == instance->getBypassParameter())
    {
        error = "unknown parameter '" + id + "'";
        return std::nullopt;
    }
    return ParameterChange { sample, parameter, parameter->getValueForText (text) };
}

bool PluginHost::setParameterFromText (const juce::String& id, const juce::String& text, juce::String& error)
{
    const auto change = makeChange (0, id, text, error);
    if (change && change->parameter == nullptr)
    {
        error = "the host bypass is set with --bypass or --at SECONDS bypass=on|off";
        return false;
    }
    if (change)
        change->parameter->setValueNotifyingHost (change->normalisedValue);
    return change.has_value();
}

juce::MemoryBlock PluginHost::getPluginState()
{
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    // JUCE's VST3 host wraps the component and controller states in XML; take the component's.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* component = xml->getChildByName ("IComponent"))
        {
            juce::MemoryBlock bytes;
            if (bytes.fromBase64Encoding (component->getAllSubText()))
                return withoutJuceTrailer (bytes);
        }
    return {};
}

bool PluginHost::setPluginState (const juce::MemoryBlock& bytes, juce::String& error)
{
    if (bytes.isEmpty())
    {
        error = "the state file is empty";
        return false;
    }
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    return true;
}

juce::var PluginHost::describe (double sampleRate, int blockSize)
{
    auto* info = new juce::DynamicObject();
    info->setProperty ("name", instance->getName());
    info->setProperty ("vendor", description.manufacturerName);
    info->setProperty ("version", description.version);
    info->setProperty ("category", description.category);
    info->setProperty ("sampleRate", sampleRate);
    info->setProperty ("blockSize", blockSize);
    // The latency is the one reported once prepared at this rate; layouts are asked of the
    // inactive plug-in, which is the only state in which it can answer.
    instance->prepareToPlay (sampleRate, blockSize);
    info->setProperty ("latencySamples", instance->getLatencySamples());
    instance->releaseResources();
    info->setProperty ("tailSeconds", instance->getTailLengthSeconds());
    info->setProperty ("acceptsMidi", instance->acceptsMidi());

    juce::Array<juce::var> layouts;
    const std::pair<const char*, juce::AudioChannelSet> sets[] {
        { "mono", juce::AudioChannelSet::mono() },
        { "stereo", juce::AudioChannelSet::stereo() },
        { "5.1", juce::AudioChannelSet::create5point1() },
    };
    const auto current = instance->getBusesLayout();
    for (const auto& [inName, inSet] : sets)
        for (const auto& [outName, outSet] : sets)
        {
            auto layout = current;
            if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
                continue;
            layout.inputBuses.getReference (0) = inSet;
            layout.outputBuses.getReference (0) = outSet;
            if (instance->checkBusesLayoutSupported (layout))
                layouts.add (juce::String (inName) + "->" + outName);
        }
    info->setProperty ("layouts", layouts);

    juce::Array<juce::var> parameters;
    for (auto* parameter : instance->getParameters())
    {
        auto* p = new juce::DynamicObject();
        p->setProperty ("id", identifierOf (*parameter));
        p->setProperty ("vst3Id", parameterIdOf (*parameter));
        p->setProperty ("name", parameter->getName (1024));
        p->setProperty ("label", parameter->getLabel());
        p->setProperty ("text", parameter->getCurrentValueAsText());
        p->setProperty ("normalised", parameter->getValue());
        p->setProperty ("minText", parameter->getText (0.0f, 1024));
        p->setProperty ("maxText", parameter->getText (1.0f, 1024));
        p->setProperty ("steps", parameter->getNumSteps());
        p->setProperty ("default", parameter->getDefaultValue());
        p->setProperty ("defaultText", parameter->getText (parameter->getDefaultValue(), 1024));
        p->setProperty ("automatable", parameter->isAutomatable());
        p->setProperty ("bypass", parameter == instance->getBypassParameter());
        parameters.add (juce::var (p));
    }
    info->setProperty ("parameters", parameters);
    return juce::var (info);
}

PluginHost::LatencyRange PluginHost::render (juce::AudioBuffer<float>& audio, double sampleRate, int blockSize, bool bypass,
                                             const std::vector<ParameterChange>& changes)
{
    const int numChannels = audio.getNumChannels();
    instance->setNonRealtime (true);
    instance->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    auto nextChange = changes.begin();
    bool bypassed = bypass;
    LatencyRange latency { instance->getLatencySamples(), instance->getLatencySamples() };
    for (int offset = 0, n = 0; offset < audio.getNumSamples(); offset += n)
    {
        for (; nextChange != changes.end() && nextChange->sample <= offset; ++nextChange)
        {
            if (nextChange->parameter == nullptr)
                bypassed = nextChange->normalisedValue >= 0.5f;
            else
                nextChange->parameter->setValueNotifyingHost (nextChange->normalisedValue);
        }
        n = std::min (blockSize, audio.getNumSamples() - offset);
        if (nextChange != changes.end())
            n = std::min (n, nextChange->sample - offset);
        block.setSize (numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            block.copyFrom (c, 0, audio, c, offset, n);
        midi.clear();
        if (bypassed)
            instance->processBlockBypassed (block, midi);
        else
            instance->processBlock (block, midi);
        for (int c = 0; c < numChannels; ++c)
            audio.copyFrom (c, offset, block, c, 0, n);
        latency.smallest = std::min (latency.smallest, instance->getLatencySamples());
        latency.largest = std::max (latency.largest, instance->getLatencySamples());
    }
    instance->releaseResources();
    return latency;
}

bool PluginHost::showEditor (double seconds, juce::String& error)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = "the plug-in has no editor";
        return false;
    }
    editor->setOpaque (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (seconds * 1000.0));
    editor.reset();
    return true;
}
