/*
 * Turns host audio into finished output in sub-blocks. Each sub-block is no longer than the
 * prepared maximum block size, and is cut short where a model crossfade ends. Each sub-block is
 * cleaned of non-finite samples and stored as dry. It is then clipped, gained and cut-filtered.
 * Next it runs through the active model, either oversampled or at host rate, and through that
 * model's contour and alignment delay. Last come makeup gain, the crossfade gain and the dry/wet
 * mix. prepare must run before process does anything. Saturation amounts pass through two ring
 * buffers so each stage sees the amount that arrived with its audio.
 */
#include "dsp/SaturationEngine.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace corvane::dsp
{
using corvane::parameters::ModelId;

namespace
{
    constexpr double gainRampSeconds = 0.02;
    constexpr double amountRampSeconds = 0.02;
    constexpr double modelFadeSeconds = 0.004;
    // Cut frequencies are held below 0.475 of the host rate; at 44.1 kHz that is 20947.5 Hz, so a
    // 22000 Hz high cut is pulled down.
    constexpr double cutFrequencyLimitRatio = 0.475;
    // prepare lowers this split to 0.45 of the oversampled rate when that is smaller.
    constexpr double lustreSplitHz = 7000.0;

    constexpr bool isModel (int model, ModelId id) noexcept
    {
        return model == static_cast<int> (id);
    }
    constexpr bool runsOversampled (int model) noexcept
    {
        // Every other model id takes the host-rate path, where anything other than Flux is
        // processed by Velvet.
        return isModel (model, ModelId::lustre) || isModel (model, ModelId::ember);
    }

    float clampFinite (float value, float low, float high, float fallback) noexcept
    {
        // The finite check comes first so NaN or infinity takes the fallback instead of being
        // passed to std::clamp.
        return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
    }

    CutSlope sanitiseSlope (CutSlope slope) noexcept
    {
        const auto index = static_cast<int> (slope);
        // Any enum value outside 0..2 falls back to slope24.
        return index < 0 || index > 2 ? CutSlope::slope24 : slope;
    }

    void zeroNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (channels[c][i]))
                    channels[c][i] = 0.0f;
    }

    // Adds each of the first two channels' sums of squares to sums. When peaks is given, it raises
    // the stored peak, so peaks build up across calls. Non-finite samples are skipped so one NaN
    // cannot spoil the whole frame.
    void accumulateMeterTap (const juce::dsp::AudioBlock<float>& block, std::array<double, 2>& sums, std::array<float, 2>* peaks) noexcept
    {
        const auto channels = std::min<size_t> (block.getNumChannels(), 2);
        for (size_t c = 0; c < channels; ++c)
        {
            const float* samples = block.getChannelPointer (c);
            double sum = 0.0;
            float peak = peaks != nullptr ? (*peaks)[c] : 0.0f;
            for (size_t i = 0; i < block.getNumSamples(); ++i)
            {
                const float x = samples[i];
                if (! std::isfinite (x))
                    continue;
                sum += static_cast<double> (x) * x;
                peak = std::max (peak, std::abs (x));
            }
            sums[c] += sum;
            if (peaks != nullptr)
                (*peaks)[c] = peak;
        }
    }

    // Takes the RMS of each channel as sqrt(sum / numSamples) and returns the larger. For example,
    // sums {4.0, 1.0} over 16 samples give 0.5 and 0.25, so the result is 0.5.
    float largestChannelRms (const std::array<double, 2>& sums, std::uint64_t numSamples, int numChannels) noexcept
    {
        if (numChannels <= 0 || numSamples == 0)
            return 0.0f;
        float largest = 0.0f;
        for (int c = 0; c < std::min (numChannels, 2); ++c)
        {
            const double mean = sums[(size_t) c] / static_cast<double> (numSamples);
            if (std::isfinite (mean) && mean > 0.0)
                largest = std::max (largest, static_cast<float> (std::sqrt (mean)));
        }
        return largest;
    }
} // namespace

//==============================================================================
SaturationParameters SaturationParameters::sanitised() const noexcept
{
    auto p = *this;
    // An out-of-range model id becomes model 0 rather than being clamped to the nearest id.
    if (p.model < 0 || p.model >= parameters::numModels)
        p.model = 0;
    p.saturation = clampFinite (p.saturation, 0.0f, 1.0f, 0.0f);
    p.inputDb = clampFinite (p.inputDb, -18.0f, 18.0f, 0.0f);
    p.lowCutHz = clampFinite (p.lowCutHz, 20.0f, 5000.0f, 20.0f);
    p.lowCutSlope = sanitiseSlope (p.lowCutSlope);
    // A non-finite high cut falls back to the top of its range, not the bottom.
    p.highCutHz = clampFinite (p.highCutHz, 40.0f, 22000.0f, 22000.0f);
    p.highCutSlope = sanitiseSlope (p.highCutSlope);
    p.makeupDb = clampFinite (p.makeupDb, -9.0f, 9.0f, 0.0f);
    // A non-finite mix falls back to fully wet.
    p.mix = clampFinite (p.mix, 0.0f, 1.0f, 1.0f);
    return p;
}

float SaturationEngine::VisualMeterFrame::getPreNonlinearRms() const noexcept
{
    return largestChannelRms (preNonlinearSumSquares, numSamples, numChannels);
}

float SaturationEngine::VisualMeterFrame::getWetRms() const noexcept
{
    return largestChannelRms (wetSumSquares, numSamples, numChannels);
}

float SaturationEngine::VisualMeterFrame::getWetPeak() const noexcept
{
    if (numChannels <= 0)
        return 0.0f;
    // Channel 0's peak is floored at zero; channel 1 only counts when the frame saw two channels.
    float peak = std::max (wetPeak[0], 0.0f);
    if (numChannels >= 2)
        peak = std::max (peak, wetPeak[1]);
    return peak;
}

//==============================================================================
SaturationEngine::SaturationEngine() = default;

int SaturationEngine::alignmentDelayFor (int model) noexcept
{
    // The value returned plus the path's own latency makes up fixedLatencySamples. Velvet returns
    // zero.
    if (isModel (model, ModelId::flux))
        return fixedLatencySamples - 82;
    if (isModel (model, ModelId::velvet))
        return 0;
    return fixedLatencySamples - LinearPhaseOversampler::roundTripLatency; // Lustre, Ember: 48
}

void SaturationEngine::setParameters (const SaturationParameters& newParameters)
{
    // Sanitising here lets every later stage rely on the documented ranges.
    parameters = newParameters.sanitised();
    // Before prepare, the values are only stored; prepare applies them itself.
    if (isPrepared)
        updateTargets();
}

void SaturationEngine::updateTargets() noexcept
{
    inputGain.setGainDecibels (parameters.inputDb);
    makeupGain.setGainDecibels (parameters.makeupDb);

    oversampledAmount.setTargetValue (parameters.saturation);
    hostRateAmount.setTargetValue (parameters.saturation);

    // Both host-rate models follow every update, heard or not, so a switch finds them current.
    velvetModel.setAmount (parameters.saturation);
    velvetModel.setRaw (parameters.velvetRaw);
    fluxModel.setAmount (parameters.saturation);
    fluxModel.setRaw (parameters.fluxRaw);

    // Three cases. Returning to the active model during a fade-out reverses it from the gain
    // already reached. A different model starts a fade-out, even mid fade-in. A change during a
    // fade-out only retargets, because finishModelRamp reads parameters.model when the fade-out
    // ends.
    if (parameters.model == activeModel)
    {
        if (rampState == RampState::fadingOut)
            startModelRamp (false); // turn back from the gain reached
    }
    else if (rampState != RampState::fadingOut)
    {
        startModelRamp (true);
    }

    mixer.setWetMixProportion (parameters.mix);

    const auto limit = static_cast<float> (cutFrequencyLimitRatio * sampleRate);
    lowCutFilter.setCutoffFrequency (std::min (limit, parameters.lowCutHz));
    lowCutFilter.setSlope (parameters.lowCutSlope);
    // The lower bound is min(limit, 40) so clamp's low never exceeds high at very low sample
    // rates.
    highCutFilter.setCutoffFrequency (std::clamp (parameters.highCutHz, std::min (limit, 40.0f), limit));
    highCutFilter.setSlope (parameters.highCutSlope);
}

void SaturationEngine::prepare (double newSampleRate, int newMaximumBlockSize, int newNumChannels)
{
    // A NaN rate becomes 1 and anything smaller is raised to 1, so later rate-based divisions and
    // cutoffs stay finite.
    sampleRate = std::isnan (newSampleRate) ? 1.0 : std::max (newSampleRate, 1.0);
    // Only the first two channels are ever processed; zero or negative counts become mono.
    numChannels = std::min (newNumChannels, 2);
    if (numChannels <= 0)
        numChannels = 1;
    maximumBlockSize = newMaximumBlockSize > 0 ? newMaximumBlockSize : 1;
    const juce::dsp::ProcessSpec hostSpec { sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) numChannels };

    oversampler.prepare (numChannels, maximumBlockSize);
    // The reported latency is fixed for every model; the alignment delays make each path match it.
    latencySamples = fixedLatencySamples;
    alignmentDelay.prepare (hostSpec);
    // A 4 ms crossfade, for example 192 samples at 48 kHz, and never less than one sample.
    rampLengthSamples = std::max (1, static_cast<int> (std::lround (modelFadeSeconds * sampleRate)));

    lowCutFilter.prepare (hostSpec, CutFilterType::lowCut, parameters.lowCutSlope);
    highCutFilter.prepare (hostSpec, CutFilterType::highCut, parameters.highCutSlope);

    lustreSplit.setCutoff (static_cast<float> (std::min (oversamplingFactor * sampleRate * 0.45, lustreSplitHz)), oversamplingFactor * sampleRate);
    lustreResidual.prepare (sampleRate, oversamplingFactor * sampleRate);
    lustrePresence.prepare (sampleRate);
    emberModel.prepare (oversamplingFactor * sampleRate, oversamplingFactor * maximumBlockSize, numChannels);
    emberContour.prepare (sampleRate);

    // Both smoothers start settled at the current saturation, so no amount ramp plays after
    // prepare.
    const float amount = std::clamp (parameters.saturation, 0.0f, 1.0f);
    fluxModel.setAmount (amount);
    fluxModel.setRaw (parameters.fluxRaw);
    fluxModel.prepare (sampleRate, maximumBlockSize, numChannels);
    velvetModel.setAmount (amount);
    velvetModel.setRaw (parameters.velvetRaw);
    velvetModel.prepare (sampleRate, maximumBlockSize, numChannels);

    for (auto* gain : { &inputGain, &makeupGain })
    {
        gain->prepare (hostSpec);
        gain->setRampDurationSeconds (gainRampSeconds);
    }

    mixer.prepare (hostSpec);
    mixer.setMixingRule (juce::dsp::DryWetMixingRule::linear);
    // Delaying the dry signal by the same fixed latency keeps dry and wet aligned in the mix.
    mixer.setWetLatency (static_cast<float> (latencySamples));

    // The oversampled smoother steps once per oversampled frame, so both smoothers span 20 ms of
    // audio.
    oversampledAmount.reset (oversamplingFactor * sampleRate, amountRampSeconds);
    hostRateAmount.reset (sampleRate, amountRampSeconds);
    oversampledAmount.setCurrentAndTargetValue (amount);
    hostRateAmount.setCurrentAndTargetValue (amount);

    // isPrepared is set before updateTargets, and reset comes after it. Any ramp updateTargets
    // starts for a model difference is then cancelled, because reset jumps straight to the chosen
    // model.
    isPrepared = true;
    updateTargets();
    reset();
}

void SaturationEngine::reset()
{
    oversampler.reset();
    alignmentDelay.reset();
    lowCutFilter.reset();
    highCutFilter.reset();
    resetLustre();
    emberModel.reset();
    emberContour.reset();
    fluxModel.reset();
    velvetModel.reset();

    inputGain.reset();
    makeupGain.reset();
    mixer.reset();

    const float amount = std::clamp (parameters.saturation, 0.0f, 1.0f);
    oversampledAmount.setCurrentAndTargetValue (amount);
    hostRateAmount.setCurrentAndTargetValue (amount);
    // Filling both rings with the current amount makes the delayed reads agree with the undelayed
    // value.
    oversampledAmountDelay.fill (amount);
    hostRateAmountDelay.fill (amount);

    activeModel = parameters.model;
    alignmentDelay.setDelay (static_cast<float> (alignmentDelayFor (activeModel)));

    rampState = RampState::idle;
    rampGain = 1.0;
    rampIncrement = 0.0;
    rampSamplesRemaining = 0;
    rampHoldSamples = 0;
}

//==============================================================================
void SaturationEngine::startModelRamp (bool fadeOut) noexcept
{
    rampSamplesRemaining = rampLengthSamples;
    rampState = fadeOut ? RampState::fadingOut : RampState::fadingIn;
    // The step covers the distance from the current gain to the target over a full ramp. For
    // example, fading in from 0.5 over 192 samples adds 0.5/192 per sample, so a reversal carries
    // on from where the gain is.
    rampIncrement = ((fadeOut ? 0.0 : 1.0) - rampGain) / rampLengthSamples;
}

void SaturationEngine::finishModelRamp() noexcept
{
    // Runs at the start of each sub-block. It acts only once the count reaches zero, and process
    // ends sub-blocks exactly there.
    if (rampSamplesRemaining != 0)
        return;

    if (rampState == RampState::fadingOut)
    {
        if (parameters.model != activeModel)
        {
            // The switch happens only when the ramp gain has reached zero, so resetting the new
            // model's state is not heard.
            activeModel = parameters.model;
            resetActiveModel();
            // Stay silent while the new model's first output travels through the latency.
            rampHoldSamples = latencySamples;
        }
        // The fade-in starts from zero; applyModelRamp keeps it at zero until the hold count runs
        // out.
        startModelRamp (false);
    }
    else if (rampState == RampState::fadingIn)
    {
        rampState = RampState::idle;
    }
}

void SaturationEngine::resetActiveModel() noexcept
{
    // Clears samples left from the old model's path before the new model's padding delay is set.
    alignmentDelay.reset();
    alignmentDelay.setDelay (static_cast<float> (alignmentDelayFor (activeModel)));
    // The oversampler is shared by Lustre and Ember, so it only needs clearing when the incoming
    // model uses it.
    if (runsOversampled (activeModel))
        oversampler.reset();

    // Each model's own parts restart from rest.
    if (isModel (activeModel, ModelId::lustre))
        resetLustre();
    else if (isModel (activeModel, ModelId::ember))
    {
        emberModel.reset();
        emberContour.reset();
    }
    else if (isModel (activeModel, ModelId::flux))
        fluxModel.reset();
    else if (isModel (activeModel, ModelId::velvet))
        velvetModel.reset();
}

void SaturationEngine::resetLustre() noexcept
{
    lustreSplitStates = {};
    lustreResidual.reset();
    lustrePresence.reset();
}

//==============================================================================
void SaturationEngine::runHostRateModel (int model, float* const* channels, int n, int len) noexcept
{
    // Any model id that is not Flux runs Velvet here.
    if (isModel (model, ModelId::flux))
        fluxModel.process (channels, n, len);
    else
        velvetModel.process (channels, n, len);

    // Keep the oversampled amount ring current in case Lustre or Ember comes in later.
    takeDelayedOversampledAmounts (nullptr, oversamplingFactor * len);
}

void SaturationEngine::takeDelayedOversampledAmounts (float* out, int count) noexcept
{
    // The amount reaching the models is delayed by the upsampler's latency, so it meets the audio
    // that entered the engine together with it. The ring is read and refilled in runs that do not
    // wrap; a settled smoother refills with its constant value.
    while (count > 0)
    {
        // Each run stops at the ring's end. For example, with a 496-slot ring, write index 480 and
        // count 64, the runs are 16 then 48. Each slot is read before it is refilled, so the value
        // handed out was written one ring length earlier.
        const int run = std::min (count, oversampledAmountDelayLength - oversampledAmountWriteIndex);
        float* slots = oversampledAmountDelay.data() + oversampledAmountWriteIndex;
        if (out != nullptr)
        {
            std::copy (slots, slots + run, out);
            out += run;
        }
        if (oversampledAmount.isSmoothing())
            for (int i = 0; i < run; ++i)
                slots[i] = oversampledAmount.getNextValue();
        else
            std::fill (slots, slots + run, oversampledAmount.getNextValue());
        oversampledAmountWriteIndex = (oversampledAmountWriteIndex + run) % oversampledAmountDelayLength;
        count -= run;
    }
}

void SaturationEngine::runOversampledModel (int model, float* const* channels, int n, int len) noexcept
{
    // processUp returns oversamplingFactor times len frames per channel; processDown later writes
    // the result back into channels.
    float* const* os = oversampler.processUp (channels, n, len);
    const int numFrames = oversamplingFactor * len;
    if (isModel (model, ModelId::ember))
    {
        // Ember runs stage by stage over chunks of frames.
        for (int start = 0; start < numFrames; start += amountChunkLength)
        {
            // Chunks are capped at amountChunkLength because amountChunk holds only that many
            // amounts.
            const int count = std::min (amountChunkLength, numFrames - start);
            takeDelayedOversampledAmounts (amountChunk.data(), count);
            // For mono, the second channel pointer is null.
            std::array<float*, 2> frames { os[0] + start, n > 1 ? os[1] + start : nullptr };
            emberModel.processBlock (frames.data(), n, count, amountChunk.data());
        }
    }
    else
    {
        for (int start = 0; start < numFrames; start += amountChunkLength)
            runLustreChunk (os, n, start, std::min (amountChunkLength, numFrames - start));
    }
    oversampler.processDown (channels, n, len);
}

void SaturationEngine::runLustreChunk (float* const* os, int n, int start, int count) noexcept
{
    takeDelayedOversampledAmounts (amountChunk.data(), count);
    std::array<const float*, 2> input { os[0] + start, n > 1 ? os[1] + start : nullptr };
    std::array<float*, 2> residual { lustreResidualChunk[0].data(), lustreResidualChunk[1].data() };
    // The residual reads the unshaped oversampled input. This must happen before the split below
    // overwrites os.
    lustreResidual.processBlock (input.data(), n, count, amountChunk.data(), residual.data());

    for (int c = 0; c < n; ++c)
        LustreModel::processBlock (os[c] + start, amountChunk.data(), count, lustreMainChunk[(size_t) c].data(), lustreHighChunk[(size_t) c].data());

    // The main curve below 7 kHz, the high-band curve above it, plus the cross-band residual;
    // the split's memories of both channels in registers.
    auto split = [this, os, start, count] (auto channelCount)
    {
        // The channel count is a compile-time constant, so the inner loop has a fixed trip count.
        constexpr int channels = decltype (channelCount)::value;
        std::array<std::array<float, 2>, channels> states;
        std::copy (lustreSplitStates.begin(), lustreSplitStates.begin() + channels, states.begin());
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const auto k = (size_t) i;
                const float main = lustreMainChunk[(size_t) c][k], high = lustreHighChunk[(size_t) c][k];
                const float lowBelowSplit = lustreSplit.process (main, states[(size_t) c][0]);
                const float highBelowSplit = lustreSplit.process (high, states[(size_t) c][1]);
                // The output is high + lowpass(main) − lowpass(high) + residual. This takes the
                // main curve below the split and the high curve minus its part below the split.
                os[c][start + i] = ((high + lowBelowSplit) - highBelowSplit) + lustreResidualChunk[(size_t) c][k];
            }
        // The register copies are written back so the filter memories carry into the next chunk.
        std::copy (states.begin(), states.end(), lustreSplitStates.begin());
    };
    if (n == 2)
        split (std::integral_constant<int, 2>());
    else
        split (std::integral_constant<int, 1>());
}

void SaturationEngine::runContourAndAlignment (int model, float* const* channels, int n, int len) noexcept
{
    for (int j = 0; j < len; ++j)
    {
        // The 62-slot ring hands out the amount written 62 samples earlier. It advances even for
        // Velvet so it stays current for a later switch.
        auto& slot = hostRateAmountDelay[(size_t) hostRateAmountWriteIndex];
        const float delayedAmount = slot;
        slot = hostRateAmount.getNextValue();
        hostRateAmountWriteIndex = (hostRateAmountWriteIndex + 1) % hostRateAmountDelayLength;

        if (isModel (model, ModelId::velvet))
            continue; // Velvet's own latency is the common one

        for (int c = 0; c < n; ++c)
        {
            float x = channels[c][j];
            if (isModel (model, ModelId::lustre))
                x = lustrePresence.processSample (c, x, delayedAmount);
            else if (isModel (model, ModelId::ember))
                x = emberContour.processSample (c, x, delayedAmount);
            // Push then pop gives exactly the delay set for the active model.
            alignmentDelay.pushSample (c, x);
            channels[c][j] = alignmentDelay.popSample (c);
        }
    }
}

void SaturationEngine::applyModelRamp (float* const* channels, int n, int len) noexcept
{
    for (int j = 0; j < len; ++j)
    {
        bool holding = false;
        if (rampHoldSamples > 0)
        {
            --rampHoldSamples;
            // Holding freezes the ramp only while fading in; during a fade-out the hold count
            // still runs down but the gain keeps moving.
            holding = rampState == RampState::fadingIn;
        }
        if (! holding && rampSamplesRemaining > 0)
        {
            rampGain += rampIncrement;
            if (--rampSamplesRemaining == 0)
                rampGain = rampState == RampState::fadingOut ? 0.0 : 1.0;
        }
        const auto gain = static_cast<float> (rampGain);
        for (int c = 0; c < n; ++c)
            channels[c][j] *= gain;
    }
}

void SaturationEngine::process (juce::AudioBuffer<float>& buffer, VisualMeterFrame* meterFrame) noexcept
{
    const int totalSamples = buffer.getNumSamples();
    // Extra buffer channels beyond the prepared count pass through untouched.
    const int n = std::min (numChannels, buffer.getNumChannels());
    if (! isPrepared || totalSamples <= 0 || n < 1)
        return;

    std::array<float*, 2> channels {};
    int index = 0;
    while (index < totalSamples)
    {
        finishModelRamp();

        int len = std::min (maximumBlockSize, totalSamples - index);
        if (rampSamplesRemaining > 0)
        {
            // When fading in, the sub-block also includes the hold. For example, 192 ramp samples
            // plus a 110-sample hold cap len at 302.
            const int fadeEnd = rampSamplesRemaining + (rampState == RampState::fadingIn ? rampHoldSamples : 0);
            len = std::min (len, fadeEnd);
        }

        for (int c = 0; c < n; ++c)
            channels[(size_t) c] = buffer.getWritePointer (c, index);
        juce::dsp::AudioBlock<float> block (channels.data(), (size_t) n, (size_t) len);
        juce::dsp::ProcessContextReplacing<float> context (block);

        // Non-finite input is zeroed before the dry copy, so the dry path cannot carry NaN into
        // the mix.
        zeroNonFinite (channels.data(), n, len);
        mixer.pushDrySamples (block);

        for (int c = 0; c < n; ++c)
            juce::FloatVectorOperations::clip (channels[(size_t) c], channels[(size_t) c], -inputLimit, inputLimit, len);
        inputGain.process (context);

        lowCutFilter.process (block, parameters.lowCutEnabled);
        highCutFilter.process (block, parameters.highCutEnabled);

        if (meterFrame != nullptr)
            accumulateMeterTap (block, meterFrame->preNonlinearSumSquares, nullptr);

        // The model is read once so the whole sub-block stays on one path.
        const int model = activeModel;
        if (runsOversampled (model))
            runOversampledModel (model, channels.data(), n, len);
        else
            runHostRateModel (model, channels.data(), n, len);
        runContourAndAlignment (model, channels.data(), n, len);

        makeupGain.process (context);
        if (rampState != RampState::idle)
            applyModelRamp (channels.data(), n, len);
        // Zeroed again after the model stages so the meters and the mixer get only finite wet
        // samples.
        zeroNonFinite (channels.data(), n, len);

        if (meterFrame != nullptr)
        {
            accumulateMeterTap (block, meterFrame->wetSumSquares, &meterFrame->wetPeak);
            meterFrame->numSamples += (std::uint64_t) len;
            // numChannels keeps the widest layout seen across calls to the same frame.
            meterFrame->numChannels = std::max (meterFrame->numChannels, n);
        }

        mixer.mixWetSamples (block);
        // The mix can bring in non-finite values again, so the output is cleaned once more.
        zeroNonFinite (channels.data(), n, len);
        index += len;
    }
}
} // namespace corvane::dsp
