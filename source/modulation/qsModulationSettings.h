#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace qs::modulation
{

/** How one source of a modulator enters the parameter's offset. Stored data may hold other
    numbers; those behave like Add. */
enum class CombineMode : int
{
    Add = 0,
    Subtract = 1,
    Multiply = 2,
    Divide = 3,
    Average = 4
};

/** The modulation of one parameter: its LFO, its envelope follower, how each combines into the
    offset, and the fields of the older single-source form that are still stored. */
struct qsModulationSettings
{
    bool lfoEnabled = false;
    bool envEnabled = false;
    float lfoDepth = 0.5f;                       // normalised position 0..1 on the parameter's range
    CombineMode lfoCombineMode = CombineMode::Add;
    CombineMode envCombineMode = CombineMode::Add;
    bool enabled = false;                        // older form
    int sourceType = 0;                          // older form: 0 LFO, 1 envelope, 2 random
    float depth = 0.5f;                          // older form
    float smoothing = 0.0f;                      // multiplier of the global smoothing time
    int waveform = 0;                            // 0..8, see qsModulationEngine
    float rate = 0.5f;                           // multiplier of the global rate
    int noteValueIndex = 7;                      // 0..15 into TempoSyncConstants::noteMultipliers
    bool tempoSync = false;
    float phase = 0.0f;                          // LFO phase offset in cycles
    float chaosAmount = 0.5f;
    float perlinOctaves = 0.5f;                  // detail 0..1 (2 to 6 octaves)
    float perlinOffset = 0.0f;                   // seed; the integer part is used
    float envAttackMs = 10.0f;
    float envReleaseMs = 100.0f;
    float envThreshold = 0.0f;
    float envAmount = 1.0f;
    int envSource = 0;                           // 0 processor input, 1 after the test-audio player
    bool envInvert = false;
    int randomMode = 0;                          // older form
    float randomRate = 0.5f;                     // older form
    float randomSmoothness = 0.5f;               // older form, stored only

    static constexpr float activeThreshold = 0.001f;

    bool isLfoActive() const noexcept { return lfoEnabled && lfoDepth > activeThreshold; }
    bool isEnvActive() const noexcept { return envEnabled && envAmount > activeThreshold; }

    /** True when at least one source would move the parameter. Only active records are saved. */
    bool isActive() const noexcept { return isLfoActive() || isEnvActive(); }

    /** A "ModulationSettings" tree with one property per field, in field order. */
    juce::ValueTree toValueTree() const;

    /** Replaces every field from a "ModulationSettings" tree, current or older form. */
    void fromValueTree (const juce::ValueTree& tree);

    /** Brings values that stored data may hold into range: non-finite numbers take their
        defaults, every number is limited to its field's range (depths, phase and the shape
        amounts 0..1, envelope amount 0..9, rate and smoothing multipliers, times in ms), a note
        index, waveform, source or
        combine mode outside its list takes the first entry. Values already in range are left
        exactly as they are. */
    void limitStoredValues() noexcept;

    bool operator== (const qsModulationSettings& other) const noexcept;
    bool operator!= (const qsModulationSettings& other) const noexcept { return ! (*this == other); }
};

} // namespace qs::modulation
