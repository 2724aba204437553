#pragma once

#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/loopers/LoopSlot.h"
#include "dsp/shared/PendingWorkTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace qs::dsp
{

/** The six-slot looper of the output section. Each slot is a complete loop; all playing slots sound
    together. The transport triggers act on the active slot, and a slot can be made active only when
    every slot below it holds a take. In tied mode the slots above the first follow slot 0: their
    takes are one pass of slot 0 long and their starts wait for slot 0's next wrap. A slot can send
    its playback to `sendBus`, which the chain feeds into its input one block later.

    Triggers flip atomics and post per-slot requests; the audio thread applies them at its next
    block. Loads, saves and the emptying of replaced takes run on the message thread; each slot has
    a file loader of its own, so a load into one slot never cuts another slot's load short. The
    audio thread never locks, allocates or does file I/O. */
class AdvancedLooper : public juce::AudioProcessorValueTreeState::Listener, public PendingWorkTimer
{
public:
    static constexpr int numSlots = 6;
    using SlotState = LoopSlot::State;

    AdvancedLooper();
    ~AdvancedLooper() override;

    void setAPVTS (juce::AudioProcessorValueTreeState* tree);

    /** Message thread, audio stopped. The same rate keeps every take; a new rate empties them. The
        send bus and the slot scratch are sized for `maxBlockSize`. */
    void prepare (double newSampleRate, double maxSecondsToHold, int maxBlockSize = 4096);

    void processBlock (float* left, float* right, int numSamples) noexcept;
    void processBlock (float* mono, int numSamples) noexcept { processBlock (mono, nullptr, numSamples); }
    /** Audio thread, from the chain when it stops running this looper (the looper mode changed):
        a take being recorded ends here and is kept, as a stop press would end it, since no later
        press reaches a looper that is not run. */
    void endTakeOnLeaving() noexcept;
    /** Any thread: whether this looper is the one in use. Presses for a looper not in use do
        nothing to it; the chain sets it when the looper mode changes. */
    void setInUse (bool used) noexcept { inUse.store (used); }
    /** Audio thread, from the chain at each block this looper is not run: states asked for and
        not applied, and an action waiting for slot 0's wrap, are dropped, so that none is played
        out when it comes back. Loads and clears stay for its next block. */
    void dropRequests() noexcept;

    /** Audio thread, at a block start: whether the host renders offline (`LoopSlot::renderingOffline`). */
    void setRenderingOffline (bool offline) noexcept
    {
        for (auto& slot : slots)
            slot.renderingOffline = offline;
    }

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    /** Whether `parameterID` is one of this transport's pulsed triggers (a press, not a value). */
    static bool isTrigger (const juce::String& parameterID);
    /** Any thread: while `thread` (not null) restores a document, a trigger it sets to a new value
        presses nothing (TransportTriggers). */
    void holdTriggers (juce::Thread::ThreadID thread) noexcept { triggers.restoringThread.store (thread); }

    // Message thread.
    void setActiveSlot (int slot) noexcept;
    int getMaxAccessibleSlot() const noexcept;
    void clearSlot (int slot);
    bool getSlotSendToInput (int slot) const noexcept;
    void setSlotSendToInput (int slot, bool on) noexcept;
    bool loadSlotFromFile (int slot, const juce::File& file);
    bool saveSlotToFile (int slot, const juce::File& file);
    /** "slot_1.wav" … "slot_6.wav" for the filled slots; true only when every one was written. */
    bool saveAllSlotsToFiles (const juce::File& directory);
    bool saveAllSlotsMixed (const juce::File& file);
    void computePeaks (int slot, int numColumns);
    juce::String getLastError() const { return lastError; }
    void runHousekeeping();

    float getSlotProgress (int slot) const noexcept;
    double getPlaybackPositionSeconds() const noexcept;
    double getRecordedSeconds (int slot) const noexcept;
    float getSlotLoadProgress (int slot) const noexcept;
    bool isAnySlotActive() const noexcept;
    int getMostActiveState() const noexcept;

    std::array<LoopSlot, numSlots> slots;
    std::atomic<int> activeSlot { 0 };
    std::array<std::atomic<float>, numSlots> slotPeaks {};
    LevelMeterTap meter;
    /** One per slot, after the slots: a loader goes (stopping its load) before the takes it fills. A
        loader holds a thread only while its load runs. */
    std::array<AudioFileLoader, numSlots> loaders;

    // Read by the chain on the audio thread right after processBlock.
    juce::AudioBuffer<float> sendBus;
    bool sendBusWritten = false;

private:
    static constexpr int numTriggers = 7;
    enum Trigger { record = 0, play, reverse, halfSpeed, doubleSpeed, slotNext, slotPrev };
    enum QueuedAction { none = 0, queueRecord = 1, queuePlay = 2, queueReverse = 3 };

    juce::AudioProcessorValueTreeState* apvts = nullptr;
    TransportTriggers<numTriggers> triggers;
    std::atomic<bool> inUse { true };
    std::atomic<float> mainGainLinear { 1.0f };
    std::array<std::atomic<float>, numSlots> gainLinear;
    std::array<std::atomic<bool>, numSlots> sendToInput {};
    std::atomic<bool> tiedBuffers { false };

    // Per slot: the state the triggers ask for, by serial number, applied by the audio thread.
    std::array<std::atomic<int>, numSlots> requestedState {};
    std::array<std::atomic<unsigned>, numSlots> requestSerial {};
    std::array<std::atomic<unsigned>, numSlots> appliedSerial {};
    std::array<bool, numSlots> recordWaiting {};
    /** Counts every request, clear and load posted, after it is posted: while it stands where the
        audio thread last saw it and no recording waits, there is nothing to apply. */
    std::atomic<unsigned> requestsPosted { 0 };
    unsigned requestsSeen = 0;
    bool anyRecordWaiting = false;
    /** Every slot was at rest (stopped, no stop fade, none recording) when the audio thread last
        published: until something is applied nothing can move, so there is nothing to run or
        publish. */
    bool restingPublished = false;
    /** The action waiting for slot 0's next wrap: action * 8 + slot, 0 when none. */
    std::atomic<int> queued { 0 };

    double sampleRate = 48000.0;
    int maxLength = 0;
    juce::AudioBuffer<float> scratch;
    juce::String lastError;

    /** Some slot has a replaced take to empty or a load to stop: the timer runs until none has. */
    bool hasPendingWork() const noexcept override;
    void handlePendingWork() override { runHousekeeping(); }
    void handleTrigger (int trigger, float value);
    void toggleTransport (SlotState target, QueuedAction action);
    bool tiedToSlotZero (int slot) const noexcept;
    int viewState (int slot) const noexcept;
    void request (int slot, int state) noexcept;
    /** True when a state, load or clear was applied (or a recording still waits). */
    bool applyRequests() noexcept;
    void tiedWrap() noexcept;
    int recordCap (int slot) const noexcept;
    float slotGain (int slot) const noexcept;
    static bool validSlot (int slot) noexcept { return slot >= 0 && slot < numSlots; }
};

} // namespace qs::dsp
