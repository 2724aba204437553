/*
 * Converts a modulation record to and from a ValueTree, holds loaded numbers to usable ranges and
 * compares records. Loading starts from the defaults, reads either the current two-source form or
 * the older single-source form translated into it, then takes the fields both forms share and ends
 * in limitStoredValues. The older fields are carried along as well, so they survive a load
 * followed by a save. Property names are the only link between writer and reader: a new field has
 * to be added to both, to the comparison and, if it is a float, to the range table.
 */
#include "qsModulationSettings.h"

#include "TempoSyncConstants.h"

#include <cmath>

namespace qs::modulation
{

namespace
{
// Names the tree on writing only; fromValueTree goes by the properties present and does not
// compare the type.
const juce::Identifier treeType ("ModulationSettings");

bool readBool (const juce::ValueTree& tree, const char* name, bool fallback)
{
    return static_cast<bool> (tree.getProperty (name, fallback));
}

int readInt (const juce::ValueTree& tree, const char* name, int fallback)
{
    return static_cast<int> (tree.getProperty (name, fallback));
}

// Floats are stored as doubles. Widening and narrowing back is exact, so a value already in range
// comes back bit for bit and the reloaded record compares equal.
float readFloat (const juce::ValueTree& tree, const char* name, float fallback)
{
    return static_cast<float> (static_cast<double> (tree.getProperty (name, (double) fallback)));
}

void finiteOr (float& value, float fallback) noexcept
{
    if (! std::isfinite (value))
        value = fallback;
}
} // namespace

juce::ValueTree qsModulationSettings::toValueTree() const
{
    juce::ValueTree tree (treeType);
    // Has to be written even when false: its mere presence tells fromValueTree that the tree is in
    // the current form.
    tree.setProperty ("lfoEnabled", lfoEnabled, nullptr);
    tree.setProperty ("envEnabled", envEnabled, nullptr);
    tree.setProperty ("lfoDepth", (double) lfoDepth, nullptr);
    // A scoped enum has no implicit conversion to a property value, so the modes are stored as
    // their numbers, Multiply as 2.
    tree.setProperty ("lfoCombineMode", static_cast<int> (lfoCombineMode), nullptr);
    tree.setProperty ("envCombineMode", static_cast<int> (envCombineMode), nullptr);
    tree.setProperty ("enabled", enabled, nullptr);
    tree.setProperty ("sourceType", sourceType, nullptr);
    tree.setProperty ("depth", (double) depth, nullptr);
    tree.setProperty ("smoothing", (double) smoothing, nullptr);
    tree.setProperty ("waveform", waveform, nullptr);
    tree.setProperty ("rate", (double) rate, nullptr);
    tree.setProperty ("noteValueIndex", noteValueIndex, nullptr);
    tree.setProperty ("tempoSync", tempoSync, nullptr);
    tree.setProperty ("phase", (double) phase, nullptr);
    tree.setProperty ("chaosAmount", (double) chaosAmount, nullptr);
    tree.setProperty ("perlinOctaves", (double) perlinOctaves, nullptr);
    tree.setProperty ("perlinOffset", (double) perlinOffset, nullptr);
    tree.setProperty ("envAttackMs", (double) envAttackMs, nullptr);
    tree.setProperty ("envReleaseMs", (double) envReleaseMs, nullptr);
    tree.setProperty ("envThreshold", (double) envThreshold, nullptr);
    tree.setProperty ("envAmount", (double) envAmount, nullptr);
    tree.setProperty ("envSource", envSource, nullptr);
    tree.setProperty ("envInvert", envInvert, nullptr);
    tree.setProperty ("randomMode", randomMode, nullptr);
    tree.setProperty ("randomRate", (double) randomRate, nullptr);
    tree.setProperty ("randomSmoothness", (double) randomSmoothness, nullptr);
    return tree;
}

void qsModulationSettings::fromValueTree (const juce::ValueTree& tree)
{
    *this = qsModulationSettings();

    if (! tree.isValid())
        return;

    // Presence decides, not the value: a current record with the LFO off still takes this branch,
    // and its older fields are not translated.
    if (tree.hasProperty ("lfoEnabled"))
    {
        lfoEnabled = readBool (tree, "lfoEnabled", false);
        envEnabled = readBool (tree, "envEnabled", false);
        lfoDepth = readFloat (tree, "lfoDepth", 0.5f);
        // CombineMode has int as its fixed underlying type, so any stored number can be held here
        // without undefined behaviour; limitStoredValues replaces unknown ones at the end.
        lfoCombineMode = static_cast<CombineMode> (readInt (tree, "lfoCombineMode", 0));
        envCombineMode = static_cast<CombineMode> (readInt (tree, "envCombineMode", 0));
    }
    else
    {
        // Older single-source form: one switch, one depth, one kind of source.
        const bool e = readBool (tree, "enabled", false);
        const float d = readFloat (tree, "depth", 0.5f);
        const int t = readInt (tree, "sourceType", 0);

        // A switched-off older record leaves both sources off, as the reset above set them; its
        // depth and type are still kept by the shared reads below.
        if (e)
        {
            if (t == 1)
            {
                envEnabled = true;
                // Stretches the 0..1 depth over the 0..9 range of envAmount: a depth of 0.5
                // becomes 4.5. An envAmount property in the same tree overrides this further down.
                envAmount = d * 9.0f;
            }
            else if (t == 2)
            {
                lfoEnabled = true;
                lfoDepth = d;

                // The random source becomes an LFO with one of the waveforms 5 to 8: mode 2 gives
                // waveform 7, and a missing or unknown mode gives 5. A stored waveform property
                // replaces this choice below.
                switch (readInt (tree, "randomMode", 0))
                {
                    case 1:  waveform = 6; break;
                    case 2:  waveform = 7; break;
                    case 3:  waveform = 8; break;
                    default: waveform = 5; break;
                }

                rate = readFloat (tree, "randomRate", 0.5f);
            }
            else if (t == 0)
            {
                lfoEnabled = true;
                lfoDepth = d;
            }
        }
    }

    enabled = readBool (tree, "enabled", false);
    sourceType = readInt (tree, "sourceType", 0);
    depth = readFloat (tree, "depth", 0.5f);
    smoothing = readFloat (tree, "smoothing", 0.0f);

    // Read only when present, since an unconditional read with fallback 0 would wipe out the
    // waveform just chosen for an older random source. The same reason guards rate and envAmount.
    if (tree.hasProperty ("waveform"))
    {
        waveform = readInt (tree, "waveform", 0);
        if (waveform >= 9)
            waveform = 0;
    }

    // A tree with rateHz but no rate is rescaled so that 20 Hz is full scale: 5 Hz gives 0.25, and
    // 30 Hz is held at 1. With neither property, the default or the translated random rate stays.
    if (tree.hasProperty ("rate"))
        rate = readFloat (tree, "rate", 0.5f);
    else if (tree.hasProperty ("rateHz"))
        rate = juce::jlimit (0.0f, 1.0f, readFloat (tree, "rateHz", 0.0f) / 20.0f);

    noteValueIndex = readInt (tree, "noteValueIndex", 7);
    tempoSync = readBool (tree, "tempoSync", false);
    phase = readFloat (tree, "phase", 0.0f);
    chaosAmount = readFloat (tree, "chaosAmount", 0.5f);
    perlinOctaves = readFloat (tree, "perlinOctaves", 0.5f);
    perlinOffset = readFloat (tree, "perlinOffset", 0.0f);
    envAttackMs = readFloat (tree, "envAttackMs", 10.0f);
    envReleaseMs = readFloat (tree, "envReleaseMs", 100.0f);
    envThreshold = readFloat (tree, "envThreshold", 0.0f);

    if (tree.hasProperty ("envAmount"))
        envAmount = readFloat (tree, "envAmount", 1.0f);

    // The older flag maps true to source 0 and false to source 1, and counts only when envSource
    // itself is absent.
    if (tree.hasProperty ("envSource"))
        envSource = readInt (tree, "envSource", 0);
    else if (tree.hasProperty ("envSourcePre"))
        envSource = readBool (tree, "envSourcePre", true) ? 0 : 1;

    envInvert = readBool (tree, "envInvert", false);
    randomMode = readInt (tree, "randomMode", 0);
    randomRate = readFloat (tree, "randomRate", 0.5f);
    randomSmoothness = readFloat (tree, "randomSmoothness", 0.5f);

    // Runs last so that translated values pass through the same limits as those read directly.
    limitStoredValues();
}

namespace
{
/** Every float field with the range stored data is held to: the editor's ranges where the editor
    sets the field, and generous bounds on the multipliers and times that only older data set. */
struct FloatFieldRange
{
    // Pointer to member, which lets one loop apply the same treatment to each field and look up
    // its default in a second record.
    float qsModulationSettings::*field;
    float low, high;
};

// The perlinOffset bound of 1e9 keeps its integer part inside a 32-bit int, whose limit is about
// 2.147e9.
constexpr FloatFieldRange floatFieldRanges[] = {
    { &qsModulationSettings::lfoDepth, 0.0f, 1.0f },
    { &qsModulationSettings::depth, 0.0f, 1.0f },
    { &qsModulationSettings::smoothing, 0.0f, 10.0f },
    { &qsModulationSettings::rate, 0.0f, 100.0f },
    { &qsModulationSettings::phase, 0.0f, 1.0f },
    { &qsModulationSettings::chaosAmount, 0.0f, 1.0f },
    { &qsModulationSettings::perlinOctaves, 0.0f, 1.0f },
    { &qsModulationSettings::perlinOffset, -1.0e9f, 1.0e9f },
    { &qsModulationSettings::envAttackMs, 0.0f, 1000.0f },
    { &qsModulationSettings::envReleaseMs, 0.0f, 10000.0f },
    { &qsModulationSettings::envThreshold, 0.0f, 1.0f },
    { &qsModulationSettings::envAmount, 0.0f, 9.0f },
    { &qsModulationSettings::randomRate, 0.0f, 1.0f },
    { &qsModulationSettings::randomSmoothness, 0.0f, 1.0f },
};

// Average is taken as the highest mode, so a mode appended after it needs this bound moved, or
// loading turns it into Add.
CombineMode knownModeOr (CombineMode mode) noexcept
{
    const auto m = static_cast<int> (mode);
    return m >= 0 && m <= static_cast<int> (CombineMode::Average) ? mode : CombineMode::Add;
}
} // namespace

void qsModulationSettings::limitStoredValues() noexcept
{
    const qsModulationSettings defaults;

    for (const auto& r : floatFieldRanges)
    {
        auto& value = this->*r.field;
        // Has to come before the limit: a NaN fails both comparisons in jlimit and would pass
        // through. An infinity also takes the default rather than the nearer bound, so an infinite
        // rate becomes 0.5, not 100.
        finiteOr (value, defaults.*r.field);
        value = juce::jlimit (r.low, r.high, value);
    }

    noteValueIndex = TempoSyncConstants::clampNoteValueIndex (noteValueIndex);
    if (waveform < 0 || waveform > 8)
        waveform = 0;
    if (envSource != 0 && envSource != 1)
        envSource = 0;
    lfoCombineMode = knownModeOr (lfoCombineMode);
    envCombineMode = knownModeOr (envCombineMode);
}

bool qsModulationSettings::operator== (const qsModulationSettings& o) const noexcept
{
    // Floats are compared exactly, so the smallest change counts as a different record. A NaN
    // never equals itself; a record holding one would differ even from its own copy.
    return lfoEnabled == o.lfoEnabled && envEnabled == o.envEnabled && lfoDepth == o.lfoDepth
           && lfoCombineMode == o.lfoCombineMode && envCombineMode == o.envCombineMode && enabled == o.enabled
           && sourceType == o.sourceType && depth == o.depth && smoothing == o.smoothing && waveform == o.waveform
           && rate == o.rate && noteValueIndex == o.noteValueIndex && tempoSync == o.tempoSync && phase == o.phase
           && chaosAmount == o.chaosAmount && perlinOctaves == o.perlinOctaves && perlinOffset == o.perlinOffset
           && envAttackMs == o.envAttackMs && envReleaseMs == o.envReleaseMs && envThreshold == o.envThreshold
           && envAmount == o.envAmount && envSource == o.envSource && envInvert == o.envInvert
           && randomMode == o.randomMode && randomRate == o.randomRate && randomSmoothness == o.randomSmoothness;
}

} // namespace qs::modulation
