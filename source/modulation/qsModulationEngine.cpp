#include "qsModulationEngine.h"

#include "ParameterSlots.h"
#include "TempoSyncConstants.h"

#include <cmath>
#include <cstring>

namespace qs::modulation
{

namespace
{
constexpr int ringMask = qsModulationEngine::ringSize - 1;
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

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
    phase = 0.0f;

    if (newSampleRate > 0.0)
    {
        sampleRate = (float) newSampleRate;
        frequency.reset ((double) sampleRate, 0.05);
    }

    incrementFrequency = -1.0f;
}

//==============================================================================
qsModulationEngine::qsModulationEngine()
    : table (std::make_unique<Table>()),
      publishedOffsets (std::make_unique<std::atomic<float>[]> ((size_t) publishedSlots)),
      publishedModulated (std::make_unique<std::atomic<bool>[]> ((size_t) publishedSlots))
{
    for (int i = 0; i < publishedSlots; ++i)
    {
        publishedOffsets[(size_t) i].store (0.0f, std::memory_order_relaxed);
        publishedModulated[(size_t) i].store (false, std::memory_order_relaxed);
    }
}

qsModulationEngine::~qsModulationEngine() = default;

void qsModulationEngine::prepare (double sampleRate, int blockSize)
{
    const std::lock_guard<std::mutex> registration (registrationMutex);
    const juce::SpinLock::ScopedLockType sl (lock);
    spec = { sampleRate, (juce::uint32) juce::jmax (0, blockSize), 1 };

    for (auto* state : table->states)
    {
        state->lfo.prepare (sampleRate);
        state->needsConfigure = true;
    }

    std::fill (std::begin (inputRing), std::end (inputRing), 0.0f);
    std::fill (std::begin (playerRing), std::end (playerRing), 0.0f);
    writeIndex = 0;
    prepared = true;
}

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

    if (prepared)
        fresh->lfo.prepare (spec.sampleRate);

    if (fresh->slot >= 0 && fresh->slot < publishedSlots)
        fresh->published = &publishedOffsets[(size_t) fresh->slot];

    // Build the new table here, where allocating is fine; the audio thread only sees the swap.
    auto next = std::make_unique<Table> (*table);
    auto* state = fresh.get();
    ParamModState* replaced = nullptr;

    if (auto it = next->byId.find (id); it != next->byId.end())
    {
        replaced = it->second;
        it->second = state;
        std::replace (next->states.begin(), next->states.end(), replaced, state);
    }
    else
    {
        next->byId.emplace (id, state);
        next->states.push_back (state);
    }

    if (state->slot >= 0)
    {
        if ((size_t) state->slot >= next->bySlot.size())
            next->bySlot.resize ((size_t) juce::jmax (state->slot + 1, ParameterSlots::size()), nullptr);
        next->bySlot[(size_t) state->slot] = state;
    }

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (table, next);
    }

    // A replaced modulator's last offset must not outlive it (steps after the swap write the new one's).
    if (state->published != nullptr)
    {
        state->published->store (0.0f, std::memory_order_relaxed);
        publishedModulated[(size_t) state->slot].store (false, std::memory_order_relaxed);
    }

    // The previous table and a replaced modulator are released outside the lock.
    owned.push_back (std::move (fresh));

    if (replaced != nullptr)
        owned.erase (std::remove_if (owned.begin(), owned.end(), [replaced] (const auto& p) { return p.get() == replaced; }),
                     owned.end());
}

bool qsModulationEngine::isParameterRegistered (const juce::String& id) const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return findLocked (id) != nullptr;
}

int qsModulationEngine::getNumRegisteredParameters() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return (int) table->states.size();
}

qsModulationEngine::PreparedSettings qsModulationEngine::prepareSettings (const qsModulationSettings& settings,
                                                                          const juce::NormalisableRange<float>& range)
{
    PreparedSettings p;
    p.settings = settings;
    p.settings.limitStoredValues();
    const auto& s = p.settings;

    const float width = range.end - range.start;
    if (std::abs (width) >= 0.0001f)
    {
        const float d = juce::jlimit (0.0f, 1.0f, s.lfoDepth);
        const float norm = (range.convertFrom0to1 (d) - range.start) / width;
        p.depthNorm = std::isfinite (norm) ? norm : 0.0f;
    }

    // Two to six octaves for a detail of 0..1; at least one, so the sum is never 0 / 0.
    p.perlinOctaveCount = juce::jlimit (1, PerlinCache::maxOctaves, (int) (4.0f * s.perlinOctaves) + 2);

    const double seedBase = juce::jlimit (-2147483648.0, 2147483647.0, std::trunc ((double) s.perlinOffset));
    p.perlinSeed = (juce::uint32) (juce::int32) seedBase * 374761393u;
    return p;
}

void qsModulationEngine::updateSettings (const juce::String& id, const qsModulationSettings& settings)
{
    const std::lock_guard<std::mutex> registration (registrationMutex);

    // The table cannot change while registrationMutex is held, so it can be read here unlocked.
    const auto it = table->byId.find (id);
    if (it == table->byId.end())
        return;

    auto* state = it->second;
    const auto prepared_ = prepareSettings (settings, state->range);

    const juce::SpinLock::ScopedLockType sl (lock);
    state->pending = prepared_;
    state->hasPendingSettings = true;
}

//==============================================================================
void qsModulationEngine::setGlobalRate (float hz) noexcept
{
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
void qsModulationEngine::feedInputAudioBlock (const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0)
        return;

    for (int j = 0; j < count; ++j)
    {
        const float x = samples[j];
        inputRing[(writeIndex + j) & ringMask] = std::isfinite (x) ? x : 0.0f;
    }
}

void qsModulationEngine::feedPostPlayerAudioBlock (const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0)
        return;

    for (int j = 0; j < count; ++j)
    {
        const float x = samples[j];
        playerRing[(writeIndex + j) & ringMask] = std::isfinite (x) ? x : 0.0f;
    }

    writeIndex = (writeIndex + count) & ringMask;
    blockLength = count;
    sampleCounter = 0;
}

bool qsModulationEngine::hasAudioDependentModulations() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    for (const auto* state : table->states)
        if (state->envActive)
            return true;

    return false;
}

void qsModulationEngine::processOneSample() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    if (blockLength > 0 && sampleCounter < blockLength)
    {
        const int position = (sampleCounter + writeIndex - blockLength) & ringMask;
        inputSample = inputRing[position];
        playerSample = playerRing[position];
        ++sampleCounter; // past the block it no longer matters how far, so it cannot overflow
    }

    const auto& states = table->states;
    if (states.empty())
        return;

    // The global values, read once per step; a change makes every modulator recompute its rate.
    const auto sr = (float) spec.sampleRate;
    const auto rate = globalRate.load (std::memory_order_relaxed);
    const auto smoothing = globalSmoothing.load (std::memory_order_relaxed);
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
        if (++globalsVersion == 0)
            globalsVersion = 1;
    }

    ctx.globalSmoothing = smoothing;

    for (auto* state : states)
        stepState (*state);
}

void qsModulationEngine::stepState (ParamModState& st) noexcept
{
    if (st.hasPendingSettings)
    {
        applyPendingSettings (st);
        st.hasPendingSettings = false;
    }

    if (! st.anyActive)
    {
        st.offset = 0.0f;
        st.displayValue = 0.0f;
        if (st.published != nullptr)
            st.published->store (0.0f, std::memory_order_relaxed);
        return;
    }

    const bool lfoActive = st.lfoActive;
    const bool envActive = st.envActive;
    float value = 0.0f;

    if (lfoActive)
    {
        if (st.rateVersion != globalsVersion)
            updateRate (st);

        if (st.needsConfigure)
        {
            configureLfo (st);
            st.needsConfigure = false;
        }

        value = computeLfoOutput (st) * st.depthNorm;

        const float smoothingMs = ctx.globalSmoothing * st.smoothingFactor;
        if (smoothingMs > 0.1f)
        {
            const float n = smoothingMs / 1000.0f * ctx.sampleRate;
            if (n != st.cachedSmoothingSamples)
            {
                st.cachedSmoothingSamples = n;
                st.smoothingCoefficient = std::exp (-1.0f / n);
            }

            value = st.smoothedLfo * st.smoothingCoefficient + (1.0f - st.smoothingCoefficient) * value;
        }

        st.smoothedLfo = value;

        if (st.lfoCombineMode == CombineMode::Subtract)
            value = -value;
        else if (st.lfoCombineMode == CombineMode::Divide && std::abs (value) < 0.0001f)
            value = 0.0f;
    }

    if (envActive)
    {
        const float g = computeEnvelopeFollowerOutput (st) * st.envAmount;

        switch (st.envCombineMode)
        {
            case CombineMode::Subtract: value = lfoActive ? value - g : -g; break;
            case CombineMode::Multiply: value = lfoActive ? value * g : g; break;
            case CombineMode::Divide:
                if (std::abs (g) >= 0.0001f)
                    value = lfoActive ? value / g : g;
                break;
            case CombineMode::Add:
            case CombineMode::Average:
            default: value = lfoActive ? value + g : g; break;
        }

        if (lfoActive && (st.lfoCombineMode == CombineMode::Average || st.envCombineMode == CombineMode::Average))
            value *= 0.5f;
    }

    st.offset = value * st.width;
    st.displayValue = value;
    if (st.published != nullptr)
        st.published->store (st.offset, std::memory_order_relaxed);
}

void qsModulationEngine::applyPendingSettings (ParamModState& st) noexcept
{
    const int oldSourceType = st.settings.sourceType;
    const int oldWaveform = st.settings.waveform;
    const float oldPhase = st.settings.phase;
    const auto oldSeed = st.perlinSeed;

    st.settings = st.pending.settings;
    st.depthNorm = st.pending.depthNorm;
    st.perlinOctaveCount = st.pending.perlinOctaveCount;
    st.perlinSeed = st.pending.perlinSeed;

    const auto& s = st.settings;
    st.lfoActive = s.isLfoActive();
    st.envActive = s.isEnvActive();
    st.anyActive = (st.lfoActive || st.envActive) && std::abs (st.width) >= 0.0001f;
    if (st.published != nullptr)
        publishedModulated[(size_t) st.slot].store (st.anyActive, std::memory_order_relaxed);
    st.waveform = s.waveform;
    st.lfoCombineMode = s.lfoCombineMode;
    st.envCombineMode = s.envCombineMode;
    st.smoothingFactor = s.smoothing;
    st.envAmount = s.envAmount;
    st.envThreshold = s.envThreshold;
    st.envThresholdScale = s.envThreshold < 1.0f ? 1.0f / (1.0f - s.envThreshold) : 1.0f;
    st.envSource = s.envSource;
    st.envInvert = s.envInvert;
    st.chaosFactor = 3.57f + 0.43f * s.chaosAmount;
    st.rateVersion = 0;

    if (st.perlinSeed != oldSeed)
        st.perlinCache.invalidate();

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
        r = rateOfGlobal < 0.001f ? 0.0f : rateOfGlobal * s.rate;
    }
    else if (rateOfGlobal < 0.001f)
    {
        r = 0.0f;
    }
    else if (s.tempoSync && hostBpm > 0.0)
    {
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
    st.ratePerSample = st.rateHz / ctx.sampleRate;
    st.rateVersion = globalsVersion;
}

void qsModulationEngine::configureLfo (ParamModState& st) noexcept
{
    const int waveform = st.settings.waveform;
    st.lfo.shape = (waveform >= 0 && waveform <= 4) ? waveform : 0;
    st.lfo.phaseOffset = twoPi * st.settings.phase;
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
            if (st.previousSine <= 0.0f && t > 0.0f)
                st.heldValue = st.random.nextFloat() * 2.0f - 1.0f;
            st.previousSine = t;
            return st.heldValue;
        }

        case 6: // smooth random
        {
            const float r = st.rateHz;
            if (st.ratePerSample > st.random.nextFloat())
                st.smoothTarget = st.random.nextFloat() * 2.0f - 1.0f;
            const float k = juce::jmin (1.0f, r * 0.05f + 0.001f);
            st.smoothCurrent += k * (st.smoothTarget - st.smoothCurrent);
            return st.smoothCurrent;
        }

        case 7: // chaos: the logistic map, advanced at random moments at the effective rate
        {
            const float u = st.random.nextFloat();
            if (u < st.ratePerSample)
            {
                const float xc = st.chaosValue < 0.001f ? 0.001f : juce::jmin (st.chaosValue, 0.999f);
                st.chaosValue = st.chaosFactor * xc * (1.0f - xc);
            }
            return 2.0f * st.chaosValue - 1.0f;
        }

        case 8:
            st.perlinPosition += st.ratePerSample;
            return perlinNoise (st.perlinPosition, st.perlinOctaveCount, st.perlinSeed, &st.perlinCache);

        default:
            st.lfo.setFrequency (st.rateHz);
            return st.lfo.processSample();
    }
}

float qsModulationEngine::perlinNoise (float position, int octaves, juce::uint32 seed, PerlinCache* cache) noexcept
{
    auto gradient = [seed] (juce::uint32 i) noexcept
    {
        const juce::uint32 n = i + seed;
        const juce::uint32 h = n ^ (n << 13);
        const juce::uint32 v = (h * (h * h * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
        return (float) v * (1.0f / 2147483648.0f) * 2.0f - 1.0f;
    };

    octaves = juce::jlimit (1, PerlinCache::maxOctaves, octaves);
    float sum = 0.0f, weights = 0.0f, amplitude = 1.0f, frequency = 1.0f;

    for (int octave = 0; octave < octaves; ++octave)
    {
        weights += amplitude;
        const float p = position * frequency;
        frequency *= 2.0f;

        // floor (p) without a library call (positions stay far inside the int range)
        auto i = (juce::int32) p;
        if ((float) i > p)
            --i;
        const float t = p - (float) i;

        float g0, g1;
        if (cache != nullptr && cache->cell[octave] == i)
        {
            g0 = cache->gradient0[octave];
            g1 = cache->gradient1[octave];
        }
        else
        {
            g0 = gradient ((juce::uint32) i);
            g1 = gradient ((juce::uint32) i + 1u);
            if (cache != nullptr)
            {
                cache->cell[octave] = i;
                cache->gradient0[octave] = g0;
                cache->gradient1[octave] = g1;
            }
        }

        const float d0 = g0 * t;
        const float d1 = g1 * (t - 1.0f);
        const float fade = t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
        sum += (d0 + fade * (d1 - d0)) * amplitude;
        amplitude *= 0.5f;
    }

    return sum / weights;
}

void qsModulationEngine::updateEnvelopeCoefficients (ParamModState& st) noexcept
{
    const float sr = (float) spec.sampleRate;
    if (sr <= 0.0f)
        return;

    st.attackCoefficient = std::exp (-1.0f / juce::jmax (1.0f, st.settings.envAttackMs / 1000.0f * sr));
    st.releaseCoefficient = std::exp (-1.0f / juce::jmax (1.0f, st.settings.envReleaseMs / 1000.0f * sr));
}

float qsModulationEngine::computeEnvelopeFollowerOutput (ParamModState& st) noexcept
{
    float x = std::abs (st.envSource == 1 ? playerSample : inputSample);

    const float threshold = st.envThreshold;
    if (threshold > x)
        x = 0.0f;
    else if (threshold < 1.0f)
        x = (x - threshold) * st.envThresholdScale;

    // Attack or release coefficient, chosen without a branch: on audio the choice flips too
    // often for a branch to be predicted.
    const auto rising = (juce::uint32) 0 - (juce::uint32) (x > st.envelope);
    const auto bits = (floatBits (st.attackCoefficient) & rising) | (floatBits (st.releaseCoefficient) & ~rising);
    float c;
    std::memcpy (&c, &bits, sizeof (c));
    st.envelope = x * (1.0f - c) + st.envelope * c;

    float e = juce::jlimit (0.0f, 1.0f, st.envelope);
    if (st.envInvert)
        e = 1.0f - e;
    return e;
}

//==============================================================================
qsModulationEngine::ParamModState* qsModulationEngine::findLocked (const juce::String& id) const noexcept
{
    const auto it = table->byId.find (id);
    return it != table->byId.end() ? it->second : nullptr;
}

float qsModulationEngine::getModulationOffset (const juce::String& id) const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    const auto* state = findLocked (id);
    return state != nullptr ? state->offset : 0.0f;
}

float qsModulationEngine::getDisplayValue (const juce::String& id) const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    const auto* state = findLocked (id);
    return state != nullptr ? state->displayValue : 0.0f;
}

bool qsModulationEngine::isModulationActive (const juce::String& id) const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    const auto* state = findLocked (id);
    return state != nullptr && state->settings.isActive();
}

float qsModulationEngine::getModulatedValue (const juce::String& id, juce::AudioProcessorValueTreeState& tree) const
{
    const auto* raw = tree.getRawParameterValue (id);
    if (raw == nullptr)
        return 0.0f;

    const float base = raw->load();

    const juce::SpinLock::ScopedLockType sl (lock);
    const auto* state = findLocked (id);
    if (state == nullptr)
        return base;

    const float sum = base + state->offset;
    if (state->rangeStart > sum)
        return state->rangeStart;
    return juce::jmin (state->rangeEnd, sum);
}

} // namespace qs::modulation
