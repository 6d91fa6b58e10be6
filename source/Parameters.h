#pragma once

#include <array>
#include <string_view>

// Identifiers and constant tables of the host parameters. Shared by the plug-in shell, the editor
// and the signal engine; no JUCE dependency, so the DSP library can include it.
namespace corvane::parameters
{
enum class ModelId : int
{
    lustre = 0,
    ember = 1,
    flux = 2,
    velvet = 3
};

inline constexpr int numModels = 4;
// The "model" choice keeps 16 entries; indices 4..15 are reserved placeholders.
inline constexpr int numModelSlots = 16;

inline constexpr std::array<std::string_view, numModels> modelNames { "Lustre", "Ember", "Flux", "Velvet" };
inline constexpr std::array<std::string_view, numModels> stableModelIds { "lustre_v1", "ember_v1", "flux_v1", "velvet_v1" };
inline constexpr std::array<std::string_view, 3> cutSlopeNames { "6 dB/oct", "12 dB/oct", "24 dB/oct" };

namespace ids
{
    inline constexpr const char* model = "model";
    inline constexpr const char* saturation = "saturation";
    inline constexpr const char* input = "input";
    inline constexpr const char* lowCut = "lowCut";
    inline constexpr const char* highCut = "highCut";
    inline constexpr const char* makeup = "makeup";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* lowCutSlope = "lowCutSlope";
    inline constexpr const char* highCutSlope = "highCutSlope";
    inline constexpr const char* lowCutEnabled = "lowCutEnabled";
    inline constexpr const char* highCutEnabled = "highCutEnabled";
    inline constexpr const char* velvetRaw = "velvetRaw";
    inline constexpr const char* fluxRaw = "fluxRaw";
} // namespace ids

// Layout order, which is also the order in which hosts list the parameters.
inline constexpr std::array<const char*, 13> allIds {
    ids::model,       ids::saturation,   ids::input,         ids::lowCut,         ids::highCut,   ids::makeup, ids::mix,
    ids::lowCutSlope, ids::highCutSlope, ids::lowCutEnabled, ids::highCutEnabled, ids::velvetRaw, ids::fluxRaw
};
} // namespace corvane::parameters
