#pragma once

#include "dsp/common/DotProduct.h"
#include "dsp/structural/StructuralDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <new>
#include <vector>

namespace corvane::dsp::structural
{
// Allocates on 64-byte boundaries: the interpolator's phase rows (multiples of 32 floats) then
// start on cache lines, and the widest vector loads of them never straddle two.
template <typename T>
struct CacheLineAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };

    CacheLineAllocator() = default;
    template <typename U>
    CacheLineAllocator (const CacheLineAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }

    template <typename U>
    bool operator== (const CacheLineAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Per-channel memories every structural model has. Each history is a ring of length L stored
// twice (2L entries): a window of up to L values ending at the newest is always contiguous, so
// every dot product runs over two plain arrays without wrap-around.
struct PipelineChannel
{
    std::vector<float> inputHistory;        // host-rate input, L = P
    std::vector<double> drivenHistory;      // driven 4x signal, L = 13
    std::vector<double> cleanOutputHistory; // clean path at 16x, L = 60
    std::vector<float> outputHistory;       // model output at 4x, L = D
    std::array<float, 4> phaseValues {};    // the interpolator's four outputs of the current host sample
};

// The pipeline Flux and Velvet share: a 4-phase structural interpolator from the host rate to
// 4x, a per-model chain once per 4x sub-step, a 4x decimator back to the host rate, a clean 16x
// sub-path cross-faded against the RAW 4x path, and the amount law's 20 ms ramps.
//
// `Model` derives from this class and supplies the parts that differ (called once per host
// sample or sub-step, resolved at compile time):
//   void beginHostSample();                         before the inputs are read
//   float conditionInput (int channel, float x);    the input before the interpolator
//   void processSubStep (int j, double outputGain, bool cleanRuns);  the chain of every channel
//   void cleanNonlinearityOfChannels (const double* v, double* y);  the clean path's 16x
//                                                   nonlinearity on a sub-step's four values of
//                                                   each channel (channel c at 4c to 4c + 3)
//   void onCleanActivated();                        the warm-up has ended
//   void flushChannel (Channel&);                   clears denormal or non-finite filter states
template <typename Model, typename Channel>
class StructuralPipeline
{
public:
    static constexpr std::size_t alignLength = 13;  // 12 sub-steps of alignment + the newest
    static constexpr std::size_t alignDelay = 12;   // sub-steps the RAW path waits for the clean one
    static constexpr std::size_t cleanPhaseLength = 10;
    static constexpr std::size_t cleanHistoryLength = 60;
    static constexpr int cleanHoldSubSteps = 16;

    void setRaw (bool raw) noexcept
    {
        if (raw == (rawTarget > 0.5))
            return;
        if (raw)
        {
            rawTarget = 1.0;
            if (isPrepared)
            {
                cleanHold = 0;
                if (rawMix >= 1.0)
                    cleanActive = false;
            }
        }
        else
        {
            rawTarget = 0.0;
            if (isPrepared && rawMix >= 1.0)
                cleanHold = cleanHoldLength;
        }
    }

    void setGains (double driveDb, double outputDb) noexcept
    {
        constexpr double decibelsPerNeper = 8.685889638065035; // 20 / ln 10
        currentDriveDb = driveDb;
        currentOutputDb = outputDb;
        driveGain = std::exp (driveDb / decibelsPerNeper);
        outputGain = std::exp (outputDb / decibelsPerNeper);
    }

    // Processes the first min(channelCount, prepared channels) channels in place at the host
    // rate. Inputs are read before outputs are written, so in-place buffers are safe.
    void process (float* const* channelData, int channelCount, int sampleCount) noexcept
    {
        if (channelCount < 0 || ! isPrepared || std::min (channelCount, numChannels) == 0 || sampleCount <= 0)
            return;
        const int written = std::min (channelCount, numChannels);
        auto& model = static_cast<Model&> (*this);

        for (int n = 0; n < sampleCount; ++n)
        {
            model.beginHostSample();
            for (int c = 0; c < numChannels; ++c)
            {
                float x = c < channelCount ? channelData[c][n] : 0.0f;
                if (! std::isfinite (x))
                    x = 0.0f;
                x = model.conditionInput (c, x);
                auto& history = channels[(size_t) c].inputHistory;
                history[inputIndex] = history[inputIndex + phaseLength] = x;
            }
            // The interpolator's four phases at once: the taps and the input hold still over the sub-steps.
            for (int c = 0; c < numChannels; ++c)
            {
                auto& channel = channels[(size_t) c];
                fourDotProducts (structuralTaps.data(), phaseLength, channel.inputHistory.data() + inputIndex + 1, phaseLength,
                                 channel.phaseValues.data());
            }

            for (int j = 0; j < 4; ++j)
            {
                stepRamp();
                const bool cleanRuns = stepCrossfade();
                model.processSubStep (j, nextDelayedOutputGain(), cleanRuns);
                if (j == 0)
                    for (int c = 0; c < written; ++c)
                        channelData[c][n] = shortDotProduct (decimatorKernel.data(),
                                                             channels[(size_t) c].outputHistory.data() + decimatorIndex + 1,
                                                             decimatorLength);
                alignIndex = (alignIndex + 1) % alignLength;
                cleanIndex = (cleanIndex + 4) % cleanHistoryLength;
                decimatorIndex = (decimatorIndex + 1) % decimatorLength;
            }
            inputIndex = (inputIndex + 1) % phaseLength;

            for (int c = 0; c < numChannels; ++c)
                model.flushChannel (channels[(size_t) c]);
        }
    }

    [[nodiscard]] bool isReady() const noexcept { return isPrepared; }
    [[nodiscard]] double getOversampledRate() const noexcept { return oversampledRate; }
    [[nodiscard]] double getSampleRateOfDesign() const noexcept { return designRate; }
    [[nodiscard]] double getRawMix() const noexcept { return rawMix; }
    [[nodiscard]] bool isCleanActive() const noexcept { return cleanActive; }
    [[nodiscard]] bool isRampRunning() const noexcept { return rampRemaining > 0; }
    [[nodiscard]] double getTargetDriveDb() const noexcept { return targetDriveDb; }
    [[nodiscard]] double getTargetOutputDb() const noexcept { return targetOutputDb; }
    [[nodiscard]] double getCurrentDriveDb() const noexcept { return currentDriveDb; }
    [[nodiscard]] double getCurrentOutputDb() const noexcept { return currentOutputDb; }

protected:
    // Steps 1 and 2 of preparing: clamps rate and channels, picks the design. The model checks
    // its own tables and then calls the builders below and `finishPrepare`.
    template <typename Design>
    const Design* beginPrepare (double sampleRate, int channelCount, const Design* designs, std::size_t designCount, int latencySum,
                                std::size_t decimatorTaps, const AmountLaw& law) noexcept
    {
        isPrepared = false;
        activeLaw = &law;
        const double hostRate = clampHostRate (sampleRate);
        oversampledRate = 4.0 * hostRate;
        numChannels = std::clamp (channelCount, 1, 2);
        const int index = selectDesign (designs, designCount, hostRate, latencySum, decimatorTaps);
        if (index < 0 || decimatorTaps % 2 == 0 || ! law.isUsable())
            return nullptr;
        designRate = designs[index].sampleRate;
        return designs + index;
    }

    // The float interpolator and decimator kernels and the clean interpolator.
    void buildKernels (const std::vector<double>& polyphaseTaps, std::size_t tapsPerPhase, const double* decimator, std::size_t decimatorTaps,
                       std::vector<double> reversedCleanDown)
    {
        phaseLength = tapsPerPhase;
        structuralTaps.assign (polyphaseTaps.begin(), polyphaseTaps.end());
        decimatorLength = roundUpTo32 (decimatorTaps);
        decimatorKernel.assign (decimatorLength, 0.0f);
        for (std::size_t i = 0; i < decimatorTaps; ++i)
            decimatorKernel[decimatorLength - 1 - i] = (float) decimator[i];
        const auto cleanUpKernel = cleanInterpolatorKernel();
        for (std::size_t q = 0; q < 4; ++q)
            for (std::size_t m = 0; m < cleanPhaseLength; ++m)
                cleanUpByPosition[m * 4 + q] = cleanUpKernel[q * cleanPhaseLength + m];
        cleanDownKernel = std::move (reversedCleanDown);
        for (auto& channel : channels)
        {
            PipelineChannel& shared = channel;
            shared.inputHistory.assign (2 * phaseLength, 0.0f);
            shared.drivenHistory.assign (2 * alignLength, 0.0);
            shared.cleanOutputHistory.assign (2 * cleanHistoryLength, 0.0);
            shared.outputHistory.assign (2 * decimatorLength, 0.0f);
        }
    }

    // Ramp and crossfade constants; marks the model prepared. The model then resets.
    void finishPrepare() noexcept
    {
        rampLength = std::max (1, (int) std::lround (0.02 * oversampledRate));
        rawMixStep = 0.015 * oversampledRate > 1.0 ? 1.0 / (0.015 * oversampledRate) : 1.0;
        cleanHoldLength = cleanHoldSubSteps;
        isPrepared = true;
    }

    // The shared part of `reset`: histories, indices and ramps cleared, the crossfade placed on
    // its target, and the gains jumped to the law's targets for the current amount.
    void resetPipeline (const AmountLaw& law) noexcept
    {
        for (auto& channel : channels)
        {
            PipelineChannel& shared = channel;
            std::fill (shared.inputHistory.begin(), shared.inputHistory.end(), 0.0f);
            std::fill (shared.drivenHistory.begin(), shared.drivenHistory.end(), 0.0);
            std::fill (shared.cleanOutputHistory.begin(), shared.cleanOutputHistory.end(), 0.0);
            std::fill (shared.outputHistory.begin(), shared.outputHistory.end(), 0.0f);
        }
        inputIndex = alignIndex = cleanIndex = decimatorIndex = 0;
        rampRemaining = 0;
        cleanActive = rawTarget < 1.0;
        cleanHold = 0;
        rawMix = rawTarget;
        setLawTargets (law, amount);
        setGains (targetDriveDb, targetOutputDb);
        rampAmount = rampStartAmount = amount;
        rampStartOffsets = rampEndOffsets = {};
        outputGainHistory.fill (outputGain);
        outputGainIndex = 0;
    }

    // A new amount's gain targets, and a ramp towards them when prepared. False when `accepted`
    // is the amount already in place.
    bool moveToAmount (const AmountLaw& law, double accepted) noexcept
    {
        if (std::equal_to<double>() (accepted, amount)) // exactly the same amount: nothing to do
            return false;
        amount = accepted;
        setLawTargets (law, amount);
        if (isPrepared)
            startRamp (law);
        return true;
    }

    // An amount argument limited to [0, 1]; not finite counts as 0.
    static double limitedAmount (float newAmount) noexcept
    {
        if (! std::isfinite (newAmount) || newAmount <= 0.0f)
            return 0.0;
        return newAmount > 1.0f ? 1.0 : (double) newAmount;
    }

    void setLawTargets (const AmountLaw& law, double a) noexcept
    {
        targetDriveDb = law.driveDb (a);
        targetOutputDb = law.outputDb (a);
    }

    // The ramp moves the amount in a straight line from where the gains stand now to the new
    // amount, and the gains follow the law along the way: every point of the ramp is a setting
    // the law itself would give, so a large jump never passes through a louder mix of drive and
    // output gain than either end. The quantisation offsets of the two ends (at most 0.005 dB)
    // blend linearly, so the ramp leaves from the gains in place and lands on the targets exactly.
    void startRamp (const AmountLaw& law) noexcept
    {
        rampRemaining = rampLength;
        rampStartAmount = rampAmount;
        rampStartOffsets = { currentDriveDb - law.continuousDriveDb (rampStartAmount),
                             currentOutputDb - law.continuousOutputDb (rampStartAmount) };
        rampEndOffsets = { targetDriveDb - law.continuousDriveDb (amount), targetOutputDb - law.continuousOutputDb (amount) };
    }

    // The chain's building blocks, for one channel in the current sub-step.
    float structuralValue (const Channel& channel, int phase) const noexcept
    {
        return channel.phaseValues[(std::size_t) phase];
    }

    void pushAligned (std::vector<double>& history, double value) const noexcept
    {
        history[alignIndex] = history[alignIndex + alignLength] = value;
    }

    double alignedDelayed (const std::vector<double>& history) const noexcept
    {
        return history[alignIndex + alignLength - alignDelay];
    }

    void storeOutput (Channel& channel, float z) const noexcept
    {
        channel.outputHistory[decimatorIndex] = channel.outputHistory[decimatorIndex + decimatorLength] = z;
    }

    // The value `alignedDelayed` gives in sub-step j of the coming host sample. It entered the
    // history 12 sub-steps earlier, so a model can read all four before the host sample starts.
    double alignedDelayedAhead (const std::vector<double>& history, int j) const noexcept
    {
        return history[(alignIndex + (std::size_t) j) % alignLength + alignLength - alignDelay];
    }

    // The clean sub-path for one sub-step, every channel: four 16x values per channel from its
    // newest driven samples, all through the model's clean nonlinearity in one call, and one
    // value per channel decimated back to 4x.
    void saturateClean (std::array<double, 2>& cleanOutput) noexcept
    {
        // Channel c's four 16x values at 4c to 4c + 3, side by side: short fixed loops the
        // compiler unrolls and vectorises. A missing second channel stays silent.
        double upsampled[8] {};
        for (int c = 0; c < numChannels; ++c)
        {
            const double* window = channels[(size_t) c].drivenHistory.data() + alignIndex + alignLength - (cleanPhaseLength - 1);
            for (std::size_t m = 0; m < cleanPhaseLength; ++m)
                for (std::size_t q = 0; q < 4; ++q)
                    upsampled[4 * c + (int) q] += cleanUpByPosition[m * 4 + q] * window[m];
        }

        double y[8];
        static_cast<Model&> (*this).cleanNonlinearityOfChannels (upsampled, y);

        // The decimator sees the first of each four only; the other three are stored after it
        // reads, as their slots may still hold values of its window.
        for (int c = 0; c < numChannels; ++c)
        {
            auto& history = channels[(size_t) c].cleanOutputHistory;
            for (std::size_t q = 0; q < 4; ++q)
            {
                history[cleanIndex + q] = history[cleanIndex + q + cleanHistoryLength] = y[4 * c + (int) q];
                if (q == 0)
                    cleanOutput[(size_t) c] = shortDotProduct (cleanDownKernel.data(),
                                                               history.data() + cleanIndex + cleanHistoryLength - (cleanDownKernel.size() - 1),
                                                               cleanDownKernel.size());
            }
        }
    }

    std::array<Channel, 2> channels;
    std::vector<float, CacheLineAllocator<float>> structuralTaps;
    std::vector<float> decimatorKernel;
    std::array<double, 4 * cleanPhaseLength> cleanUpByPosition {}; // the clean interpolator by tap: tap m of all 4 phases together
    std::vector<double> cleanDownKernel;
    BiquadCoefficients dcBlock;
    std::size_t phaseLength = 0, decimatorLength = 0;
    std::size_t inputIndex = 0, alignIndex = 0, cleanIndex = 0, decimatorIndex = 0;
    double oversampledRate = 192000.0;
    double designRate = 0.0; // host rate of the selected design
    double driveGain = 1.0, outputGain = 1.0;
    std::array<double, 16> outputGainHistory {};
    std::size_t outputGainIndex = 0;
    double amount = 0.0;
    double currentDriveDb = 0.0, targetDriveDb = 0.0;
    double currentOutputDb = 0.0, targetOutputDb = 0.0;
    const AmountLaw* activeLaw = nullptr; // the law of the prepared model, followed by the ramps
    double rampStartAmount = 0.0;         // where the running ramp left from
    double rampAmount = 0.0;              // the amount the gains stand for now
    struct GainOffsets
    {
        double driveDb = 0.0, outputDb = 0.0;
    };
    GainOffsets rampStartOffsets, rampEndOffsets; // gains minus the continuous law, at the ramp's ends
    double rawMix = 0.0, rawTarget = 0.0, rawMixStep = 1.0;
    int rampRemaining = 0, rampLength = 1;
    int cleanHold = 0, cleanHoldLength = cleanHoldSubSteps;
    bool cleanActive = true;
    int numChannels = 1;
    bool isPrepared = false;

private:
    void stepRamp() noexcept
    {
        if (rampRemaining <= 0)
            return;
        if (--rampRemaining == 0)
        {
            rampAmount = amount;
            setGains (targetDriveDb, targetOutputDb);
            return;
        }
        const double done = (double) (rampLength - rampRemaining) / rampLength;
        rampAmount = rampStartAmount + (amount - rampStartAmount) * done;
        const auto offset = [done] (double start, double end) { return start + (end - start) * done; };
        setGains (activeLaw->continuousDriveDb (rampAmount) + offset (rampStartOffsets.driveDb, rampEndOffsets.driveDb),
                  activeLaw->continuousOutputDb (rampAmount) + offset (rampStartOffsets.outputDb, rampEndOffsets.outputDb));
    }

    // Moves the RAW/clean crossfade one sub-step; true when the clean path runs in it.
    bool stepCrossfade() noexcept
    {
        if (cleanHold > 0)
        {
            if (--cleanHold == 0)
            {
                static_cast<Model&> (*this).onCleanActivated();
                cleanActive = true;
            }
            return true;
        }
        if (rawMix < rawTarget)
        {
            rawMix = std::min (rawMix + rawMixStep, rawTarget);
            if (rawMix >= 1.0)
                cleanActive = false;
        }
        else if (rawMix > rawTarget)
        {
            rawMix = std::max (rawMix - rawMixStep, rawTarget);
        }
        return cleanActive;
    }

    // The output gain of 12 sub-steps earlier, when the audio now leaving the alignment entered.
    double nextDelayedOutputGain() noexcept
    {
        outputGainHistory[outputGainIndex] = outputGain;
        const double delayed = outputGainHistory[(outputGainIndex + 4) % 16];
        outputGainIndex = (outputGainIndex + 1) % 16;
        return delayed;
    }
};
} // namespace corvane::dsp::structural
