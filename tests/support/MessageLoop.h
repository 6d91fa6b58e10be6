#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace juce::detail
{
// JUCE's own Linux message pump (the one its plug-in wrappers use): dispatches one pending message
// or X event. Declared here because the plug-in's shared code is built without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace corvane::test
{
// Runs the message loop on the calling (message) thread until `done` returns true or `timeout`
// passes. Returns the last value of `done`. Async updates, timers and repaints are delivered as
// in a host's message loop.
inline bool pumpMessagesUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds (5))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// Runs the message loop for `duration`.
inline void pumpMessagesFor (std::chrono::milliseconds duration)
{
    pumpMessagesUntil ([] { return false; }, duration);
}

// Delivers every message already queued (and those they post in turn, up to a bound).
inline void pumpPendingMessages()
{
    for (int i = 0; i < 10000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
} // namespace corvane::test
