#pragma once

#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/loopers/LoopSlot.h"
#include "dsp/shared/PendingWorkTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qs::dsp
{

/** The simple looper of the output section: records the signal reaching it into one take of up to
    999 s, then loops it forward or reversed at one of five speeds inside a loop region, with a seam
    crossfade and a 512-sample fade after every stop. Takes can be saved as WAV and files loaded.

    Transport follows rising edges of pulsed trigger parameters. Whatever thread changes a trigger
    only flips atomics; the audio thread applies the new state at its next block, and the message
    thread (a timer) empties replaced takes. The audio thread never locks, allocates or does I/O. */
class Looper : public juce::AudioProcessorValueTreeState::Listener, public PendingWorkTimer
{
public:
    using LooperState = LoopSlot::State;
    static constexpr int Stopped = LoopSlot::Stopped, Recording = LoopSlot::Recording, Playing = LoopSlot::Playing,
                         PlayingReverse = LoopSlot::PlayingReverse;

    Looper();
    ~Looper() override;

    void setAPVTS (juce::AudioProcessorValueTreeState* tree);

    /** Message thread, audio stopped. Takes hold `maxSecondsToHold` at the new rate; a re-prepare at
        the same rate keeps the take, a new rate empties it. */
    void prepare (double newSampleRate, double maxSecondsToHold);

    void processBlock (float* left, float* right, int numSamples) noexcept;
    void processBlock (float* mono, int numSamples) noexcept { processBlock (mono, nullptr, numSamples); }
    /** Audio thread, from the chain when it stops running this looper (the looper mode changed):
        a take being recorded ends here and is kept, as a stop press would end it, since no later
        press reaches a looper that is not run. */
    void endTakeOnLeaving() noexcept;
    /** Any thread: whether this looper is the one in use. Presses for a looper not in use do
        nothing to it; the chain sets it when the looper mode changes. */
    void setInUse (bool used) noexcept { inUse.store (used); }
    /** Audio thread, from the chain at each block this looper is not run: a state asked for and
        not applied is dropped (the buttons show the state the looper keeps), so that none is
        played out when it comes back. */
    void dropRequests() noexcept;

    /** Audio thread, at a block start: whether the host renders offline (`LoopSlot::renderingOffline`). */
    void setRenderingOffline (bool offline) noexcept { slot.renderingOffline = offline; }

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    /** Whether `parameterID` is one of this transport's pulsed triggers (a press, not a value). */
    static bool isTrigger (const juce::String& parameterID);
    /** Any thread: while `thread` (not null) restores a document, a trigger it sets to a new value
        presses nothing (TransportTriggers). */
    void holdTriggers (juce::Thread::ThreadID thread) noexcept { triggers.restoringThread.store (thread); }

    // Message thread.
    bool loadFromFile (const juce::File& file) { return slot.load (loader, file, maxLength, lastError); }
    bool saveRecordingToFile (const juce::File& file) { return slot.save (file, sampleRate, lastError); }
    juce::String getLastError() const { return lastError; }
    void computePeaks (int numColumns) { slot.computePeaks (numColumns); }
    /** Empties replaced takes and stops loads into them; the looper's timer calls it. */
    void runHousekeeping() { slot.housekeeping (loader); }

    double getPlaybackProgress() const noexcept { return slot.getProgress (maxLength); }
    float getSlotProgress() const noexcept { return (float) getPlaybackProgress(); }
    double getPlaybackPositionSeconds() const noexcept { return slot.getPositionSamples() / sampleRate; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxLength() const noexcept { return maxLength; }

    /** The loop: read-outs for the panel (state, length, speed, peaks) and the region it writes. */
    LoopSlot slot;
    std::atomic<int>& state = slot.state;
    std::atomic<int>& length = slot.length;
    std::atomic<int>& speedIndex = slot.speedIndex;
    std::atomic<bool> recordActive { false }, playActive { false }, reverseActive { false };
    LevelMeterTap meter;
    AudioFileLoader loader;

private:
    static constexpr int numTriggers = 5;
    enum Trigger { record = 0, play, reverse, halfSpeed, doubleSpeed };

    juce::AudioProcessorValueTreeState* apvts = nullptr;
    TransportTriggers<numTriggers> triggers;
    std::atomic<bool> inUse { true };
    std::atomic<float> gainLinear { 1.0f };

    // The state the triggers ask for, by serial number; applied by the audio thread.
    std::atomic<int> requestedState { Stopped };
    std::atomic<unsigned> requestSerial { 0 };
    unsigned appliedSerial = 0;
    bool recordWaiting = false;

    double sampleRate = 48000.0;
    int maxLength = 0;
    juce::String lastError;

    /** A replaced take to empty or a load to stop (what the audio thread released or started
        recording over): the timer runs until none is left. */
    bool hasPendingWork() const noexcept override { return slot.needsHousekeeping(); }
    void handlePendingWork() override { runHousekeeping(); }
    void handleTrigger (int trigger, float value);
    void requestStateFromFlags();
};

} // namespace qs::dsp
