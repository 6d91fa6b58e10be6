// The LV2 build's parameter ports, in-process: the built library loaded as a host loads it (its
// descriptor, urid:map, the block length option), its ports connected to this test's buffers and
// its state read and restored through the state interface. The ports set the parameters when
// they change, a restored state is not overwritten by ports that keep their values, and reading
// the ports allocates nothing (this program's operator new counts the plug-in's allocations too).

#include "support/AllocationCounter.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::string bundle = CORVANE_LV2_BUNDLE;
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockSize = 256;
const char* const stateKey = "urn:corvane:saturator:StateString";

std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PortInfo
{
    uint32_t index = 0;
    float minimum = 0.0f, maximum = 1.0f, fallback = 0.0f;
};

// {port symbol: index, range and default} of every control input port, from the bundle's
// description (one "[ ... ]" block per port).
std::map<std::string, PortInfo> controlInputPorts()
{
    const auto ttl = readFile (bundle + "/dsp.ttl");
    std::map<std::string, PortInfo> ports;
    const auto number = [] (const std::string& block, const char* key, float& value)
    {
        std::smatch m;
        if (! std::regex_search (block, m, std::regex (std::string (key) + R"( ([-+.\deE]+))")))
            return false;
        value = std::stof (m[1]);
        return true;
    };
    std::size_t start = 0;
    while ((start = ttl.find ("a lv2:InputPort , lv2:ControlPort", start)) != std::string::npos)
    {
        const auto end = std::min (ttl.find ("] , [", start), ttl.find ("] ;\n", start));
        const auto block = ttl.substr (start, end - start);
        std::smatch symbol;
        PortInfo port;
        float index = 0;
        if (std::regex_search (block, symbol, std::regex (R"re(lv2:symbol "(\w+)")re")) && number (block, "lv2:index", index)
            && number (block, "lv2:minimum", port.minimum) && number (block, "lv2:maximum", port.maximum)
            && number (block, "lv2:default", port.fallback))
        {
            port.index = (uint32_t) index;
            ports[symbol[1]] = port;
        }
        start = end;
    }
    return ports;
}

// JUCE's own base-64 text ("<size>.<characters>", 6 bits a character, least significant first),
// in which the wrapper stores the plug-in's state.
const std::string juceBase64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string decodeJuceBase64 (const std::string& text)
{
    const auto dot = text.find ('.');
    const auto size = std::stoul (text.substr (0, dot));
    std::string bytes (size, '\0');
    std::size_t bit = 0;
    for (const auto c : text.substr (dot + 1))
    {
        const auto value = (unsigned) juceBase64.find (c);
        for (int b = 0; b < 6; ++b, ++bit)
            if ((value >> b) & 1u && bit / 8 < size)
                bytes[bit / 8] = (char) (bytes[bit / 8] | (1 << (bit % 8)));
    }
    return bytes;
}

std::string encodeJuceBase64 (const std::string& bytes)
{
    std::string text = std::to_string (bytes.size()) + ".";
    const auto bits = bytes.size() * 8;
    for (std::size_t bit = 0; bit < bits; bit += 6)
    {
        unsigned value = 0;
        for (unsigned b = 0; b < 6 && bit + b < bits; ++b)
            value |= (((unsigned char) bytes[(bit + b) / 8] >> ((bit + b) % 8)) & 1u) << b;
        text += juceBase64[value];
    }
    return text;
}

// A loaded LV2 instance of the build, its ports connected to buffers of this test.
class Instance
{
public:
    Instance()
    {
        library = dlopen ((bundle + "/libCorvane Saturator.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            return;

        mapFeature = { this, [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<Instance*> (self)->map (uri); } };
        features[0] = { LV2_URID__map, &mapFeature };
        features[1] = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        features[2] = { LV2_OPTIONS__options, options };
        const LV2_Feature* list[] { &features[0], &features[1], &features[2], nullptr };
        handle = descriptor->instantiate (descriptor, sampleRate, bundle.c_str(), list);
        if (handle == nullptr)
            return;
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        atomSequence = map (LV2_ATOM__Sequence); // mapped here: run allocates nothing of its own
        atomChunk = map (LV2_ATOM__Chunk);

        // Audio 0-3, then the atom ports and the wrapper's own controls, then the parameters.
        for (auto& channel : audio)
            channel.assign (blockSize, 0.0f);
        for (uint32_t port = 0; port < 4; ++port)
            descriptor->connect_port (handle, port, audio[port].data());
        atomIn.resize (64);
        atomOut.resize (65536 / sizeof (uint64_t));
        // The wrapper's own controls (free-wheeling, enabled) at their defaults, apart from the
        // parameters' ports.
        for (const auto& [symbol, port] : controlInputPorts())
        {
            auto& storage = symbol == "freeWheeling" || symbol == "enabled" ? wrapperControls[symbol] : values[symbol];
            storage = port.fallback;
            ports[symbol] = port;
        }
        for (auto* group : { &values, &wrapperControls })
            for (auto& [symbol, value] : *group)
                descriptor->connect_port (handle, ports[symbol].index, &value);
        descriptor->connect_port (handle, 4, atomIn.data());
        descriptor->connect_port (handle, 5, atomOut.data());
        descriptor->connect_port (handle, 6, &latency);
        descriptor->activate (handle);
    }

    ~Instance()
    {
        if (handle != nullptr)
        {
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
        // The library stays loaded: JUCE's leak detectors and singletons outlive an unload.
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const { return handle != nullptr && state != nullptr && values.count ("saturation") == 1 && wrapperControls.size() == 2; }

    void run()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        in->atom = { sizeof (LV2_Atom_Sequence_Body), atomSequence };
        in->body = { 0, 0 };
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom = { (uint32_t) (atomOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), atomChunk };
        descriptor->run (handle, blockSize);
    }

    // The plug-in's own parameter values, {id: value}, from the state it stores.
    std::map<std::string, float> stored()
    {
        storedText.clear();
        state->save (handle, [] (LV2_State_Handle self, uint32_t key, const void* value, size_t, uint32_t, uint32_t)
        {
            auto& instance = *static_cast<Instance*> (self);
            if (key == instance.map (stateKey))
                instance.storedText = static_cast<const char*> (value);
            return (LV2_State_Status) LV2_STATE_SUCCESS;
        }, this, LV2_STATE_IS_POD, nullptr);
        const auto document = decodeJuceBase64 (storedText);
        std::map<std::string, float> result;
        const std::regex param (R"re(<PARAM id="(\w+)" value="([^"]+)")re");
        for (auto it = std::sregex_iterator (document.begin(), document.end(), param); it != std::sregex_iterator(); ++it)
            result[(*it)[1]] = std::stof ((*it)[2]);
        return result;
    }

    // Has the plug-in store its state, keeping nothing of it: only the plug-in allocates.
    void storeAndForget()
    {
        state->save (handle, [] (LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t)
        { return (LV2_State_Status) LV2_STATE_SUCCESS; }, this, LV2_STATE_IS_POD, nullptr);
    }

    // Restores the state last stored, with some values changed, as a host restores a session.
    void restore (const std::map<std::string, float>& changes)
    {
        auto document = decodeJuceBase64 (storedText);
        for (const auto& [id, value] : changes)
            document = std::regex_replace (document, std::regex ("(<PARAM id=\"" + id + "\" value=\")[^\"]+\""),
                                           "$01" + std::to_string (value) + "\""); // $01: the group, then the digits
        // The binary wrapper: magic, the text's length (it ends with a zero byte).
        const auto text = document.substr (8);
        const auto length = (uint32_t) std::strlen (text.c_str());
        std::string blob = document.substr (0, 4);
        for (int b = 0; b < 4; ++b)
            blob += (char) ((length >> (8 * b)) & 0xff);
        blob += text.substr (0, length);
        blob += '\0';
        restoreText = encodeJuceBase64 (blob);
        const auto status = state->restore (handle, [] (LV2_State_Handle self, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        -> const void*
        {
            auto& instance = *static_cast<Instance*> (self);
            if (key != instance.map (stateKey))
                return nullptr;
            *size = instance.restoreText.size() + 1;
            *type = instance.map (LV2_ATOM__String);
            *flags = LV2_STATE_IS_POD;
            return instance.restoreText.c_str();
        }, this, 0, nullptr);
        ASSERT_EQ (status, LV2_STATE_SUCCESS);
    }

    void connect (const std::string& symbol, float* data) { descriptor->connect_port (handle, ports.at (symbol).index, data); }

    std::map<std::string, float> values; // the parameters' ports, by symbol
    std::map<std::string, PortInfo> ports;

private:
    LV2_URID map (const char* uri)
    {
        const auto [it, added] = urids.try_emplace (uri, (LV2_URID) urids.size() + 1);
        return it->second;
    }

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map mapFeature {};
    LV2_Feature features[3] {};
    LV2_Options_Option options[2] {};
    int32_t maxBlock = (int32_t) blockSize;
    LV2_URID atomSequence = 0, atomChunk = 0;
    std::vector<float> audio[4];
    std::vector<uint64_t> atomIn, atomOut;
    float latency = 0.0f;
    std::map<std::string, float> wrapperControls;
    std::string storedText, restoreText;
};
} // namespace

// Every parameter has a port; a port that changes sets its parameter (the plain value, held to
// the parameter's range), one that does not change leaves it, and a value that is not a number
// is ignored.
TEST (Lv2PortsTest, PortsSetTheirParametersWhenTheyChange)
{
    Instance plugin;
    ASSERT_TRUE (plugin.isValid()) << "cannot load " << bundle;
    plugin.run();
    const auto defaults = plugin.stored();
    ASSERT_EQ (defaults.size(), 13u);
    for (const auto& [id, value] : defaults)
    {
        ASSERT_EQ (plugin.values.count (id), 1u) << "no port for " << id;
        EXPECT_FLOAT_EQ (plugin.values[id], value) << id << ": the port's default is the parameter's";
    }

    struct Case
    {
        const char* what;
        std::map<std::string, float> ports, expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] {
        { "values in range", { { "saturation", 62.5f }, { "model", 2.0f }, { "lowCutEnabled", 1.0f }, { "highCut", 9000.0f } },
          { { "saturation", 62.5f }, { "model", 2.0f }, { "lowCutEnabled", 1.0f }, { "highCut", 9000.0f } } },
        { "a reserved model slot and a slope", { { "model", 9.0f }, { "highCutSlope", 2.0f } }, { { "model", 9.0f }, { "highCutSlope", 2.0f } } },
        { "outside the range", { { "input", 40.0f }, { "makeup", -30.0f } }, { { "input", 18.0f }, { "makeup", -9.0f } } },
        { "not a number", { { "mix", nan }, { "saturation", INFINITY } }, { { "mix", 100.0f }, { "saturation", 62.5f } } },
    };
    for (const auto& c : cases)
    {
        for (const auto& [id, value] : c.ports)
            plugin.values[id] = value;
        plugin.run();
        const auto now = plugin.stored();
        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR (now.at (id), value, 1.0e-3) << c.what << ": " << id;
    }
}

// A host that restores a state keeps its ports where they were (at their defaults for a session
// saved before the parameters were ports): the state's settings stay. A port the host then moves
// sets its own parameter and no other; a port that was not connected during the restore takes the
// value it is connected with as seen.
TEST (Lv2PortsTest, ARestoredStateWinsOverPortsThatKeepTheirValues)
{
    Instance plugin;
    ASSERT_TRUE (plugin.isValid()) << "cannot load " << bundle;
    plugin.run();
    plugin.stored();
    float unconnected = 0.0f;
    plugin.connect ("mix", nullptr);
    plugin.restore ({ { "saturation", 75.0f }, { "model", 3.0f }, { "input", -4.0f }, { "mix", 40.0f } });
    plugin.connect ("mix", &unconnected);
    unconnected = 100.0f; // the host's default
    for (int i = 0; i < 3; ++i)
        plugin.run();
    auto now = plugin.stored();
    EXPECT_FLOAT_EQ (now["saturation"], 75.0f);
    EXPECT_FLOAT_EQ (now["model"], 3.0f);
    EXPECT_FLOAT_EQ (now["input"], -4.0f);
    EXPECT_FLOAT_EQ (now["mix"], 40.0f) << "a port connected after the restore";

    plugin.values["input"] = 6.0f;
    plugin.run();
    now = plugin.stored();
    EXPECT_FLOAT_EQ (now["input"], 6.0f);
    EXPECT_FLOAT_EQ (now["saturation"], 75.0f) << "a port that did not move";

    unconnected = 55.0f;
    plugin.values["saturation"] = 10.0f;
    plugin.run();
    now = plugin.stored();
    EXPECT_FLOAT_EQ (now["saturation"], 10.0f);
    EXPECT_FLOAT_EQ (now["mix"], 55.0f);
}

// Reading the ports on the audio thread allocates nothing, with every port changing every block.
TEST (Lv2PortsTest, ReadingChangingPortsAllocatesNothing)
{
    Instance plugin;
    ASSERT_TRUE (plugin.isValid()) << "cannot load " << bundle;
    {
        const corvane::test::ScopedAllocationCounter counter;
        plugin.storeAndForget();
        ASSERT_GT (counter.getCount(), 0u) << "the plug-in's allocations are not counted";
    }
    for (int block = 0; block < 40; ++block)
    {
        for (auto& [id, value] : plugin.values)
        {
            const auto& port = plugin.ports[id];
            value = port.minimum + (port.maximum - port.minimum) * (float) ((block + (int) port.index) % 5) / 4.0f;
        }
        plugin.values["model"] = (float) (block % 4); // the four models, not the reserved slots
        plugin.values["saturation"] = 10.0f + (float) block;
        std::size_t allocations = 0;
        {
            const corvane::test::ScopedAllocationCounter counter;
            plugin.run();
            allocations = counter.getCount();
        }
        if (block >= 4) // the first blocks may set up what the plug-in allocates once
            EXPECT_EQ (allocations, 0u) << "block " << block;
    }
    EXPECT_FLOAT_EQ (plugin.stored()["saturation"], 49.0f);
}
