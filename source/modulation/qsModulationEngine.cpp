/*
 * Turns each registered parameter's LFO and envelope settings into an offset that is recomputed on
 * the audio thread block by block. Callers register an ID, then updateSettings() derives the
 * costly values and leaves them in that modulator's mailbox. processBlock() first takes any
 * waiting table and settings, refreshes the shared rate context, steps the active modulators in
 * chunks, and publishes the value of the last step. The context and its version number are shared
 * by all modulators, so a change of tempo, rate or sample rate reaches each of them through a
 * single comparison. Tables and replaced modulators are freed on the registering side, by
 * comparing generation numbers. The audio feeds must be filled before the block that reads them.
 */
#include "qsModulationEngine.h"

#include "ModulationActivity.h"
#include "ParameterSlots.h"
#include "TempoSyncConstants.h"

#include <cmath>
#include <cstring>

namespace qs::modulation
{

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Copies the bit pattern through memcpy, which is the defined way to view a float as an integer.
// The envelope follower uses it to pick a coefficient with masks.
inline juce::uint32 floatBits (float x) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}
} // namespace

//==============================================================================
void qsModulationEngine::Lfo::prepare (double newSampleRate) noexcept
{
    phase = 0;

    // A rate of zero or less keeps the previous sample rate and ramp length, so the division by
    // sampleRate in processSample() stays valid.
    if (newSampleRate > 0.0)
    {
        sampleRate = (float) newSampleRate;
        // reset() also jumps to the current target, so a glide in progress ends here. Callers that
        // want a glide must set the frequency afterwards.
        frequency.reset ((double) sampleRate, 0.05);
    }

    // Effective rates are never negative, so -1 matches none of them and the next sample
    // recomputes the phase step for the new sample rate.
    incrementFrequency = -1.0f;
}

//==============================================================================
qsModulationEngine::qsModulationEngine()
    : publishedOffsets (std::make_unique<std::atomic<float>[]> ((size_t) publishedSlots)),
      publishedModulated (std::make_unique<std::atomic<bool>[]> ((size_t) publishedSlots)),
      inputFeed ((size_t) minFeedSize, 0.0f),
      playerFeed ((size_t) minFeedSize, 0.0f)
{
    for (int i = 0; i < publishedSlots; ++i)
    {
        publishedOffsets[(size_t) i].store (0.0f, std::memory_order_relaxed);
        publishedModulated[(size_t) i].store (false, std::memory_order_relaxed);
    }

    // An empty table of generation 0 lets processBlock() run before anything is registered. It
    // matches the initial generationInUse, so freeRetired() keeps it until the audio thread has
    // taken a newer one.
    tables.push_back (std::make_unique<StepTable>());
    stepTable = tables.back().get();
}

qsModulationEngine::~qsModulationEngine()
{
    // Withdraws this engine's share from the activity count; countedAsStepping remembers what was
    // last reported.
    ModulationActivity::engineChanged (countedAsStepping, false);
}

void qsModulationEngine::prepare (double sampleRate, int blockSize)
{
    const std::lock_guard<std::mutex> registration (registrationMutex);
    spec = { sampleRate, (juce::uint32) juce::jmax (0, blockSize), 1 };

    for (auto& state : owned)
    {
        state->lfo.prepare (sampleRate);
        // The rebuild itself is left to the modulator's next active step, because configureLfo()
        // needs a rate computed from the new sample rate.
        state->needsConfigure = true;
    }

    // Both feeds get the same capacity, and processBlock() relies on that when it caps the shared
    // read position with the size of inputFeed alone. A block size of 512 gives 2048 samples, one
    // of 4096 gives 4096.
    const auto capacity = (size_t) juce::jmax (minFeedSize, blockSize);
    inputFeed.assign (capacity, 0.0f);
    playerFeed.assign (capacity, 0.0f);
    inputCount = playerCount = readPosition = 0;
    inputSample = playerSample = 0.0f;
    prepared = true;
}

// Builds the new modulator before taking the lock, then either adds it or puts it in the place of
// the one with the same ID. It starts without settings, so it stays inactive until
// updateSettings() is called for it.
void qsModulationEngine::registerParameter (const juce::String& id, const juce::NormalisableRange<float>& range)
{
    auto fresh = std::make_unique<ParamModState>();
    fresh->id = id;
    fresh->slot = ParameterSlots::slotFor (id);
    fresh->range = range;
    fresh->rangeStart = range.start;
    fresh->rangeEnd = range.end;
    fresh->width = range.end - range.start;

    const std::lock_guard<std::mutex> registration (registrationMutex);

    // Before the first prepare() there is no real rate to use; prepare() later visits each owned
    // modulator and catches up.
    if (prepared)
        fresh->lfo.prepare (spec.sampleRate);

    // A slot number outside the published range leaves the pointer null. Such a modulator still
    // works, but its offset can be read by ID only.
    if (fresh->slot >= 0 && fresh->slot < publishedSlots)
        fresh->published = &publishedOffsets[(size_t) fresh->slot];

    // Keeps a plain pointer, because `fresh` gives up ownership below while the state is still
    // needed after the table is published.
    auto* state = fresh.get();

    if (auto it = byId.find (id); it != byId.end())
    {
        // The replaced modulator waits in `retired` until the audio thread has left it.
        auto* replaced = it->second;
        it->second = state;
        // The new modulator has requested nothing yet, so the old one's share must leave both
        // counts or they would never return to zero.
        requestedActiveCount -= replaced->requestedActive ? 1 : 0;
        requestedEnvCount -= replaced->requestedEnv ? 1 : 0;
        // This is the number publishTable() is about to give the first table without the old
        // modulator, so it has to be read before that call.
        replaced->removedAt = nextGeneration;

        for (auto& p : owned)
            if (p.get() == replaced)
            {
                // The old modulator moves to `retired` before its place is overwritten; the other
                // order would delete it while the audio thread may still be stepping it. Reusing
                // the place keeps the registration order and the count.
                retired.push_back (std::move (p));
                p = std::move (fresh);
                break;
            }
    }
    else
    {
        byId.emplace (id, state);
        owned.push_back (std::move (fresh));
    }

    publishTable();

    // A replaced modulator's last offset must not outlive it: the new one is inactive until it
    // gets settings (the audio thread writes the same once it has the new table).
    if (state->published != nullptr)
    {
        state->published->store (0.0f, std::memory_order_relaxed);
        publishedModulated[(size_t) state->slot].store (false, std::memory_order_relaxed);
    }
}

// Runs with registrationMutex held, after `owned` has been updated.
void qsModulationEngine::publishTable()
{
    // Built here, where allocating is fine; the audio thread only swaps a pointer.
    auto next = std::make_unique<StepTable>();
    next->states.reserve (owned.size());
    for (const auto& p : owned)
        next->states.push_back (p.get());
    // `stepped` can never hold more than every modulator, so with this reserve the audio thread's
    // push_back() never allocates.
    next->stepped.reserve (owned.size());
    next->generation = nextGeneration++;

    // Ownership goes into `tables` before the pointer is handed over, so the table outlives its
    // use by the audio thread.
    tables.push_back (std::move (next));

    // A table the audio thread never took is superseded and can go at once.
    if (auto* skipped = pendingTable.exchange (tables.back().get(), std::memory_order_acq_rel))
        tables.erase (std::remove_if (tables.begin(), tables.end(), [skipped] (const auto& t) { return t.get() == skipped; }),
                      tables.end());

    freeRetired();
}

// Runs with registrationMutex held. With generation 5 in use, tables 1 to 4 go, as do modulators
// removed at 5 or earlier. One removed at 6 stays, because table 5 still lists it.
void qsModulationEngine::freeRetired()
{
    // The audio thread uses the table of generationInUse and never goes back, so anything older
    // (tables, and modulators removed at or before it) is no longer in its hands.
    const auto inUse = generationInUse.load (std::memory_order_acquire);
    tables.erase (std::remove_if (tables.begin(), tables.end(), [inUse] (const auto& t) { return t->generation < inUse; }),
                  tables.end());
    retired.erase (std::remove_if (retired.begin(), retired.end(), [inUse] (const auto& s) { return s->removedAt <= inUse; }),
                   retired.end());
}

bool qsModulationEngine::isParameterRegistered (const juce::String& id) const
{
    const std::lock_guard<std::mutex> registration (registrationMutex);
    return findLocked (id) != nullptr;
}

int qsModulationEngine::getNumRegisteredParameters() const
{
    const std::lock_guard<std::mutex> registration (registrationMutex);
    return (int) owned.size();
}

qsModulationEngine::PreparedSettings qsModulationEngine::prepareSettings (const qsModulationSettings& settings,
                                                                          const juce::NormalisableRange<float>& range)
{
    PreparedSettings p;
    p.settings = settings;
    // Limits the copy first, so that everything derived below, and the record handed over, comes
    // from the limited values.
    p.settings.limitStoredValues();
    const auto& s = p.settings;

    const float width = range.end - range.start;
    // A range with practically no width keeps depthNorm at 0, which also avoids dividing by nearly
    // zero.
    if (std::abs (width) >= 0.0001f)
    {
        // The depth goes through the range's own mapping, so a skewed range changes the swing. On
        // 0 to 10 without skew, a depth of 0.5 gives 5 and so 0.5; with a skew of 0.5 it gives 2.5
        // and so 0.25.
        const float d = juce::jlimit (0.0f, 1.0f, s.lfoDepth);
        const float norm = (range.convertFrom0to1 (d) - range.start) / width;
        p.depthNorm = std::isfinite (norm) ? norm : 0.0f;
    }

    // Two to six octaves for a detail of 0..1; at least one, so the sum is never 0 / 0.
    p.perlinOctaveCount = juce::jlimit (1, PerlinCache::maxOctaves, (int) (4.0f * s.perlinOctaves) + 2);

    // Only the whole part of the offset counts, so 3.2 and 3.9 give the same noise. The limits
    // keep the conversion to a 32-bit integer in range.
    const double seedBase = juce::jlimit (-2147483648.0, 2147483647.0, std::trunc ((double) s.perlinOffset));
    // The product wraps in unsigned arithmetic. perlinNoise() adds it to the cell number, so
    // neighbouring offsets read places far apart in the lattice.
    p.perlinSeed = (juce::uint32) (juce::int32) seedBase * 374761393u;
    return p;
}

void qsModulationEngine::updateSettings (const juce::String& id, const qsModulationSettings& settings)
{
    // The lock also makes this the mailbox's only writer at a time, which its three-buffer scheme
    // requires.
    const std::lock_guard<std::mutex> registration (registrationMutex);

    auto* state = findLocked (id);
    if (state == nullptr)
        return;

    const auto prepared_ = prepareSettings (settings, state->range);
    state->mailbox.write (prepared_);

    const bool active = prepared_.settings.isActive() && std::abs (state->width) >= 0.0001f;
    const bool env = prepared_.settings.isEnvActive();
    // Adds only the difference from the previous request: +1 when switching on, -1 when switching
    // off, and 0 when a record is replaced by one of the same kind.
    requestedActiveCount += (active ? 1 : 0) - (state->requestedActive ? 1 : 0);
    requestedEnvCount += (env ? 1 : 0) - (state->requestedEnv ? 1 : 0);
    state->requestedActive = active;
    state->requestedEnv = env;

    // Raised after the mailbox write. If it came first, the audio thread could clear the flag,
    // find no record, and leave the new one waiting for some later change.
    settingsChanged.store (true, std::memory_order_release);
    // Frees what the audio thread has left since the last registration, so replaced modulators
    // need not wait for another one.
    freeRetired();
}

//==============================================================================
void qsModulationEngine::setGlobalRate (float hz) noexcept
{
    // A NaN leaves the previous rate in force, while an infinite value is limited like any other.
    if (! std::isnan (hz))
        globalRate.store (juce::jlimit (0.0f, 99.0f, hz), std::memory_order_relaxed);
}

void qsModulationEngine::setGlobalSmoothing (float ms) noexcept
{
    if (! std::isnan (ms))
        globalSmoothing.store (juce::jlimit (0.0f, 500.0f, ms), std::memory_order_relaxed);
}

void qsModulationEngine::setGlobalNoteValueIndex (int index) noexcept
{
    globalNoteValueIndex.store (TempoSyncConstants::clampNoteValueIndex (index), std::memory_order_relaxed);
}

//==============================================================================
namespace
{
/** Copies up to the feed's capacity, non-finite samples as silence; returns how many. */
int copyFeed (std::vector<float>& feed, const float* samples, int count) noexcept
{
    // Samples beyond the capacity are dropped, because growing the feed here would allocate on the
    // audio thread.
    const int n = juce::jmin (count, (int) feed.size());
    for (int j = 0; j < n; ++j)
    {
        const float x = samples[j];
        // The envelope follower feeds its own output back, so a single NaN would otherwise stay in
        // it for good.
        feed[(size_t) j] = std::isfinite (x) ? x : 0.0f;
    }
    return n;
}
} // namespace

void qsModulationEngine::feedInputAudioBlock (const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0)
        return;

    inputCount = copyFeed (inputFeed, samples, count);
    // The position is shared, so feeding either signal rewinds both. Both feeds therefore belong
    // before the processBlock() that reads them.
    readPosition = 0;
}

void qsModulationEngine::feedPostPlayerAudioBlock (const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0)
        return;

    playerCount = copyFeed (playerFeed, samples, count);
    readPosition = 0;
}

bool qsModulationEngine::hasAudioDependentModulations() const noexcept
{
    // A record handed over but not yet applied counts, so the block that applies it has audio.
    return requestedEnvCount.load (std::memory_order_relaxed) > 0 || envInForce.load (std::memory_order_relaxed);
}

bool qsModulationEngine::isAnyModulationActive() const noexcept
{
    // The first count sees records not yet applied, the second those still being stepped after a
    // request to stop. Together they cover both sides of a handover.
    return requestedActiveCount.load (std::memory_order_relaxed) > 0 || steppedCount.load (std::memory_order_relaxed) > 0;
}

void qsModulationEngine::takeHandovers() noexcept
{
    bool changed = false;

    // A plain load comes first, so that the usual block with nothing waiting avoids the costlier
    // exchange.
    if (pendingTable.load (std::memory_order_relaxed) != nullptr)
    {
        if (auto* next = pendingTable.exchange (nullptr, std::memory_order_acq_rel))
        {
            stepTable = next;
            // Once this is stored, the registering side may free the previous table, so nothing
            // may touch it from here on. That is why stepTable is switched first.
            generationInUse.store (next->generation, std::memory_order_release);
            changed = true;
        }
    }

    // The exchange stands on the left of the `||` so that it always runs. On the right it would be
    // skipped when a new table had arrived, leaving the flag set.
    if (settingsChanged.load (std::memory_order_relaxed))
        changed = settingsChanged.exchange (false, std::memory_order_acq_rel) || changed;

    if (! changed)
        return;

    // New settings, or modulators that are new to this thread: apply what waits, and list the
    // modulators to step. A modulator that stops moving its parameter publishes 0 once here.
    auto& stepped = stepTable->stepped;
    // clear() keeps the capacity reserved in publishTable().
    stepped.clear();
    bool env = false;

    for (auto* st : stepTable->states)
    {
        if (const auto* next = st->mailbox.take())
            applySettings (*st, *next);

        if (st->anyActive)
        {
            stepped.push_back (st); // within the reserved capacity
            env = env || st->envActive;
        }
        else
        {
            st->offset = 0.0f;
            st->displayValue = 0.0f;
            publishState (*st);
        }

        if (st->published != nullptr)
            publishedModulated[(size_t) st->slot].store (st->anyActive, std::memory_order_relaxed);
    }

    steppedCount.store ((int) stepped.size(), std::memory_order_relaxed);
    // Reports the old and the new state together; countedAsStepping must be updated only
    // afterwards.
    ModulationActivity::engineChanged (countedAsStepping, ! stepped.empty());
    countedAsStepping = ! stepped.empty();
    envInForce.store (env, std::memory_order_relaxed);
}

void qsModulationEngine::updateContext() noexcept
{
    // The global values, read once per block; a change makes every modulator recompute its rate.
    const auto sr = (float) spec.sampleRate;
    // Each value is loaded once into a local, so the comparison and the stored copy agree even if
    // another thread changes it in between.
    const auto rate = globalRate.load (std::memory_order_relaxed);
    const auto sync = globalTempoSync.load (std::memory_order_relaxed);
    const auto note = globalNoteValueIndex.load (std::memory_order_relaxed);
    const auto tempo = bpm.load (std::memory_order_relaxed);

    if (sr != ctx.sampleRate || rate != ctx.globalRate || sync != ctx.globalTempoSync || note != ctx.globalNoteValueIndex
        || tempo != ctx.bpm)
    {
        ctx.sampleRate = sr;
        ctx.nyquist = 0.5f * sr;
        ctx.globalRate = rate;
        ctx.globalTempoSync = sync;
        ctx.globalNoteValueIndex = note;
        ctx.bpm = tempo;
        // 0 is the mark for a stale rate in a modulator, so the counter skips it when it wraps.
        if (++globalsVersion == 0)
            globalsVersion = 1;
    }

    // Left out of the comparison because stepState() reads it afresh and detects a change in the
    // smoothing length by itself.
    ctx.globalSmoothing = globalSmoothing.load (std::memory_order_relaxed);
}

void qsModulationEngine::processBlock (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Has to come before the step list is referenced below, since it can switch the table and
    // refill the list.
    takeHandovers();
    updateContext();

    const auto& stepped = stepTable->stepped;
    const bool needsAudio = envInForce.load (std::memory_order_relaxed);

    for (int done = 0; done < numSamples;)
    {
        // The scratch buffers hold 256 samples, so a block of 600 is stepped as 256, 256 and 88.
        const int m = juce::jmin (scratchSize, numSamples - done);

        // The sample each step sees: the feeds in order, then their last sample held.
        if (needsAudio)
        {
            for (int i = 0; i < m; ++i)
            {
                // With the position at 500 and 512 samples fed, the first 12 steps read the feed
                // and the later ones repeat sample 511.
                const int p = readPosition + i;
                if (p < inputCount)
                    inputSample = inputFeed[(size_t) p];
                if (p < playerCount)
                    playerSample = playerFeed[(size_t) p];
                inputScratch[i] = inputSample;
                playerScratch[i] = playerSample;
            }
        }
        else
        {
            // No follower reads audio here, so only the sample the chunk ends on is kept, for a
            // later block to hold. With the position at 0, a chunk of 256 and 100 samples fed,
            // that is sample 99.
            const int last = readPosition + m - 1;
            if (readPosition < inputCount)
                inputSample = inputFeed[(size_t) juce::jmin (last, inputCount - 1)];
            if (readPosition < playerCount)
                playerSample = playerFeed[(size_t) juce::jmin (last, playerCount - 1)];
        }

        // Past the feeds it no longer matters how far, so the position cannot overflow.
        readPosition = juce::jmin (readPosition + m, (int) inputFeed.size());

        for (auto* st : stepped)
            stepState (*st, m);

        done += m;
    }

    // Published once after all chunks, so readers see the value of the block's last step.
    for (auto* st : stepped)
        publishState (*st);
}

void qsModulationEngine::publishState (ParamModState& st) noexcept
{
    st.publishedOffset.store (st.offset, std::memory_order_relaxed);
    st.publishedDisplay.store (st.displayValue, std::memory_order_relaxed);
    if (st.published != nullptr)
        st.published->store (st.offset, std::memory_order_relaxed);
}

void qsModulationEngine::stepState (ParamModState& st, int numSamples) noexcept
{
    const bool lfoActive = st.lfoActive;
    const bool envActive = st.envActive;

    // What stays fixed for the block: rate, oscillator set-up, smoothing coefficient.
    bool smooth = false;
    if (lfoActive)
    {
        // The rate must be current before configureLfo(), which starts the oscillator at
        // st.rateHz.
        if (st.rateVersion != globalsVersion)
            updateRate (st);

        if (st.needsConfigure)
        {
            configureLfo (st);
            st.needsConfigure = false;
        }

        const float smoothingMs = ctx.globalSmoothing * st.smoothingFactor;
        if (smoothingMs > 0.1f)
        {
            smooth = true;
            // The time constant in samples: 42 ms with a factor of 1 at 48 kHz gives 2016, and a
            // coefficient of about 0.9995. The exponential is recomputed only when this number
            // changes.
            const float n = smoothingMs / 1000.0f * ctx.sampleRate;
            if (n != st.cachedSmoothingSamples)
            {
                st.cachedSmoothingSamples = n;
                st.smoothingCoefficient = std::exp (-1.0f / n);
            }
        }
    }

    const float* envInput = st.envSource == 1 ? playerScratch : inputScratch;
    float value = 0.0f;

    // Every step runs to advance the oscillator, smoother and envelope, but only the value of the
    // last one is kept.
    for (int i = 0; i < numSamples; ++i)
    {
        value = 0.0f;

        if (lfoActive)
        {
            value = computeLfoOutput (st) * st.depthNorm;

            if (smooth)
                value = st.smoothedLfo * st.smoothingCoefficient + (1.0f - st.smoothingCoefficient) * value;

            // Stored even when smoothing is off, so that switching it on continues from the
            // present value. It is taken before the sign change below, which therefore never
            // enters the smoother.
            st.smoothedLfo = value;

            if (st.lfoCombineMode == CombineMode::Subtract)
                value = -value;
            else if (st.lfoCombineMode == CombineMode::Divide && std::abs (value) < 0.0001f)
                value = 0.0f;
        }

        if (envActive)
        {
            const float g = computeEnvelopeFollowerOutput (st, envInput[i]) * st.envAmount;

            // Without an LFO the envelope drives the parameter alone. With an LFO value of 0.4 and
            // an envelope of 0.5, Subtract gives -0.1, Multiply 0.2, Divide 0.8 and Add 0.9.
            switch (st.envCombineMode)
            {
                case CombineMode::Subtract: value = lfoActive ? value - g : -g; break;
                case CombineMode::Multiply: value = lfoActive ? value * g : g; break;
                case CombineMode::Divide:
                    // A divisor near zero leaves the value as it was: the LFO's, or 0 without one.
                    if (std::abs (g) >= 0.0001f)
                        value = lfoActive ? value / g : g;
                    break;
                case CombineMode::Add:
                case CombineMode::Average:
                default: value = lfoActive ? value + g : g; break;
            }

            // Halves once even if both modes are Average, so 0.4 and 0.5 give 0.45.
            if (lfoActive && (st.lfoCombineMode == CombineMode::Average || st.envCombineMode == CombineMode::Average))
                value *= 0.5f;
        }
    }

    // Converts the fraction into the parameter's units: 0.25 on a range 20000 wide is an offset of
    // 5000. It is not limited to the range here; getModulatedValue() does that after adding the
    // base value.
    st.offset = value * st.width;
    st.displayValue = value;
}

void qsModulationEngine::applySettings (ParamModState& st, const PreparedSettings& next) noexcept
{
    // Saved before the record is overwritten, because the comparisons at the end decide what has
    // to be rebuilt.
    const int oldSourceType = st.settings.sourceType;
    const int oldWaveform = st.settings.waveform;
    const float oldPhase = st.settings.phase;
    const auto oldSeed = st.perlinSeed;

    st.settings = next.settings;
    st.depthNorm = next.depthNorm;
    st.perlinOctaveCount = next.perlinOctaveCount;
    st.perlinSeed = next.perlinSeed;

    const auto& s = st.settings;
    st.lfoActive = s.isLfoActive();
    st.envActive = s.isEnvActive();
    st.anyActive = (st.lfoActive || st.envActive) && std::abs (st.width) >= 0.0001f;
    st.waveform = s.waveform;
    st.lfoCombineMode = s.lfoCombineMode;
    st.envCombineMode = s.envCombineMode;
    st.smoothingFactor = s.smoothing;
    st.envAmount = s.envAmount;
    st.envThreshold = s.envThreshold;
    // Stretches what lies above the threshold back to full scale: a threshold of 0.25 gives 1.333,
    // so an input of 1 still reaches 1. A threshold of 1 would divide by zero and takes 1 instead.
    st.envThresholdScale = s.envThreshold < 1.0f ? 1.0f / (1.0f - s.envThreshold) : 1.0f;
    st.envSource = s.envSource;
    st.envInvert = s.envInvert;
    st.chaosFactor = 3.57f + 0.43f * s.chaosAmount;
    // The record carries the modulator's own rate and sync choice, so its rate must be recomputed
    // even if no global value changed.
    st.rateVersion = 0;
    st.settingsActive.store (s.isActive(), std::memory_order_relaxed);

    // The cache identifies gradients by cell number alone, so those of another seed would be taken
    // for current ones.
    if (st.perlinSeed != oldSeed)
        st.perlinCache.invalidate();

    // A rebuild restarts the phase at 0, so it is kept for changes that need it; a new depth or
    // rate leaves the oscillator running.
    if (st.settings.sourceType != oldSourceType || st.settings.waveform != oldWaveform)
        st.needsConfigure = true;
    else if (std::abs (st.settings.phase - oldPhase) > 0.001f)
        st.needsConfigure = true;

    updateEnvelopeCoefficients (st);
}

//==============================================================================
float qsModulationEngine::calculateEffectiveRate (float rateOfGlobal, bool globalSync, int globalNoteIndex, double hostBpm,
                                                  const qsModulationSettings& s, float nyquist) noexcept
{
    const auto& m = TempoSyncConstants::noteMultipliers;
    const float mGlobal = m[TempoSyncConstants::clampNoteValueIndex (globalNoteIndex)];
    const float mOwn = m[TempoSyncConstants::clampNoteValueIndex (s.noteValueIndex)];
    const double beat = hostBpm / 60.0;
    float r;

    if (globalSync && hostBpm > 0.0)
    {
        // In this branch the host tempo sets the base. At 120 BPM a beat rate of 2 per second and
        // a global multiplier of 1 give 2 Hz; an own rate of 0.5 then makes it 1 Hz, while an own
        // synced multiplier of 2 makes it 4 Hz.
        const float base = (float) ((double) mGlobal * beat);
        if (base < 0.001f)
            r = 0.0f;
        else if (s.tempoSync)
            r = (float) ((double) (mGlobal * mOwn) * beat);
        else
            r = base * s.rate;
    }
    else if (globalSync)
    {
        // Without a usable host tempo, the free-running global rate stands in as the base.
        r = rateOfGlobal < 0.001f ? 0.0f : rateOfGlobal * s.rate;
    }
    else if (rateOfGlobal < 0.001f)
    {
        r = 0.0f;
    }
    else if (s.tempoSync && hostBpm > 0.0)
    {
        // Here the global rate acts as a speed factor relative to its default: 7.83 leaves the
        // synced rate alone and 15.66 doubles it.
        r = (rateOfGlobal / defaultGlobalRate) * (float) ((double) mOwn * beat);
    }
    else
    {
        r = rateOfGlobal * s.rate;
    }

    // A negative rate, one that is not a number (an absurd host tempo) or one above Nyquist
    // would stall or break the phase accumulator.
    if (! (r >= 0.0f))
        return 0.0f;
    return r > nyquist ? nyquist : r;
}

void qsModulationEngine::updateRate (ParamModState& st) noexcept
{
    st.rateHz = calculateEffectiveRate (ctx.globalRate, ctx.globalTempoSync, ctx.globalNoteValueIndex, ctx.bpm,
                                        st.settings, ctx.nyquist);
    // Cycles per sample, which the random waveforms also use as the chance of an event in each
    // sample. 2 Hz at 48 kHz gives 1 in 24000.
    st.ratePerSample = st.rateHz / ctx.sampleRate;
    // The step is a whole number of 2^-32 cycles, so adding it is exact. 2 Hz at 48 kHz gives
    // about 178957.
    st.perlinStep = (juce::uint64) std::llround ((double) st.ratePerSample * perlinUnitsPerCycle);
    st.rateVersion = globalsVersion;
}

void qsModulationEngine::configureLfo (ParamModState& st) noexcept
{
    const int waveform = st.settings.waveform;
    // Waveforms above 4 are not oscillator shapes and fall back to the sine, which sample-and-hold
    // uses as its clock.
    st.lfo.shape = (waveform >= 0 && waveform <= 4) ? waveform : 0;
    st.lfo.phaseOffset = twoPi * st.settings.phase;
    // Must precede setFrequency(), because its reset would end a glide that had already begun.
    st.lfo.prepare (spec.sampleRate);

    // The first configuration starts at the rate itself rather than gliding down from the
    // oscillator's initial 440 Hz, which would sweep the parameter at audio rate for 50 ms.
    // Later rebuilds glide from the previous rate as any rate change does.
    st.lfo.setFrequency (st.rateHz, ! st.lfoStarted);
    st.lfoStarted = true;
}

float qsModulationEngine::computeLfoOutput (ParamModState& st) noexcept
{
    switch (st.waveform)
    {
        case 5: // sample-and-hold: a new random value at each rising zero crossing of the sine
        {
            st.lfo.setFrequency (st.rateHz);
            const float t = st.lfo.processSample();
            // previousSine starts at -1, so the first positive sample already draws a value.
            if (st.previousSine <= 0.0f && t > 0.0f)
                st.heldValue = st.random.nextFloat() * 2.0f - 1.0f;
            st.previousSine = t;
            return st.heldValue;
        }

        case 6: // smooth random
        {
            const float r = st.rateHz;
            // At a rate of 0 this is never true, since the random number is never below 0, and the
            // target stays put.
            if (st.ratePerSample > st.random.nextFloat())
                st.smoothTarget = st.random.nextFloat() * 2.0f - 1.0f;
            // The fraction of the remaining distance covered per sample: 0.101 at 2 Hz, reaching
            // the limit of 1 just below 20 Hz, where the output jumps straight to its target.
            const float k = juce::jmin (1.0f, r * 0.05f + 0.001f);
            st.smoothCurrent += k * (st.smoothTarget - st.smoothCurrent);
            return st.smoothCurrent;
        }

        case 7: // chaos: the logistic map, advanced at random moments at the effective rate
        {
            const float u = st.random.nextFloat();
            if (u < st.ratePerSample)
            {
                // Kept away from 0 and 1, because the map would stay at 0 for ever. With a factor
                // of 4, 0.5 leads to 1; that is taken as 0.999 and leads to about 0.004 rather
                // than 0.
                const float xc = st.chaosValue < 0.001f ? 0.001f : juce::jmin (st.chaosValue, 0.999f);
                st.chaosValue = st.chaosFactor * xc * (1.0f - xc);
            }
            return 2.0f * st.chaosValue - 1.0f;
        }

        case 8:
            st.perlinPosition += st.perlinStep; // wraps with the lattice
            return perlinNoise (st.perlinPosition, st.perlinOctaveCount, st.perlinSeed, &st.perlinCache);

        default:
            st.lfo.setFrequency (st.rateHz);
            return st.lfo.processSample();
    }
}

float qsModulationEngine::perlinNoise (juce::uint64 position, int octaves, juce::uint32 seed, PerlinCache* cache) noexcept
{
    auto gradient = [seed] (juce::uint32 i) noexcept
    {
        // Everything in this hash wraps in 32 bits, so a cell and seed always give the same
        // gradient, between -1 and 1.
        const juce::uint32 n = i + seed;
        const juce::uint32 h = n ^ (n << 13);
        const juce::uint32 v = (h * (h * h * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
        return (float) v * (1.0f / 2147483648.0f) * 2.0f - 1.0f;
    };

    // Also keeps the cache index inside its arrays.
    octaves = juce::jlimit (1, PerlinCache::maxOctaves, octaves);
    float sum = 0.0f, weights = 0.0f, amplitude = 1.0f;

    for (int octave = 0; octave < octaves; ++octave)
    {
        weights += amplitude;

        // This octave's lattice runs 2^octave times as fast: its cell is the whole part of the
        // position so scaled (wrapping in 32 bits with the lattice), the fraction its place in it.
        const juce::uint64 p = position << octave;
        // At position 1.5 cycles, octave 0 is in cell 1 with a fraction of 0.5, while octave 1 is
        // at 3.0, the start of cell 3.
        const auto i = (juce::uint32) (p >> 32);
        const float t = (float) (juce::uint32) p * (1.0f / 4294967296.0f);

        float g0, g1;
        // Compared in 64 bits, so the empty mark of -1 cannot equal a cell number.
        if (cache != nullptr && cache->cell[octave] == (juce::int64) i)
        {
            g0 = cache->gradient0[octave];
            g1 = cache->gradient1[octave];
        }
        else
        {
            g0 = gradient (i);
            // After the last cell this wraps to cell 0, which joins the end of the lattice to its
            // beginning.
            g1 = gradient (i + 1u);
            if (cache != nullptr)
            {
                cache->cell[octave] = (juce::int64) i;
                cache->gradient0[octave] = g0;
                cache->gradient1[octave] = g1;
            }
        }

        // Each gradient contributes its slope times the distance from its own lattice point, so
        // the layer is 0 at the points themselves.
        const float d0 = g0 * t;
        const float d1 = g1 * (t - 1.0f);
        // The fade runs from 0 to 1 and is flat at both ends, so the slope does not jump between
        // cells.
        const float fade = t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
        sum += (d0 + fade * (d1 - d0)) * amplitude;
        amplitude *= 0.5f;
    }

    // Four octaves weigh 1 + 0.5 + 0.25 + 0.125 = 1.875; dividing by that keeps the swing within
    // the same bounds for every octave count.
    return sum / weights;
}

void qsModulationEngine::updateEnvelopeCoefficients (ParamModState& st) noexcept
{
    const float sr = (float) spec.sampleRate;
    if (sr <= 0.0f)
        return;

    // An attack of 10 ms at 48 kHz is 480 samples and a coefficient of about 0.998. The minimum of
    // one sample means a time of 0 divides by 1, not by zero.
    st.attackCoefficient = std::exp (-1.0f / juce::jmax (1.0f, st.settings.envAttackMs / 1000.0f * sr));
    st.releaseCoefficient = std::exp (-1.0f / juce::jmax (1.0f, st.settings.envReleaseMs / 1000.0f * sr));
}

float qsModulationEngine::computeEnvelopeFollowerOutput (ParamModState& st, float input) noexcept
{
    float x = std::abs (input);

    const float threshold = st.envThreshold;
    // With a threshold of 0.25, an input of 0.2 counts as silence and one of 0.625 becomes 0.5.
    if (threshold > x)
        x = 0.0f;
    else if (threshold < 1.0f)
        x = (x - threshold) * st.envThresholdScale;

    // Attack or release coefficient, chosen without a branch: on audio the choice flips too
    // often for a branch to be predicted.
    const auto rising = (juce::uint32) 0 - (juce::uint32) (x > st.envelope);
    // `rising` is all ones when the input exceeds the envelope and all zeros otherwise, so exactly
    // one of the two bit patterns survives.
    const auto bits = (floatBits (st.attackCoefficient) & rising) | (floatBits (st.releaseCoefficient) & ~rising);
    float c;
    std::memcpy (&c, &bits, sizeof (c));
    st.envelope = x * (1.0f - c) + st.envelope * c;

    // Only the output is limited; the stored envelope may rise above 1 on loud input and then
    // falls back at the release rate. Limiting before the inversion keeps that result within 0 to
    // 1 too.
    float e = juce::jlimit (0.0f, 1.0f, st.envelope);
    if (st.envInvert)
        e = 1.0f - e;
    return e;
}

//==============================================================================
qsModulationEngine::ParamModState* qsModulationEngine::findLocked (const juce::String& id) const noexcept
{
    // The caller must hold registrationMutex, and keep it while using the result, since a
    // replacement can free the modulator.
    const auto it = byId.find (id);
    return it != byId.end() ? it->second : nullptr;
}

float qsModulationEngine::getModulationOffset (const juce::String& id) const noexcept
{
    const std::lock_guard<std::mutex> registration (registrationMutex);
    const auto* state = findLocked (id);
    return state != nullptr ? state->publishedOffset.load (std::memory_order_relaxed) : 0.0f;
}

float qsModulationEngine::getDisplayValue (const juce::String& id) const noexcept
{
    const std::lock_guard<std::mutex> registration (registrationMutex);
    const auto* state = findLocked (id);
    return state != nullptr ? state->publishedDisplay.load (std::memory_order_relaxed) : 0.0f;
}

bool qsModulationEngine::isModulationActive (const juce::String& id) const noexcept
{
    const std::lock_guard<std::mutex> registration (registrationMutex);
    const auto* state = findLocked (id);
    // Set when the audio thread applies a record, so it follows updateSettings() only after the
    // next block has begun.
    return state != nullptr && state->settingsActive.load (std::memory_order_relaxed);
}

float qsModulationEngine::getModulatedValue (const juce::String& id, juce::AudioProcessorValueTreeState& tree) const
{
    const auto* raw = tree.getRawParameterValue (id);
    if (raw == nullptr)
        return 0.0f;

    // An unregistered parameter returns this value unchanged.
    const float base = raw->load();

    const std::lock_guard<std::mutex> registration (registrationMutex);
    const auto* state = findLocked (id);
    if (state == nullptr)
        return base;

    const float sum = base + state->publishedOffset.load (std::memory_order_relaxed);
    // A base of 9 with an offset of 3 on a range of 0 to 10 returns 10, and a sum below the start
    // returns the start.
    if (state->rangeStart > sum)
        return state->rangeStart;
    return juce::jmin (state->rangeEnd, sum);
}

} // namespace qs::modulation
