// Group tables of the effect parameters. The framework (row makers, makeParameter, choice lists,
// layout order) lives in ParameterDefinitions.cpp; this file only says which parameters each
// effect declares. Float rows made with plainFloatRow step in hundredths with a linear range.

#include "ParameterDefinitions.h"

namespace qs::core
{

namespace
{

/** Builds one member of a numbered family: the row's range and default with the given ID and name. */
std::unique_ptr<juce::RangedAudioParameter> makeNumberedParameter (ParamRow row, const juce::String& id,
                                                                   const juce::String& name)
{
    // The strings outlive the call; makeParameter copies them into the parameter.
    row.id = id.toRawUTF8();
    // `row` came in by value, so these two writes change a copy: the caller's table row stays as
    // it was and can serve the next number of the loop.
    row.name = name.toRawUTF8();
    // Both prefixes stay empty because the ID and the name are already complete; a prefix given
    // here would end up in them twice.
    return ParameterDefinitions::makeParameter (row, {}, {});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Dynamics

void ParameterDefinitions::addNoiseGateParams (ParameterList& params)
{
    // The ID and the display name need not match: "denoiseFilterBandThreshold" reads "Denoise
    // Threshold" in the host. Look a parameter up by its ID, and treat the ID as fixed, since a
    // value tree saves its values under it.
    static constexpr ParamRow rows[] = {
        boolRow ("denoiseEnabled", "Denoise Enabled", false),
        plainFloatRow ("denoiseFilterBandThreshold", "Denoise Threshold", 0.0f, 48.0f, 24.0f),
        plainFloatRow ("denoiseRatio", "Denoise Ratio", 1.0f, 100.0f, 3.0f),
        plainFloatRow ("denoiseAttack", "Denoise Attack", 0.1f, 100.0f, 1.0f),
        plainFloatRow ("denoiseRelease", "Denoise Release", 10.0f, 1000.0f, 10.0f),
    };
    appendRows (params, rows);
}

// Called once per instance: "comp" gives "compThreshold", "comp2" gives "comp2Threshold". A prefix
// used twice would produce the same IDs twice, which a parameter tree cannot hold, so each
// instance needs a prefix of its own.
void ParameterDefinitions::addCompressorParams (ParameterList& params, const juce::String& prefix)
{
    // Both instances share this table, so a changed default or range applies to "comp" and "comp2"
    // alike. The IDs are suffixes and begin with a capital because they are joined straight onto a
    // lower-case prefix.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("Threshold", "Threshold", -60.0f, 0.0f, -12.0f),
        plainFloatRow ("Ratio", "Ratio", 1.0f, 20.0f, 4.0f),
        plainFloatRow ("Attack", "Attack", 0.1f, 100.0f, 10.0f),
        plainFloatRow ("Release", "Release", 10.0f, 1000.0f, 100.0f),
        plainFloatRow ("Makeup", "Makeup", -12.0f, 24.0f, 12.0f),
        boolRow ("AutoMakeup", "Auto Makeup", false),
        boolRow ("Enabled", "Enabled", false),
        plainFloatRow ("Knee", "Knee", 0.0f, 12.0f, 6.0f),
        plainFloatRow ("FeedforwardBackward", "FF/FB", 0.0f, 1.0f, 0.5f),
        plainFloatRow ("PeakRms", "Peak/RMS", 0.0f, 1.0f, 0.5f),
        plainFloatRow ("ParallelMix", "Parallel Mix", 0.0f, 1.0f, 0.5f),
        boolRow ("ProgramRelease", "Program Release", false),
        boolRow ("AutoAttack", "Auto Attack", false),
    };
    // The raw prefix goes into the ID and the capitalised one into the name: row "Knee" of "comp2"
    // becomes "comp2Knee", shown as "Comp2 Knee".
    appendRows (params, rows, prefix, capitalisedPrefix (prefix));
}

// Added near the end of the host order, just before the slot selection rows, and not beside the
// compressors. Its IDs are complete in the table, since there is one limiter and no prefix.
void ParameterDefinitions::addLimiterParams (ParameterList& params)
{
    // The limiter is the one effect whose Enabled row starts on; the others start off.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("limiterThreshold", "Limiter Threshold", -60.0f, 0.0f, -1.0f),
        plainFloatRow ("limiterAttack", "Limiter Attack", 0.1f, 10.0f, 0.5f),
        plainFloatRow ("limiterRelease", "Limiter Release", 10.0f, 1000.0f, 100.0f),
        plainFloatRow ("limiterMakeup", "Limiter Makeup", -12.0f, 12.0f, 0.0f),
        boolRow ("limiterEnabled", "Limiter Enabled", true),
    };
    appendRows (params, rows);
}

// ---------------------------------------------------------------------------------------------
// Modulation effects

void ParameterDefinitions::addFlangerParams (ParameterList& params, const juce::String& prefix)
{
    // MinDelay and MaxDelay run over the same 0 to 66 and are separate parameters, so the table
    // alone does not keep the minimum below the maximum. RateLinked starts on, and the left and
    // right rows have equal defaults to match: 1 for both rates, index 6 ("1/2T") for both notes.
    // Change such a default on both sides.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("MinDelay", "Min Delay", 0.0f, 66.0f, 1.0f),
        plainFloatRow ("MaxDelay", "Max Delay", 0.0f, 66.0f, 5.0f),
        plainFloatRow ("Feedback", "Feedback", -0.95f, 0.95f, 0.0f),
        plainFloatRow ("Mix", "Mix", 0.0f, 1.0f, 0.5f),
        choiceRow ("Waveform", "Waveform", lfoWaveformNames, 0),
        choiceRow ("Mode", "Mode", lfoModeNames, 0),
        boolRow ("Enabled", "Enabled", false),
        plainFloatRow ("LeftRate", "L Rate", 0.1f, 10.0f, 1.0f),
        plainFloatRow ("RightRate", "R Rate", 0.1f, 10.0f, 1.0f),
        boolRow ("TempoSync", "Tempo Sync", false),
        choiceRow ("LeftNoteValue", "L Note", noteValueNamesByDuration, 6),
        choiceRow ("RightNoteValue", "R Note", noteValueNamesByDuration, 6),
        boolRow ("RateLinked", "Rate Linked", true),
    };
    appendRows (params, rows, prefix, capitalisedPrefix (prefix));
}

// Close to the flanger's table but not interchangeable with it: the rates reach from 0.01 to 66
// where the flanger's stop at 0.1 and 10, and there is a stage count.
void ParameterDefinitions::addPhaserParams (ParameterList& params, const juce::String& prefix)
{
    // The two frequencies use skew 0.3, which spreads the low end: the middle of 20 to 22000 falls
    // at about 2200, where a linear range would have 11010. Stages accepts every whole number from
    // 2 to 12, odd ones included.
    static constexpr ParamRow rows[] = {
        floatRow ("MinFrequency", "Min Freq", 20.0f, 22000.0f, 1.0f, 0.3f, 195.0f),
        floatRow ("MaxFrequency", "Max Freq", 20.0f, 22000.0f, 1.0f, 0.3f, 2000.0f),
        plainFloatRow ("Feedback", "Feedback", -0.95f, 0.95f, 0.0f),
        plainFloatRow ("Mix", "Mix", 0.0f, 1.0f, 0.5f),
        intRow ("Stages", "Stages", 2, 12, 6),
        choiceRow ("Waveform", "Waveform", lfoWaveformNames, 0),
        choiceRow ("Mode", "Mode", lfoModeNames, 0),
        boolRow ("Enabled", "Enabled", false),
        plainFloatRow ("LeftRate", "L Rate", 0.01f, 66.0f, 1.0f),
        plainFloatRow ("RightRate", "R Rate", 0.01f, 66.0f, 1.0f),
        boolRow ("TempoSync", "Tempo Sync", false),
        choiceRow ("LeftNoteValue", "L Note", noteValueNamesByDuration, 6),
        choiceRow ("RightNoteValue", "R Note", noteValueNamesByDuration, 6),
        boolRow ("RateLinked", "Rate Linked", true),
    };
    appendRows (params, rows, prefix, capitalisedPrefix (prefix));
}

void ParameterDefinitions::addWahParams (ParameterList& params, const juce::String& prefix)
{
    // The suffixes here are "MinFreq" and "MaxFreq", while the phaser spells them "MinFrequency"
    // and "MaxFrequency"; code that looks up an ID must follow the spelling of its own group. Mix
    // starts at 1, unlike the 0.5 of the flanger and phaser.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("Position", "Position", 0.0f, 1.0f, 0.5f),
        plainFloatRow ("Q", "Q", 1.0f, 20.0f, 5.0f),
        floatRow ("MinFreq", "Min Freq", 20.0f, 22000.0f, 1.0f, 0.3f, 400.0f),
        floatRow ("MaxFreq", "Max Freq", 20.0f, 22000.0f, 1.0f, 0.3f, 2500.0f),
        plainFloatRow ("Mix", "Mix", 0.0f, 1.0f, 1.0f),
        boolRow ("Enabled", "Enabled", false),
    };
    appendRows (params, rows, prefix, capitalisedPrefix (prefix));
}

// A fixed group with literal IDs, so it is added only once. Unlike the flanger and phaser, its
// note values start at index 7, "1/4". Its waveform stops at 2, whereas lfoWaveformNames has four
// entries, so swapping in that choice list would widen the range as well as change the parameter's
// type.
void ParameterDefinitions::addTremoloParams (ParameterList& params)
{
    // The waveform is a plain integer (0 sine, 1 triangle, 2 square); the panel names the values.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("tremoloLeftRate", "Tremolo Left Rate", 0.1f, 20.0f, 5.0f),
        plainFloatRow ("tremoloRightRate", "Tremolo Right Rate", 0.1f, 20.0f, 5.0f),
        plainFloatRow ("tremoloDepth", "Tremolo Depth", 0.0f, 1.0f, 0.5f),
        intRow ("tremoloWaveform", "Tremolo Waveform", 0, 2, 0),
        boolRow ("tremoloEnabled", "Tremolo Enabled", false),
        boolRow ("tremoloTempoSync", "Tremolo Tempo Sync", false),
        boolRow ("tremoloRateLinked", "Tremolo Rate Linked", true),
        choiceRow ("tremoloLeftNoteValue", "Tremolo Left Note Value", noteValueNamesByDuration, 7),
        choiceRow ("tremoloRightNoteValue", "Tremolo Right Note Value", noteValueNamesByDuration, 7),
    };
    appendRows (params, rows);
}

// The ID takes the prefix it is given and the name takes "PS": prefix "ps" yields "psSemitones"
// and "PS Semitones". Rows of both algorithms are declared whichever one is selected, so switching
// the Algorithm choice never adds or removes a parameter. Semitones moves in steps of 0.01, two
// octaves either way, and of the five octave mixes only OctBase starts above zero, at 0.5.
void ParameterDefinitions::addPitchShifterParams (ParameterList& params, const juce::String& prefix)
{
    // The octaver's own dry rows are kept for hosts and stored state; both paths take their dry
    // level and dry delay from the Signalsmith rows.
    static constexpr ParamRow rows[] = {
        choiceRow ("Algorithm", "Algorithm", pitchShiftAlgorithmNames, 0),
        plainFloatRow ("Semitones", "Semitones", -24.0f, 24.0f, 0.0f),
        boolRow ("Enabled", "Enabled", false),
        plainFloatRow ("OctMinus2", "Oct-2 Mix", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("OctMinus1", "Oct-1 Mix", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("OctBase", "Oct0 Mix", 0.0f, 1.0f, 0.5f),
        plainFloatRow ("OctPlus1", "Oct+1 Mix", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("OctPlus2", "Oct+2 Mix", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("OctaverDry", "Oct Dry", 0.0f, 1.0f, 0.0f),
        boolRow ("OctaverDelayDry", "Oct Delay Dry", false),
        intRow ("SignalsmithBlockSamples", "Ssm Block", 0, 10000, 0),
        intRow ("SignalsmithIntervalSamples", "Ssm Interval", 0, 5000, 0),
        boolRow ("SignalsmithSplitComputation", "Ssm Split", false),
        plainFloatRow ("SignalsmithTonalityLimit", "Ssm Tonality", 0.0f, 20000.0f, 8000.0f),
        plainFloatRow ("SignalsmithFormantFactor", "Ssm Formant", 0.5f, 2.0f, 1.0f),
        boolRow ("SignalsmithFormantCompensate", "Ssm Formant Comp", false),
        plainFloatRow ("SignalsmithFormantBase", "Ssm Formant Base", 0.0f, 500.0f, 100.0f),
        plainFloatRow ("SignalsmithDry", "Ssm Dry", 0.0f, 1.0f, 0.0f),
        boolRow ("SignalsmithDelayDry", "Ssm Delay Dry", false),
        plainFloatRow ("ResampleCrossfadeMs", "Resample Crossfade", 2.0f, 20.0f, 5.0f),
    };
    // The display prefix is fixed, whatever the ID prefix.
    appendRows (params, rows, prefix, "PS");
}

// ---------------------------------------------------------------------------------------------
// Tone section

void ParameterDefinitions::addHpLpFilterParams (ParameterList& params, const juce::String& prefix)
{
    // The cutoffs start at the outer ends of their range, 20 and 20000, so the default pair leaves
    // the widest band. Values snap to steps counted from the range's start: 0.707 lies 20.7 steps
    // of 0.01 above 0.5, so a tree holds 21 steps, which is 0.71. Comparing a stored default with
    // 0.707 exactly would therefore fail.
    static constexpr ParamRow rows[] = {
        floatRow ("HPFFreq", "HPF Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 20.0f),
        floatRow ("LPFFreq", "LPF Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 20000.0f),
        plainFloatRow ("FilterQ", "Filter Q", 0.5f, 10.0f, 0.707f),
        boolRow ("Enabled", "Enabled", false),
    };
    // Here the whole prefix is put in capitals: "flt1" gives the ID "flt1HPFFreq" and the name
    // "FLT1 HPF Freq".
    appendRows (params, rows, prefix, upperCasePrefix (prefix));
}

// Declares only the switch and the two mode choices of an equaliser; the settings of the graphic
// and parametric kinds come from the next two adders under the prefixes "geq" and "peq" plus a
// number.
void ParameterDefinitions::addEQSelectorParams (ParameterList& params, const juce::String& prefix)
{
    // Mode 0 is "Graphic EQ" and 1 is "Parametric EQ"; FFTMode 0 is "Off". These numbers are
    // positions in the name lists, so the lists and the defaults have to change together.
    static constexpr ParamRow rows[] = {
        boolRow ("Enabled", "Enabled", false),
        choiceRow ("Mode", "Mode", eqModeNames, 0),
        choiceRow ("FFTMode", "FFT Mode", fftModeNames, 0),
    };
    appendRows (params, rows, prefix, upperCasePrefix (prefix));
}

void ParameterDefinitions::addGraphicEQParams (ParameterList& params, const juce::String& prefix)
{
    // Bands holds a position, not a count: the default 2 stands for "31". Q has skew 0.5, so the
    // middle of its travel is a quarter of the way up, 0.5 + 23.5 * 0.25, or about 6.4.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("Strength", "Strength", 0.0f, 48.0f, 12.0f),
        floatRow ("Q", "Q", 0.5f, 24.0f, 0.1f, 0.5f, 8.0f),
        plainFloatRow ("Output", "Output", -48.0f, 48.0f, 0.0f),
        choiceRow ("Bands", "Bands", graphicEQBandCountNames, 2),
    };
    appendRows (params, rows, prefix, upperCasePrefix (prefix));
}

// Adds 164 parameters per call: the band count, 32 bands of 5 rows, and 3 global rows. Two calls
// make 328 of the 621, so a row added per band costs 64 parameters and totalParameterCount has to
// follow.
void ParameterDefinitions::addParametricEQParams (ParameterList& params, const juce::String& prefix)
{
    // Used both as the upper limit of NumBands and as the number of bands declared, so the count
    // can never ask for a band that has no parameters. A host's parameter list is fixed, so all 32
    // are declared even though NumBands starts at 0.
    static constexpr int maxBands = 32;

    // An array of one row, since appendRows takes its length from the array type. It comes first,
    // so the count precedes the bands in the host order.
    static constexpr ParamRow headRows[] = {
        intRow ("NumBands", "Num Bands", 0, maxBands, 0),
    };

    // One band; IDs get the band index appended, names read "Band <index> <words>".
    // Gain and Q are fractions of the global gain and Q below.
    static constexpr ParamRow bandRows[] = {
        choiceRow ("Type", "Type", parametricEQFilterTypeNames, 8),
        floatRow ("Freq", "Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 1000.0f),
        plainFloatRow ("Gain", "Gain", -1.0f, 1.0f, 0.0f),
        plainFloatRow ("Q", "Q", 0.1f, 1.0f, 0.5f),
        boolRow ("Active", "Active", true),
    };

    // These stay apart from the band rows because they exist once per equaliser. They follow the
    // last band, so a larger maxBands would move them, and every later group, to new indices.
    static constexpr ParamRow globalRows[] = {
        plainFloatRow ("Output", "Output", -24.0f, 24.0f, 0.0f),
        floatRow ("GlobalQ", "Global Q", 0.1f, 18.0f, 0.01f, 0.5f, 1.0f),
        floatRow ("GlobalGain", "Global Gain", 0.0f, 48.0f, 0.1f, 1.0f, 24.0f),
    };

    // Kept in a variable because the head rows, the band names and the global rows all need it.
    const auto displayPrefix = upperCasePrefix (prefix);

    appendRows (params, headRows, prefix, displayPrefix);

    // The outer loop runs over the bands, so the five rows of one band sit next to each other in
    // the host: Type, Freq, Gain, Q and Active of band 0, then those of band 1.
    for (int band = 0; band < maxBands; ++band)
    {
        // The index goes at the end of the ID but in the middle of the name: band 3 of "peq1"
        // gives "peq1Freq3" and "PEQ1 Band 3 Freq". Both count from 0, up to 31.
        const juce::String index (band);

        for (const auto& row : bandRows)
            params.push_back (makeNumberedParameter (row, prefix + row.id + index,
                                                     displayPrefix + " Band " + index + " " + row.name));
    }

    appendRows (params, globalRows, prefix, displayPrefix);
}

void ParameterDefinitions::addMultibandSaturatorParams (ParameterList& params)
{
    // Two split points part three bands, and each band has the same four rows with the same ranges
    // and defaults; a change to one belongs in all three. The splits are independent parameters
    // over the same 20 to 22000, so the table does not force the lower one, 333 by default, to
    // stay under the upper one, 4000. Saturation uses skew 0.4, which puts the middle of its
    // travel at about 17.5 of 99.
    static constexpr ParamRow rows[] = {
        floatRow ("ampLowMidSplit", "Amp Low-Mid Split", 20.0f, 22000.0f, 1.0f, 0.3f, 333.0f),
        floatRow ("ampMidHighSplit", "Amp Mid-High Split", 20.0f, 22000.0f, 1.0f, 0.3f, 4000.0f),

        plainFloatRow ("ampLowPreAsymmetry", "Amp Low Pre Asymmetry", -1.0f, 1.0f, 0.0f),
        floatRow ("ampLowSaturation", "Amp Low Saturation", 0.0f, 99.0f, 0.1f, 0.4f, 0.0f),
        plainFloatRow ("ampLowWet", "Amp Low Wet", 0.0f, 1.0f, 1.0f),
        plainFloatRow ("ampLowDry", "Amp Low Dry", 0.0f, 1.0f, 0.0f),

        plainFloatRow ("ampMidPreAsymmetry", "Amp Mid Pre Asymmetry", -1.0f, 1.0f, 0.0f),
        floatRow ("ampMidSaturation", "Amp Mid Saturation", 0.0f, 99.0f, 0.1f, 0.4f, 0.0f),
        plainFloatRow ("ampMidWet", "Amp Mid Wet", 0.0f, 1.0f, 1.0f),
        plainFloatRow ("ampMidDry", "Amp Mid Dry", 0.0f, 1.0f, 0.0f),

        plainFloatRow ("ampHighPreAsymmetry", "Amp High Pre Asymmetry", -1.0f, 1.0f, 0.0f),
        floatRow ("ampHighSaturation", "Amp High Saturation", 0.0f, 99.0f, 0.1f, 0.4f, 0.0f),
        plainFloatRow ("ampHighWet", "Amp High Wet", 0.0f, 1.0f, 1.0f),
        plainFloatRow ("ampHighDry", "Amp High Dry", 0.0f, 1.0f, 0.0f),

        plainFloatRow ("ampSatMix", "Amp Sat Mix", 0.0f, 1.0f, 1.0f),
        plainFloatRow ("ampWsMix", "Amp WS Mix", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("ampB", "Amp B", 0.01f, 99.0f, 1.0f),
        boolRow ("ampEnabled", "Amp Enabled", false),
    };
    appendRows (params, rows);
}

// Adds 41 parameters: 7 front rows, 9 peaks of 3 rows, and 7 back rows. The peaks are generated
// since they differ only in numbers; the rest are written out.
void ParameterDefinitions::addCabSimulator2Params (ParameterList& params)
{
    // The cascade default is a position in cabCascadeNames: 1 is "24dB" here, while the low-pass
    // in the back rows starts at 2, "48dB".
    static constexpr ParamRow frontRows[] = {
        boolRow ("cabEnabled", "Cab Enabled", false),
        floatRow ("cabHPFreq", "Cab HP Freq", 20.0f, 200.0f, 1.0f, 0.3f, 60.0f),
        plainFloatRow ("cabHPQ", "Cab HP Q", 0.4f, 2.0f, 0.8f),
        choiceRow ("cabHPCascade", "Cab HP Cascade", cabCascadeNames, 1),
        floatRow ("cabLowShelfFreq", "Cab Low Shelf Freq", 40.0f, 200.0f, 1.0f, 0.3f, 120.0f),
        floatRow ("cabLowShelfGain", "Cab Low Shelf Gain", -6.0f, 6.0f, 0.1f, 1.0f, 3.0f),
        plainFloatRow ("cabLowShelfQ", "Cab Low Shelf Q", 0.3f, 2.0f, 0.7f),
    };

    // The nine peaking filters of the voicing, each with its own frequency window and defaults.
    struct Peak
    {
        // Only what differs between the peaks is kept here; the gain range of -12 to 12 and the Q
        // range of 0.3 to 8 are the same for all and are set in the loop. Each default must lie
        // within those ranges and its own frequency window.
        float freqStart, freqEnd, freqDefault, gainDefault, qDefault;
    };

    // The position in this table becomes the peak's number in its ID, so entries must keep their
    // places: a peak inserted in front would hand each stored setting to its neighbour.
    // Neighbouring windows overlap (100 to 300, then 200 to 500), so a frequency does not tell
    // which peak it belongs to. By default the first seven cut and the last two boost.
    static constexpr Peak peaks[] = {
        { 100.0f, 300.0f, 220.0f, -3.0f, 5.0f },
        { 200.0f, 500.0f, 400.0f, -2.0f, 1.0f },
        { 400.0f, 1000.0f, 500.0f, -3.4f, 4.0f },
        { 600.0f, 1200.0f, 800.0f, -2.4f, 5.0f },
        { 1000.0f, 2000.0f, 1200.0f, -6.0f, 6.0f },
        { 1200.0f, 2400.0f, 1500.0f, -6.0f, 6.6f },
        { 1400.0f, 2600.0f, 1600.0f, -3.0f, 2.0f },
        { 2200.0f, 3400.0f, 2300.0f, 5.0f, 4.0f },
        { 3000.0f, 4600.0f, 3200.0f, 4.0f, 3.0f },
    };

    static constexpr ParamRow backRows[] = {
        floatRow ("cabHighShelfFreq", "Cab High Shelf Freq", 2000.0f, 8000.0f, 1.0f, 0.3f, 3600.0f),
        floatRow ("cabHighShelfGain", "Cab High Shelf Gain", -12.0f, 6.0f, 0.1f, 1.0f, 3.0f),
        plainFloatRow ("cabHighShelfQ", "Cab High Shelf Q", 0.3f, 2.0f, 0.707f),
        floatRow ("cabLPFreq", "Cab LP Freq", 3000.0f, 8000.0f, 1.0f, 0.3f, 5200.0f),
        plainFloatRow ("cabLPQ", "Cab LP Q", 0.4f, 2.0f, 0.8f),
        choiceRow ("cabLPCascade", "Cab LP Cascade", cabCascadeNames, 2),
        floatRow ("cabVolume", "Cab Volume", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f),
    };

    appendRows (params, frontRows);

    // Peaks count from 1 in both ID and name, unlike the parametric bands, which count from 0.
    int number = 1;

    for (const auto& peak : peaks)
    {
        // Built anew for each peak, not as a static table, because the window and the defaults
        // come from `peak`.
        const ParamRow peakRows[] = {
            floatRow ("Freq", "Freq", peak.freqStart, peak.freqEnd, 1.0f, 0.3f, peak.freqDefault),
            floatRow ("Gain", "Gain", -12.0f, 12.0f, 0.1f, 1.0f, peak.gainDefault),
            plainFloatRow ("Q", "Q", 0.3f, 8.0f, peak.qDefault),
        };

        const juce::String index (number++);

        // Here the number stands before the suffix: the first peak gives "cabPeak1Freq" and "Cab
        // Peak 1 Freq", where a parametric band would end in its index.
        for (const auto& row : peakRows)
            params.push_back (makeNumberedParameter (row, "cabPeak" + index + row.id,
                                                     "Cab Peak " + index + " " + row.name));
    }

    appendRows (params, backRows);
}

// ---------------------------------------------------------------------------------------------
// Test sources

void ParameterDefinitions::addTestAudioGeneratorParams (ParameterList& params)
{
    // Enabled and Type are separate, and entry 0 of the type list is "Off": switching Enabled on
    // by itself leaves "Off" selected. The sweep time's skew of 0.5 puts the middle of its travel
    // near 7.6, not 15.
    static constexpr ParamRow rows[] = {
        boolRow ("testGenEnabled", "Test Gen Enabled", false),
        choiceRow ("testGenType", "Test Gen Type", testGeneratorTypeNames, 0),
        floatRow ("testGenFrequency", "Test Gen Frequency", 20.0f, 20000.0f, 1.0f, 0.3f, 440.0f),
        floatRow ("testGenGain", "Test Gen Gain", -48.0f, 12.0f, 0.1f, 1.0f, 0.0f),
        floatRow ("testGenSweepTime", "Test Gen Sweep Time", 0.1f, 30.0f, 0.1f, 0.5f, 1.0f),
        choiceRow ("testGenSweepDir", "Test Gen Sweep Dir", sweepDirectionNames, 0),
        floatRow ("testGenVinylWear", "Test Gen Vinyl Wear", 0.0f, 100.0f, 1.0f, 1.0f, 50.0f),
    };
    appendRows (params, rows);
}

// ---------------------------------------------------------------------------------------------
// Space effects

void ParameterDefinitions::addReverbParams (ParameterList& params)
{
    // The filter rows repeat the ranges and defaults of addHpLpFilterParams under full IDs, with
    // the cutoffs again at the ends of their range. They are separate copies, so a change there
    // does not reach these, nor those of the delay.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("reverbRoomSize", "Reverb Room Size", 0.0f, 1.0f, 0.5f),
        plainFloatRow ("reverbDamping", "Reverb Damping", 0.0f, 1.0f, 1.0f),
        plainFloatRow ("reverbWidth", "Reverb Width", 0.0f, 1.0f, 1.0f),
        boolRow ("reverbEnabled", "Reverb Enabled", false),
        boolRow ("reverbSpillover", "Reverb Spillover", false),
        floatRow ("reverbHPFFreq", "Reverb HPF Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 20.0f),
        floatRow ("reverbLPFFreq", "Reverb LPF Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 20000.0f),
        plainFloatRow ("reverbFilterQ", "Reverb Filter Q", 0.5f, 10.0f, 0.707f),
        plainFloatRow ("reverbMix", "Reverb Mix", 0.0f, 1.0f, 0.3f),
    };
    appendRows (params, rows);
}

// The left and right times share the default 500 and the note values share index 7, "1/4", in
// keeping with TimeLinked, which starts on. Feedback may reach 1 here, while the flanger and
// phaser stop at 0.95 either way.
void ParameterDefinitions::addDelayParams (ParameterList& params)
{
    // The last four rows serve the panel's tempo-sync control only; the delay reads the times.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("delayLeftTime", "Delay Left Time", 1.0f, 5000.0f, 500.0f),
        plainFloatRow ("delayRightTime", "Delay Right Time", 1.0f, 5000.0f, 500.0f),
        plainFloatRow ("delayFeedback", "Delay Feedback", 0.0f, 1.0f, 0.5f),
        floatRow ("delayHPFFreq", "Delay HPF Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 20.0f),
        floatRow ("delayLPFFreq", "Delay LPF Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 20000.0f),
        plainFloatRow ("delayFilterQ", "Delay Filter Q", 0.5f, 10.0f, 0.707f),
        plainFloatRow ("delayMix", "Delay Mix", 0.0f, 1.0f, 0.25f),
        boolRow ("delayEnabled", "Delay Enabled", false),
        boolRow ("delaySpillover", "Delay Spillover", false),
        boolRow ("delayTempoSync", "Delay Tempo Sync", false),
        boolRow ("delayTimeLinked", "Delay Time Linked", true),
        choiceRow ("delayLeftNoteValue", "Delay Left Note Value", noteValueNamesByDuration, 7),
        choiceRow ("delayRightNoteValue", "Delay Right Note Value", noteValueNamesByDuration, 7),
    };
    appendRows (params, rows);
}

// ---------------------------------------------------------------------------------------------
// Loopers

void ParameterDefinitions::addLooperParams (ParameterList& params)
{
    // Transport rows are momentary triggers (floats the panel pulses), not switches.
    static constexpr ParamRow rows[] = {
        plainFloatRow ("looperRecord", "Looper Record", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("looperPlay", "Looper Play", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("looperReverse", "Looper Reverse", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("looperHalfSpeed", "Looper Half Speed", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("looperDoubleSpeed", "Looper Double Speed", 0.0f, 1.0f, 0.0f),
        floatRow ("looperGain", "Looper Gain", -48.0f, 12.0f, 0.1f, 1.0f, 0.0f),
        boolRow ("looperDisplayLargeIcons", "Looper Display Large Icons", false),
        boolRow ("looperLimiterSwapped", "Looper Limiter Swapped", false),
        choiceRow ("looperMode", "Looper Mode", looperModeNames, 0),
    };
    // With literal IDs and no prefix, the nine rows go in exactly as listed; looperMode is the
    // last and starts at 0, "looper".
    appendRows (params, rows);
}

void ParameterDefinitions::addAdvancedLooperParams (ParameterList& params)
{
    // The slot number must stay a single digit: with an eleventh slot, "advLoopGain10" would end
    // in 0 just like slot 0.
    static constexpr int numSlots = 6;

    // Transport rows are momentary triggers, as in the simple looper.
    static constexpr ParamRow frontRows[] = {
        plainFloatRow ("advLoopRecord", "Adv Looper Record", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("advLoopPlay", "Adv Looper Play", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("advLoopReverse", "Adv Looper Reverse", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("advLoopHalfSpeed", "Adv Looper Half Speed", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("advLoopDoubleSpeed", "Adv Looper Double Speed", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("advLoopSlotNext", "Adv Looper Slot Next", 0.0f, 1.0f, 0.0f),
        plainFloatRow ("advLoopSlotPrev", "Adv Looper Slot Prev", 0.0f, 1.0f, 0.0f),
        floatRow ("advLoopMainGain", "Adv Looper Main Gain", -48.0f, 12.0f, 0.1f, 1.0f, 0.0f),
    };

    // ID and name are blank because makeNumberedParameter fills them in for each slot; only the
    // range and default count.
    static constexpr ParamRow slotGainRow = floatRow ("", "", -48.0f, 12.0f, 0.1f, 1.0f, 0.0f);

    static constexpr ParamRow backRows[] = {
        boolRow ("advLoopTiedBuffers", "Adv Looper Tied Buffers", false),
    };

    // Front rows, slot gains and back rows must be added in this order to keep the host order: 8,
    // then 6, then 1.
    appendRows (params, frontRows);

    // IDs count slots from 0 (the looper reads the slot from the last character), names from 1.
    for (int slot = 0; slot < numSlots; ++slot)
        params.push_back (makeNumberedParameter (slotGainRow, "advLoopGain" + juce::String (slot),
                                                 "Adv Looper Slot " + juce::String (slot + 1) + " Gain"));

    // Tied Buffers follows the gains, so another slot would shift it and every group added after
    // this one.
    appendRows (params, backRows);
}

} // namespace qs::core
