#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Names and versions of the stored state's root: its type, the stable name of the selected model and
// the semantics versions of two groups of parameters (see PluginState.cpp).
namespace corvane::state
{
inline const juce::Identifier type { "CorvaneSaturatorState" };
inline const juce::Identifier selectedModelIdProperty { "selectedModelId" };
inline const juce::Identifier cutEnableSemanticsProperty { "cutEnableSemanticsVersion" };
inline const juce::Identifier fluxRawSemanticsProperty { "fluxRawSemanticsVersion" };
inline constexpr int currentCutEnableSemantics = 2;
inline constexpr int currentFluxRawSemantics = 1;

// Limits on stored bytes from outside (a host's project, a preset, an autosave), checked before any
// parser runs. A real state is about 1 KB: 14 elements, 2 levels deep.
inline constexpr size_t maximumStateBytes = 1 << 20;
inline constexpr int maximumElementDepth = 32;
inline constexpr int maximumElements = 20000;

// Whether an XML text stays within the limits: its nesting depth and number of elements, and no
// markup a state never has (a document type, whose entities could expand; CDATA; processing
// instructions other than the leading XML declaration). Counts
// conservatively without parsing, so that the parser never meets a deep or huge document.
[[nodiscard]] bool isWithinStateLimits (const char* text, size_t length) noexcept;

// The stored bytes as a state tree of the plug-in's type, brought to the current meaning of its
// parameters; an invalid tree when the bytes are not a readable state within the limits (or not
// UTF-8 text).
[[nodiscard]] juce::ValueTree readStoredState (const void* data, size_t sizeInBytes);

// Sets the root properties a saved state carries: the semantics versions and the stable name of the
// model the "model" parameter's value selects.
void prepareForSaving (juce::ValueTree& state, float modelValue);
} // namespace corvane::state
