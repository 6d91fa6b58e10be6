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
} // namespace corvane::state
