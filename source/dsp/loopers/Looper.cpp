/*
 * Turns button presses that arrive as parameter changes into transport states for one loop slot,
 * and runs that slot block by block. A press flips latched flags; these reduce to one requested
 * state, announced by a serial number, which the audio thread applies once the serial differs from
 * the last one it applied. Speed steps and gain skip this handshake and go straight to atomics. A
 * block takes a waiting load or clear first, then the requested state, then records or plays.
 */
#include "dsp/loopers/Looper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qs::dsp
{

namespace
{
// The order matches the Trigger enum: an index into this table is also the trigger's number in
// handleTrigger and in the stored last values.
const char* const triggerIDs[] = { "looperRecord", "looperPlay", "looperReverse", "looperHalfSpeed", "looperDoubleSpeed" };
constexpr const char* gainID = "looperGain";
constexpr int housekeepingIntervalMs = 40;

void storePeak (LevelMeterTap& meter, std::atomic<float>& target, const float* left, const float* right, int n) noexcept
{
    if (meter.showLevels.load (std::memory_order_relaxed))
        LevelMeterTap::storeIfFinite (target, n < 1 ? 0.0f : LevelMeterTap::peakOf (left, right, n));
}
} // namespace

Looper::Looper() : PendingWorkTimer (housekeepingIntervalMs) {}

Looper::~Looper()
{
    // The timer goes first, since its work uses the loader and the slot; the listeners must be
    // gone before destruction ends, or the tree would call a dead object.
    stopPendingWork();
    loader.cancelLoad();
    setAPVTS (nullptr);
}

void Looper::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    // The chain connects at every prepare: the same tree keeps the transport as it is.
    if (tree == apvts)
        return;

    if (apvts != nullptr)
    {
        for (const auto* id : triggerIDs)
            apvts->removeParameterListener (id, this);
        apvts->removeParameterListener (gainID, this);
    }

    apvts = tree;
    if (tree == nullptr)
        return;

    for (const auto* id : triggerIDs)
        tree->addParameterListener (id, this);
    tree->addParameterListener (gainID, this);

    // Current values count as already seen: a trigger found at 1.0 is no press until it has
    // dropped to 0.5 or below and risen again.
    for (int t = 0; t < numTriggers; ++t)
        if (auto* raw = tree->getRawParameterValue (triggerIDs[t]))
            triggers.last[(size_t) t].store (raw->load());

    recordActive = playActive = reverseActive = false;
    if (auto* raw = tree->getRawParameterValue (gainID))
        gainLinear.store (gainFromDb (raw->load()));
}

void Looper::prepare (double newSampleRate, double maxSecondsToHold)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        newSampleRate = 48000.0;

    sampleRate = newSampleRate;
    loader.setProcessingRate (newSampleRate);
    // Clamped while still a double, since converting an out-of-range value to int is undefined.
    // 48000 Hz times 999 s gives 47,952,000 samples.
    const int capacity = (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max() / 2, newSampleRate * maxSecondsToHold);

    if (capacity != slot.getCapacity())
    {
        // A new rate: the take no longer fits it; start empty.
        loader.cancelLoad();
        if (! slot.allocate (capacity))
            lastError = "Not enough address space for the looper";
        recordWaiting = false;
        appliedSerial = requestSerial.load();
    }

    maxLength = slot.getCapacity();
}

bool Looper::isTrigger (const juce::String& parameterID)
{
    return namesATrigger (triggerIDs, parameterID);
}

//==============================================================================
void Looper::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == gainID)
    {
        gainLinear.store (gainFromDb (newValue));
        return;
    }

    for (int t = 0; t < numTriggers; ++t)
        if (parameterID == triggerIDs[t])
            handleTrigger (t, newValue);
}

void Looper::handleTrigger (int trigger, float value)
{
    // The edge is kept either way, so the next press counts from this value.
    if (! triggers.pressed (trigger, value) || ! inUse.load())
        return;

    // Pressing a lit button releases it and requests Stopped; pressing another moves the latch.
    // While playing, reverse clears playActive and requests PlayingReverse.
    const auto toggle = [this] (std::atomic<bool>& flag, std::atomic<bool>& other1, std::atomic<bool>& other2) {
        const bool on = ! flag.load();
        flag.store (on);
        if (on)
            other1.store (false), other2.store (false);
        requestStateFromFlags();
    };

    switch (trigger)
    {
        case record: toggle (recordActive, playActive, reverseActive); break;
        case play: toggle (playActive, recordActive, reverseActive); break;
        case reverse: toggle (reverseActive, recordActive, playActive); break;
        case halfSpeed: stepSpeedIndex (speedIndex, -1); break;
        case doubleSpeed: stepSpeedIndex (speedIndex, 1); break;
        default: break;
    }
}

void Looper::requestStateFromFlags()
{
    const int target = recordActive.load() ? Recording
                     : playActive.load()   ? Playing
                     : reverseActive.load() ? PlayingReverse
                                            : Stopped;
    // The state is stored before the serial rises, so an audio thread that sees the new serial
    // reads this state or a later one. The other way round, it could mark the serial applied with
    // the old state.
    requestedState.store (target);
    requestSerial.fetch_add (1);
}

//==============================================================================
void Looper::processBlock (float* left, float* right, int numSamples) noexcept
{
    slot.applyPending();

    const unsigned serial = requestSerial.load();
    if (serial != appliedSerial || recordWaiting)
    {
        appliedSerial = serial;
        // A recording waits while every take is still in use (a stop fade or a load).
        recordWaiting = ! slot.setState (requestedState.load());
    }

    if (left == nullptr || numSamples < 0)
        return;
    // One buffer passed as both channels is handled as mono; otherwise the loop would be added to
    // it twice.
    if (right == left)
        right = nullptr;

    storePeak (meter, meter.inputPeak, left, right, numSamples);

    const float gain = gainLinear.load (std::memory_order_relaxed);
    slot.runStopFade (left, right, numSamples, gain);

    switch (slot.state.load (std::memory_order_relaxed))
    {
        // After a full take the next record press only releases the latch and requests Stopped;
        // the one after it starts a new take.
        case Recording:
            // A full take ends and stays; the record button stays latched.
            if (slot.record (left, right, numSamples, maxLength))
                slot.setState (Stopped);
            storePeak (meter, meter.outputPeak, left, right, numSamples);
            break;
        case Playing:
        case PlayingReverse:
            slot.play (left, right, numSamples, gain);
            storePeak (meter, meter.outputPeak, left, right, numSamples);
            break;
        default: break;
    }

    slot.publish();
}

// The flags are rebuilt from the slot's actual state: with the slot playing and a reverse press
// not yet applied, playActive comes back on and reverseActive goes off.
void Looper::dropRequests() noexcept
{
    const unsigned serial = requestSerial.load();
    if (serial == appliedSerial && ! recordWaiting)
        return;

    appliedSerial = serial;
    recordWaiting = false;
    const int s = slot.state.load (std::memory_order_relaxed);
    recordActive.store (s == Recording);
    playActive.store (s == Playing);
    reverseActive.store (s == PlayingReverse);
}

void Looper::endTakeOnLeaving() noexcept
{
    // A press not yet applied when the looper leaves is no more played out than one made later.
    dropRequests();
    if (slot.state.load (std::memory_order_relaxed) != Recording)
        return;

    // The record button released, and the state it leaves applied at once.
    recordActive.store (false);
    requestStateFromFlags();
    // Marked as applied here, or a later block would take this stop for a new request.
    appliedSerial = requestSerial.load();
    recordWaiting = false;
    slot.setState (requestedState.load());
    slot.publish();
}

} // namespace qs::dsp
