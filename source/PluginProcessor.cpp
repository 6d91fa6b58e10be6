/*
 * Runs the saturation engine as a JUCE audio processor: each block reads every parameter from the
 * value tree's atomics, hands them to the engine and processes the buffer in place. Host bypass
 * plays the input delayed by the engine's latency through a ring buffer, with a short linear
 * crossfade against the engine output; while bypassed, the engine keeps running on a scratch copy
 * of the input. The audio thread smooths each block's meter frame and publishes it between
 * odd/even write-counter steps, which the editor's snapshot reads check and retry against.
 * prepareToPlay sizes the bypass buffers and fade length, and both prepare and reset make the next
 * block start without fades or ramps.
 */
#include "PluginProcessor.h"

#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginState.h"

#include <cmath>
#include <utility>

namespace params = corvane::parameters;
using corvane::dsp::CutSlope;
using corvane::dsp::SaturationEngine;

namespace
{
// At 48 kHz this gives lround (0.01 * 48000) = 480 fade samples; at 44.1 kHz it gives 441.
constexpr double bypassFadeSeconds = 0.01;

//==============================================================================
int roundHalfAwayFromZero (float value) noexcept
{
    // std::round sends halves away from zero, so 1.5 becomes 2 and -0.5 becomes -1.
    return static_cast<int> (std::round (value));
}

CutSlope slopeFromParameter (float value) noexcept
{
    if (! std::isfinite (value))
        return CutSlope::slope24;
    return static_cast<CutSlope> (std::clamp (roundHalfAwayFromZero (value), 0, 2));
}

// A one-pole smoother advanced by a whole block at once, using the attack time while the input is
// above the state and the release time otherwise. With 480 samples at 48 kHz and tau 0.01, k = exp
// (-1) ≈ 0.37, so the state closes about 63% of its gap to the input.
float updatedSmoothing (float state, float input, double attackSeconds, double releaseSeconds, double numSamples,
                        double sampleRate) noexcept
{
    const double tau = input > state ? attackSeconds : releaseSeconds;
    const double k = std::exp (-numSamples / (tau * sampleRate));
    return static_cast<float> ((static_cast<double> (state) - input) * k + input);
}
} // namespace

//==============================================================================
CorvaneSaturatorAudioProcessor::CorvaneSaturatorAudioProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameterState (*this, nullptr, corvane::state::type, createParameterLayout())
{
    // The pointers refer to atomics owned by parameterState, so they stay valid for the
    // processor's lifetime and are read lock-free with load() on the audio thread.
    auto raw = [this] (const char* id) { return parameterState.getRawParameterValue (id); };
    modelParameter = raw (params::ids::model);
    saturationParameter = raw (params::ids::saturation);
    inputParameter = raw (params::ids::input);
    lowCutParameter = raw (params::ids::lowCut);
    lowCutSlopeParameter = raw (params::ids::lowCutSlope);
    lowCutEnabledParameter = raw (params::ids::lowCutEnabled);
    highCutParameter = raw (params::ids::highCut);
    highCutSlopeParameter = raw (params::ids::highCutSlope);
    highCutEnabledParameter = raw (params::ids::highCutEnabled);
    makeupParameter = raw (params::ids::makeup);
    mixParameter = raw (params::ids::mix);
    velvetRawParameter = raw (params::ids::velvetRaw);
    fluxRawParameter = raw (params::ids::fluxRaw);

    using namespace corvane::state;
    // These properties live in the state tree, so copyState() carries them into saved state; a
    // later replaceState() swaps them for whatever the loaded tree holds.
    parameterState.state.setProperty (selectedModelIdProperty, juce::String (params::stableModelIds[0].data()), nullptr);
    parameterState.state.setProperty (cutEnableSemanticsProperty, currentCutEnableSemantics, nullptr);
    parameterState.state.setProperty (fluxRawSemanticsProperty, currentFluxRawSemantics, nullptr);

    // Reported once at construction from the fixed latency; prepareToPlay reports it again from
    // the prepared engine.
    setLatencySamples (SaturationEngine::getFixedLatencySamples());
}

CorvaneSaturatorAudioProcessor::~CorvaneSaturatorAudioProcessor() = default;

const juce::String CorvaneSaturatorAudioProcessor::getName() const
{
    return "Corvane Saturator";
}

const juce::String CorvaneSaturatorAudioProcessor::getProgramName (int)
{
    // Hosts and validators expect the single program to carry a name.
    return "Default";
}

juce::AudioProcessorEditor* CorvaneSaturatorAudioProcessor::createEditor()
{
    return new CorvaneSaturatorAudioProcessorEditor (*this);
}

bool CorvaneSaturatorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A layout with no input bus yields an empty set, which never equals a mono or stereo output,
    // so such layouts are rejected along with any mismatched or wider ones.
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    return input == output && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

//==============================================================================
corvane::dsp::SaturationParameters CorvaneSaturatorAudioProcessor::readDspParameters() const noexcept
{
    SaturationParameters p;
    // A non-finite model value keeps the default from SaturationParameters. Otherwise it is
    // rounded and anything outside 0..3 maps to 0, so 2.5 gives 3 and 4 gives 0.
    const float model = modelParameter->load();
    if (std::isfinite (model))
    {
        const int r = roundHalfAwayFromZero (model);
        p.model = r > 3 || r < 0 ? 0 : r; // the reserved slots play Lustre
    }
    // Saturation and mix arrive as percentages and are divided by 100 (50 becomes 0.5); the switch
    // parameters count as on from 0.5 upward.
    p.saturation = saturationParameter->load() * 0.01f;
    p.inputDb = inputParameter->load();
    p.lowCutHz = lowCutParameter->load();
    p.lowCutSlope = slopeFromParameter (lowCutSlopeParameter->load());
    p.lowCutEnabled = lowCutEnabledParameter->load() >= 0.5f;
    p.highCutHz = highCutParameter->load();
    p.highCutSlope = slopeFromParameter (highCutSlopeParameter->load());
    p.highCutEnabled = highCutEnabledParameter->load() >= 0.5f;
    p.makeupDb = makeupParameter->load();
    p.mix = mixParameter->load() * 0.01f;
    p.velvetRaw = velvetRawParameter->load() >= 0.5f;
    p.fluxRaw = fluxRawParameter->load() >= 0.5f;
    return p;
}

void CorvaneSaturatorAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Non-finite or non-positive rates fall back to 44100 for meter smoothing and the fade length,
    // while engine.prepare still receives the rate as given.
    meterSampleRate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    resetMeterSmoothing();
    clearPublishedVisualMeter();

    const int channels = getTotalNumOutputChannels();
    engine.setParameters (readDspParameters());
    engine.prepare (sampleRate, samplesPerBlock, channels);
    // Latency is re-read after prepare, so the host hears the value the prepared engine uses.
    setLatencySamples (engine.getLatencySamples());

    // At least one sample long, so the buffers are never empty even at zero latency.
    // processLatencyBypass does nothing when the latency is 0.
    const int delayLength = std::max (1, engine.getLatencySamples());
    const int scratchLength = std::max (1, samplesPerBlock);
    // Resizes only when the shape changes, without keeping contents and avoiding reallocation
    // where possible; both buffers are cleared just below anyway.
    if (bypassDelay.getNumChannels() != channels || bypassDelay.getNumSamples() != delayLength)
        bypassDelay.setSize (channels, delayLength, false, false, true);
    if (bypassScratch.getNumChannels() != channels || bypassScratch.getNumSamples() != scratchLength)
        bypassScratch.setSize (channels, scratchLength, false, false, true);
    bypassDelay.clear();
    bypassScratch.clear();
    bypassDelayWritePosition = 0;
    // One fade step per sample, so the crossfade takes bypassFadeLength samples.
    bypassFadeLength = std::max (1, (int) std::lround (bypassFadeSeconds * meterSampleRate));
    // With these flags reset, the next block adopts the host's bypass state at once, and its
    // applyParametersToEngine call resets the engine onto the current settings.
    bypassFadeStarted = false;
    engineAtRest = true;
}

void CorvaneSaturatorAudioProcessor::reset()
{
    // Clears the same state as prepareToPlay, but keeps buffer sizes, fade length and reported
    // latency.
    engine.reset();
    bypassDelay.clear();
    bypassScratch.clear();
    bypassDelayWritePosition = 0;
    bypassFadeStarted = false;
    engineAtRest = true;
    resetMeterSmoothing();
    clearPublishedVisualMeter();
}

void CorvaneSaturatorAudioProcessor::releaseResources()
{
    reset();
}

// Each sample reads the oldest value at the write position and then stores the new input there, so
// the line delays by exactly `latency` samples. With latency 3, a sample written at position 0
// comes out three samples later, when the position wraps back to 0. Because each input is read
// before the output is written at the same index, the buffer may be used in place. With
// writeOutput false, the line only records.
void CorvaneSaturatorAudioProcessor::processLatencyBypass (juce::AudioBuffer<float>& buffer, bool writeOutput, int startSample,
                                                           int numSamples) noexcept
{
    const int latency = engine.getLatencySamples();
    if (latency <= 0 || numSamples <= 0)
        return;
    const int n =
        std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), buffer.getNumChannels(), bypassDelay.getNumChannels() });
    // Also guards against a latency that has grown beyond the buffer sized at prepare; only the
    // first `latency` slots are ever used.
    if (n <= 0 || bypassDelay.getNumSamples() < latency)
        return;

    auto* const* delayChannels = bypassDelay.getArrayOfWritePointers();
    const float* const* input = buffer.getArrayOfReadPointers();
    float* const* output = writeOutput ? buffer.getArrayOfWritePointers() : nullptr;
    int position = bypassDelayWritePosition;
    for (int k = startSample; k < startSample + numSamples; ++k)
    {
        for (int c = 0; c < n; ++c)
        {
            const float x = input[c][k];
            const float old = delayChannels[c][position];
            // Non-finite input is stored as silence so it cannot reappear in the bypassed output.
            delayChannels[c][position] = std::isfinite (x) ? x : 0.0f;
            if (output != nullptr)
                output[c][k] = old;
        }
        if (++position == latency)
            position = 0;
    }
    bypassDelayWritePosition = position;
}

void CorvaneSaturatorAudioProcessor::beginBypassBlock (bool bypassed) noexcept
{
    // The target is set on every block, but the first block after prepare or reset jumps the
    // position straight to the target's end, so no fade runs.
    bypassFadeTarget = bypassed;
    if (! bypassFadeStarted)
    {
        bypassFadePosition = bypassed ? bypassFadeLength : 0;
        bypassFadeStarted = true;
    }
}

bool CorvaneSaturatorAudioProcessor::isBypassFadeRunning() const noexcept
{
    // The fade runs until the position reaches 0 (fully processed) or bypassFadeLength (fully
    // bypassed), whichever the target selects.
    return bypassFadePosition != (bypassFadeTarget ? bypassFadeLength : 0);
}

void CorvaneSaturatorAudioProcessor::mixBypassFade (float* const* output, const float* const* processed, const float* const* dry,
                                                    int numChannels, int numSamples) noexcept
{
    // The position steps once per sample toward the target, before that sample is mixed. With a
    // length of 480 and a position of 240, dryShare is 0.5, giving p + (dry - p) * 0.5.
    const int step = bypassFadeTarget ? 1 : -1;
    const float increment = 1.0f / (float) bypassFadeLength;
    for (int i = 0; i < numSamples; ++i)
    {
        if (isBypassFadeRunning())
            bypassFadePosition += step;
        // The ends are exact: all processed, or all the delayed input.
        const bool allDry = bypassFadePosition == bypassFadeLength;
        const float dryShare = (float) bypassFadePosition * increment;
        for (int c = 0; c < numChannels; ++c)
        {
            const float p = processed[c][i];
            // `output` may alias `processed` or `dry`; both inputs are read before the write, so
            // in-place use is fine.
            output[c][i] = allDry ? dry[c][i] : p + (dry[c][i] - p) * dryShare;
        }
    }
}

// The first n samples of the scratch buffer take the input from `offset` on (silence for a
// cleared buffer).
void CorvaneSaturatorAudioProcessor::copyInputToBypassScratch (const juce::AudioBuffer<float>& buffer, int numChannels, int offset,
                                                               int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        if (buffer.hasBeenCleared())
            bypassScratch.clear (c, 0, n);
        else
            bypassScratch.copyFrom (c, 0, buffer, c, offset, n);
    }
}

// Hands the current parameters to the engine. Settings that arrive between prepare (or reset)
// and the first block, as LV2 hosts deliver a session's state, are taken as the starting point
// rather than as changes: the engine has processed nothing yet, so it starts on them without
// ramps or a model-change fade, exactly as if they had been there at prepare.
void CorvaneSaturatorAudioProcessor::applyParametersToEngine() noexcept
{
    engine.setParameters (readDspParameters());
    // std::exchange makes this true only for the first call after prepare or reset.
    if (std::exchange (engineAtRest, false))
        engine.reset();
}

void CorvaneSaturatorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    // The fade paths handle at most two channels and no more than the scratch buffer has; `chunk`
    // is the samplesPerBlock from prepare, so longer host blocks are processed in chunk-sized
    // pieces.
    const int m =
        std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), buffer.getNumChannels(), bypassScratch.getNumChannels(), 2 });
    const int chunk = bypassScratch.getNumSamples();

    beginBypassBlock (false);
    // Without a scratch buffer no crossfade is possible, so the fade is forced to its fully
    // processed end.
    if (m <= 0 || chunk <= 0)
        bypassFadePosition = 0;
    // Decided once per block: if the fade ends midway, the rest of the block still goes through
    // the chunked path, where mixBypassFade stays at the processed end.
    const bool fading = isBypassFadeRunning();

    // Keep the bypass line recording, so a switch to bypass continues without a gap. While
    // bypass is being released, the chunks below record it and take the delayed input as well.
    if (! fading)
        processLatencyBypass (buffer, false, 0, numSamples);

    // Output channels without a matching input are zeroed before the engine sees them.
    for (int c = getTotalNumInputChannels(); c < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    applyParametersToEngine();
    // A meter frame is filled in only while some reader is registered.
    const bool meterActive = visualMeterReaders.load() > 0;
    SaturationEngine::VisualMeterFrame frame;

    if (! fading)
    {
        engine.process (buffer, meterActive ? &frame : nullptr);
    }
    else
    {
        // Fading in from bypass: per chunk, the delayed input goes to the scratch buffer before
        // the engine overwrites the input, and the two are mixed.
        for (int offset = 0; offset < numSamples; offset += chunk)
        {
            const int n = std::min (chunk, numSamples - offset);
            copyInputToBypassScratch (buffer, m, offset, n);
            // delayedInput wraps the scratch memory without copying, so the delay line both
            // records this chunk's input and writes the delayed input back over it.
            juce::AudioBuffer<float> delayedInput (bypassScratch.getArrayOfWritePointers(), m, n);
            processLatencyBypass (delayedInput, true, 0, n);

            // A view of this chunk inside the host buffer, covering all of its channels. The
            // engine processes it in place, and the fade mix then writes its first m channels back
            // into it.
            juce::AudioBuffer<float> processed (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, n);
            engine.process (processed, meterActive ? &frame : nullptr);
            mixBypassFade (processed.getArrayOfWritePointers(), processed.getArrayOfReadPointers(), delayedInput.getArrayOfReadPointers(),
                           m, n);
        }
    }

    if (meterActive)
        updateVisualMeter (frame);
}

void CorvaneSaturatorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int m =
        std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), buffer.getNumChannels(), bypassScratch.getNumChannels(), 2 });
    const int chunk = bypassScratch.getNumSamples();

    // Parameters are applied while bypassed too, so the engine keeps tracking changes.
    applyParametersToEngine();
    const bool meterActive = visualMeterReaders.load() > 0;
    SaturationEngine::VisualMeterFrame frame;

    beginBypassBlock (true);
    if (m <= 0 || chunk <= 0)
    {
        // Without a scratch buffer the output is just the delayed input, with the fade forced to
        // fully bypassed.
        bypassFadePosition = bypassFadeLength;
        processLatencyBypass (buffer, true, 0, numSamples);
    }
    else
    {
        // The engine runs on a copy of the input: its filters, smoothers and model states stay
        // current, so un-bypassing continues seamlessly. Its output is heard only while the
        // crossfade into bypass runs.
        for (int offset = 0; offset < numSamples; offset += chunk)
        {
            const int n = std::min (chunk, numSamples - offset);
            // The input is copied to scratch first, because the next call replaces the buffer
            // chunk with the delayed input.
            copyInputToBypassScratch (buffer, m, offset, n);
            processLatencyBypass (buffer, true, offset, n);

            juce::AudioBuffer<float> scratch (bypassScratch.getArrayOfWritePointers(), m, n);
            engine.process (scratch, meterActive ? &frame : nullptr);
            if (isBypassFadeRunning())
            {
                // Here the host buffer holds the delayed input as the dry signal, and the mix
                // writes over it.
                juce::AudioBuffer<float> delayedInput (buffer.getArrayOfWritePointers(), m, offset, n);
                mixBypassFade (delayedInput.getArrayOfWritePointers(), scratch.getArrayOfReadPointers(),
                               delayedInput.getArrayOfReadPointers(), m, n);
            }
        }
    }

    // Cleared last, because no step above writes channels beyond the inputs.
    for (int c = getTotalNumInputChannels(); c < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    if (meterActive)
        updateVisualMeter (frame);
}

//==============================================================================
void CorvaneSaturatorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameterState.copyState();
    // The current model value is passed along with the copied tree; if createXml yields nothing,
    // destData is left untouched.
    corvane::state::prepareForSaving (state, modelParameter->load());
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvaneSaturatorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Damaged, hostile or foreign bytes are ignored: the plug-in keeps its settings.
    const auto tree = corvane::state::readStoredState (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);
    if (! tree.isValid())
        return;
    parameterState.replaceState (tree);
    // Tells the host that the program changed after a successful load.
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
void CorvaneSaturatorAudioProcessor::acquireVisualMeter() noexcept
{
    // Only the first reader, taking the count from 0 to 1, bumps the generation and requests a
    // smoothing reset; a measurement already in flight on the audio thread is then dropped.
    if (visualMeterReaders.fetch_add (1) == 0)
    {
        visualMeterGeneration.fetch_add (1);
        visualMeterResetPending.store (1);
    }
}

void CorvaneSaturatorAudioProcessor::releaseVisualMeter() noexcept
{
    int readers = visualMeterReaders.load();
    // Decrements only while the count is positive, so an unmatched release leaves it at 0; on a
    // failed exchange, compare_exchange_weak reloads `readers` and the loop retries.
    while (readers > 0 && ! visualMeterReaders.compare_exchange_weak (readers, readers - 1))
    {
    }
    // `readers` still holds the pre-decrement value, so 1 means this call removed the last reader.
    if (readers == 1)
    {
        visualMeterGeneration.fetch_add (1);
        visualMeterResetPending.store (1);
    }
}

void CorvaneSaturatorAudioProcessor::resetMeterSmoothing() noexcept
{
    wetLevelSlow = wetLevelFast = preLevelSlow = preLevelFast = 0.0f;
}

// Runs on the audio thread. The generation is captured before smoothing and compared again before
// publishing, so a block that straddles a reader change publishes nothing.
void CorvaneSaturatorAudioProcessor::updateVisualMeter (const SaturationEngine::VisualMeterFrame& frame) noexcept
{
    if (visualMeterReaders.load() == 0)
    {
        resetMeterSmoothing();
        return;
    }
    const int generation = visualMeterGeneration.load();
    if (visualMeterResetPending.exchange (0) != 0)
        resetMeterSmoothing();
    if (frame.numChannels <= 0 || frame.numSamples == 0)
        return;

    const float pre = frame.getPreNonlinearRms();
    const float wet = frame.getWetRms();
    const float peak = frame.getWetPeak();
    // The sample count is capped at 0x7fffffff before it becomes the smoothing step.
    const auto n = static_cast<double> (std::min<std::uint64_t> (frame.numSamples, 0x7fffffff));

    // The slow pair uses a 70 ms attack and 520 ms release, the fast pair 10 ms and 180 ms. The
    // transient is the fast pre-nonlinearity level minus the slow one, floored at 0, so it rises
    // only on sudden increases.
    wetLevelSlow = updatedSmoothing (wetLevelSlow, wet, 0.07, 0.52, n, meterSampleRate);
    wetLevelFast = updatedSmoothing (wetLevelFast, wet, 0.01, 0.18, n, meterSampleRate);
    preLevelSlow = updatedSmoothing (preLevelSlow, pre, 0.07, 0.52, n, meterSampleRate);
    preLevelFast = updatedSmoothing (preLevelFast, pre, 0.01, 0.18, n, meterSampleRate);
    const float transient = std::max (preLevelFast - preLevelSlow, 0.0f);

    // A registration changed during the block: this measurement belongs to no reader.
    if (visualMeterReaders.load() == 0 || visualMeterGeneration.load() != generation || visualMeterResetPending.load() != 0)
        return;

    // The values are written between two increments, so a reader that sees the same even count
    // before and after its loads got one consistent set; meterPublishSequence counts completed
    // publications.
    meterWriteSequence.fetch_add (1); // odd: values in flux
    publishedPreNonlinearRms.store (pre);
    publishedWetRms.store (wet);
    publishedWetPeak.store (peak);
    publishedWetLevelSlow.store (wetLevelSlow);
    publishedWetLevelFast.store (wetLevelFast);
    publishedTransient.store (transient);
    publishedMeterGeneration.store (generation);
    meterPublishSequence.fetch_add (1);
    meterWriteSequence.fetch_add (1); // even: stable again
}

void CorvaneSaturatorAudioProcessor::clearPublishedVisualMeter() noexcept
{
    // Zeroes the values under the same odd/even bracket and stamps the current generation, so
    // snapshots return these zeros as valid; meterPublishSequence is not advanced.
    meterWriteSequence.fetch_add (1);
    for (auto* value : { &publishedPreNonlinearRms, &publishedWetRms, &publishedWetPeak, &publishedWetLevelSlow, &publishedWetLevelFast,
                         &publishedTransient })
        value->store (0.0f);
    publishedMeterGeneration.store (visualMeterGeneration.load());
    meterWriteSequence.fetch_add (1);
}

VisualMeterSnapshot CorvaneSaturatorAudioProcessor::getVisualMeterSnapshot() const noexcept
{
    // Without readers, or when no consistent read succeeds, this returns zeros carrying the
    // current publish sequence.
    VisualMeterSnapshot zeros;
    zeros.sequence = meterPublishSequence.load();
    if (visualMeterReaders.load() == 0)
        return zeros;

    const int generation = visualMeterGeneration.load();
    // Up to four tries; an odd count means a write is in progress, so that try is skipped.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int before = meterWriteSequence.load();
        if ((before & 1) != 0)
            continue;
        VisualMeterSnapshot snapshot;
        snapshot.preNonlinearRms = publishedPreNonlinearRms.load();
        snapshot.wetRms = publishedWetRms.load();
        snapshot.wetPeak = publishedWetPeak.load();
        snapshot.wetLevelSlow = publishedWetLevelSlow.load();
        snapshot.wetLevelFast = publishedWetLevelFast.load();
        snapshot.transient = publishedTransient.load();
        snapshot.sequence = meterPublishSequence.load();
        const int publishedGeneration = publishedMeterGeneration.load();
        const int after = meterWriteSequence.load();
        // Values stamped with an older generation, such as those from before the reader
        // registered, are rejected until the audio thread publishes for the current one.
        if (before == after && publishedGeneration == generation && visualMeterReaders.load() != 0 &&
            visualMeterGeneration.load() == generation)
            return snapshot;
    }
    zeros.sequence = meterPublishSequence.load();
    return zeros;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneSaturatorAudioProcessor();
}
