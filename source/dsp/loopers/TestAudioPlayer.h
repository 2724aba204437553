#pragma once

#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/loopers/LoopSlot.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/loopers/TakePool.h"
#include "dsp/shared/PendingWorkTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace qs
{

/** Test-audio player of the input stage: plays a file or a recording of the incoming signal into the
    chain, looped forward or reversed at one of five speeds inside a region, with short fades at the
    region ends. It lists the audio files of the current file's folder for next/previous/random.

    Triggers only flip atomics; the audio thread applies transport changes at its next block, and a
    message-thread timer runs file steps and empties replaced takes. The audio thread never locks,
    allocates, clears buffers or touches files. */
class TestAudioPlayer : public juce::AudioProcessorValueTreeState::Listener, public dsp::PendingWorkTimer
{
public:
    static constexpr int recordingFade = 64;
    static constexpr int minimumRecording = 128;
    static constexpr int maxRegionFade = 64;

    TestAudioPlayer();
    ~TestAudioPlayer() override;

    void setAPVTS (juce::AudioProcessorValueTreeState* tree);

    /** Message thread, audio stopped. The same rate keeps the material; a new rate empties it. */
    void prepare (double newSampleRate, int blockSize, double maxSecondsToRecord);

    /** Records while recording (adding nothing); otherwise adds the material times the gain. `right`
        null or equal to `left` is a one-channel bus, which receives the material once. */
    void processBlock (float* left, float* right, int numSamples, float gainDb) noexcept;

    /** Audio thread, at a block start: whether the host renders offline. A file that still loads
        then plays as it will once loaded (the audio thread waits for the samples it reads)
        instead of looping what has arrived so far. */
    void setRenderingOffline (bool offline) noexcept { renderingOffline = offline; }

    /** Whether the chain must run the player: material to play or a recording under way. */
    bool needsProcessing() const noexcept
    {
        return getNumAvailableSamples() > 0 || recording.load() || recordingNow || pendingLoad.load() >= 0;
    }

    /** Samples of the material made available so far (0 when there is none). */
    int getNumAvailableSamples() const noexcept;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    /** Whether `parameterID` is one of this transport's pulsed triggers (a press, not a value). */
    static bool isTrigger (const juce::String& parameterID);
    /** Any thread: while `thread` (not null) restores a document, a trigger it sets to a new value
        presses nothing (TransportTriggers). */
    void holdTriggers (juce::Thread::ThreadID thread) noexcept { triggers.restoringThread.store (thread); }

    // Message thread.
    juce::File getCurrentFile() const;
    juce::String getCurrentName() const;
    /** Does nothing unless the file exists. A file that is taken replaces the material (a running
        recording is dropped; playback goes on with the new material). False when it is refused:
        then nothing changes (playback, recording, material, waiting material, name). */
    bool loadAudioFile (const juce::File& file);
    void loadNextFile() { stepFile (1); }
    void loadPreviousFile() { stepFile (-1); }
    void loadRandomAudioFile();
    juce::Array<juce::File> getFileList() const;
    bool saveRecordingToFile (const juce::File& file);
    juce::String getLastError() const { return lastError; }
    void computePeaks (int numColumns);
    /** File steps asked for by triggers and emptying of replaced takes; the player's timer runs it. */
    void runHousekeeping();

    // The material shown is a loaded file as soon as it is loading, whether or not the audio
    // thread has taken it up (it does not while the player is off): its length and peaks, and
    // the position 0 until it plays.
    double getBufferLengthSeconds() const noexcept;
    double getPlaybackPositionSeconds() const noexcept;
    /** While recording, the share of the recording buffer used; else the play position's share
        of the loop region (0 without material or with an empty region). */
    float getPlaybackProgress() const noexcept;
    float getLoadProgress() const noexcept { return loader.getLoadProgress(); }

    static const char* filePatterns() noexcept { return "*.wav;*.aiff;*.aif;*.aifc;*.flac;*.mp3;*.ogg"; }

    std::atomic<bool> playing { false }, reversed { false }, recording { false };
    std::atomic<int> speedIndex { 2 };
    std::atomic<float> regionStart { 0.0f }, regionEnd { 1.0f };
    std::atomic<bool> peaksDirty { true };
    std::vector<float> peakMin, peakMax;
    int peakCount = 0;
    dsp::LevelMeterTap meter;
    AudioFileLoader loader;

private:
    static constexpr int numTriggers = 7;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    std::atomic<float>* rawGain = nullptr;
    float fallbackGainDb = 0.0f;
    dsp::TransportTriggers<numTriggers> triggers;

    // The material, a recording and a loaded file waiting to be taken up: a file can load while a
    // recording runs over the material.
    using Takes = dsp::TakePool<3>;
    Takes takes;
    double sampleRate = 44100.0;
    int recordLimit = 0;

    // Requests to the audio thread.
    std::atomic<bool> keepRecording { false };
    std::atomic<int> pendingLoad { -1 };
    std::atomic<int> pendingFileSteps { 0 };

    // Audio-thread state and what it publishes.
    int current = -1, recordTake = -1;
    bool recordingNow = false, renderingOffline = false;
    double playPosition = 0.0;
    std::atomic<int> currentTake { -1 };
    std::atomic<int> recordPosition { 0 };
    std::atomic<double> playPositionOut { 0.0 };
    std::atomic<bool> materialIsRecording { false };

    // Message-thread state. `controlLock` serialises loads, saves and housekeeping, which may come
    // from the message thread and a host thread (state restore) at once; the audio thread never takes it.
    juce::CriticalSection controlLock;
    juce::CriticalSection fileLock;
    juce::File currentFile;
    juce::Array<juce::File> fileList;
    int currentIndex = -1;
    juce::String lastError;

    /** File steps asked for or a replaced take to empty: the timer runs until neither is left. */
    /** The take shown: a loaded file not yet taken up, else the current take (-1: none). */
    int shownTake() const noexcept;
    bool hasPendingWork() const noexcept override { return pendingFileSteps.load() != 0 || takes.hasReleasedTake(); }
    /** A file step the host asked for: offline it loads at the block it was asked at. */
    bool soundWaitsForMessageThread() const noexcept override { return pendingFileSteps.load() != 0; }
    void handlePendingWork() override { runHousekeeping(); }
    void handleTrigger (int trigger, float value);
    void togglePlay (bool reverse);
    void toggleRecord();
    void stepFile (int delta);
    void loadListedFile (int index);
    void rebuildFileList();
    void applyRequests() noexcept;
    void finishRecording (bool keep) noexcept;
    void recordBlock (const float* left, const float* right, int n) noexcept;
    void playBlock (float* left, float* right, int n, float gain) noexcept;
};

} // namespace qs
