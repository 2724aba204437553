/*
 * Plays a looped region of an audio take forwards or in reverse, mixed onto the block it is given,
 * and records that block into a new take. Triggers and file loads leave their requests in atomics,
 * and applyRequests, which processBlock runs first, turns them into the audio thread's own state.
 * Material moves by take index: pendingLoad hands over a file, recordTake holds a recording in
 * progress, current is what plays, and currentTake publishes it to the other threads. File steps
 * wait in a counter for runHousekeeping. controlLock covers loading, saving and housekeeping,
 * fileLock the file and its list; processBlock takes neither.
 */
#include "dsp/loopers/TestAudioPlayer.h"

#include "dsp/loopers/LoopSlot.h"
#include "dsp/loopers/TakeFiles.h"
#include "dsp/shared/MessageThreadCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qs
{

namespace
{
// Same order as the Trigger enum below: parameterChanged hands the index of the matching ID to
// handleTrigger as a Trigger value, so an entry added or moved here must be added or moved there
// too.
const char* const triggerIDs[] = { "testPlayerPlay",       "testPlayerReverse",   "testPlayerRecord", "testPlayerHalfSpeed",
                                   "testPlayerDoubleSpeed", "testPlayerPrevFile", "testPlayerNextFile" };
enum Trigger { playTrigger = 0, reverseTrigger, recordTrigger, halfSpeedTrigger, doubleSpeedTrigger, prevTrigger, nextTrigger };
constexpr int housekeepingIntervalMs = 40;

} // namespace

TestAudioPlayer::TestAudioPlayer() : dsp::PendingWorkTimer (housekeepingIntervalMs) {}

TestAudioPlayer::~TestAudioPlayer()
{
    // The timer stops before the load is cancelled, so that no housekeeping pass can start another
    // load in between.
    stopPendingWork();
    loader.cancelLoad();
    if (apvts != nullptr)
        for (const auto* id : triggerIDs)
            apvts->removeParameterListener (id, this);
}

void TestAudioPlayer::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    // Setting the same tree twice must not register the listeners a second time.
    if (tree == apvts)
        return;

    if (apvts != nullptr)
        for (const auto* id : triggerIDs)
            apvts->removeParameterListener (id, this);

    apvts = tree;
    // Cleared before the null check, so that playback without a tree uses fallbackGainDb and not a
    // pointer into the old tree.
    rawGain = nullptr;
    if (tree == nullptr)
        return;

    rawGain = tree->getRawParameterValue ("testPlayerGain");
    for (int t = 0; t < numTriggers; ++t)
    {
        tree->addParameterListener (triggerIDs[t], this);
        // Seeds the last value seen with the present one, so a later change is judged against the
        // state at attachment.
        if (auto* raw = tree->getRawParameterValue (triggerIDs[t]))
            triggers.last[(size_t) t].store (raw->load());
    }
}

void TestAudioPlayer::prepare (double newSampleRate, int, double maxSecondsToRecord)
{
    // The negated comparison also catches NaN, which fails every ordering test; infinity needs the
    // second check.
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        newSampleRate = 44100.0;

    sampleRate = newSampleRate;
    loader.setProcessingRate (newSampleRate);
    // Clamped as a double, before the cast, because converting an out-of-range double to int is
    // undefined. At 48000 Hz and 999 s this gives 47,952,000 samples.
    const int capacity = (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max() / 2, newSampleRate * maxSecondsToRecord);

    // An unchanged capacity keeps the takes, the material and the play state, so a repeated
    // prepare does not interrupt anything.
    if (capacity == takes.getCapacity())
    {
        recordLimit = capacity;
        return;
    }

    // A new rate: the material no longer fits it.
    loader.cancelLoad();
    // The index refers to a take from before the allocation and must not be adopted afterwards.
    pendingLoad.store (-1);
    if (! takes.allocate (capacity))
        lastError = "Not enough address space for the player";

    // Read back instead of using the requested capacity, so recording stays within what the takes
    // really hold.
    recordLimit = takes.getCapacity();
    current = recordTake = -1;
    currentTake.store (-1);
    recordingNow = false;
    recording.store (false);
    playing.store (false);
    playPosition = 0.0;
    playPositionOut.store (0.0);
    recordPosition.store (0);
    materialIsRecording.store (false);
    peaksDirty.store (true);
}

// Counts the samples usable now, not the final length. A file waiting to be taken up goes before
// the current take.
int TestAudioPlayer::getNumAvailableSamples() const noexcept
{
    int take = pendingLoad.load();
    if (take < 0)
        take = currentTake.load();
    return take >= 0 ? takes[take].validSamples.load (std::memory_order_acquire) : 0;
}

//==============================================================================
bool TestAudioPlayer::isTrigger (const juce::String& parameterID)
{
    return dsp::namesATrigger (triggerIDs, parameterID);
}

void TestAudioPlayer::parameterChanged (const juce::String& parameterID, float newValue)
{
    for (int t = 0; t < numTriggers; ++t)
        if (parameterID == triggerIDs[t])
            handleTrigger (t, newValue);
}

void TestAudioPlayer::handleTrigger (int trigger, float value)
{
    if (! triggers.pressed (trigger, value))
        return;

    switch (trigger)
    {
        case playTrigger: togglePlay (false); break;
        case reverseTrigger: togglePlay (true); break;
        case recordTrigger: toggleRecord(); break;
        case halfSpeedTrigger: dsp::stepSpeedIndex (speedIndex, -1); break;
        case doubleSpeedTrigger: dsp::stepSpeedIndex (speedIndex, 1); break;
        // Loading runs on the message thread: the timer picks the steps up.
        case prevTrigger: pendingFileSteps.fetch_sub (1); break;
        // Steps add up until the next housekeeping pass: two presses of next and one of previous
        // load a single file, one step on.
        case nextTrigger: pendingFileSteps.fetch_add (1); break;
        default: break;
    }

    // A step asked for from the panel loads at once; from elsewhere the processor's watch sees it.
    // Automation calls this on the audio thread too: JUCE's own message-thread check would lock.
    if ((trigger == prevTrigger || trigger == nextTrigger) && dsp::MessageThreadCheck::isMessageThread())
        startPendingWork();
}

// The same direction again stops playback; the other direction switches over while playing and
// keeps the position. Either one ends a running recording without keeping it.
void TestAudioPlayer::togglePlay (bool reverse)
{
    if (recording.load())
    {
        // Set before recording is cleared: applyRequests sees the cleared flag first and then
        // reads this one to decide the take's fate.
        keepRecording.store (false);
        recording.store (false); // the take is dropped
    }

    if (playing.load() && reversed.load() == reverse)
    {
        playing.store (false);
        return;
    }

    reversed.store (reverse);
    playing.store (true);
}

void TestAudioPlayer::toggleRecord()
{
    if (recording.load())
    {
        keepRecording.store (true);
        recording.store (false);
        playing.store (false);
        return;
    }

    playing.store (false);
    reversed.store (false);
    // A recording started and stopped between two blocks never reaches finishRecording and leaves
    // this flag set, so it is cleared for the new one.
    keepRecording.store (false);
    recording.store (true);
}

//==============================================================================
void TestAudioPlayer::applyRequests() noexcept
{
    // The exchange reads and clears in one step, so each handed-over take is adopted once and an
    // index stored meanwhile is not lost.
    const int loaded = pendingLoad.exchange (-1);
    if (loaded >= 0)
    {
        if (current >= 0)
            takes.release (current);
        takes.adopt (loaded);
        current = loaded;
        playPosition = 0.0;
        playPositionOut.store (0.0, std::memory_order_relaxed);
        materialIsRecording.store (false);
        peaksDirty.store (true);
    }

    // Read once, so that both tests below act on the same answer even if another thread changes
    // the flag between them.
    const bool wanted = recording.load();

    if (recordingNow && ! wanted)
        finishRecording (keepRecording.exchange (false));

    if (wanted && ! recordingNow)
    {
        recordTake = takes.claimForRecording(); // -1: every take busy, tried again next block
        if (recordTake >= 0)
        {
            recordingNow = true;
            recordPosition.store (0);
        }
    }

    currentTake.store (current);
}

// Ends the recording and either makes the take the current material or gives it back. The length
// comes from recordPosition, which must be up to date before the call.
void TestAudioPlayer::finishRecording (bool keep) noexcept
{
    recordingNow = false;
    const int c = recordPosition.load();

    if (! keep || c <= minimumRecording || recordTake < 0)
    {
        takes.release (recordTake);
        recordTake = -1;
        return;
    }

    // Fade-out over the last 64 samples (the last keeps 1/64); the fade-in was applied while recording.
    auto& take = takes[recordTake];
    for (int ch = 0; ch < take.getNumChannels(); ++ch)
    {
        float* data = take.getWritePointer (ch);
        // With c = 1000 and a fade of 64, sample 936 keeps its full level, 968 is halved and 999
        // keeps 1/64. The fade reaches back from c, so c must not be below recordingFade.
        for (int i = 0; i < recordingFade; ++i)
            data[c - recordingFade + i] *= (float) (recordingFade - i) / (float) recordingFade;
    }

    // Stored after the samples are written, with release order, and the total before the valid
    // count: a reader that acquires the new valid count also sees the samples and the matching
    // total.
    take.totalSamples.store (c, std::memory_order_release);
    take.validSamples.store (c, std::memory_order_release);

    if (current >= 0)
        takes.release (current);
    current = recordTake;
    recordTake = -1;
    playPosition = 0.0;
    playPositionOut.store (0.0, std::memory_order_relaxed);
    regionStart.store (0.0f);
    regionEnd.store (1.0f);
    materialIsRecording.store (true);
    peaksDirty.store (true);
}

void TestAudioPlayer::processBlock (float* left, float* right, int numSamples, float gainDb) noexcept
{
    // Comes before the buffer checks, so requests are carried out even when there is no audio to
    // process.
    applyRequests();

    if (left == nullptr || numSamples < 0)
        return;
    // With one shared buffer, playback would otherwise add the signal to it twice.
    if (right == left)
        right = nullptr;

    // Recording excludes playback, and the input passes through unchanged.
    if (recordingNow)
    {
        recordBlock (left, right, numSamples);
        return;
    }

    if (! playing.load() || current < 0)
        return;

    const float gain = gainDb > -100.0f ? dsp::gainFromDb (gainDb) : dsp::gainFromDb (rawGain != nullptr ? rawGain->load() : fallbackGainDb);
    playBlock (left, right, numSamples, gain);
}

void TestAudioPlayer::recordBlock (const float* left, const float* right, int n) noexcept
{
    auto& take = takes[recordTake];
    int d = recordPosition.load (std::memory_order_relaxed);
    // The channel count is fixed by the first block that has samples; an empty block leaves the
    // choice open.
    if (d == 0 && n > 0)
        take.setNumChannels (right != nullptr ? 2 : 1);

    float* dl = take.getWritePointer (0);
    float* dr = take.getWritePointer (1);

    for (int i = 0; i < n; ++i, ++d)
    {
        // Checked before each write. With a limit of 1000 and a block of 32 starting at 990, ten
        // samples are stored and the rest of the block is not recorded.
        if (d >= recordLimit)
        {
            // A take as long as the player holds becomes the material.
            recording.store (false);
            recordPosition.store (d);
            finishRecording (true);
            // applyRequests has already run for this block, so the new take is published here and
            // not one block later.
            currentTake.store (current);
            return;
        }

        // Fade-in by position in the take: with a fade of 64, sample 0 is silent, sample 32 is at
        // half level and sample 64 at full level.
        const float w = d < recordingFade ? (float) d / (float) recordingFade : 1.0f;
        dl[d] = left[i] * w;
        if (right != nullptr)
            dr[d] = right[i] * w;
    }

    recordPosition.store (d);
}

// Keeps p counting upwards from the region start in both directions; only the read position x is
// mirrored for reverse. Region, speed and direction are read once, so they hold for the whole
// block.
void TestAudioPlayer::playBlock (float* left, float* right, int n, float gain) noexcept
{
    const auto& take = takes[current];
    int loaded = take.validSamples.load (std::memory_order_acquire);
    int total = take.totalSamples.load (std::memory_order_acquire);
    const float rate = dsp::loopSpeedFor (speedIndex.load (std::memory_order_relaxed));
    const float regionStartShare = regionStart.load(), regionEndShare = regionEnd.load();
    const bool reverse = reversed.load();
    double p = playPosition;

    // In real time the loop of a file that still loads ends where the loaded part does. Offline
    // the audio thread waits for the samples this block reads instead, and the loop is the one it
    // will be once the file is loaded (or, should the load stop early, what there is).
    int loopEnd = loaded;
    if (renderingOffline && loaded < total)
    {
        const int needed = dsp::samplesReadByBlock (p, n, rate, (int) ((float) total * regionStartShare),
                                                    (int) ((float) total * regionEndShare), reverse, 0);
        loaded = dsp::awaitLoadedSamples (take, needed);
        total = take.totalSamples.load (std::memory_order_acquire);
        loopEnd = loaded >= needed ? total : loaded;
    }

    if (loaded <= 0)
        return;

    // With a total of 1000, a region of 0.6 to 0.8 and 500 samples loaded, end becomes 500 and
    // start 499: a one-sample loop until loading gets further.
    const int end = juce::jmin ((int) ((float) total * regionEndShare), loopEnd);
    int start = (int) ((float) total * regionStartShare);
    if (start >= loopEnd)
        start = loopEnd - 1;

    const int span = end - start;
    if (span <= 0)
        return;

    // Half the span at most, so the two fades never overlap. A span of 1 gives 0, and then neither
    // fade branch below is entered, which avoids a division by zero.
    const int fadeLength = juce::jmin (span / 2, maxRegionFade);

    for (int i = 0; i < n; ++i)
    {
        // The region or the loaded part may have changed since the last block, so p is brought
        // back inside before anything is read.
        if (p >= end)
        {
            p = start + std::fmod (p - start, (double) span);
            if (p < start)
                p = end - 1;
        }
        else if (p < start)
        {
            p = end - 1;
        }

        double h = p - start;
        // For a region from 100 to 200 in reverse, p = 100 reads sample 199 and p = 199 reads
        // sample 100.
        const double x = reverse ? (end - 1) - h : p;
        float l = dsp::readTake (take, 0, x, loaded);
        float r = right != nullptr ? dsp::readTake (take, 1, x, loaded) : 0.0f;

        if (h < 0.0)
            h += span;
        // Fades both ends of the loop so that the seam does not click. With a span of 100 and a
        // fadeLength of 10, h = 5 and h = 95 both give 0.5.
        float w = 1.0f;
        if (h < fadeLength)
            w = (float) (h / fadeLength);
        else if (h > span - fadeLength)
            w = (float) ((span - h) / fadeLength);

        left[i] += l * w * gain;
        if (right != nullptr)
            right[i] += r * w * gain;

        p += rate;
        // Keeps the overshoot, so the loop length stays exact at other speeds: from 199 at rate 2
        // in a region of 100 to 200, p becomes 201 and wraps to 101.
        if (p >= end)
            p = start + std::fmod (p - start, (double) span);
        if (p < start)
            p = start;
    }

    playPosition = p;
    playPositionOut.store (p, std::memory_order_relaxed);

    // Measured after mixing, so the peak includes the audio that was already in the block.
    if (meter.showLevels.load (std::memory_order_relaxed) && n > 0)
        dsp::LevelMeterTap::storeIfFinite (meter.outputPeak, dsp::LevelMeterTap::peakOf (left, right, n));
}

//==============================================================================
juce::File TestAudioPlayer::getCurrentFile() const
{
    if (materialIsRecording.load())
        return {};
    const juce::ScopedLock sl (fileLock);
    return currentFile;
}

juce::String TestAudioPlayer::getCurrentName() const
{
    if (materialIsRecording.load())
        return "Recording";
    const juce::ScopedLock sl (fileLock);
    return currentFile.getFileNameWithoutExtension();
}

juce::Array<juce::File> TestAudioPlayer::getFileList() const
{
    const juce::ScopedLock sl (fileLock);
    return fileList;
}

bool TestAudioPlayer::loadAudioFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    // runHousekeeping already holds this lock when a file step arrives here; that works because a
    // JUCE CriticalSection can be entered again by the same thread.
    const juce::ScopedLock control (controlLock);

    // The whole file, up to what the player holds (999 s). Only a file that is taken drops a
    // running recording and resets the region, before the audio thread can take it up; playback
    // goes on, with the new material from its start.
    const auto replaceMaterial = [this] {
        if (recording.load())
        {
            keepRecording.store (false);
            recording.store (false);
        }
        regionStart.store (0.0f);
        regionEnd.store (1.0f);
    };
    if (! dsp::loadIntoFreeTake (takes, pendingLoad, loader, file, recordLimit, peaksDirty, lastError, replaceMaterial))
        return false;

    peaksDirty.store (true);
    {
        const juce::ScopedLock sl (fileLock);
        currentFile = file;
    }
    materialIsRecording.store (false);
    rebuildFileList();
    return true;
}

void TestAudioPlayer::rebuildFileList()
{
    const juce::ScopedLock sl (fileLock);
    fileList.clearQuick();
    currentIndex = -1;

    if (! currentFile.existsAsFile())
        return;

    fileList = currentFile.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                filePatterns(), juce::File::FollowSymlinks::yes);
    std::sort (fileList.begin(), fileList.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName().compare (b.getFullPathName()) < 0; });
    // Gives -1 when the current file does not match the patterns and so is not in the list.
    currentIndex = fileList.indexOf (currentFile);
}

void TestAudioPlayer::loadListedFile (int index)
{
    juce::File file;
    {
        const juce::ScopedLock sl (fileLock);
        // Moved before the load, so that after a file that fails to load the next step goes on
        // past it. An index outside the list gives an empty File, which the check below rejects.
        currentIndex = index;
        file = fileList[index];
    }
    if (file.existsAsFile())
        loadAudioFile (file);
}

void TestAudioPlayer::stepFile (int delta)
{
    int count, index;
    {
        const juce::ScopedLock sl (fileLock);
        count = fileList.size();
        index = currentIndex;
    }
    if (count == 0)
        return;

    // The double modulo keeps the result in range for negative steps: with 5 files, index 0 and
    // delta -7, the remainder is -2 and the result 3.
    loadListedFile (((index + delta) % count + count) % count);
}

void TestAudioPlayer::loadRandomAudioFile()
{
    int count, index;
    {
        const juce::ScopedLock sl (fileLock);
        count = fileList.size();
        index = currentIndex;
    }
    if (count < 2)
        return;

    int next = index;
    // Ends only because there are at least two files to draw from. An index of -1 accepts the
    // first draw.
    while (next == index)
        next = juce::Random::getSystemRandom().nextInt (count);
    loadListedFile (next);
}

void TestAudioPlayer::runHousekeeping()
{
    const juce::ScopedLock control (controlLock);
    if (const int steps = pendingFileSteps.exchange (0); steps != 0)
        stepFile (steps);
    takes.housekeeping (loader);
}

bool TestAudioPlayer::saveRecordingToFile (const juce::File& file)
{
    const juce::ScopedLock control (controlLock);
    {
        // The material shown: a loaded file the audio thread has not taken up yet (it does not
        // while the player is off) is saved as it would be once taken up.
        const dsp::ScopedTakePin<Takes> pin (takes, currentTake, &pendingLoad);
        if (pin.index < 0)
        {
            lastError = "Nothing to save";
            return false;
        }

        const auto& take = takes[pin.index];
        if (! dsp::writeTakeAsWav (take, take.validSamples.load (std::memory_order_acquire), sampleRate, file, lastError))
            return false;
    }

    {
        const juce::ScopedLock sl (fileLock);
        currentFile = file;
    }
    materialIsRecording.store (false);
    rebuildFileList();
    return true;
}

void TestAudioPlayer::computePeaks (int numColumns)
{
    if (numColumns <= 0)
        return;

    const dsp::ScopedTakePin<Takes> pin (takes, currentTake, &pendingLoad);
    const int total = pin.index >= 0 ? takes[pin.index].totalSamples.load() : 0;
    const int loaded = pin.index >= 0 ? takes[pin.index].validSamples.load (std::memory_order_acquire) : 0;
    dsp::computeTakePeaks (pin.index >= 0 ? &takes[pin.index] : nullptr, total, loaded, numColumns, peakMin, peakMax);
    peakCount = (int) peakMin.size();
    // Stays dirty while a file is still loading, so the peaks are computed again as more samples
    // arrive.
    peaksDirty.store (peakCount > 0 && loaded < total);
}

int TestAudioPlayer::shownTake() const noexcept
{
    const int pending = pendingLoad.load();
    return pending >= 0 ? pending : currentTake.load();
}

double TestAudioPlayer::getBufferLengthSeconds() const noexcept
{
    const int take = shownTake();
    return take >= 0 && sampleRate > 0.0 ? takes[take].totalSamples.load() / sampleRate : 0.0;
}

double TestAudioPlayer::getPlaybackPositionSeconds() const noexcept
{
    if (sampleRate <= 0.0)
        return 0.0;
    if (recording.load())
        return (double) recordPosition.load() / sampleRate;
    // A file the audio thread has not taken up yet starts from its beginning.
    return pendingLoad.load() >= 0 ? 0.0 : playPositionOut.load() / sampleRate;
}

float TestAudioPlayer::getPlaybackProgress() const noexcept
{
    // While recording, this is the share of the available length already used, not a place in the
    // loop region.
    if (recording.load())
        return recordLimit > 0 ? (float) recordPosition.load() / (float) recordLimit : 0.0f;
    // Through the loop region, as the playhead is drawn between the region's brackets; the play
    // position counts up from the region start in either direction.
    if (pendingLoad.load() >= 0)
        return 0.0f;
    const int take = currentTake.load();
    const int total = take >= 0 ? takes[take].totalSamples.load() : 0;
    if (total <= 0)
        return 0.0f;
    const int start = (int) ((float) total * regionStart.load());
    const int span = (int) ((float) total * regionEnd.load()) - start;
    if (span <= 0)
        return 0.0f;
    // For a total of 1000 and a region of 0.25 to 0.75, position 500 gives (500 - 250) / 500 =
    // 0.5. The clamp covers a region moved since the position was last stored.
    return juce::jlimit (0.0f, 1.0f, (float) ((playPositionOut.load() - start) / span));
}

} // namespace qs
