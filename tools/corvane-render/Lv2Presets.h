#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// LV2 presets through lilv, the library LV2 hosts (jalv, Ardour) read and write presets with.
// JUCE's LV2 hosting speaks lilv's state documents: its plug-in instances save their state as one
// and restore it from one, so a preset moves between lilv and the instance as such a document.
namespace lv2_presets
{
// The preset with this URI, or for the plug-in with the given URI the preset with this label
// (letter case aside, as hosts list presets by label), among the installed LV2 bundles (LV2_PATH,
// or ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2), as a state document for that plug-in. Nothing
// and `error` when no installed preset has the URI or label, or the preset is for another plug-in;
// an unknown label's error lists the plug-in's preset labels.
std::optional<std::string> find (const juce::String& presetUriOrLabel, const juce::String& pluginUri, juce::String& error);

// Whether a document is an LV2 state for the plug-in with the given URI, as lilv reads it; when it
// is not, `error` says why.
bool isStateFor (const std::string& document, const juce::String& pluginUri, juce::String& error);

// Writes an instance's state document as a preset named `label` into `file` (a Turtle file) and
// adds it to the manifest.ttl beside it, as lilv_state_save does for hosts, so the directory is
// an LV2 bundle of presets. The preset's URI is `uri`, or the file's URI when `uri` is empty.
bool save (const std::string& stateDocument, const juce::File& file, const juce::String& label, const juce::String& uri,
           juce::String& error);
} // namespace lv2_presets
