#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace qs::core
{

/** The owned list that every group adder appends to, in host order. */
using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

/** Kind of one host parameter. */
enum class ParamKind : unsigned char
{
    Float,
    Bool,
    Choice,
    Int
};

using ChoiceListGetter = const juce::StringArray& (*)();

/** One row of a group table: everything needed to build one parameter.

    For an instanced group `id` is the suffix appended to the prefix and `name` the display words
    appended to the display prefix; for a fixed group both are literal. */
struct ParamRow
{
    const char* id = "";
    const char* name = "";
    ParamKind kind = ParamKind::Float;
    float start = 0.0f;
    float end = 1.0f;
    float step = 0.01f;
    float skew = 1.0f;
    float defaultValue = 0.0f;  // float/int value, bool 0/1, choice index
    ChoiceListGetter choices = nullptr;
};

/** Row makers, so the tables read like the group tables they come from. */
constexpr ParamRow floatRow (const char* id, const char* name, float start, float end, float step, float skew, float def)
{
    return { id, name, ParamKind::Float, start, end, step, skew, def, nullptr };
}

/** A float given only by minimum, maximum and default: step 0.01, skew 1. */
constexpr ParamRow plainFloatRow (const char* id, const char* name, float start, float end, float def)
{
    return { id, name, ParamKind::Float, start, end, 0.01f, 1.0f, def, nullptr };
}

constexpr ParamRow boolRow (const char* id, const char* name, bool def)
{
    return { id, name, ParamKind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, def ? 1.0f : 0.0f, nullptr };
}

constexpr ParamRow choiceRow (const char* id, const char* name, ChoiceListGetter list, int defaultIndex)
{
    return { id, name, ParamKind::Choice, 0.0f, 1.0f, 1.0f, 1.0f, (float) defaultIndex, list };
}

constexpr ParamRow intRow (const char* id, const char* name, int min, int max, int def)
{
    return { id, name, ParamKind::Int, (float) min, (float) max, 1.0f, 1.0f, (float) def, nullptr };
}

/** Builds the host parameter layout: 621 parameters in one fixed order. Static only. */
class ParameterDefinitions
{
public:
    ParameterDefinitions() = delete;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The same parameters as a plain list, in host order, owned by nobody else (for a look at
        every row without a tree). */
    static ParameterList createParameterList();

    /** Total number of host parameters the layout declares. */
    static constexpr int totalParameterCount = 621;

    // Group adders, in host order.
    static void addInputOutputParams (ParameterList& params);
    static void addNoiseGateParams (ParameterList& params);
    static void addCompressorParams (ParameterList& params, const juce::String& prefix);
    static void addFlangerParams (ParameterList& params, const juce::String& prefix);
    static void addPhaserParams (ParameterList& params, const juce::String& prefix);
    static void addWahParams (ParameterList& params, const juce::String& prefix);
    static void addTremoloParams (ParameterList& params);
    static void addPitchShifterParams (ParameterList& params, const juce::String& prefix);
    static void addHpLpFilterParams (ParameterList& params, const juce::String& prefix);
    static void addEQSelectorParams (ParameterList& params, const juce::String& prefix);
    static void addGraphicEQParams (ParameterList& params, const juce::String& prefix);
    static void addParametricEQParams (ParameterList& params, const juce::String& prefix);
    static void addMultibandSaturatorParams (ParameterList& params);
    static void addCabSimulator2Params (ParameterList& params);
    static void addTestAudioPlayerParams (ParameterList& params);
    static void addTestAudioGeneratorParams (ParameterList& params);
    static void addReverbParams (ParameterList& params);
    static void addDelayParams (ParameterList& params);
    static void addLooperParams (ParameterList& params);
    static void addAdvancedLooperParams (ParameterList& params);
    static void addGlobalModulationParams (ParameterList& params);
    static void addLimiterParams (ParameterList& params);
    static void addSlotSelectionParams (ParameterList& params);

    // Choice lists; index 0 is the first entry.
    static const juce::StringArray& noteValueNamesByDuration();
    static const juce::StringArray& lfoWaveformNames();
    static const juce::StringArray& lfoModeNames();
    static const juce::StringArray& pitchShiftAlgorithmNames();
    static const juce::StringArray& parametricEQFilterTypeNames();
    static const juce::StringArray& cabCascadeNames();
    static const juce::StringArray& looperModeNames();
    static const juce::StringArray& graphicEQBandCountNames();
    static const juce::StringArray& eqModeNames();
    static const juce::StringArray& fftModeNames();
    static const juce::StringArray& testGeneratorTypeNames();
    static const juce::StringArray& sweepDirectionNames();

    /** Text of "globalModNoteValue": the note name at the index, clamped to 0..15. */
    static juce::String noteValueText (int index);

    /** Display prefix rules of the instanced adders. */
    static juce::String capitalisedPrefix (const juce::String& prefix);   // "comp2" -> "Comp2"
    static juce::String upperCasePrefix (const juce::String& prefix);     // "flt1" -> "FLT1"

    /** Builds one parameter from a row. `idPrefix` and `displayPrefix` are empty for fixed groups. */
    static std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParamRow& row,
                                                                      const juce::String& idPrefix,
                                                                      const juce::String& displayPrefix);

    /** The plain default of every row an adder declares, by the ID the adder gives it with an
        empty prefix: the full ID in a fixed group ("limiterThreshold" of addLimiterParams), the
        suffix in an instanced one ("Threshold" of addCompressorParams). These are the values a
        tree holds at its defaults (snapped to the row's step), and the ones the effects start
        from before a tree is connected. Built on first use, from any thread but the audio
        thread, and kept. */
    template <auto adder>
    static const std::map<juce::String, float>& defaultsOf()
    {
        static const auto defaults = [] {
            ParameterList list;
            if constexpr (std::is_invocable_v<decltype (adder), ParameterList&>)
                adder (list);
            else
                adder (list, {});

            std::map<juce::String, float> values;
            for (const auto& p : list)
                values.emplace (p->paramID, p->convertFrom0to1 (p->getDefaultValue()));
            return values;
        }();
        return defaults;
    }

    /** Appends every row of a table in order. */
    template <size_t N>
    static void appendRows (ParameterList& params, const ParamRow (&rows)[N],
                            const juce::String& idPrefix = {}, const juce::String& displayPrefix = {})
    {
        for (const auto& row : rows)
            params.push_back (makeParameter (row, idPrefix, displayPrefix));
    }
};

} // namespace qs::core
