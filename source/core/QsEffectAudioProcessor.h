#pragma once

#include "core/DSPChain.h"
#include "core/HostReporter.h"
#include "core/MessageThreadHold.h"
#include "core/MessageThreadWork.h"
#include "core/PendingWorkWatch.h"
#include "core/ParameterDefinitions.h"
#include "core/ParameterLockManager.h"
#include "core/ParameterPulse.h"
#include "core/ProcessorWatch.h"
#include "core/SettingsManager.h"
#include "core/SlotManager.h"
#include "core/StateSerializer.h"
#include "core/UndoHistoryBound.h"
#include "core/UserEditRecorder.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/TransitionFade.h"
#include "dsp/pitch/TunerAnalyser.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

struct TestAccess;

/** The one audio processor of every build: input stage, effect chain, output stage. */
class QsEffectAudioProcessor : private qs::core::HeldWhileConstructing,
                               public juce::AudioProcessor,
                               public juce::AudioProcessorValueTreeState::Listener,
                               public qs::core::MessageThreadWork
{
public:
    /** Output gain or pan: a linear ramp towards a target set once per block. */
    struct TargetSmoother
    {
        std::atomic<float> target;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoother;
        float current;
        double sampleRate = 44100.0;
        float rampSeconds = 0.05f;

        explicit TargetSmoother (float initial) noexcept : target (initial), current (initial)
        {
            smoother.setCurrentAndTargetValue (initial);
        }

        void prepare (double newSampleRate, float newRampSeconds) noexcept
        {
            sampleRate = newSampleRate;
            rampSeconds = newRampSeconds;
            smoother.reset (sampleRate, (double) rampSeconds);
            smoother.setCurrentAndTargetValue (target.load());
            current = target.load();
        }

        void setImmediate (float v) noexcept
        {
            target.store (v);
            current = v;
            smoother.setCurrentAndTargetValue (v);
        }

        float next() noexcept
        {
            smoother.setTargetValue (target.load());
            current = smoother.getNextValue();
            return current;
        }

        /** Takes up the target; true (and `current` is the target) when no ramp runs, so every
            next() of the block would return the target. */
        bool settled() noexcept
        {
            smoother.setTargetValue (target.load());
            if (smoother.isSmoothing())
                return false;

            current = smoother.getTargetValue();
            return true;
        }
    };

    QsEffectAudioProcessor();
    ~QsEffectAudioProcessor() override;

    const juce::String getName() const override { return "tolvesca2"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    /** A host's reset (CLAP's reset, on the audio thread between blocks): every effect and the
        output stage forget the audio they heard, so silence in gives silence out at once.
        Parameters, slots, loaded files, the loopers' takes and transports and the test player
        stay as they are. No allocation, no lock, no file I/O. It writes only what ran since the
        last reset: a stage that has not run holds silence already and is left alone. */
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 3.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Restores a host state, or refuses the block whole; tells a qs::core::StateRestoreWatch
        alive on the calling thread which it was. A state restored after prepareToPlay and before
        the first block sounds from that block as saved (no ramp from the values before). */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // qs::core::MessageThreadWork
    bool hasMessageThreadWork() const noexcept override { return pendingWorkWatch.hasPendingWork(); }
    void doMessageThreadWork() override { pendingWorkWatch.runPendingWork(); }
    void setMessageThreadVisitRequest (std::function<void()> request) override { pendingWorkWatch.setVisitRequest (std::move (request)); }

    // Own operations
    void savePresetToMemory (juce::MemoryBlock& destData);
    using PresetLoad = qs::core::StateSerializer::PresetLoad;
    /** Loads a preset block; anything but `loaded` leaves the state unchanged. */
    PresetLoad loadPreset (const void* data, int sizeInBytes);
    /** False, with the state unchanged, when the block holds no preset. */
    bool loadPresetFromMemory (const void* data, int sizeInBytes) { return loadPreset (data, sizeInBytes) == PresetLoad::loaded; }
    void updateLatency();
    void requestGlobalTransition (std::function<void()> action);
    void requestToneSectionTransition (std::function<void()> action);

    // Learn-gain mode (message thread)
    void startLearnMode();
    void cancelLearnMode();
    float getLearnProgress() const;
    /** The editor follows these: learning runs, and the audio thread has heard enough of it. */
    bool isLearnActive() const noexcept { return learnActive.load(); }
    bool isLearnDone() const noexcept { return learnDone.load(); }
    void applyLearnedGain();
    /** Learning that has had no audio block for `learnStallTimeoutMs` (no audio device, a
        stopped transport) gives up as a cancel does: nothing applied, output unmuted. Called
        with the current time by the editor's timer; true when it cancelled. */
    bool cancelLearnIfStalled (juce::int64 nowMs);
    static constexpr juce::int64 learnStallTimeoutMs = 10000;

    // Settings with side effects: read anywhere, changed only through their setters, which also
    // reconfigure what depends on them (the saturator, the reported latency, the chain's looper).
    bool getDisplaySignalLevels() const noexcept { return displaySignalLevels.load(); }
    int getLooperMode() const noexcept { return looperMode.load(); }
    bool isAdaaEnabled() const noexcept { return adaaEnabled.load(); }
    int getOversamplingFactor() const noexcept { return oversamplingFactor.load(); }
    void setDisplaySignalLevels (bool show);
    void setLooperMode (int mode);
    void setAdaaEnabled (bool enabled);
    void setOversamplingFactor (int order);
    void setLastPresetDirectory (const juce::String& path);
    void setLastThemeDirectory (const juce::String& path);

    /** Message thread: the newest `numSamples` samples of the visualiser ring, oldest first. */
    void getVisualizerAudioData (float* left, float* right, int numSamples) const;
    /** Audio blocks that have reached the visualiser ring so far (wraps). */
    std::uint32_t getVisualizerBlocksWritten() const noexcept { return visualizerBlocksWritten.load (std::memory_order_acquire); }

    /** The block size prepareToPlay was given; longer host blocks are processed in pieces of it. */
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

private:
    /** Engaged first thing in the destructor and declared before every other member, so it goes
        last: the message thread runs none of the members' timers, async updates or posted
        messages while they die, whichever thread the host frees the processor on. */
    qs::core::MessageThreadHold teardownHold;

public:
    /** Test-only access to the members below that are kept to the class. */
    friend struct ::TestAccess;

    // Owned components: the editor, its pages and panels hold references to these.
    /** The undo history keeps about this many units (bytes) of changes, but never fewer steps
        (transactions) than this. It holds the user's own edits (UserEditRecorder) and slot
        switches (SlotManager), never a value the host set; a restore clears it. */
    static constexpr int maxUndoUnits = 30000, minUndoTransactions = 30;
    juce::UndoManager undoManager { maxUndoUnits, minUndoTransactions };
    /** Built without the undo manager: the tree would record every value it writes, the host's
        automation and restores included. */
    juce::AudioProcessorValueTreeState apvts;
    qs::gui::ParameterLockManager lockManager;
    qsRandomizationManager randomizationManager;
    qsRandomizationController randomizationController { &randomizationManager };
    qs::modulation::qsModulationManager modulationManager;
    qs::core::SlotManager slotManager;
    /** What the editor and its parts hear of the processor (its gestures, that it changed): they
        come and go while a host plays, so they never join the processor's listeners. */
    qs::core::ProcessorWatch watch { *this };

    /** Message thread: the mouse wheel turned over the editor (see UserEditRecorder::wheelTurned). */
    void wheelTurned() noexcept { editRecorder.wheelTurned(); }

private:
    qs::core::UserEditRecorder editRecorder { *this, undoManager };
    qs::core::UndoHistoryBound undoHistoryBound { undoManager, maxUndoUnits, minUndoTransactions, &slotManager };

    std::atomic<bool> adaaEnabled { true };
    std::atomic<int> oversamplingFactor { 2 };
    std::atomic<bool> displaySignalLevels { true };
    std::atomic<int> looperMode { 1 };

    qs::core::StateSerializer stateSerializer;
    qs::dsp::TransitionFade chainTransition;
    qs::dsp::TransitionFade outputTransition;

    qs::core::DSPChain dspChain;

public:
    /** Message thread, at set-up: the chain's effect, looper or test source a panel shows, by
        type and ID prefix (see DSPChain::findEffect). */
    template <typename Effect>
    Effect* findEffect (std::string_view idPrefix = {}) noexcept
    {
        return dspChain.findEffect<Effect> (idPrefix);
    }

private:
    /** Pitch detection runs on the analyser's worker; the audio thread only feeds it. */
    qs::dsp::TunerAnalyser tunerAnalyser;
    qs::core::ParameterPulse parameterPulse { apvts, &slotManager };

public:
    /** Message thread: a momentary pulse of the parameter (see ParameterPulse). */
    void pulseParameter (const juce::String& parameterID) { parameterPulse.pulse (parameterID); }

    /** Latency and parameter values as the host should see them, kept up to date from the
        message thread. The total latency is what the chain's members delay by now. */
    int getTotalLatencySamples() const noexcept;

private:
    qs::core::HostReporter hostReporter { *this, [this] { return getTotalLatencySamples(); } };
    /** Hands work raised off the message thread (slot switches, latency changes, a new stretch,
        replaced looper takes) to the timers of the parts that do it, which otherwise stay stopped. */
    qs::core::PendingWorkWatch pendingWorkWatch;

public:
    /** Message thread: the newest tuner analysis. */
    TunerResult getTunerResult() const { return tunerAnalyser.getLatestResult(); }

    // Tuner switch and editor-facing settings: the editor reads and sets them (the audio thread
    // reads the tuner switch); a state restore sets the scale, the page and the art. A scale of 0
    // means none is stored yet.
    bool isTunerActive() const noexcept { return tunerActive.load(); }
    void setTunerActive (bool on) noexcept { tunerActive.store (on); }
    float getUIScale() const noexcept { return uiScale.load(); }
    void setUIScale (float scale) noexcept { uiScale.store (scale); }
    int getSelectedTabIndex() const noexcept { return selectedTabIndex.load(); }
    void setSelectedTabIndex (int index) noexcept { selectedTabIndex.store (index); }
    bool isParameterArtEnabled() const noexcept { return parameterArtEnabled.load(); }
    void setParameterArtEnabled (bool on) noexcept { parameterArtEnabled.store (on); }
    /** Last preset and theme folders: written by the editor and by state restores on host
        threads, read when a state is saved; guarded by a lock the audio thread never takes. */
    juce::String getLastPresetDirectory() const;
    juce::String getLastThemeDirectory() const;

private:
    std::atomic<bool> tunerActive { false };
    std::atomic<float> uiScale { 0.0f }; // hosts restore the state on their own thread
    std::atomic<int> selectedTabIndex { 0 };
    std::atomic<bool> parameterArtEnabled { true };

    // Input and output stage
    float inputGainDb = 0.0f;
    // The gains last worked out from their dB values (a pow only when the value moves), and the
    // output meter's decay for the last block length.
    float appliedInputGainDb = 0.0f, inputGain = 1.0f;
    float appliedOutputGainDb = std::numeric_limits<float>::quiet_NaN(), outputGainFactor = 1.0f;
    int outputDecayBlockSize = -1;
    float outputDecay = 1.0f;

public:
    // Meters the editor reads: the input before and after its gain, the Post section's output, the output.
    float getInputLevelPreGain() const noexcept { return inputLevelPreGain.load(); }
    float getInputLevelPostGain() const noexcept { return inputLevelPostGain.load(); }
    float getPostEffectsLevel() const noexcept { return postEffectsLevel.load(); }
    float getOutputLevel() const noexcept { return outputLevel.load(); }

private:
    std::atomic<float> inputLevelPreGain { 0.0f }, inputLevelPostGain { 0.0f }, postEffectsLevel { 0.0f }, outputLevel { 0.0f };
    std::vector<float> monoScratch;
    bool tunerWasActive = false;
    juce::AudioBuffer<float> rightDelayRing { 1, 1000 };
    int rightDelayWriteIndex = 0;
    /** The ring's first samples written since it was last cleared (all of it once it wrapped):
        what a reset clears. */
    int rightDelayRingWritten = 0;
    juce::AudioBuffer<float> visualizerRing { 2, 16384 };
    std::atomic<int> visualizerWriteIndex { 0 };
    /** Blocks written into the visualiser ring so far: the editor feeds its visualiser only
        when this moved, so a stopped stream leaves the display (and the render thread) at rest.
        Written by the audio thread only. */
    std::atomic<std::uint32_t> visualizerBlocksWritten { 0 };

public:
    // Published by the audio thread for the editor's CPU read-out (each value on its own; a pair
    // from two neighbouring blocks is fine for a display, which reads them relaxed).
    float getAverageCpuLoadPercent (std::memory_order order = std::memory_order_seq_cst) const noexcept
    {
        return averageCpuLoadPercent.load (order);
    }
    double getAverageBlockMs (std::memory_order order = std::memory_order_seq_cst) const noexcept { return averageBlockMs.load (order); }

private:
    std::atomic<float> averageCpuLoadPercent { 0.0f };
    std::atomic<double> averageBlockMs { 0.0 };
    double sampleRate = 44100.0;
    double blockDurationMs = 0.0;
    double blockTimesMs[30] {};
    int blockTimeIndex = 0;
    bool blockTimesFilled = false;
    double blockTimesSum = 0.0;
    std::atomic<float>* inputGainValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;
    std::atomic<float>* outputPanValue = nullptr;
    qs::dsp::ModulatedParam outputGainParam;
    qs::dsp::ModulatedParam outputPanParam;
    std::atomic<float>* invertRightValue = nullptr;
    std::atomic<float>* delayRightSamplesValue = nullptr;
    TargetSmoother outputGainSmoother { 1.0f };
    TargetSmoother outputPanSmoother { 0.0f };
    int currentRightDelay = 0;
    int rightDelayFadeRemaining = 0;
    /** The right channel's gain for "invertRight": +1 or -1, through 0 on a short ramp when it
        switches under sound. */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> rightPolarity { 1.0f };

    // Learn-gain state: the editor follows the two flags (isLearnActive, isLearnDone).
    std::atomic<bool> learnActive { false };
    std::atomic<bool> learnDone { false };
    std::atomic<float> learnPeak { 0.0f };
    std::atomic<juce::int64> learnSampleCount { 0 };
    float learnTargetDb = -3.0f;
    juce::int64 learnWatchedCount = -1, learnWatchedSinceMs = 0; // message thread

public:
    /** The output's final clip level (+6 dB); the block's own helpers read it too. */
    static constexpr float hardClipLevel = 1.9952623f;

    /** Message thread: the open editor re-reads the settings a restored state brought. */
    void syncEditorSettings();
    /** After a restore: "tunerEnabled" says whether the tuner's display is open (host told), so a
        session saved with the tuner open never comes back with a lit button and no tuner. */
    void keepTunerAsShown();

private:
    /** Carries a restore made on a host thread over to the message thread; a message still
        queued when the processor goes is dropped with it. */
    struct EditorSettingsSync : juce::AsyncUpdater
    {
        explicit EditorSettingsSync (QsEffectAudioProcessor& p) : owner (p) {}
        ~EditorSettingsSync() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { owner.syncEditorSettings(); }
        QsEffectAudioProcessor& owner;
    };
    EditorSettingsSync editorSettingsSync { *this };

    juce::CriticalSection folderLock;
    juce::String lastPresetDirectory, lastThemeDirectory;

    /** `offline`: the host renders offline (what a switch or file step asked for at this chunk
        is done before it, PendingWorkWatch::doWorkTheSoundWaitsFor). */
    void processChunk (juce::AudioBuffer<float>& buffer, bool offline);
    // The steps of a chunk, in the order processChunk runs them; C is the number of channels
    // processed (inputs that have an output), N the number of samples.
    void processInputStage (juce::AudioBuffer<float>& buffer, int C, int N);
    void followHostTempo();
    void feedAnalysers (const juce::AudioBuffer<float>& buffer, int C, int N);
    void mixSourcesAndFadeIn (juce::AudioBuffer<float>& buffer, int C, int N, qs::core::SlotManager::Rendering rendering);
    void applyOutputGainAndPan (juce::AudioBuffer<float>& buffer, int C, int N);
    void applyRightChannelDelay (float* right, int numSamples) noexcept;
    void applyRightPolarity (float* right, int numSamples) noexcept;
    void clearRightDelayRing() noexcept;
    void fadeOutput (juce::AudioBuffer<float>& buffer, int C, int N);
    void finishOutput (juce::AudioBuffer<float>& buffer, int C, int N) noexcept;
    void updateOutputMeter (float peak, int N) noexcept;
    void updateCpuStatistics (juce::int64 startTicks) noexcept;
    void setGraphicEQBands (const juce::String& parameterID, float choiceValue);

    /** After a restore taken: prepares again while no block has run since the last preparation. */
    void startFromRestoredValues();

    int preparedBlockSize = 0;
    /** Whether a block ran since the last prepareToPlay (set by the audio thread). */
    std::atomic<bool> blockSincePrepare { false };
    bool listeningToBandCounts = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QsEffectAudioProcessor)
};
