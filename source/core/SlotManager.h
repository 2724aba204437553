#pragma once

#include "dsp/shared/PendingWorkTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace qs::dsp
{
class GraphicEQ;
class MultibandSaturator;
} // namespace qs::dsp

namespace qs::modulation
{
class qsModulationManager;
}

namespace qs::core
{

class DSPChain;
class UserEditRecorder;

/** Six comparison snapshots A to F of the whole sound (parameters, both graphic-EQ curves, the
    waveshaper curve, modulation) and the crossfaded switch between them: fade out on the audio
    thread, load the target on the message thread while silent, reset filters, fade back in.

    The slot last asked for (a select parameter, next or previous, a slot button) is the one heard
    and saved: one switch fades at a time, and one asked for while another runs starts once that
    one is over, going to the slot asked for last (the slot being left included).

    The message thread works for a switch only while one is asked for or running: a switch
    started there starts the fast timer, one asked for on another thread is noticed by the
    processor's PendingWorkWatch, and the timer stops once the switch is over. */
class SlotManager : public qs::dsp::PendingWorkTimer,
                    public juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int numSlots = 6;

    /** Where a switch stands; held in one atomic int, read and advanced by both threads. */
    enum FadeState : int
    {
        Idle = 0,             // no switch
        FadingOut = 1,        // audio thread: 256-sample fade to silence
        SilentBeforeLoad = 2, // audio thread: two silent blocks, then asks for the load
        Loading = 3,          // message thread: loads the target slot while the audio stays silent
        SilentAfterLoad = 4,  // audio thread: two silent blocks, then resets the chain's state
        FadingIn = 5,         // audio thread: 256-sample fade back in
        HeldForLoad = 6       // audio thread, offline, the message thread away when the load was
                              // asked: the slot being left fades back in and sounds on until the
                              // message thread is back; then the fade-out starts again
    };

    /** How the audio thread renders a block, as the processor knows it at the block's start. */
    enum class Rendering
    {
        realTime,
        offline,
        offlineWithoutMessageThread // the message thread did not come when last asked (PendingWorkWatch)
    };

    struct SlotData
    {
        std::array<juce::ValueTree, numSlots> slots;
        std::array<std::unique_ptr<juce::XmlElement>, numSlots> slotModulation;
        int currentSlot = 0;
    };

    SlotManager() : PendingWorkTimer (pollIntervalMs) {}
    ~SlotManager() override;

    void setAPVTS (juce::AudioProcessorValueTreeState* tree);
    void setDSPChain (DSPChain* chain) noexcept { dspChain = chain; }
    void setProcessor (juce::AudioProcessor* p) noexcept { processor = p; }
    void setGraphicEQ (qs::dsp::GraphicEQ* geq2, qs::dsp::GraphicEQ* geq1) noexcept
    {
        graphicEQ2 = geq2;
        graphicEQ1 = geq1;
    }
    void setMultibandSaturator (qs::dsp::MultibandSaturator* s) noexcept { multibandSaturator = s; }
    void setModulationManager (qs::modulation::qsModulationManager* m) noexcept { modulationManager = m; }
    /** The history a switch asked for by the user becomes a step of. */
    void setUndoManager (juce::UndoManager* history) noexcept { undoManager = history; }
    /** The recorder of the user's edits, told of each load (UserEditRecorder::SlotLoad), so a
        gesture the load comes in the middle of leaves no step that holds values of two slots. */
    void setEditRecorder (UserEditRecorder* recorder) noexcept { editRecorder = recorder; }

    /** Sizes the per-sample gains for the largest block, so the audio thread never allocates. */
    void prepare (int maxBlockSize);

    static juce::String getSlotParamId (int slot);
    static bool shouldExcludeParameter (const juce::String& paramID);

    /** Message thread, the user (a slot button): asks for a switch to `slot`; outside 0..5, or for
        the slot the sound already goes to, it asks nothing. One asked for while another switch
        runs starts once that one is over. Once loaded, the user's switch is one step of the undo
        history, whose undo goes back to the slot left with the sound it had and whose redo goes to
        this slot again with the sound it was loaded with. A switch the select or snapshot
        parameters ask for (the host's, a pulse) is no step. */
    void switchToSlot (int slot) { ask (slot, true); }

    /** Message thread, an undo or redo step: `slot` becomes the current slot with `sound` (a
        snapshot, or an invalid tree for the defaults) and `modulation` at once, as the select
        parameters then show, without a crossfade and without starting a switch. No slot's stored
        sound changes. A switch asked for or in flight is dropped. */
    void putSlotInForce (int slot, const juce::ValueTree& sound, const juce::XmlElement* modulation);

    void copyCurrentStateToSlot (int slot);
    void loadSlotToCurrentState (int slot);
    void loadDefaultsToCurrentState();

    /** Audio thread. Offline the switch is counted in the host's samples alone: however long the
        host pauses it finishes with its fades, and while the message thread is away (`rendering`)
        the slot being left sounds on instead of the silence waiting for the load. */
    void processSlotFade (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, Rendering rendering) noexcept;
    void applyOutputFade (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    void syncSlotBoolParameters (int slot);
    void waitForPendingTransitions (int maxMilliseconds) const;

    SlotData getSlotData() const;
    void setSlotData (const SlotData& data);

    /** A document (host state or preset) being restored, on whatever thread the host calls from.
        While one runs, select and snapshot parameters it sets start no switch, the timer does no
        slot work, and a switch in flight is dropped: the document's slots and current slot are
        installed as a whole. The transport triggers of the test player and the loopers it sets
        press nothing, while a press another thread makes meanwhile does
        (DSPChain::holdTransportTriggers). A save waits for it (it holds the ScopedWholeState lock). */
    class ScopedRestore
    {
    public:
        explicit ScopedRestore (SlotManager* m) : manager (m)
        {
            if (manager != nullptr)
                manager->beginRestore();
        }
        ~ScopedRestore()
        {
            if (manager != nullptr)
                manager->endRestore();
        }

    private:
        SlotManager* manager;
        JUCE_DECLARE_NON_COPYABLE (ScopedRestore)
    };

    /** The whole sound held still for a reader, or changed in one go: a state save (on whatever
        thread the host calls it), a slot load, a document restored (ScopedRestore holds it too),
        an undo step, a randomisation or reset. A save therefore sees the sound from before or
        after any of them, never part of one. Never on the audio thread. The message thread may
        wait for a save; code holding it off the message thread never waits for that thread.
        Re-entrant; a null manager holds nothing. */
    class ScopedWholeState
    {
    public:
        explicit ScopedWholeState (const SlotManager* m) : ScopedWholeState (m != nullptr ? &m->wholeStateLock : nullptr) {}
        /** For code that was handed the lock itself (getWholeStateLock); null holds nothing. */
        explicit ScopedWholeState (juce::CriticalSection* l) : lock (l)
        {
            if (lock != nullptr)
                lock->enter();
        }
        ~ScopedWholeState()
        {
            if (lock != nullptr)
                lock->exit();
        }

    private:
        juce::CriticalSection* lock;
        JUCE_DECLARE_NON_COPYABLE (ScopedWholeState)
    };

    juce::CriticalSection& getWholeStateLock() const noexcept { return wholeStateLock; }

    /** For a document without slots: the current slot becomes the one its select parameters
        name, keeping the sound just restored (no other slot is loaded). */
    void followSelectedSlot();

    /** A stored snapshot with every parameter value a parameter can take: non-finite values
        become the parameter's default, others are limited to 0..1. Applied to every snapshot
        handed in (`setSlotData`, `setSlotState`) and again when a slot is loaded. */
    juce::ValueTree checkedSnapshot (const juce::ValueTree& stored) const;

    juce::ValueTree getSlotState (int slot) const;
    void setSlotState (int slot, const juce::ValueTree& state);
    std::unique_ptr<juce::XmlElement> getSlotModulationState (int slot) const;
    void setSlotModulationState (int slot, std::unique_ptr<juce::XmlElement> element);

    int getFadeState() const noexcept { return fadeState.load(); }

    /** Any thread: the slot the sound goes to, the last asked for: one asked for and not yet
        started, else the one a running switch goes to, else -1. */
    int getTargetSlot() const noexcept
    {
        if (const int asked = requestedSlot.load(); asked >= 0)
            return asked & slotBits;
        return targetSlot.load();
    }

    /** A switch is running, waiting to load, or asked for and not yet started. */
    bool hasPendingWork() const noexcept override { return fadeState.load() != Idle || isLoadPending() || requestedSlot.load() >= 0; }
    /** A switch waits to load or for the message thread to come back, or one asked for can start. */
    bool soundWaitsForMessageThread() const noexcept override
    {
        const int s = fadeState.load();
        return isLoadPending() || s == HeldForLoad || (requestedSlot.load() >= 0 && s == Idle);
    }
    bool isLoadPending() const noexcept { return load.load() != noLoad; }

    /** Message thread: loads a slot the audio thread has asked for, and starts a switch that
        automation asked for on another thread or while another switch ran (the latest one asked
        for starts once that switch is over). Runs from a timer, so neither the audio thread nor a
        host thread ever posts a message (posting allocates and locks the message queue); offline,
        the processor has it run at the block (PendingWorkWatch::doWorkTheSoundWaitsFor). */
    void handlePendingWork() override;

    /** How often the message thread looks after a switch while one is asked for or running. */
    static constexpr int pollIntervalMs = 5;

    /** Rendering in real time with no block processed for this long (no audio device, a
        suspended host), the message thread completes a switch itself instead of leaving every
        later switch waiting. Offline a pause is only a host taking its time: the switch waits
        for the next block. */
    static constexpr double stalledAfterMs = 100.0;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    std::atomic<int> currentSlot { 0 };

private:
    /** A request in requestedSlot: the slot, with this bit when the user asked for it. */
    static constexpr int slotBits = 7, byUserBit = 8;

    /** Where a load asked for by the audio thread stands. */
    enum LoadStage : int
    {
        noLoad = 0,
        loadAsked = 1, // the audio thread waits for it; offline it may take the ask back
        loadTaken = 2  // the message thread is loading
    };

    /** Any thread, no lock: records the request; on the message thread it starts at once when no
        switch runs. */
    void ask (int slot, bool byUser);
    /** Message thread: starts the switch asked for last, when no switch runs. */
    void startAskedSwitch();
    void beginSwitch (int slot, bool byUser);
    /** Any thread: the slot the sound goes to (getTargetSlot), else the current one. */
    int slotGoneTo() const noexcept
    {
        const int t = getTargetSlot();
        return t >= 0 ? t : currentSlot.load();
    }
    void loadSnapshotToCurrentState (const juce::ValueTree& snapshot, const juce::XmlElement* modulation);
    void loadTargetSlot();
    bool switchHasStalled();
    void finishSwitchWithoutAudio();
    void beginRestore();
    void endRestore();
    void removeListeners();
    juce::RangedAudioParameter* slotParameter (const juce::String& id) const;

    juce::AudioProcessorValueTreeState* apvts = nullptr;
    DSPChain* dspChain = nullptr;
    juce::AudioProcessor* processor = nullptr;
    qs::dsp::GraphicEQ* graphicEQ2 = nullptr;
    qs::dsp::GraphicEQ* graphicEQ1 = nullptr;
    qs::dsp::MultibandSaturator* multibandSaturator = nullptr;
    qs::modulation::qsModulationManager* modulationManager = nullptr;
    juce::UndoManager* undoManager = nullptr;
    UserEditRecorder* editRecorder = nullptr;

    // The snapshots are read and written on the message thread and on host threads saving or
    // restoring the state; never on the audio thread.
    mutable juce::CriticalSection slotsLock;
    std::array<juce::ValueTree, numSlots> slots;
    std::array<std::unique_ptr<juce::XmlElement>, numSlots> slotModulation;

    // Held for a whole restore; the timer only tries it, so it never waits for one.
    juce::CriticalSection restoreLock;
    // See ScopedWholeState; taken after restoreLock where both are held.
    mutable juce::CriticalSection wholeStateLock;
    std::atomic<int> restoring { 0 };

    std::atomic<bool> syncingSlotParameters { false };
    std::atomic<float> lastPrevValue { 0.0f }, lastNextValue { 0.0f };
    std::atomic<int> fadeState { Idle };
    std::atomic<int> targetSlot { -1 };
    std::atomic<int> load { noLoad };
    std::atomic<int> requestedSlot { -1 };  // the switch asked for last, not yet started (slot | byUserBit)
    std::atomic<bool> renderingOffline { false }; // the audio thread's last block was offline
    std::atomic<bool> switchByUser { false }; // the running switch is the user's: a step once loaded
    std::atomic<juce::uint32> blocksProcessed { 0 };
    std::atomic<bool> restartPending { false };
    juce::uint32 blocksAtLastCheck = 0;     // message thread
    double lastProgressMs = 0.0;            // message thread

    int fadeSampleCounter = 0;
    int silentBlockCounter = 0;
    float fadeGain = 1.0f;
    std::vector<float> fadeGains;
    bool fadeGainsValid = false;
    bool fadeGainsAllSilent = false;

    int prevIndex = -1, nextIndex = -1;
    std::array<int, numSlots> selectIndices { -1, -1, -1, -1, -1, -1 };
    juce::Array<juce::AudioProcessorParameter*> listenedParameters;
};

} // namespace qs::core
