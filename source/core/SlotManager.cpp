#include "SlotManager.h"
#include "dsp/shared/MessageThreadCheck.h"

#include "DSPChain.h"
#include "ParameterPulse.h"
#include "UserEditRecorder.h"
#include "modulation/qsModulationManager.h"

#include <cmath>
#include <unordered_set>
#include <utility>

namespace qs::core
{

namespace
{
const juce::Identifier slotStateType ("SlotState");
const juce::Identifier geq2Key ("_graphicEQ2Seeds");
const juce::Identifier geq1Key ("_graphicEQ1Seeds");
const juce::Identifier curveKey ("_waveshaperCurve");

constexpr float halfPi = 1.5707964f;
constexpr int fadeLength = 256;
constexpr float fadeStep = 1.0f / (float) fadeLength;

/** A stored normalised value as a parameter takes it: a value that is not a finite number gives
    the parameter's default, any other is limited to 0..1. */
float checkedValue (const juce::RangedAudioParameter& p, const juce::var& stored)
{
    const auto v = (double) stored;
    return std::isfinite (v) ? (float) juce::jlimit (0.0, 1.0, v) : p.getDefaultValue();
}

/** A slot and the sound it holds: a snapshot (invalid for the defaults) and its modulation. */
struct SlotSound
{
    int slot = 0;
    juce::ValueTree snapshot;
    std::unique_ptr<juce::XmlElement> modulation;

    int sizeInUnits() const
    {
        // About what the trees and the element hold: a name and a value per property, a record
        // per modulated parameter.
        return 32 * snapshot.getNumProperties() + (modulation != nullptr ? 64 * modulation->getNumChildElements() : 0);
    }
};

/** A switch the user asked for, as a step of the undo history. Undo puts the slot that was left
    back in force with the sound it had when it was left, redo the slot switched to with the sound
    it was loaded with. Neither writes a slot's stored sound, and neither starts a switch. */
class SlotSwitch : public juce::UndoableAction
{
public:
    SlotSwitch (SlotManager& m, SlotSound leftSlot, SlotSound enteredSlot)
        : manager (m), left (std::move (leftSlot)), entered (std::move (enteredSlot))
    {
    }

    bool perform() override
    {
        // The first perform records the switch that has just been made.
        if (std::exchange (firstPerform, false))
            return true;
        manager.putSlotInForce (entered.slot, entered.snapshot, entered.modulation.get());
        return true;
    }

    bool undo() override
    {
        manager.putSlotInForce (left.slot, left.snapshot, left.modulation.get());
        return true;
    }

    int getSizeInUnits() override { return (int) sizeof (*this) + left.sizeInUnits() + entered.sizeInUnits(); }

private:
    SlotManager& manager;
    SlotSound left, entered;
    bool firstPerform = true;
};

std::unique_ptr<juce::XmlElement> copyOf (const std::unique_ptr<juce::XmlElement>& element)
{
    return element != nullptr ? std::make_unique<juce::XmlElement> (*element) : nullptr;
}

template <typename Fn>
void forEachSnapshotParameter (juce::AudioProcessor& processor, Fn&& fn)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! SlotManager::shouldExcludeParameter (ranged->paramID))
                fn (*ranged);
}
} // namespace

SlotManager::~SlotManager()
{
    stopPendingWork();
    removeListeners();
}

juce::String SlotManager::getSlotParamId (int slot)
{
    static const char* const ids[] = { "selectSlotA", "selectSlotB", "selectSlotC", "selectSlotD", "selectSlotE", "selectSlotF" };
    return juce::isPositiveAndBelow (slot, numSlots) ? juce::String (ids[slot]) : juce::String();
}

bool SlotManager::shouldExcludeParameter (const juce::String& id)
{
    return id.startsWith ("looper") || id.startsWith ("limiter") || id.startsWith ("selectSlot")
           || id.startsWith ("snapshotSlot") || id == "advLoopTiedBuffers"
           // The tuner is on only while its display is open: a slot never switches it.
           || id == "tunerEnabled"
           // A transport's trigger is a press, not a sound: a slot holds none, so neither a switch
           // nor its undo or redo presses one (a value an older document stored is not loaded).
           || DSPChain::isTransportTrigger (id);
}

juce::RangedAudioParameter* SlotManager::slotParameter (const juce::String& id) const
{
    return apvts != nullptr ? apvts->getParameter (id) : nullptr;
}

void SlotManager::removeListeners()
{
    for (auto* p : listenedParameters)
        p->removeListener (this);
    listenedParameters.clear();
}

void SlotManager::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    removeListeners();
    apvts = tree;
    prevIndex = nextIndex = -1;
    selectIndices.fill (-1);

    if (apvts == nullptr)
        return;

    const auto listen = [this] (const juce::String& id) -> int {
        if (auto* p = slotParameter (id))
        {
            p->addListener (this);
            listenedParameters.add (p);
            return p->getParameterIndex();
        }
        return -1;
    };

    for (int i = 0; i < numSlots; ++i)
        selectIndices[(size_t) i] = listen (getSlotParamId (i));
    prevIndex = listen ("snapshotSlotPrev");
    nextIndex = listen ("snapshotSlotNext");
}

void SlotManager::prepare (int maxBlockSize)
{
    if ((int) fadeGains.size() < maxBlockSize)
        fadeGains.resize ((size_t) maxBlockSize, 1.0f);
}

//==============================================================================
void SlotManager::ask (int slot, bool byUser)
{
    // A request for the slot the sound already goes to changes nothing (a host sending the value
    // it sent before); any other is the last asked for, the slot being left included.
    if (! juce::isPositiveAndBelow (slot, numSlots) || slot == slotGoneTo())
        return;

    requestedSlot.exchange (slot | (byUser ? byUserBit : 0));

    // Snapshotting builds trees and strings: never on the audio thread or a host thread.
    if (qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
    {
        startAskedSwitch();
        if (requestedSlot.load() >= 0)
            startPendingWork();
    }
}

void SlotManager::startAskedSwitch()
{
    if (fadeState.load() != Idle || isLoadPending())
        return;

    const int asked = requestedSlot.load();
    if (asked < 0)
        return;

    beginSwitch (asked & slotBits, (asked & byUserBit) != 0);

    // Taken only now that the switch names its target, so a thread asking meanwhile sees where
    // the sound goes; one asked for since stays for when this switch is over.
    int taken = asked;
    requestedSlot.compare_exchange_strong (taken, -1);
}

void SlotManager::beginSwitch (int slot, bool byUser)
{
    if (slot == currentSlot.load())
        return;

    copyCurrentStateToSlot (currentSlot.load());
    targetSlot.exchange (slot);
    switchByUser.store (byUser);
    fadeState.exchange (FadingOut);

    // Stalls count from here, not from whenever the message thread last looked.
    blocksAtLastCheck = blocksProcessed.load (std::memory_order_relaxed);
    lastProgressMs = juce::Time::getMillisecondCounterHiRes();
    if (qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
        startPendingWork();
}

void SlotManager::copyCurrentStateToSlot (int slot)
{
    if (! juce::isPositiveAndBelow (slot, numSlots) || processor == nullptr)
        return;

    juce::ValueTree snapshot (slotStateType);
    forEachSnapshotParameter (*processor, [&] (juce::RangedAudioParameter& p) {
        // The canonical normalised form of the plain value: a bool a host left at 0.53 is stored
        // as 1, so a restored state snapshots to the same bytes.
        snapshot.setProperty (p.paramID, (double) p.convertTo0to1 (p.convertFrom0to1 (p.getValue())), nullptr);
    });

    if (graphicEQ2 != nullptr)
        snapshot.setProperty (geq2Key, graphicEQ2->getSeedsAsString(), nullptr);
    if (graphicEQ1 != nullptr)
        snapshot.setProperty (geq1Key, graphicEQ1->getSeedsAsString(), nullptr);
    if (multibandSaturator != nullptr)
        snapshot.setProperty (curveKey, multibandSaturator->getWaveshaperCurve().getCurveAsString(), nullptr);

    auto modulation = modulationManager != nullptr ? modulationManager->createXml() : nullptr;

    const juce::ScopedLock sl (slotsLock);
    slots[(size_t) slot] = snapshot;
    if (modulationManager != nullptr)
        slotModulation[(size_t) slot] = std::move (modulation);
}

void SlotManager::loadSlotToCurrentState (int slot)
{
    if (! juce::isPositiveAndBelow (slot, numSlots) || processor == nullptr)
        return;

    juce::ValueTree snapshot;
    std::unique_ptr<juce::XmlElement> modulation;
    {
        const juce::ScopedLock sl (slotsLock);
        snapshot = slots[(size_t) slot];
        modulation = copyOf (slotModulation[(size_t) slot]);
    }

    if (snapshot.isValid())
        loadSnapshotToCurrentState (snapshot, modulation.get());
}

void SlotManager::loadSnapshotToCurrentState (const juce::ValueTree& snapshot, const juce::XmlElement* modulation)
{
    if (processor == nullptr)
        return;

    forEachSnapshotParameter (*processor, [&] (juce::RangedAudioParameter& p) {
        if (snapshot.hasProperty (p.paramID))
            if (const auto value = checkedValue (p, snapshot[p.paramID]); value != p.getValue())
                p.setValueNotifyingHost (value);
    });

    if (graphicEQ2 != nullptr && snapshot.hasProperty (geq2Key))
        graphicEQ2->setSeedsFromString (snapshot[geq2Key].toString());
    if (graphicEQ1 != nullptr && snapshot.hasProperty (geq1Key))
        graphicEQ1->setSeedsFromString (snapshot[geq1Key].toString());
    if (multibandSaturator != nullptr && snapshot.hasProperty (curveKey))
        multibandSaturator->getWaveshaperCurve().setCurveFromString (snapshot[curveKey].toString());

    if (modulationManager != nullptr)
    {
        if (modulation != nullptr)
            modulationManager->loadFromXml (modulation);
        else
            modulationManager->clearAllSettings();
    }
}

// What a fresh instance holds, for an empty slot: every snapshot parameter at its default, both
// graphic-EQ curves flat, the curve a new waveshaper starts with, no modulation.
void SlotManager::loadDefaultsToCurrentState()
{
    if (processor == nullptr)
        return;

    forEachSnapshotParameter (*processor, [] (juce::RangedAudioParameter& p) {
        if (p.getValue() != p.getDefaultValue())
            p.setValueNotifyingHost (p.getDefaultValue());
    });

    if (graphicEQ2 != nullptr)
        graphicEQ2->resetToFlat();
    if (graphicEQ1 != nullptr)
        graphicEQ1->resetToFlat();
    if (multibandSaturator != nullptr)
    {
        static const auto freshCurve = std::make_unique<qs::dsp::WaveshaperCurve>()->getCurveAsString();
        multibandSaturator->getWaveshaperCurve().setCurveFromString (freshCurve);
    }
    if (modulationManager != nullptr)
        modulationManager->clearAllSettings();
}

//==============================================================================
void SlotManager::processSlotFade (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, Rendering rendering) noexcept
{
    blocksProcessed.store (blocksProcessed.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (const bool offline = rendering != Rendering::realTime; renderingOffline.load (std::memory_order_relaxed) != offline)
        renderingOffline.store (offline, std::memory_order_relaxed);

    // The message thread finished a switch while no audio ran: start clean from where it left.
    if (restartPending.load() && restartPending.exchange (false))
    {
        fadeSampleCounter = 0;
        silentBlockCounter = 0;
        fadeGain = 1.0f;
        if (dspChain != nullptr)
            dspChain->resetProcessingState();
    }

    int s = fadeState.load();

    if (s == Idle)
    {
        // A switch the message thread dropped midway leaves no count behind for the next one.
        fadeSampleCounter = 0;
        fadeGainsValid = false;
        return;
    }

    if (rendering == Rendering::offlineWithoutMessageThread)
    {
        // Offline with the message thread away (a host holding it), a switch would wait for its
        // load in silence for as long as the host holds it: the slot being left sounds on
        // instead. A switch not yet fading does not start; the load asked for is taken back
        // unless the message thread has begun it, and the slot being left fades back in.
        if (s == FadingOut && fadeSampleCounter == 0)
        {
            fadeSampleCounter = fadeLength;
            fadeState.exchange (HeldForLoad);
            s = HeldForLoad;
        }
        else if (int asked = loadAsked; s == Loading && load.compare_exchange_strong (asked, noLoad))
        {
            if (dspChain != nullptr)
                dspChain->notifySlotSwitch (currentSlot.load());
            fadeSampleCounter = 0;
            fadeState.exchange (HeldForLoad);
            s = HeldForLoad;
        }
    }
    else if (s == HeldForLoad && fadeSampleCounter >= fadeLength)
    {
        // The message thread is back (or the host renders in real time): the switch starts again.
        fadeSampleCounter = 0;
        fadeState.exchange (FadingOut);
        s = FadingOut;
    }

    if (s == SilentBeforeLoad && ++silentBlockCounter >= 2)
    {
        if (dspChain != nullptr)
            dspChain->notifySlotSwitch (targetSlot.load());
        load.exchange (loadAsked);
        fadeState.exchange (Loading);
        s = Loading;
    }

    if (s == Loading && ! isLoadPending())
    {
        silentBlockCounter = 0;
        fadeState.exchange (SilentAfterLoad);
        s = SilentAfterLoad;
    }

    if (s == SilentAfterLoad && ++silentBlockCounter >= 2)
    {
        if (dspChain != nullptr)
            dspChain->resetProcessingState();
        fadeSampleCounter = 0;
        fadeState.exchange (FadingIn);
        s = FadingIn;
    }

    // The processor never hands over more than the prepared block size.
    const int n = juce::jmin (numSamples, (int) fadeGains.size());
    bool allSilent = true;

    for (int j = 0; j < n; ++j)
    {
        float g;

        if (s == FadingOut)
        {
            const int f = fadeSampleCounter;
            g = std::cos ((float) f * fadeStep * halfPi);
            if (f >= fadeLength - 1)
            {
                g = 0.0f;
                fadeSampleCounter = 0;
                silentBlockCounter = 0;
                fadeState.exchange (SilentBeforeLoad);
                s = SilentBeforeLoad;
            }
            else
            {
                fadeSampleCounter = f + 1;
            }
        }
        else if (s == FadingIn)
        {
            const int f = fadeSampleCounter;
            g = std::sin ((float) f * fadeStep * halfPi);
            if (f >= fadeLength - 1)
            {
                g = 1.0f;
                fadeSampleCounter = 0;
                fadeState.exchange (Idle);
                s = Idle;
            }
            else
            {
                fadeSampleCounter = f + 1;
            }
        }
        else if (s == HeldForLoad)
        {
            // Back in from the silence, as a fade-in, and then the slot being left at full level.
            const int f = fadeSampleCounter;
            g = f >= fadeLength - 1 ? 1.0f : std::sin ((float) f * fadeStep * halfPi);
            fadeSampleCounter = juce::jmin (f + 1, fadeLength);
        }
        else if (s == Idle)
        {
            g = fadeGain;
        }
        else
        {
            g = 0.0f;
        }

        allSilent &= g == 0.0f;
        fadeGain = g;
        fadeGains[(size_t) j] = g;
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.getWritePointer (ch)[j] *= g;
    }

    fadeGainsAllSilent = allSilent;
    fadeGainsValid = true;
}

void SlotManager::applyOutputFade (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (! fadeGainsValid)
        return;

    fadeGainsValid = false;

    if (fadeGainsAllSilent)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.clear (ch, 0, numSamples);
        return;
    }

    const int n = juce::jmin (numSamples, (int) fadeGains.size());
    for (int j = 0; j < n; ++j)
        if (fadeGains[(size_t) j] < 1.0f)
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.getWritePointer (ch)[j] *= fadeGains[(size_t) j];
}

//==============================================================================
void SlotManager::handlePendingWork()
{
    const juce::ScopedTryLock restoreRunning (restoreLock);
    if (! restoreRunning.isLocked())
        return;

    // Taken first: offline, the audio thread may take back a load the message thread has not begun.
    if (int asked = loadAsked; load.compare_exchange_strong (asked, loadTaken))
    {
        loadTargetSlot();
        load.exchange (noLoad);
    }

    if (switchHasStalled())
        finishSwitchWithoutAudio();

    // A switch asked for on another thread runs here, off the audio thread; one asked for while
    // another runs waits for it to end, so the last slot asked for is the one heard (and the one
    // the select parameters then show).
    startAskedSwitch();
}

void SlotManager::loadTargetSlot()
{
    const int t = targetSlot.load();

    if (! juce::isPositiveAndBelow (t, numSlots))
        return;

    // A host saving meanwhile gets the sound before the load or after it, whole: the values, the
    // curves, the modulation, the select parameters and the current slot change together.
    const ScopedWholeState whole (this);
    // The slot's values are no edits of the user's: the switch itself is the step, if any.
    const UserEditRecorder::HostValues switchValues;
    // A drag going on splits here: its part so far stays with the sound left.
    const UserEditRecorder::SlotLoad userGestures (editRecorder);

    const int from = currentSlot.load();
    SlotSound left, entered;
    {
        const juce::ScopedLock sl (slotsLock);
        left = { from, slots[(size_t) from], copyOf (slotModulation[(size_t) from]) };
        entered = { t, slots[(size_t) t], copyOf (slotModulation[(size_t) t]) };
    }

    if (entered.snapshot.isValid())
        loadSnapshotToCurrentState (entered.snapshot, entered.modulation.get());
    else
        loadDefaultsToCurrentState();

    currentSlot.exchange (t);
    targetSlot.exchange (-1);
    if (apvts != nullptr)
        syncSlotBoolParameters (t);

    // The user's switch is one step of its own: the next edit starts another.
    if (switchByUser.exchange (false) && undoManager != nullptr && from != t)
    {
        undoManager->beginNewTransaction();
        undoManager->perform (new SlotSwitch (*this, std::move (left), std::move (entered)));
        undoManager->beginNewTransaction();
    }
}

void SlotManager::putSlotInForce (int slot, const juce::ValueTree& sound, const juce::XmlElement* modulation)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    const ScopedWholeState whole (this);
    const UserEditRecorder::HostValues stepValues;
    const UserEditRecorder::SlotLoad userGestures (editRecorder);

    // A switch asked for or running would load another slot over this one. The audio thread
    // starts clean from here, as after a switch completed without audio.
    requestedSlot.exchange (-1);
    targetSlot.exchange (-1);
    load.exchange (noLoad);
    switchByUser.store (false);
    if (fadeState.exchange (Idle) != Idle)
        restartPending.store (true);

    if (sound.isValid())
        loadSnapshotToCurrentState (sound, modulation);
    else
        loadDefaultsToCurrentState();

    currentSlot.exchange (slot);
    if (dspChain != nullptr)
        dspChain->selectComparisonSlot (slot);
    if (apvts != nullptr)
        syncSlotBoolParameters (slot);
}

bool SlotManager::switchHasStalled()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto blocks = blocksProcessed.load (std::memory_order_relaxed);

    // Offline the switch goes on with the host's next block, however long it takes to come.
    if (fadeState.load() == Idle || blocks != blocksAtLastCheck || renderingOffline.load (std::memory_order_relaxed))
    {
        blocksAtLastCheck = blocks;
        lastProgressMs = now;
        return false;
    }

    return now - lastProgressMs >= stalledAfterMs;
}

void SlotManager::finishSwitchWithoutAudio()
{
    int s = fadeState.load();

    // Not yet silent: take the load over from the audio thread (it would ask for it on reaching Loading).
    if (s == FadingOut || s == SilentBeforeLoad || s == HeldForLoad)
    {
        if (! fadeState.compare_exchange_strong (s, Loading))
            return;
        loadTargetSlot();
        s = Loading;
    }

    if (s == Loading && isLoadPending())
        return;

    if (fadeState.compare_exchange_strong (s, Idle))
        restartPending.store (true);
}

void SlotManager::parameterValueChanged (int parameterIndex, float newValue)
{
    if (syncingSlotParameters.load() || restoring.load() > 0 || apvts == nullptr)
        return;

    // Next and previous count from the slot the sound goes to, not the one still sounding.
    int slot = -1;

    if (parameterIndex == prevIndex)
    {
        const float old = lastPrevValue.exchange (newValue);
        if (old <= 0.5f && newValue > 0.5f)
            slot = (slotGoneTo() + numSlots - 1) % numSlots;
    }
    else if (parameterIndex == nextIndex)
    {
        const float old = lastNextValue.exchange (newValue);
        if (old <= 0.5f && newValue > 0.5f)
            slot = (slotGoneTo() + 1) % numSlots;
    }
    else if (newValue > 0.5f)
    {
        for (int i = 0; i < numSlots; ++i)
            if (selectIndices[(size_t) i] == parameterIndex)
                slot = i;
    }

    // A switch the parameters ask for is the host's or a pulse, no step of the undo history.
    if (slot >= 0)
        ask (slot, false);
}

void SlotManager::syncSlotBoolParameters (int slot)
{
    if (! juce::isPositiveAndBelow (slot, numSlots) || apvts == nullptr)
        return;

    syncingSlotParameters.exchange (true);

    // Every change is announced to the host, so its automation lanes follow the radio group;
    // a switch is not an edit, so undo never sees it.
    for (int i = 0; i < numSlots; ++i)
        if (auto* p = slotParameter (getSlotParamId (i)))
        {
            if (i != slot && p->getValue() > 0.5f)
                qs::core::setParameterUnrecorded (*apvts, getSlotParamId (i), 0.0f);
            else if (i == slot && p->getValue() < 0.5f)
                qs::core::setParameterUnrecorded (*apvts, getSlotParamId (i), 1.0f);
        }

    syncingSlotParameters.exchange (false);
}

void SlotManager::waitForPendingTransitions (int maxMilliseconds) const
{
    for (int i = 0; i < maxMilliseconds && (fadeState.load() != Idle || isLoadPending()); ++i)
        juce::Thread::sleep (1);
}

//==============================================================================
SlotManager::SlotData SlotManager::getSlotData() const
{
    SlotData data;
    const juce::ScopedLock sl (slotsLock);

    for (size_t i = 0; i < (size_t) numSlots; ++i)
    {
        data.slots[i] = slots[i];
        if (slotModulation[i] != nullptr)
            data.slotModulation[i] = std::make_unique<juce::XmlElement> (*slotModulation[i]);
    }

    data.currentSlot = currentSlot.load();
    return data;
}

juce::ValueTree SlotManager::checkedSnapshot (const juce::ValueTree& stored) const
{
    if (! stored.isValid() || apvts == nullptr)
        return stored;

    // Only values a parameter cannot take are replaced; everything else keeps its exact form,
    // so a clean document saves back byte for byte.
    juce::ValueTree checked;

    // A document may name one property many times over. The load takes the first (the tree's
    // look-up by name), so that one alone is checked: each parameter is looked up once, and the
    // check costs what the slot's size costs rather than its square.
    std::unordered_set<const void*> seen;

    for (int i = 0; i < stored.getNumProperties(); ++i)
    {
        const auto id = stored.getPropertyName (i);
        auto* parameter = slotParameter (id.toString());
        if (parameter == nullptr || ! seen.insert (id.getCharPointer().getAddress()).second)
            continue;

        const auto& value = stored[id];
        if (const auto v = (double) value; v >= 0.0 && v <= 1.0)
            continue;

        if (! checked.isValid())
            checked = stored.createCopy();
        checked.setProperty (id, (double) checkedValue (*parameter, value), nullptr);
    }

    return checked.isValid() ? checked : stored;
}

void SlotManager::setSlotData (const SlotData& data)
{
    {
        const juce::ScopedLock sl (slotsLock);
        for (size_t i = 0; i < (size_t) numSlots; ++i)
        {
            slots[i] = checkedSnapshot (data.slots[i]);
            slotModulation[i] = data.slotModulation[i] != nullptr ? std::make_unique<juce::XmlElement> (*data.slotModulation[i]) : nullptr;
        }
    }

    currentSlot.exchange (juce::isPositiveAndBelow (data.currentSlot, numSlots) ? data.currentSlot : 0);
    if (dspChain != nullptr)
        dspChain->selectComparisonSlot (currentSlot.load());
    fadeState.exchange (Idle);
    targetSlot.exchange (-1);
    load.exchange (noLoad);
    requestedSlot.exchange (-1);
    // fadeGainsValid is left alone: it belongs to the audio thread, which sets it afresh in every
    // processSlotFade, and a host may restore state while a block is in progress.

    if (apvts != nullptr)
        syncSlotBoolParameters (currentSlot.load());
}

void SlotManager::beginRestore()
{
    restoreLock.enter();
    wholeStateLock.enter();

    // The player's and loopers' triggers the document sets are values, not presses; the restore
    // sets them on this thread, and a press another thread makes meanwhile (a host's automation)
    // is a press.
    if (restoring.fetch_add (1) == 0 && dspChain != nullptr)
        dspChain->holdTransportTriggers (juce::Thread::getCurrentThreadId());

    // A switch asked for or waiting to load would replace what the document brings.
    requestedSlot.exchange (-1);
    targetSlot.exchange (-1);
}

void SlotManager::endRestore()
{
    // The snapshot buttons' edges count from the restored values, so a later report of the same
    // value is no press.
    if (auto* prev = slotParameter ("snapshotSlotPrev"))
        lastPrevValue.store (prev->getValue());
    if (auto* next = slotParameter ("snapshotSlotNext"))
        lastNextValue.store (next->getValue());

    if (restoring.fetch_sub (1) == 1 && dspChain != nullptr)
        dspChain->holdTransportTriggers (nullptr);
    wholeStateLock.exit();
    restoreLock.exit();
}

void SlotManager::followSelectedSlot()
{
    if (apvts == nullptr)
        return;

    for (int i = 0; i < numSlots; ++i)
        if (auto* p = slotParameter (getSlotParamId (i)); p != nullptr && p->getValue() > 0.5f)
        {
            currentSlot.exchange (i);
            break;
        }

    syncSlotBoolParameters (currentSlot.load());
}

juce::ValueTree SlotManager::getSlotState (int slot) const
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return {};
    const juce::ScopedLock sl (slotsLock);
    return slots[(size_t) slot];
}

void SlotManager::setSlotState (int slot, const juce::ValueTree& state)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;
    const auto checked = checkedSnapshot (state);
    const juce::ScopedLock sl (slotsLock);
    slots[(size_t) slot] = checked;
}

std::unique_ptr<juce::XmlElement> SlotManager::getSlotModulationState (int slot) const
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return nullptr;
    const juce::ScopedLock sl (slotsLock);
    return slotModulation[(size_t) slot] != nullptr ? std::make_unique<juce::XmlElement> (*slotModulation[(size_t) slot]) : nullptr;
}

void SlotManager::setSlotModulationState (int slot, std::unique_ptr<juce::XmlElement> element)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;
    const juce::ScopedLock sl (slotsLock);
    slotModulation[(size_t) slot] = std::move (element);
}

} // namespace qs::core
