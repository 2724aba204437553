#pragma once

#include "dsp/shared/ModulatedParam.h"
#include "dsp/sweep/SweepLfoBank.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>

namespace qs::dsp
{

/** The LFO-side parameters the flanger and the phaser share: rates, waveform, mode, tempo sync
    with its note values, and the rate link, with the tempo last passed by the chain. Listeners
    store into these fields; applyTo() hands them to the LFO bank at a block start on the audio
    thread. */
struct SweepControls
{
    enum Mode : int
    {
        normal = 0,
        barberpoleUp = 1,
        barberpoleDown = 2
    };

    ModulatedParam leftRate, rightRate;
    std::atomic<float> waveform { 0.0f }, mode { 0.0f }, leftNoteIndex { 7.0f }, rightNoteIndex { 7.0f };
    std::atomic<bool> tempoSync { false }, rateLinked { true };
    std::atomic<double> bpm { 120.0 };

    /** Limits of a synchronised rate before the record's range applies (the flanger's). */
    float minSyncedRate = 0.0f, maxSyncedRate = 1.0e9f;
    /** Tempo limits of setTempo (the flanger's); the phaser keeps tempos as given. */
    double minTempo = -1.0e9, maxTempo = 1.0e9;

    void setTempo (double newBpm) noexcept { bpm.store (std::clamp (newBpm, minTempo, maxTempo), std::memory_order_relaxed); }

    /** The mode in force: the one set, once applyChoices() took it. */
    int getMode() const noexcept { return appliedMode; }

    /** Whether the right side follows the left LFO: the link in force, once applyChoices() took it. */
    bool isLinked() const noexcept { return appliedLinked; }

    /** Whether the waveform, the mode or the rate link set differs from the one in force: a
        change the effect makes behind its SwitchFade, since each moves the sweep at once (the
        link moves the right side from the left LFO's place to its own). */
    bool choicesWaiting() const noexcept
    {
        return (int) waveform.load (std::memory_order_relaxed) != appliedWaveform || modeSet() != appliedMode
               || rateLinked.load (std::memory_order_relaxed) != appliedLinked;
    }

    /** Audio thread: the waveform, the mode and the rate link set come into force. */
    void applyChoices (SweepLfoBank& bank) noexcept
    {
        appliedWaveform = (int) waveform.load (std::memory_order_relaxed);
        bank.setWaveform (appliedWaveform);
        appliedMode = modeSet();
        appliedLinked = rateLinked.load (std::memory_order_relaxed);
    }

    /** Audio thread, block start: the rate targets (one side for a mono block). A synchronised
        rate follows the note value and the tempo; a tempo of 0 or below leaves the last
        synchronised rate. Either way the rate record's modulation is added and its range bounds
        the result. */
    void applyTo (SweepLfoBank& bank, bool stereo) noexcept
    {
        bank.setLeftRate (effectiveRate (0));
        if (stereo)
            bank.setRightRate (effectiveRate (1));
    }

    /** The rate of a side (0 left, 1 right) as the next block applies it. */
    float effectiveRate (int side) noexcept
    {
        ModulatedParam& record = side == 0 ? leftRate : rightRate;

        if (! tempoSync.load (std::memory_order_relaxed))
            return record.getValue();

        const double tempo = bpm.load (std::memory_order_relaxed);
        if (tempo > 0.0)
        {
            const auto& note = side == 0 ? leftNoteIndex : rightNoteIndex;
            const float rate = SweepLfoBank::rateForNote ((int) note.load (std::memory_order_relaxed), tempo);
            syncedRate[side] = std::clamp (rate, minSyncedRate, maxSyncedRate);
        }

        const float value = syncedRate[side] + record.getOffset();
        return record.paramID.isEmpty() ? value : std::clamp (value, record.rangeStart, record.rangeEnd);
    }

    /** Not for the audio thread: the bank restarted at the present rates, waveform and mode. */
    void prepare (SweepLfoBank& bank, double sampleRate) noexcept
    {
        applyChoices (bank);
        applyTo (bank, true);
        bank.prepare (sampleRate, effectiveRate (0), effectiveRate (1));
    }

    /** Audio thread, at switch-on: the LFOs' rates and the effect's smoothed records stand at
        their effective values, gliding no more. */
    void snapGlides (SweepLfoBank& bank, std::initializer_list<ModulatedParam*> records) noexcept
    {
        applyTo (bank, true);
        bank.snapRates();
        for (auto* record : records)
            record->snapSmoother();
    }

    /** Audio thread, block start: the smoothed records of the effect follow their effective values. */
    static void followEffectiveValues (std::initializer_list<ModulatedParam*> records) noexcept
    {
        for (auto* record : records)
            record->smoother.setTargetValue (record->getValue());
    }

    float syncedRate[2] { 1.0f, 1.0f };

private:
    int modeSet() const noexcept { return std::clamp ((int) mode.load (std::memory_order_relaxed), 0, 2); }

    int appliedWaveform = 0, appliedMode = normal;
    bool appliedLinked = true;
};

} // namespace qs::dsp
