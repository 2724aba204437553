/*
 * Builds the plug-in's host parameters from tables of plain rows. createParameterLayout takes the
 * list from createParameterList, which runs the group adders in one fixed order; an adder hands
 * its table to appendRows or single rows to makeParameter, which turns a row into the JUCE
 * parameter of its kind. A choice row carries a function pointer to its name list, so the list is
 * built when it is first asked for. Only those lists are shared: each call of createParameterList
 * yields a fresh set of 621 parameters with its own owner.
 */
#include "ParameterDefinitions.h"

namespace qs::core
{


// Function-local statics: built once on first use, thread-safe, shared by every processor.
#define QS_CHOICE_LIST(fn, ...)                                                                     \
    const juce::StringArray& ParameterDefinitions::fn()                                             \
    {                                                                                               \
        static const juce::StringArray list { __VA_ARGS__ };                                        \
        return list;                                                                                \
    }

// A name's position is the value of its choice parameter, and the tables give defaults as
// positions too, so inserting or reordering entries changes what existing values mean. The order
// here is by length: "1/4D" lasts 3/8 of a whole note, "1/2T" 1/3 and "1/4" 1/4, which is why
// dotted and triplet notes sit between the plain ones.
QS_CHOICE_LIST (noteValueNamesByDuration, "4/1", "2/1", "1/1", "1/2D", "1/2", "1/4D", "1/2T", "1/4", "1/8D", "1/4T",
                "1/8", "1/16D", "1/8T", "1/16", "1/16T", "1/32")
QS_CHOICE_LIST (lfoWaveformNames, "Sine", "Triangle", "Square", "Sawtooth")
QS_CHOICE_LIST (lfoModeNames, "Normal", "Barberpole Up", "Barberpole Down")
QS_CHOICE_LIST (pitchShiftAlgorithmNames, "Octaver", "Signalsmith")
QS_CHOICE_LIST (parametricEQFilterTypeNames, "Off", "HP", "HP 6dB", "Low Shelf", "BP", "AP", "AP 6dB", "Notch", "Peak",
                "High Shelf", "LP 6dB", "LP")
QS_CHOICE_LIST (cabCascadeNames, "12dB", "24dB", "48dB", "96dB")
QS_CHOICE_LIST (looperModeNames, "looper", "advanced looper")
QS_CHOICE_LIST (graphicEQBandCountNames, "10", "15", "31", "61", "121")
QS_CHOICE_LIST (eqModeNames, "Graphic EQ", "Parametric EQ")
QS_CHOICE_LIST (fftModeNames, "Off", "Pre", "Post", "Both")
QS_CHOICE_LIST (testGeneratorTypeNames, "Off", "White", "Pink", "Blue", "Brown", "Violet", "Grey", "Green", "Orange",
                "Black", "Velvet", "Vinyl", "Sine", "Triangle", "Saw", "Square", "Sweep Lin", "Sweep Log", "Impulse",
                "Step")
QS_CHOICE_LIST (sweepDirectionNames, "Up", "Down", "Ping-Pong")

#undef QS_CHOICE_LIST

juce::String ParameterDefinitions::noteValueText (int index)
{
    // The upper limit follows the list, 16 entries now: -3 gives "4/1", 40 gives "1/32".
    const auto& names = noteValueNamesByDuration();
    return names[juce::jlimit (0, names.size() - 1, index)];
}

juce::String ParameterDefinitions::capitalisedPrefix (const juce::String& prefix)
{
    // Only the first letter changes. An empty prefix stays empty, as when defaultsOf() runs an
    // adder, and makeParameter then leaves out the joining space.
    return prefix.substring (0, 1).toUpperCase() + prefix.substring (1);
}

juce::String ParameterDefinitions::upperCasePrefix (const juce::String& prefix)
{
    return prefix.toUpperCase();
}

std::unique_ptr<juce::RangedAudioParameter> ParameterDefinitions::makeParameter (const ParamRow& row,
                                                                                 const juce::String& idPrefix,
                                                                                 const juce::String& displayPrefix)
{
    // IDs are joined without a separator, names with a space: prefix "comp" and row "Threshold"
    // give "compThreshold" and "Comp Threshold". The 1 is JUCE's version hint, the same for every
    // parameter here.
    const juce::ParameterID id { idPrefix + row.id, 1 };
    const juce::String name = displayPrefix.isEmpty() ? juce::String (row.name) : displayPrefix + " " + row.name;

    switch (row.kind)
    {
        case ParamKind::Float:
            return std::make_unique<juce::AudioParameterFloat> (
                id, name, juce::NormalisableRange<float> (row.start, row.end, row.step, row.skew), row.defaultValue);

        // A bool row stores its default as 0 or 1, so the middle serves as the dividing line; its
        // range fields are not read.
        case ParamKind::Bool:
            return std::make_unique<juce::AudioParameterBool> (id, name, row.defaultValue > 0.5f);

        case ParamKind::Choice:
            // The next statement calls the getter at once, so a choice row must name a list. The
            // row's start and end are ignored: the range comes from the number of names.
            jassert (row.choices != nullptr);
            return std::make_unique<juce::AudioParameterChoice> (id, name, row.choices(), (int) row.defaultValue);

        // The limits in the tables are small whole numbers that a float holds exactly, so the
        // casts lose nothing. Step and skew are not used.
        case ParamKind::Int:
            return std::make_unique<juce::AudioParameterInt> (id, name, (int) row.start, (int) row.end,
                                                              (int) row.defaultValue);
    }

    // Reached only when `kind` holds a value outside the enum, since every case returns; the
    // caller then gets a null pointer.
    jassertfalse;
    return {};
}

juce::AudioProcessorValueTreeState::ParameterLayout ParameterDefinitions::createParameterLayout()
{
    auto params = createParameterList();
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The layout moves the pointers out and becomes the owner; `params` holds only nulls
    // afterwards.
    layout.add (params.begin(), params.end());
    return layout;
}

// The order of the calls sets each parameter's index, so a group added or moved shifts all that
// follow: 7 input/output and 5 noise gate rows put "compThreshold" at index 12. The two equaliser
// sets are not ordered alike: "peq2" comes before the cab simulator, "eq2" and "geq2" after it.
ParameterList ParameterDefinitions::createParameterList()
{
    ParameterList params;
    params.reserve (totalParameterCount);

    addInputOutputParams (params);
    addNoiseGateParams (params);
    addCompressorParams (params, "comp");
    addFlangerParams (params, "flanger");
    addPhaserParams (params, "phaser");
    addWahParams (params, "wah");
    addTremoloParams (params);
    addCompressorParams (params, "comp2");
    addFlangerParams (params, "flanger2");
    addPhaserParams (params, "phaser2");
    addWahParams (params, "wah2");
    addPitchShifterParams (params, "ps");
    addHpLpFilterParams (params, "flt1");
    addEQSelectorParams (params, "eq1");
    addGraphicEQParams (params, "geq1");
    addParametricEQParams (params, "peq1");
    addMultibandSaturatorParams (params);
    addHpLpFilterParams (params, "flt2");
    addParametricEQParams (params, "peq2");
    addCabSimulator2Params (params);
    addEQSelectorParams (params, "eq2");
    addGraphicEQParams (params, "geq2");
    addTestAudioPlayerParams (params);
    addTestAudioGeneratorParams (params);
    addReverbParams (params);
    addDelayParams (params);
    addLooperParams (params);
    addAdvancedLooperParams (params);
    addGlobalModulationParams (params);
    addLimiterParams (params);
    addSlotSelectionParams (params);
    return params;
}

// ---------------------------------------------------------------------------------------------
// Groups that belong to the processor itself.

void ParameterDefinitions::addInputOutputParams (ParameterList& params)
{
    static constexpr ParamRow rows[] = {
        plainFloatRow ("inputGain", "Input Gain", -48.0f, 48.0f, 0.0f),
        plainFloatRow ("outputGain", "Output Gain", -24.0f, 24.0f, 0.0f),
        plainFloatRow ("outputPan", "Output Pan", -1.0f, 1.0f, 0.0f),
        boolRow ("invertRight", "Invert Right", false),
        intRow ("delayRightSamples", "Delay Right Samples", 0, 999, 0),
        boolRow ("tunerEnabled", "Tuner Enabled", false),
        boolRow ("learnNoise", "Learn Noise", false),
    };
    appendRows (params, rows);
}

void ParameterDefinitions::addGlobalModulationParams (ParameterList& params)
{
    // These rows are built one at a time because the fourth parameter needs attributes that a
    // ParamRow cannot carry. Skew 0.4 gives the low rates more travel: the middle of the range is
    // about 17.5, not 49.5.
    params.push_back (makeParameter (floatRow ("globalModRate", "Global Mod Rate", 0.0f, 99.0f, 0.01f, 0.4f, 7.83f), {}, {}));
    params.push_back (makeParameter (floatRow ("globalModSmoothing", "Global Mod Smoothing", 0.0f, 500.0f, 1.0f, 1.0f, 42.0f), {}, {}));
    params.push_back (makeParameter (boolRow ("globalModTempoSync", "Global Mod Tempo Sync", false), {}, {}));

    // The only parameter with a text function of its own: note names, no text-to-value.
    params.push_back (std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { "globalModNoteValue", 1 }, "Global Mod Note", 0, 15, 7,
        juce::AudioParameterIntAttributes().withStringFromValueFunction ([] (int value, int) { return noteValueText (value); })));
}

void ParameterDefinitions::addSlotSelectionParams (ParameterList& params)
{
    // Six separate switches, with A on at the start; nothing in the table makes them exclude one
    // another.
    static constexpr ParamRow rows[] = {
        boolRow ("selectSlotA", "Select Slot A", true),
        boolRow ("selectSlotB", "Select Slot B", false),
        boolRow ("selectSlotC", "Select Slot C", false),
        boolRow ("selectSlotD", "Select Slot D", false),
        boolRow ("selectSlotE", "Select Slot E", false),
        boolRow ("selectSlotF", "Select Slot F", false),
        plainFloatRow ("snapshotSlotPrev", "Snapshot Slot Prev", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("snapshotSlotNext", "Snapshot Slot Next", 0.0f, 1.0f, 0.0f),
    };
    appendRows (params, rows);
}

void ParameterDefinitions::addTestAudioPlayerParams (ParameterList& params)
{
    static constexpr ParamRow rows[] = {
        boolRow ("testPlayerEnabled", "Test Player Enabled", false),
        floatRow ("testPlayerGain", "Test Player Gain", -48.0f, 12.0f, 0.1f, 1.0f, 0.0f),
        plainFloatRow ("testPlayerPlay", "Test Player Play", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("testPlayerReverse", "Test Player Reverse", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("testPlayerRecord", "Test Player Record", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("testPlayerHalfSpeed", "Test Player Half Speed", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("testPlayerDoubleSpeed", "Test Player Double Speed", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("testPlayerPrevFile", "Test Player Prev File", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("testPlayerNextFile", "Test Player Next File", 0.0f, 1.0f, 0.0f),
    };
    appendRows (params, rows);
}

} // namespace qs::core
