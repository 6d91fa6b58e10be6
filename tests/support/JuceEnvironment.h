#pragma once

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace corvane::test
{
// Keeps JUCE's message manager alive for a whole test program: parameter trees, timers and
// editors expect one.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { runtime = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { runtime.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> runtime;
};

inline const bool juceEnvironmentRegistered = (::testing::AddGlobalTestEnvironment (new JuceEnvironment), true);
} // namespace corvane::test
