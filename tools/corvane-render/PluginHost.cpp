#include "PluginHost.h"

#include "EditorScreenshot.h"
#include "Lv2Presets.h"
#include "Vst3PresetFile.h"
#include "SilencedStderr.h"

#include <array>
#include <ctime>
#include <functional>
#include <optional>

namespace
{
// "urn:corvane:saturator": a scheme of two or more letters, digits, '+', '-' or '.' before ':'.
bool looksLikeUri (const juce::String& text)
{
    const auto scheme = text.upToFirstOccurrenceOf (":", false, false);
    return text.containsChar (':') && scheme.length() > 1 && juce::CharacterFunctions::isLetter (scheme[0])
           && scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}

bool isLv2Bundle (const juce::File& file)
{
    return file.isDirectory() && (file.hasFileExtension ("lv2") || file.getChildFile ("manifest.ttl").existsAsFile());
}

double processCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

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

// The labels of a stepped parameter (a choice or a switch), or none for a continuous one.
juce::StringArray stepLabels (const juce::AudioProcessorParameter& parameter)
{
    if (auto labels = parameter.getAllValueStrings(); ! labels.isEmpty())
        return labels;
    const int steps = parameter.getNumSteps();
    juce::StringArray labels;
    if (steps >= 2 && steps <= 128 && steps != juce::AudioProcessor::getDefaultNumParameterSteps())
        for (int i = 0; i < steps; ++i)
            labels.add (parameter.getText ((float) i / (float) (steps - 1), 1024));
    return labels;
}

// The words a user may type for a switch's two positions, whatever the plug-in calls them.
constexpr std::array<const char*, 4> switchOffWords { "0", "off", "false", "no" };
constexpr std::array<const char*, 4> switchOnWords { "1", "on", "true", "yes" };

// 0 for a text that names the off position, 1 for the on position, nothing otherwise.
std::optional<int> switchPosition (const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    for (const auto* off : switchOffWords)
        if (word == off)
            return 0;
    for (const auto* on : switchOnWords)
        if (word == on)
            return 1;
    return std::nullopt;
}

// A switch is a two-step parameter whose labels read as off and on ("Off"/"On", "0"/"1", ...),
// or one the plug-in itself declares boolean.
bool isSwitch (const juce::AudioProcessorParameter& parameter, const juce::StringArray& labels)
{
    if (labels.size() != 2)
        return false;
    return parameter.isBoolean() || (switchPosition (labels[0]) == 0 && switchPosition (labels[1]) == 1);
}

// A plug-in's text conversion takes any text: a choice it cannot read becomes some step, often
// the first. So a stepped parameter takes one of its labels, matched without regard to case, or
// the first word of exactly one ("24" for "24 dB/oct"), handed on in the plug-in's own spelling;
// a switch also takes 0/1, off/on, false/true and no/yes; any other stepped parameter a number
// the plug-in reads as something other than nonsense. Other texts are refused.
// A continuous parameter takes a text that starts with a finite number (any unit after it: "75 %",
// "2k"), or a word the plug-in reads as a value ("off" for a cut). A plug-in that cannot read a
// text gives back some fixed value or the parameter's current one, so a word counts as read only
// when, at two different values of the parameter, it gives something else than nonsense does.
bool continuousParameterReads (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto trimmed = text.trim();
    auto rest = trimmed.getCharPointer();
    if (*rest == '+' || *rest == '-')
        ++rest;
    if (juce::CharacterFunctions::isDigit (*rest) || (*rest == '.' && juce::CharacterFunctions::isDigit (*(rest + 1))))
        return std::isfinite (trimmed.getDoubleValue());
    if (trimmed.isEmpty())
        return false;

    const float current = parameter.getValue();
    bool reads = false;
    for (const float probe : { 0.25f, 0.75f })
    {
        parameter.setValue (probe);
        const float value = parameter.getValueForText (trimmed);
        reads = reads || (std::isfinite (value) && value != parameter.getValueForText ("\x01 no value \x01"));
    }
    parameter.setValue (current);
    return reads;
}

std::optional<juce::String> textThePluginReads (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto labels = stepLabels (parameter);
    if (labels.isEmpty())
        return continuousParameterReads (parameter, text) ? std::optional (text) : std::nullopt;
    const bool isOnOffSwitch = isSwitch (parameter, labels);
    if (const auto position = switchPosition (trimmed); position && isOnOffSwitch)
        return labels[*position];

    juce::StringArray byFirstWord;
    for (const auto& label : labels)
    {
        if (label.trim().equalsIgnoreCase (trimmed))
            return label;
        if (label.trim().upToFirstOccurrenceOf (" ", false, false).equalsIgnoreCase (trimmed))
            byFirstWord.add (label);
    }
    if (byFirstWord.size() == 1)
        return byFirstWord[0];
    if (isOnOffSwitch)
        return std::nullopt; // a switch reads "2" as on, but it names no position

    const bool readAsNumber = trimmed.containsAnyOf ("0123456789")
                              && std::not_equal_to<float>() (parameter.getValueForText (trimmed), parameter.getValueForText ("\x01 no value \x01"));
    return readAsNumber ? std::optional (text) : std::nullopt;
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
    // Compared without adding, so that a huge size cannot wrap around to a small one.
    const auto overhead = trailerLength + 2 * sizeof (juce::uint64);
    if (privateSize > size - overhead)
        return state;
    return juce::MemoryBlock (bytes, size - overhead - privateSize);
}
} // namespace

PluginHost::PluginHost (std::unique_ptr<juce::AudioPluginFormat> pluginFormat, std::unique_ptr<juce::AudioPluginInstance> pluginInstance,
                        juce::PluginDescription pluginDescription) :
    format (std::move (pluginFormat)), instance (std::move (pluginInstance)), description (std::move (pluginDescription))
{
}

PluginHost::~PluginHost()
{
    instance.reset(); // before the format that made it
}

std::unique_ptr<PluginHost> PluginHost::load (const juce::String& plugin, double sampleRate, int blockSize, juce::String& error)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (plugin);
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::String identifier, notFound;
    if (file.exists() && isLv2Bundle (file))
    {
        const SilencedStderr quiet; // the format scans the installed bundles as it starts
        format = std::make_unique<juce::LV2PluginFormat>();
        identifier = file.getFullPathName();
        notFound = "no LV2 plug-in in " + identifier + " (or another installed bundle has the same URI and takes precedence)";
    }
    else if (file.exists())
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        identifier = file.getFullPathName();
        notFound = "not a loadable VST3 plug-in: " + identifier;
    }
    else if (looksLikeUri (plugin) && ! plugin.startsWithIgnoreCase ("file:"))
    {
        // LV2 looks the URI up in ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2.
        const SilencedStderr quiet;
        format = std::make_unique<juce::LV2PluginFormat>();
        identifier = plugin;
        notFound = "no installed LV2 plug-in has the URI " + plugin;
    }
    else
    {
        error = "plug-in not found: " + file.getFullPathName();
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    if (dynamic_cast<juce::LV2PluginFormat*> (format.get()) != nullptr)
    {
        const SilencedStderr quiet;
        format->findAllTypesForFile (types, identifier);
    }
    else
        format->findAllTypesForFile (types, identifier);
    if (types.isEmpty())
    {
        error = notFound;
        return nullptr;
    }

    juce::String loadError;
    auto instance = format->createInstanceFromDescription (*types[0], sampleRate, blockSize, loadError);
    if (instance == nullptr)
    {
        error = "the plug-in failed to load: " + (loadError.isNotEmpty() ? loadError : identifier);
        return nullptr;
    }
    auto host = std::unique_ptr<PluginHost> (new PluginHost (std::move (format), std::move (instance), *types[0]));
    host->preparedRate = sampleRate;
    host->preparedBlockSize = blockSize;
    return host;
}

int PluginHost::preferredChannels() const
{
    const auto layout = instance->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return 2;
    const auto current = std::min (layout.getMainInputChannels(), layout.getMainOutputChannels());
    auto stereo = layout;
    stereo.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    stereo.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    return current == 2 || instance->checkBusesLayoutSupported (stereo) ? 2 : std::max (1, current);
}

bool PluginHost::setChannels (int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto layout = instance->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    // A plug-in with a fixed layout (as LV2 ones are) may name its channels differently.
    if (layout.getMainInputChannels() == numChannels && layout.getMainOutputChannels() == numChannels)
        return true;
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    return instance->setBusesLayout (layout);
}

juce::String PluginHost::identifierOf (const juce::AudioProcessorParameter& parameter) const
{
    // JUCE names an LV2 control port "sym:SYMBOL" and a patch parameter "des:PLUGIN-URI:NAME".
    if (! isVst3())
    {
        const auto hostId = parameterIdOf (parameter);
        if (hostId.startsWith ("sym:"))
            return hostId.substring (4);
        if (hostId.startsWith ("des:"))
            return hostId.fromLastOccurrenceOf (description.fileOrIdentifier + ":", false, false).fromLastOccurrenceOf ("#", false, false);
        return hostId;
    }
    const auto vst3Id = parameterIdOf (parameter);
    const auto candidate = lowerCamel (parameter.getName (1024));
    return matchesJuceParameterId (vst3Id, candidate) ? candidate : vst3Id;
}

juce::AudioProcessorParameter* PluginHost::findParameter (const juce::String& id) const
{
    for (auto* parameter : instance->getParameters())
    {
        const auto hostId = parameterIdOf (*parameter);
        if (hostId == id || identifierOf (*parameter) == id || (isVst3() && matchesJuceParameterId (hostId, id))
            || withoutSpaces (parameter->getName (1024)) == withoutSpaces (id))
            return parameter;
    }
    return nullptr;
}

std::optional<PluginHost::ParameterChange> PluginHost::makeChange (juce::int64 sample, const juce::String& id, const juce::String& text,
                                                                   juce::String& error)
{
    if (id.equalsIgnoreCase ("bypass"))
    {
        const auto position = switchPosition (text);
        if (! position)
        {
            error = "bypass needs on or off (or 1/0, true/false, yes/no)";
            return std::nullopt;
        }
        return ParameterChange { sample, nullptr, (float) *position };
    }

    auto* parameter = findParameter (id);
    if (parameter == nullptr || parameter == instance->getBypassParameter())
    {
        error = "unknown parameter '" + id + "'";
        return std::nullopt;
    }
    const auto readable = textThePluginReads (*parameter, text);
    if (! readable)
    {
        const auto labels = stepLabels (*parameter);
        if (labels.isEmpty())
            error = "'" + text + "' is no value of " + id + " (a number from " + parameter->getText (0.0f, 32) + " to "
                    + parameter->getText (1.0f, 32) + (parameter->getLabel().isNotEmpty() ? " " + parameter->getLabel() : juce::String())
                    + ")";
        else
            error = "'" + text + "' is no value of " + id + " (one of: " + labels.joinIntoString (", ")
                    + (isSwitch (*parameter, labels) ? "; or 0/1, false/true, no/yes" : "") + ")";
        return std::nullopt;
    }
    // A switch's position is its normalised value: JUCE's LV2 hosting names a toggled port's
    // positions "Off" and "On" but reads no text back but a number.
    if (const auto position = switchPosition (text); position && isSwitch (*parameter, stepLabels (*parameter)))
        return ParameterChange { sample, parameter, (float) *position };
    return ParameterChange { sample, parameter, parameter->getValueForText (*readable) };
}

bool PluginHost::setParameterFromText (const juce::String& id, const juce::String& text, juce::String& error)
{
    const auto change = makeChange (0, id, text, error);
    if (change && change->parameter == nullptr)
    {
        error = "the host bypass is set with --bypass or --at SECONDS bypass=on|off";
        return false;
    }
    if (! change)
        return false;
    change->parameter->setValueNotifyingHost (change->normalisedValue);
    std::erase_if (settings, [&] (const auto& setting) { return setting.first == change->parameter; });
    settings.emplace_back (change->parameter, change->normalisedValue);
    return true;
}

void PluginHost::prepare (double sampleRate, int blockSize)
{
    instance->prepareToPlay (sampleRate, blockSize);
    // JUCE's LV2 hosting makes a new instance of the plug-in for every prepareToPlay and restores
    // the state it saved from the old one, which does not hold the changes still on their way to
    // the plug-in; the settings of the command line are handed over again, for the first block.
    if (! isVst3())
        for (const auto& [parameter, value] : settings)
            parameter->setValueNotifyingHost (value);
}

void PluginHost::processSilentBlock (double sampleRate, int blockSize)
{
    prepare (sampleRate, blockSize);
    juce::AudioBuffer<float> silence (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    instance->processBlock (silence, midi);
}

void PluginHost::settle()
{
    if (isVst3())
        return;
    processSilentBlock (preparedRate, preparedBlockSize);
    instance->releaseResources();
}

juce::MemoryBlock PluginHost::getPluginState()
{
    juce::MemoryBlock hostState;
    if (! isVst3())
    {
        // LV2: the state as JUCE's LV2 hosting saves and restores it.
        settle();
        instance->getStateInformation (hostState);
        return hostState;
    }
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

bool PluginHost::readStateFile (const juce::File& file, const char* what, juce::MemoryBlock& bytes, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = juce::String ("cannot read ") + what + " file: " + file.getFullPathName();
        return false;
    }
    if (file.getSize() > maximumStateFileBytes)
    {
        error = juce::String ("the ") + what + " file holds " + juce::String (file.getSize()) + " bytes, more than any saved state (at most "
                + juce::String (maximumStateFileBytes >> 20) + " MiB are read): " + file.getFullPathName();
        return false;
    }
    if (! file.loadFileAsData (bytes))
    {
        error = juce::String ("cannot read ") + what + " file: " + file.getFullPathName();
        return false;
    }
    return true;
}

bool PluginHost::everyParameterAtItsDefault()
{
    settle();
    for (auto* parameter : instance->getParameters())
        if (parameter != instance->getBypassParameter() && std::abs (parameter->getValue() - parameter->getDefaultValue()) > 1.0e-6f)
            return false;
    return true;
}

bool PluginHost::setPluginState (const juce::MemoryBlock& bytes, juce::String& error)
{
    if (bytes.isEmpty())
    {
        error = "the state file is empty";
        return false;
    }
    if (! isVst3())
    {
        if (! lv2_presets::isStateFor (bytes.toString().toStdString(), description.fileOrIdentifier, error))
            return false;
        instance->setStateInformation (bytes.getData(), (int) bytes.getSize());
        return true;
    }
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    return true;
}

namespace
{
// JUCE's VST3 hosting reads and writes preset files with the VST3 SDK's own code; this reaches it.
struct Vst3PresetAccess final : juce::ExtensionsVisitor
{
    std::function<void (const VST3Client&)> use;
    void visitVST3Client (const VST3Client& client) override { use (client); }
};
} // namespace

bool PluginHost::loadPreset (const juce::String& fileOrUri, juce::String& error)
{
    if (isVst3())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (fileOrUri);
        juce::MemoryBlock bytes;
        if (! readStateFile (file, "preset", bytes, error))
            return false;
        if (const auto problem = vst3_preset::problemWith (bytes.getData(), bytes.getSize()); problem.isNotEmpty())
        {
            error = problem + ": " + file.getFullPathName();
            return false;
        }
        // A preset names its plug-in class; the plug-in's own preset shows which that is.
        juce::MemoryBlock own;
        Vst3PresetAccess access;
        access.use = [&] (const auto& client) { own = client.getPreset(); };
        instance->getExtensions (access);
        const auto preset = vst3_preset::read (bytes.getData(), bytes.getSize());
        if (own.getSize() < 40 || preset.classId != juce::String::fromUTF8 (static_cast<const char*> (own.getData()) + 8, 32)
            || preset.componentState.isEmpty())
        {
            error = "not a VST3 preset of this plug-in: " + file.getFullPathName();
            return false;
        }
        // Loaded as a host loads a preset (the component's state, the controller told of it, then
        // the controller's own state), through JUCE's state loading, which then reads the
        // parameters back from the controller.
        juce::XmlElement wrapper ("VST3PluginState");
        wrapper.createNewChildElement ("IComponent")->addTextElement (preset.componentState.toBase64Encoding());
        if (! preset.controllerState.isEmpty())
            wrapper.createNewChildElement ("IEditController")->addTextElement (preset.controllerState.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        return true;
    }
    const auto document = lv2_presets::find (fileOrUri, description.fileOrIdentifier, error);
    if (! document)
        return false;
    instance->setStateInformation (document->data(), (int) document->size());
    return true;
}

bool PluginHost::savePreset (const juce::File& file, const juce::String& label, const juce::String& uri, juce::String& error)
{
    if (isVst3())
    {
        juce::MemoryBlock bytes;
        Vst3PresetAccess access;
        access.use = [&] (const auto& client) { bytes = client.getPreset(); };
        instance->getExtensions (access);
        if (bytes.isEmpty())
        {
            error = "the plug-in gave no preset";
            return false;
        }
        if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
        {
            error = "cannot write preset file: " + file.getFullPathName();
            return false;
        }
        return true;
    }
    const auto state = getPluginState(); // lilv's state document, with every setting heard
    return lv2_presets::save (std::string (static_cast<const char*> (state.getData()), state.getSize()), file, label, uri, error);
}

juce::var PluginHost::describe (double sampleRate, int blockSize)
{
    auto* info = new juce::DynamicObject();
    info->setProperty ("name", instance->getName());
    info->setProperty ("format", description.pluginFormatName);
    info->setProperty ("identifier", description.fileOrIdentifier);
    info->setProperty ("vendor", description.manufacturerName);
    info->setProperty ("version", description.version);
    info->setProperty ("category", description.category);
    info->setProperty ("sampleRate", sampleRate);
    info->setProperty ("blockSize", blockSize);
    // The latency is the one reported once prepared at this rate and after a block of silence (an
    // LV2 plug-in reports it from its first run); layouts are asked of the inactive plug-in,
    // which is the only state in which it can answer.
    processSilentBlock (sampleRate, blockSize);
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
    // A plug-in with a fixed layout (as LV2 ones are) answers no question but has its own.
    const auto channelsName = [] (int n) { return n == 1 ? juce::String ("mono") : n == 2 ? juce::String ("stereo") : juce::String (n); };
    const auto own = channelsName (current.getMainInputChannels()) + "->" + channelsName (current.getMainOutputChannels());
    if (! current.inputBuses.isEmpty() && ! current.outputBuses.isEmpty() && ! layouts.contains (own))
        layouts.add (own);
    info->setProperty ("layouts", layouts);

    juce::Array<juce::var> parameters;
    for (auto* parameter : instance->getParameters())
    {
        auto* p = new juce::DynamicObject();
        p->setProperty ("id", identifierOf (*parameter));
        p->setProperty (isVst3() ? "vst3Id" : "lv2Symbol", parameterIdOf (*parameter));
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

PluginHost::LatencyRange PluginHost::render (juce::int64 numSamples, int numChannels, double sampleRate, int blockSize, bool bypass,
                                             const std::vector<ParameterChange>& changes, const BlockReader& read,
                                             const BlockWriter& write)
{
    instance->setNonRealtime (true);
    prepare (sampleRate, blockSize);

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    auto nextChange = changes.begin();
    bool bypassed = bypass;
    // An LV2 plug-in reports its latency from its first run on, so the range starts there.
    LatencyRange latency { instance->getLatencySamples(), instance->getLatencySamples() };
    bool anyBlock = false;
    for (juce::int64 offset = 0, n = 0; offset < numSamples; offset += n)
    {
        for (; nextChange != changes.end() && nextChange->sample <= offset; ++nextChange)
        {
            if (nextChange->parameter == nullptr)
                bypassed = nextChange->normalisedValue >= 0.5f;
            else
                nextChange->parameter->setValueNotifyingHost (nextChange->normalisedValue);
        }
        n = std::min<juce::int64> (blockSize, numSamples - offset);
        if (nextChange != changes.end())
            n = std::min (n, nextChange->sample - offset);
        block.setSize (numChannels, (int) n, false, false, true);
        read (block, (int) n);
        midi.clear();
        if (bypassed)
            instance->processBlockBypassed (block, midi);
        else
            instance->processBlock (block, midi);
        write (block, (int) n);
        const auto reported = instance->getLatencySamples();
        latency.smallest = anyBlock ? std::min (latency.smallest, reported) : reported;
        latency.largest = anyBlock ? std::max (latency.largest, reported) : reported;
        anyBlock = true;
    }
    instance->releaseResources();
    return latency;
}

PluginHost::BenchResult PluginHost::bench (const juce::AudioBuffer<float>& signal, juce::int64 numSamples, double sampleRate,
                                           int blockSize)
{
    const int numChannels = signal.getNumChannels();
    const int signalLength = signal.getNumSamples();
    instance->setNonRealtime (false); // as when a host plays live
    prepare (sampleRate, blockSize);

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    int readPosition = 0;
    const auto cpuStart = processCpuSeconds();
    const auto wallStart = juce::Time::getHighResolutionTicks();
    for (juce::int64 done = 0, n = 0; done < numSamples; done += n)
    {
        n = std::min<juce::int64> (blockSize, numSamples - done);
        block.setSize (numChannels, (int) n, false, false, true);
        for (int filled = 0; filled < n;)
        {
            const int chunk = std::min ((int) n - filled, signalLength - readPosition);
            for (int c = 0; c < numChannels; ++c)
                block.copyFrom (c, filled, signal, c, readPosition, chunk);
            filled += chunk;
            readPosition = (readPosition + chunk) % signalLength;
        }
        midi.clear();
        instance->processBlock (block, midi);
    }
    BenchResult result;
    result.wallSeconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - wallStart);
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    instance->releaseResources();
    return result;
}

bool PluginHost::showEditor (double seconds, std::optional<double> scale, juce::String& error)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = "the plug-in has no editor";
        return false;
    }
    if (scale)
        editor->setScaleFactor (static_cast<float> (*scale));
    editor->setOpaque (true);
    // The window's title, as hosts show it.
    editor->setName (instance->getName());
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    const WindowSizeHints hints (*editor);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (seconds * 1000.0));
    editor.reset();
    return true;
}
