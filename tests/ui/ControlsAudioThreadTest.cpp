#include "ControlsTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include "ui/ModelSelector.h"
#include "ui/ParameterKnob.h"
#include "ui/QualityBadge.h"
#include "ui/SlopeSelector.h"

// This program has no other use for the counting operator new, so it is compiled in here.
#include "support/AllocationCounter.cpp"

#include <atomic>
#include <thread>

// The controls reach the processor only through parameter attachments: with every control attached
// to a playing processor, and edits coming from the controls and from host automation on another
// thread, the audio thread still allocates nothing. Built with ThreadSanitizer, the same test checks
// the controls for data races with the audio thread.

using namespace corvane::test;

TEST (ControlsAudioThreadTest, EditingEveryControlLeavesTheAudioThreadAllocationFree)
{
    ProcessorHarness host (2, 48000.0, 256);
    auto& state = host.processor.getParameterState();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<std::size_t> allocations { 0 };
    std::thread audio ([&]
    {
        auto buffer = makeNoise (2, 256, 0.5f);
        while (running.load())
        {
            ScopedAllocationCounter counter;
            host.process (buffer, blocks.load() % 9 == 8);
            allocations += counter.getCount();
            ++blocks;
        }
    });

    {
        corvane::ui::ModelSelector selector (state);
        corvane::ui::ParameterKnob saturation (state, "saturation", "Saturation", nullptr, true);
        corvane::ui::ParameterKnob lowCut (state, "lowCut", "Low Cut", nullptr, false);
        corvane::ui::ParameterKnob mix (state, "mix", "Mix", nullptr, false);
        corvane::ui::SlopeSelector lowCutSlope (state, "lowCutSlope", "lowCutEnabled", "Low Cut");
        corvane::ui::SlopeSelector highCutSlope (state, "highCutSlope", "highCutEnabled", "High Cut");
        corvane::ui::QualityBadge fluxRaw (true);
        juce::AudioProcessorValueTreeState::ButtonAttachment fluxRawAttachment (state, "fluxRaw", fluxRaw);

        std::thread automation ([&]
        {
            for (int i = 0; i < 200; ++i)
            {
                setParameter (host.processor, "highCut", 1000.0f + 50.0f * static_cast<float> (i % 20));
                setParameter (host.processor, "model", static_cast<float> (i % 4));
                setParameter (host.processor, "highCutEnabled", static_cast<float> (i % 2));
                std::this_thread::yield();
            }
        });

        for (int round = 0; round < 40; ++round)
        {
            selector.moveSelection (1);
            saturation.getSlider().keyPressed (juce::KeyPress (juce::KeyPress::upKey));
            lowCut.getValueLabel().setText (juce::String (100 + 37 * round), juce::sendNotificationSync);
            mix.getSlider().mouseDoubleClick (mouseEventAt (mix.getSlider(), {}, {}, 2));
            lowCutSlope.selectIndex (round % 4);
            highCutSlope.selectIndex ((round + 1) % 4);
            fluxRaw.triggerClick();
            pumpPendingMessages();
        }

        automation.join();
        const auto target = blocks.load() + 20;
        pumpMessagesUntil ([&] { return blocks.load() >= target; });
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 20);
    EXPECT_EQ (allocations.load(), 0u);
}
