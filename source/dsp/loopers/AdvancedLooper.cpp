/*
 * Runs a set of loop slots that record the incoming block and mix their playback back into it, or
 * into a separate send bus. Parameter changes and presses are not applied on the spot: they are
 * stored in atomics as a wanted state with a serial number, and processBlock picks them up through
 * applyRequests at its start. With tied buffers, presses made while slot 0 plays wait in a
 * one-entry queue until slot 0 wraps, when the other slots are restarted with it. File loading,
 * saving and clearing go through the slots as well, with a housekeeping timer finishing what is
 * left over.
 */
#include "dsp/loopers/AdvancedLooper.h"

#include "dsp/loopers/TakeFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qs::dsp
{

namespace
{
// The position in this table is the trigger number parameterChanged passes to handleTrigger, so
// the order has to match the enumerators its switch uses.
const char* const triggerIDs[] = { "advLoopRecord", "advLoopPlay", "advLoopReverse", "advLoopHalfSpeed",
                                   "advLoopDoubleSpeed", "advLoopSlotNext", "advLoopSlotPrev" };
constexpr const char* mainGainID = "advLoopMainGain";
constexpr const char* tiedID = "advLoopTiedBuffers";
constexpr const char* slotGainPrefix = "advLoopGain";
constexpr int housekeepingIntervalMs = 40;

bool isPlayingState (int s) noexcept { return s == LoopSlot::Playing || s == LoopSlot::PlayingReverse; }

// The triggers come first: setAPVTS tells them from the gains and the tied switch by index alone,
// so a new non-trigger ID has to be added after them.
juce::StringArray listenedIDs()
{
    juce::StringArray ids (triggerIDs, (int) std::size (triggerIDs));
    ids.add (mainGainID);
    ids.add (tiedID);
    for (int k = 0; k < AdvancedLooper::numSlots; ++k)
        ids.add (slotGainPrefix + juce::String (k));
    return ids;
}
} // namespace

AdvancedLooper::AdvancedLooper() : PendingWorkTimer (housekeepingIntervalMs)
{
    for (auto& slot : slots)
        slot.resetWhenTakeEnds = false;
    for (auto& g : gainLinear)
        g.store (1.0f);
}

AdvancedLooper::~AdvancedLooper()
{
    // The timer stops first so that no housekeeping runs on the loaders while they are cancelled.
    // The listeners go before the members do, or the tree could call into a destroyed looper.
    stopPendingWork();
    for (auto& loader : loaders)
        loader.cancelLoad();
    setAPVTS (nullptr);
}

void AdvancedLooper::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    // The same tree again changes nothing, so its listeners are not registered anew and the stored
    // gains are not read again.
    if (tree == apvts)
        return;

    const auto ids = listenedIDs();
    if (apvts != nullptr)
        for (const auto& id : ids)
            apvts->removeParameterListener (id, this);

    apvts = tree;
    if (tree == nullptr)
        return;

    // Gains and the tied switch take their current values; triggers act on edges from now on.
    for (int i = 0; i < ids.size(); ++i)
    {
        tree->addParameterListener (ids[i], this);
        if (i >= numTriggers)
            if (auto* raw = tree->getRawParameterValue (ids[i]))
                parameterChanged (ids[i], raw->load());
    }
}

void AdvancedLooper::prepare (double newSampleRate, double maxSecondsToHold, int maxBlockSize)
{
    // The negated comparison also catches NaN, for which every ordering test is false; infinity
    // passes it and needs the second test.
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        newSampleRate = 48000.0;

    sampleRate = newSampleRate;
    for (auto& loader : loaders)
        loader.setProcessingRate (newSampleRate);
    maxBlockSize = juce::jmax (1, maxBlockSize);
    // The last argument keeps the existing allocation when the new size is smaller, while
    // getNumSamples still gives the new size, which processBlock compares blocks with.
    sendBus.setSize (2, maxBlockSize, false, true, true);
    scratch.setSize (2, maxBlockSize, false, true, true);
    sendBusWritten = false;
    restingPublished = false; // the positions may start over: published at the next block

    // For example, 48000 Hz and 60 s give 2,880,000 samples. The clamp is applied in double,
    // before the cast, because converting an out-of-range double to int is undefined.
    const int capacity = (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max() / 2, newSampleRate * maxSecondsToHold);
    // All slots are allocated with one capacity, so slot 0 stands for them all. When it is
    // unchanged, the takes, sends and pending presses survive another prepare.
    if (capacity != slots[0].getCapacity())
    {
        // A new rate: the takes no longer fit it; start empty, every send off.
        for (auto& loader : loaders)
            loader.cancelLoad();
        bool ok = true;
        for (int k = 0; k < numSlots; ++k)
        {
            // The bitwise form still calls allocate on the remaining slots after one has failed.
            ok &= slots[(size_t) k].allocate (capacity);
            sendToInput[(size_t) k].store (false);
            // Marks presses made before the change as done, so none of them acts on a slot that
            // has just been emptied.
            appliedSerial[(size_t) k].store (requestSerial[(size_t) k].load());
            recordWaiting[(size_t) k] = false;
        }
        anyRecordWaiting = false;
        queued.store (0);
        if (! ok)
            lastError = "Not enough address space for the looper";
    }

    maxLength = slots[0].getCapacity();
}

//==============================================================================
bool AdvancedLooper::isTrigger (const juce::String& parameterID)
{
    return namesATrigger (triggerIDs, parameterID);
}

void AdvancedLooper::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == mainGainID)
        mainGainLinear.store (gainFromDb (newValue));
    else if (parameterID == tiedID)
        tiedBuffers.store (newValue > 0.5f);
    else if (parameterID.startsWith (slotGainPrefix))
    {
        // The slot number is read from the last character only, so "advLoopGain3" gives 3. This
        // works for single-digit slots; any other ending is left to validSlot.
        const int k = parameterID.getLastCharacter() - '0';
        if (validSlot (k))
            gainLinear[(size_t) k].store (gainFromDb (newValue));
    }
    else
    {
        for (int t = 0; t < numTriggers; ++t)
            if (parameterID == triggerIDs[t])
                handleTrigger (t, newValue);
    }
}

// Slots open up in order: the highest one reachable is the first empty slot. With slots 0 and 1
// filled the result is 2; if only slots 0 and 2 are filled it is 1, since the search ends at the
// gap.
int AdvancedLooper::getMaxAccessibleSlot() const noexcept
{
    if (slots[0].length.load() == 0)
        return 0;
    for (int k = 1; k <= 4; ++k)
        if (slots[(size_t) k].length.load() == 0)
            return k;
    return 5;
}

// A slot beyond the first empty one is refused silently and the active slot stays as it was.
void AdvancedLooper::setActiveSlot (int slot) noexcept
{
    if (validSlot (slot) && slot <= getMaxAccessibleSlot())
        activeSlot.store (slot);
}

void AdvancedLooper::handleTrigger (int trigger, float value)
{
    // The edge is kept either way, so the next press counts from this value.
    if (! triggers.pressed (trigger, value) || ! inUse.load())
        return;

    const int a = activeSlot.load();
    const int top = getMaxAccessibleSlot();

    switch (trigger)
    {
        case record: toggleTransport (LoopSlot::Recording, queueRecord); break;
        case play: toggleTransport (LoopSlot::Playing, queuePlay); break;
        case reverse: toggleTransport (LoopSlot::PlayingReverse, queueReverse); break;
        // The speed steps write the slot's index directly, with no request to wait for.
        case halfSpeed: stepSpeedIndex (slots[(size_t) a].speedIndex, -1); break;
        case doubleSpeed: stepSpeedIndex (slots[(size_t) a].speedIndex, 1); break;
        // Next wraps past the highest reachable slot: with top at 2 the order is 0, 1, 2, 0.
        // Previous goes from 0 back to top.
        case slotNext: activeSlot.store (a + 1 <= top ? a + 1 : 0); break;
        case slotPrev:
            if (a - 1 < 0)
                activeSlot.store (top);
            else if (a - 1 <= top)
                activeSlot.store (a - 1);
            break;
        default: break;
    }
}

// A request not yet applied counts as the state already. Two presses of play between two blocks
// thus toggle properly: the first asks for Playing, the second sees Playing and asks for Stopped.
int AdvancedLooper::viewState (int slot) const noexcept
{
    const auto k = (size_t) slot;
    return requestSerial[k].load() != appliedSerial[k].load() ? requestedState[k].load() : slots[k].state.load();
}

bool AdvancedLooper::tiedToSlotZero (int slot) const noexcept
{
    return tiedBuffers.load() && slot > 0 && slots[0].length.load() > 0 && isPlayingState (viewState (0));
}

// Pressing the button of the state in force stops the slot, at once even when tied, and also drops
// a queued action so that it cannot start something at the next wrap.
void AdvancedLooper::toggleTransport (SlotState target, QueuedAction action)
{
    const int n = activeSlot.load();
    const int current = viewState (n);

    if (current == target)
    {
        request (n, LoopSlot::Stopped);
        queued.store (0);
        return;
    }

    // An empty slot has nothing to play in either direction; only recording may start on it.
    if (target != LoopSlot::Recording && slots[(size_t) n].length.load() == 0)
        return;

    // Action and slot share one integer so that tiedWrap takes both in a single exchange. An
    // action numbered 2 on slot 3 is stored as 19, and 19 / 8 = 2 with remainder 3. There is one
    // entry, so a later press replaces an earlier one.
    if (tiedToSlotZero (n))
        queued.store (action * 8 + n);
    else
        request (n, target);
}

// The order matters: the state is stored before the serial that announces it, and the shared
// counter moves last, so applyRequests finds both in place once it sees the counter change.
// Several requests to a slot between two blocks collapse into the latest state.
void AdvancedLooper::request (int slot, int state) noexcept
{
    requestedState[(size_t) slot].store (state);
    requestSerial[(size_t) slot].fetch_add (1);
    requestsPosted.fetch_add (1);
}

//==============================================================================
int AdvancedLooper::recordCap (int slot) const noexcept
{
    // While tied, a later slot may not record past the length of slot 0; without a take in slot 0
    // the full capacity applies.
    const int first = slots[0].length.load (std::memory_order_relaxed);
    return tiedBuffers.load() && slot > 0 && first >= 1 ? first : maxLength;
}

float AdvancedLooper::slotGain (int slot) const noexcept
{
    return gainLinear[(size_t) slot].load (std::memory_order_relaxed) * mainGainLinear.load (std::memory_order_relaxed);
}

bool AdvancedLooper::applyRequests() noexcept
{
    const unsigned posted = requestsPosted.load();
    if (posted == requestsSeen && ! anyRecordWaiting)
        return false;
    // The counter was read before the slots are looked at, so a request posted during the loop
    // leaves it different from this value and the next block looks again.
    requestsSeen = posted;

    // A recording still waiting counts as a change, which keeps processBlock from taking its
    // resting shortcut.
    bool applied = anyRecordWaiting;
    anyRecordWaiting = false;
    for (int k = 0; k < numSlots; ++k)
    {
        const auto i = (size_t) k;
        // Pending slot work, such as a clear, is applied before the state request of the same
        // slot.
        applied |= slots[i].applyPending();

        const unsigned serial = requestSerial[i].load();
        if (serial != appliedSerial[i].load() || recordWaiting[i])
        {
            const int target = requestedState[i].load();
            appliedSerial[i].store (serial);
            // When setState returns false the request is kept through this flag and tried again at
            // the next block, although its serial already counts as applied.
            recordWaiting[i] = ! slots[i].setState (target);
            applied = true;
        }
        anyRecordWaiting |= recordWaiting[i];
    }
    return applied;
}

void AdvancedLooper::tiedWrap() noexcept
{
    // The exchange empties the queue as it reads it, so a queued press acts at one wrap only.
    const int q = queued.exchange (0);
    const int action = q / 8, slot = q % 8;
    if (action != none && validSlot (slot))
    {
        const int target = action == queueRecord ? LoopSlot::Recording : action == queuePlay ? LoopSlot::Playing : LoopSlot::PlayingReverse;
        recordWaiting[(size_t) slot] = ! slots[(size_t) slot].setState (target);
        anyRecordWaiting |= recordWaiting[(size_t) slot];
    }

    // This follows the state change above, so a slot started just now is restarted together with
    // the others.
    for (int k = 1; k < numSlots; ++k)
        slots[(size_t) k].restartAtRegionStart();
}

void AdvancedLooper::processBlock (float* left, float* right, int numSamples) noexcept
{
    // Requests are applied before the buffers are checked, so presses take effect even in a call
    // without audio.
    const bool applied = applyRequests();
    sendBusWritten = false;

    if (left == nullptr || numSamples < 0)
        return;
    // The same buffer passed twice is treated as mono; otherwise the playback would be added to it
    // twice.
    if (right == left)
        right = nullptr;

    const bool showLevels = meter.showLevels.load (std::memory_order_relaxed);
    if (showLevels)
    {
        LevelMeterTap::storeIfFinite (meter.inputPeak, numSamples < 1 ? 0.0f : LevelMeterTap::peakOf (left, right, numSamples));
        for (auto& p : slotPeaks)
            p.store (0.0f, std::memory_order_relaxed);
    }

    // Blocks are never longer than prepared (the processor splits them); a longer one plays its
    // sending slots straight out rather than allocating.
    const bool fits = numSamples <= scratch.getNumSamples();
    bool busInUse = false;
    for (auto& s : sendToInput)
        busInUse |= s.load (std::memory_order_relaxed);
    busInUse &= fits;
    // Slots add into the bus, so it has to start each block at silence.
    if (busInUse)
        sendBus.clear (0, numSamples);

    if (restingPublished && ! applied)
    {
        // Nothing records, sounds or moved since the last publication.
        sendBusWritten = busInUse;
        // Nothing is added to the block on this path, so the output peak is measured on the input
        // as it stands.
        if (showLevels)
            LevelMeterTap::storeIfFinite (meter.outputPeak, numSamples < 1 ? 0.0f : LevelMeterTap::peakOf (left, right, numSamples));
        return;
    }

    // Only the active slot records.
    const int a = activeSlot.load();
    // Recording comes before any slot is mixed into the block, so a take does not pick up what the
    // other slots add in the same block.
    auto& recorder = slots[(size_t) a];
    if (recorder.state.load (std::memory_order_relaxed) == LoopSlot::Recording
        && recorder.record (left, right, numSamples, recordCap (a)))
        recorder.setState (tiedBuffers.load() && a > 0 ? LoopSlot::Playing : LoopSlot::Stopped);

    bool resting = true;
    for (int k = 0; k < numSlots; ++k)
    {
        auto& slot = slots[(size_t) k];
        const int state = slot.state.load (std::memory_order_relaxed);
        resting = resting && state != LoopSlot::Recording;

        // A stopped slot with no stop fade adds nothing.
        if (! slot.stopFadeRunning() && ! isPlayingState (state))
            continue;
        resting = false;

        const float g = slotGain (k);

        // A stop fade always goes straight out.
        slot.runStopFade (left, right, numSamples, g);

        // A slot that was only fading out is finished here; the rest of the loop is for playing
        // slots.
        if (! isPlayingState (slot.state.load (std::memory_order_relaxed)))
            continue;

        const bool send = busInUse && sendToInput[(size_t) k].load (std::memory_order_relaxed);
        bool wrapped;

        if (fits)
        {
            // Each slot plays into a cleared scratch buffer first, so its own peak can be measured
            // apart from the others and its sound can go to either the output or the bus.
            float* sl = scratch.getWritePointer (0);
            float* sr = right != nullptr ? scratch.getWritePointer (1) : nullptr;
            juce::FloatVectorOperations::clear (sl, numSamples);
            if (sr != nullptr)
                juce::FloatVectorOperations::clear (sr, numSamples);

            wrapped = slot.play (sl, sr, numSamples, g);

            float* dl = send ? sendBus.getWritePointer (0) : left;
            juce::FloatVectorOperations::add (dl, sl, numSamples);
            if (sr != nullptr)
                juce::FloatVectorOperations::add (send ? sendBus.getWritePointer (1) : right, sr, numSamples);

            if (showLevels)
                LevelMeterTap::storeIfFinite (slotPeaks[(size_t) k], LevelMeterTap::peakOf (sl, sr, numSamples));
        }
        else
        {
            wrapped = slot.play (left, right, numSamples, g);
        }

        // Slot 0 is the first in this loop, so when it wraps the others are restarted before they
        // play their part of the same block.
        if (k == 0 && wrapped && tiedBuffers.load())
            tiedWrap();
    }

    sendBusWritten = busInUse;

    if (showLevels)
        LevelMeterTap::storeIfFinite (meter.outputPeak, numSamples < 1 ? 0.0f : LevelMeterTap::peakOf (left, right, numSamples));

    for (auto& slot : slots)
        slot.publish();
    // Set after publish, so the shortcut at the top is taken only once the final resting positions
    // have been published.
    restingPublished = resting;
}

void AdvancedLooper::dropRequests() noexcept
{
    if (queued.load (std::memory_order_relaxed) != 0)
        queued.store (0);

    for (int k = 0; k < numSlots; ++k)
    {
        const auto i = (size_t) k;
        // Taking over the serial discards the request without touching the slot's state.
        if (const unsigned serial = requestSerial[i].load(); serial != appliedSerial[i].load())
            appliedSerial[i].store (serial);
        recordWaiting[i] = false;
    }
    anyRecordWaiting = false;
}

void AdvancedLooper::endTakeOnLeaving() noexcept
{
    // Presses not yet applied when the looper leaves are no more played out than ones made later.
    dropRequests();

    bool any = false;
    for (int k = 0; k < numSlots; ++k)
        if (slots[(size_t) k].state.load (std::memory_order_relaxed) == LoopSlot::Recording)
        {
            // The stop goes through a request, like a press, so that a setState that cannot act
            // yet is retried by the waiting flag.
            request (k, LoopSlot::Stopped);
            any = true;
        }

    if (! any)
        return;

    applyRequests();
    for (auto& slot : slots)
        slot.publish();
    // Makes the next processed block run in full and publish again, even if nothing sounds.
    restingPublished = false;
}

//==============================================================================
void AdvancedLooper::clearSlot (int slot)
{
    if (! validSlot (slot))
        return;
    // A load into the slot stops once its take is handed back (housekeeping).
    slots[(size_t) slot].requestClear();
    sendToInput[(size_t) slot].store (false);
    // clearSlot posts no state request, so the counter has to move by itself; without it
    // applyRequests would return early and not reach applyPending. Loading a file does the same.
    requestsPosted.fetch_add (1);
}

bool AdvancedLooper::getSlotSendToInput (int slot) const noexcept { return validSlot (slot) && sendToInput[(size_t) slot].load(); }

void AdvancedLooper::setSlotSendToInput (int slot, bool on) noexcept
{
    if (validSlot (slot))
        sendToInput[(size_t) slot].store (on);
}

bool AdvancedLooper::loadSlotFromFile (int slot, const juce::File& file)
{
    if (! validSlot (slot))
        return false;

    const bool loading = slots[(size_t) slot].load (loaders[(size_t) slot], file, maxLength, lastError);
    requestsPosted.fetch_add (1);
    return loading;
}

bool AdvancedLooper::saveSlotToFile (int slot, const juce::File& file)
{
    return validSlot (slot) && slots[(size_t) slot].save (file, sampleRate, lastError);
}

bool AdvancedLooper::saveAllSlotsToFiles (const juce::File& directory)
{
    if (! directory.isDirectory())
    {
        lastError = "Not a folder: " + directory.getFullPathName();
        return false;
    }

    // Success means every filled slot is on disk: one failed write fails the whole set, and its
    // reason is the set's (a later slot written clears none).
    bool any = false, all = true;
    juce::String firstError;
    for (int k = 0; k < numSlots; ++k)
        if (slots[(size_t) k].length.load() > 0)
        {
            // File names count from 1: slot 0 is written to slot_1.wav.
            const bool written = saveSlotToFile (k, directory.getChildFile ("slot_" + juce::String (k + 1) + ".wav"));
            if (! written && all)
                firstError = lastError;
            any |= written;
            all &= written;
        }
    if (! all)
        lastError = firstError;
    // With no filled slot nothing was written and the result is false.
    return any && all;
}

bool AdvancedLooper::saveAllSlotsMixed (const juce::File& file)
{
    // Mixed slice by slice from the pinned takes: the audio thread never waits for the export.
    std::array<std::optional<LoopSlot::Pin>, numSlots> pins;
    int channels = 2, total = 0;
    for (int k = 0; k < numSlots; ++k)
    {
        auto& slot = slots[(size_t) k];
        // The pins are held until the function returns, so the takes read below stay the same ones
        // during the whole export.
        slot.pinInto (pins[(size_t) k]);
        const int index = pins[(size_t) k]->index;
        if (index < 0 || slot.length.load() <= 0)
            continue;
        channels = juce::jmax (channels, slot.take (index).getNumChannels());
        // A take still being loaded counts only with the samples it already has. The longest one
        // sets the length of the file.
        total = juce::jmax (total, juce::jmin (slot.length.load(), slot.take (index).validSamples.load()));
    }

    if (total == 0)
    {
        lastError = "Nothing recorded";
        return false;
    }

    const float main = mainGainLinear.load();
    return writeWavInSlices (file, sampleRate, channels, total, [&] (juce::AudioBuffer<float>& mix, int start) {
        const int n = juce::jmin (mix.getNumSamples(), total - start);
        for (int k = 0; k < numSlots; ++k)
        {
            const int index = pins[(size_t) k]->index;
            if (index < 0)
                continue;
            const auto& take = slots[(size_t) k].take (index);
            const int length = juce::jmin (slots[(size_t) k].length.load(), take.validSamples.load());
            // Takes are laid down once from the start and not looped. For a take of 3000 samples
            // and a slice starting at 4096 this is negative, and the loop below adds nothing.
            const int m = juce::jmin (n, length - start);
            for (int c = 0; c < take.getNumChannels() && m > 0; ++c)
                mix.addFrom (c, 0, take.getReadPointer (c) + start, m, gainLinear[(size_t) k].load());
        }
        // The slot gains went in with each take; the main gain is applied once to the finished
        // sum.
        mix.applyGain (0, n, main);
    }, lastError);
}

void AdvancedLooper::computePeaks (int slot, int numColumns)
{
    if (validSlot (slot))
        slots[(size_t) slot].computePeaks (numColumns);
}

void AdvancedLooper::runHousekeeping()
{
    for (int k = 0; k < numSlots; ++k)
        slots[(size_t) k].housekeeping (loaders[(size_t) k]);
}

bool AdvancedLooper::hasPendingWork() const noexcept
{
    return std::any_of (slots.begin(), slots.end(), [] (const LoopSlot& s) { return s.needsHousekeeping(); });
}

float AdvancedLooper::getSlotProgress (int slot) const noexcept
{
    return validSlot (slot) ? (float) slots[(size_t) slot].getProgress (maxLength) : 0.0f;
}

double AdvancedLooper::getPlaybackPositionSeconds() const noexcept
{
    return slots[(size_t) activeSlot.load()].getPositionSamples() / sampleRate;
}

double AdvancedLooper::getRecordedSeconds (int slot) const noexcept
{
    return validSlot (slot) ? slots[(size_t) slot].length.load() / sampleRate : 0.0;
}

float AdvancedLooper::getSlotLoadProgress (int slot) const noexcept
{
    if (! validSlot (slot))
        return 1.0f;
    auto& s = slots[(size_t) slot];
    const int n = s.length.load();
    if (n <= 0)
        return 1.0f;
    // With 24000 of 96000 samples in place this gives 0.25. Empty and invalid slots return 1
    // above, so they read as finished and the division never meets zero.
    return (float) s.getValidSamples() / (float) n;
}

bool AdvancedLooper::isAnySlotActive() const noexcept
{
    for (const auto& s : slots)
        if (s.state.load() != LoopSlot::Stopped)
            return true;
    return false;
}

int AdvancedLooper::getMostActiveState() const noexcept
{
    // The states are the outer loop, so a recording in any slot outranks playback in an earlier
    // one, and forward playback outranks reverse.
    for (int wanted : { (int) LoopSlot::Recording, (int) LoopSlot::Playing, (int) LoopSlot::PlayingReverse })
        for (const auto& s : slots)
            if (s.state.load() == wanted)
                return wanted;
    return LoopSlot::Stopped;
}

} // namespace qs::dsp
