#include "Lv2Presets.h"

#include "SilencedStderr.h"

// lilv as JUCE's LV2 hosting compiles it into this program (JUCE_PLUGINHOST_LV2), so the preset
// code and the hosting share one lilv.
extern "C"
{
#include <lilv/lilv.h>
}

#include <memory>
#include <unordered_map>
#include <vector>

namespace lv2_presets
{
namespace
{
// The URID map and unmap features lilv needs to read and write state properties. The numbers live
// only as long as one call here: the document handed to JUCE names properties by their URIs.
class UridMap
{
public:
    UridMap()
    {
        mapFeature.handle = this;
        mapFeature.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); };
        unmapFeature.handle = this;
        unmapFeature.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
        { return static_cast<UridMap*> (handle)->unmap (urid); };
    }
    UridMap (const UridMap&) = delete;
    UridMap& operator= (const UridMap&) = delete;

    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

private:
    LV2_URID map (const char* uri)
    {
        const auto [entry, added] = ids.try_emplace (uri, (LV2_URID) (uris.size() + 1));
        if (added)
            uris.push_back (entry->first);
        return entry->second;
    }
    const char* unmap (LV2_URID urid) const { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::string> uris; // index urid - 1
};

struct WorldDeleter
{
    void operator() (LilvWorld* world) const { lilv_world_free (world); }
};
struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
struct StateDeleter
{
    void operator() (LilvState* state) const { lilv_state_free (state); }
};
struct StringDeleter
{
    void operator() (char* text) const { lilv_free (text); }
};
using World = std::unique_ptr<LilvWorld, WorldDeleter>;
using Node = std::unique_ptr<LilvNode, NodeDeleter>;
using State = std::unique_ptr<LilvState, StateDeleter>;
using Text = std::unique_ptr<char, StringDeleter>;
struct NodesDeleter
{
    void operator() (LilvNodes* nodes) const { lilv_nodes_free (nodes); }
};
using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

// Whether text starts with a URI scheme as serd reads one (a letter, then letters, digits, "+",
// "-" or ".", then ":"). lilv refuses anything else as a URI and returns no node for it.
bool hasUriScheme (const juce::String& text)
{
    const auto isAsciiLetter = [] (juce::juce_wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto c = text.getCharPointer();
    if (! isAsciiLetter (*c))
        return false;
    for (++c; ! c.isEmpty(); ++c)
    {
        if (*c == ':')
            return true;
        if (! (isAsciiLetter (*c) || (*c >= '0' && *c <= '9') || *c == '+' || *c == '-' || *c == '.'))
            return false;
    }
    return false;
}

// The URI of the installed preset for the plug-in whose label is `label` (letter case aside), as
// hosts list presets by their labels; or an empty string, with `error` naming the labels there are.
juce::String presetUriByLabel (LilvWorld* world, const juce::String& label, const juce::String& pluginUri, juce::String& error)
{
    const Node plugin { lilv_new_uri (world, pluginUri.toRawUTF8()) };
    const Node appliesTo { lilv_new_uri (world, LILV_NS_LV2 "appliesTo") };
    const Node labelOf { lilv_new_uri (world, LILV_NS_RDFS "label") };
    juce::StringArray labels;
    juce::String found;
    if (plugin != nullptr)
    {
        const Nodes presets { lilv_world_find_nodes (world, nullptr, appliesTo.get(), plugin.get()) };
        LILV_FOREACH (nodes, i, presets.get())
        {
            const auto* preset = lilv_nodes_get (presets.get(), i);
            if (! lilv_node_is_uri (preset))
                continue;
            lilv_world_load_resource (world, preset); // the preset's own file, which holds its label
            const Node name { lilv_world_get (world, preset, labelOf.get(), nullptr) };
            if (name == nullptr || ! lilv_node_is_string (name.get()))
                continue;
            const auto text = juce::String::fromUTF8 (lilv_node_as_string (name.get()));
            labels.addIfNotAlreadyThere (text);
            if (found.isEmpty() && text.trim().equalsIgnoreCase (label.trim()))
                found = juce::String::fromUTF8 (lilv_node_as_uri (preset));
        }
    }
    if (found.isEmpty())
    {
        labels.sortNatural();
        error = "no installed LV2 preset of " + pluginUri + " is named \"" + label + "\""
                + (labels.isEmpty() ? juce::String ("; it has no installed presets")
                                    : "; its presets: " + labels.joinIntoString (", "));
    }
    return found;
}
} // namespace

std::optional<std::string> find (const juce::String& presetUriOrLabel, const juce::String& pluginUri, juce::String& error)
{
    UridMap urids;
    const World world { lilv_world_new() };
    juce::String presetUri;
    {
        const SilencedStderr quiet; // lilv's remarks on other bundles while it scans them
        lilv_world_load_all (world.get());
        presetUri = hasUriScheme (presetUriOrLabel) ? presetUriOrLabel : presetUriByLabel (world.get(), presetUriOrLabel, pluginUri, error);
    }
    if (presetUri.isEmpty())
        return std::nullopt;
    const Node uri { lilv_new_uri (world.get(), presetUri.toRawUTF8()) };
    State state;
    if (uri != nullptr)
    {
        const SilencedStderr quiet;
        lilv_world_load_resource (world.get(), uri.get());
        state.reset (lilv_state_new_from_world (world.get(), &urids.mapFeature, uri.get()));
    }
    if (state == nullptr)
    {
        error = "no installed LV2 preset has the URI " + presetUri;
        return std::nullopt;
    }
    const juce::String appliesTo = lilv_node_as_string (lilv_state_get_plugin_uri (state.get()));
    if (appliesTo != pluginUri)
    {
        error = "the LV2 preset " + presetUri + " is for " + appliesTo + ", not " + pluginUri;
        return std::nullopt;
    }
    const Text document { lilv_state_to_string (world.get(), &urids.mapFeature, &urids.unmapFeature, state.get(),
                                                presetUri.toRawUTF8(), nullptr) };
    if (document == nullptr)
    {
        error = "lilv could not write the LV2 preset " + presetUri;
        return std::nullopt;
    }
    return std::string (document.get());
}

bool isStateFor (const std::string& document, const juce::String& pluginUri, juce::String& error)
{
    UridMap urids;
    const World world { lilv_world_new() };
    State state;
    if (document.find ('\0') == std::string::npos)
    {
        const SilencedStderr quiet; // serd's remarks on what it cannot parse
        state.reset (lilv_state_new_from_string (world.get(), &urids.mapFeature, document.c_str()));
    }
    if (state == nullptr)
    {
        error = "not an LV2 state document (Turtle, as LV2 hosts save a plug-in's state)";
        return false;
    }
    const auto* plugin = lilv_state_get_plugin_uri (state.get());
    const juce::String appliesTo = plugin != nullptr ? lilv_node_as_string (plugin) : "";
    if (appliesTo != pluginUri)
    {
        error = "the LV2 state is for " + (appliesTo.isNotEmpty() ? appliesTo : juce::String ("no plug-in")) + ", not " + pluginUri;
        return false;
    }
    return true;
}

bool save (const std::string& stateDocument, const juce::File& file, const juce::String& label, const juce::String& uri,
           juce::String& error)
{
    UridMap urids;
    const World world { lilv_world_new() };
    const State state { lilv_state_new_from_string (world.get(), &urids.mapFeature, stateDocument.c_str()) };
    if (state == nullptr)
    {
        error = "the plug-in's state is no LV2 state document";
        return false;
    }
    lilv_state_set_label (state.get(), label.toRawUTF8());
    const auto presetUri = uri.isNotEmpty() ? uri : juce::URL (file).toString (false);
    // lilv_state_save would write both files, but this lilv (JUCE's copy) dereferences a path table
    // that only states made from a live lilv instance have. So lilv writes the preset's document,
    // here under the prefixes it writes state documents with (and declares in the files it saves),
    // and the manifest entry is the one lilv_state_save adds.
    const Text document { lilv_state_to_string (world.get(), &urids.mapFeature, &urids.unmapFeature, state.get(), presetUri.toRawUTF8(),
                                                nullptr) };
    const auto directory = file.getParentDirectory();
    const juce::String prefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                  "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                  "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";
    if (document == nullptr || ! directory.createDirectory()
        || ! file.replaceWithText (prefixes + juce::String::fromUTF8 (document.get())))
    {
        error = "cannot write the LV2 preset " + file.getFullPathName();
        return false;
    }

    const auto manifest = directory.getChildFile ("manifest.ttl");
    juce::String entries = manifest.existsAsFile() ? manifest.loadFileAsString()
                                                   : "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                     "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                                     "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    const juce::String appliesTo = lilv_node_as_string (lilv_state_get_plugin_uri (state.get()));
    entries << "\n<" << presetUri << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << appliesTo << "> ;\n"
            << "\trdfs:seeAlso <" << juce::URL::addEscapeChars (file.getFileName(), false) << "> .\n";
    if (! manifest.replaceWithText (entries))
    {
        error = "cannot write " + manifest.getFullPathName();
        return false;
    }
    return true;
}
} // namespace lv2_presets
