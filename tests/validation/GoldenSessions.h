#pragma once

// The golden sessions of version 2.02 in tests/fixtures: what the custom session holds, as the
// tests read it back and as the fixture writer (tolvesca2_shots --fixtures) made it, and the
// pieces both use.

#include "validation/ValidationSupport.h"

#ifndef TOLVESCA2_FIXTURES_DIR
 #error "the fixtures folder must be given"
#endif

namespace validation
{
inline juce::File fixtureFile (const char* name)
{
    return juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile (name);
}

inline juce::MemoryBlock saveState (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline std::unique_ptr<juce::XmlElement> savedDocument (juce::AudioProcessor& p)
{
    const auto block = saveState (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

/** A parameter a restored state deliberately leaves alone: the advanced looper's tied-buffers
    switch is a property of the loaded material, never of a session. */
inline bool neverRestored (const juce::String& id)
{
    // The tuner is on only while its display is open: a restore brings it back off.
    return id == "advLoopTiedBuffers" || id == "tunerEnabled";
}

/** Runs audio and the message loop until a comparison-slot switch has had time to finish
    (256 samples out, two silent blocks, the load, two blocks, 256 in). */
inline void completeSlotSwitch (juce::AudioProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 30; ++block)
    {
        buffer.clear();
        processBlock (p, buffer);
        pumpMessages (1);
    }
}

struct Expected
{
    const char* id;
    float value;
    const char* text = nullptr;   // for choices: the entry the stored index must still name
};

// The custom session, current slot C. Chosen values: at least one per group, every choice list,
// integers, and values off the defaults in both directions; every other parameter carries a
// random value, checked against the file itself.
inline const Expected customSession[] = {
    { "inputGain", -7.5f },          { "outputGain", 3.25f },          { "outputPan", -0.4f },
    { "invertRight", 1.0f },         { "delayRightSamples", 123.0f },  { "denoiseEnabled", 1.0f },
    { "denoiseRatio", 12.5f },       { "compThreshold", -31.5f },      { "compRatio", 6.0f },
    { "compEnabled", 1.0f },         { "comp2Knee", 3.0f },            { "flangerWaveform", 1.0f, "Triangle" },
    { "flangerMode", 2.0f, "Barberpole Down" },                       { "flangerLeftNoteValue", 10.0f, "1/8" },
    { "phaserStages", 9.0f },        { "phaserMinFrequency", 250.0f }, { "wahQ", 7.5f },
    { "tremoloWaveform", 2.0f },     { "psAlgorithm", 1.0f, "Signalsmith" },                        { "psSemitones", -5.0f },
    { "psSignalsmithBlockSamples", 2048.0f },                         { "flt1HPFFreq", 120.0f },  { "flt1LPFFreq", 9000.0f },
    { "eq1Mode", 1.0f, "Parametric EQ" },                             { "eq1FFTMode", 3.0f, "Both" },
    { "geq1Bands", 3.0f, "61" },     { "geq2Bands", 0.0f, "10" },      { "peq1NumBands", 5.0f },
    { "peq1Type3", 7.0f, "Notch" },  { "peq1Freq3", 3150.0f },         { "peq1Gain3", -0.6f },
    { "peq2Type31", 11.0f, "LP" },   { "ampLowSaturation", 42.5f },    { "ampEnabled", 1.0f },
    { "cabHPCascade", 3.0f, "96dB" },                                  { "cabPeak5Freq", 1450.0f }, { "cabPeak9Gain", -7.5f },
    { "testGenType", 2.0f, "Pink" }, { "testGenSweepDir", 2.0f, "Ping-Pong" },                      { "reverbMix", 0.45f },
    { "delayLeftTime", 375.0f },     { "delayLeftNoteValue", 5.0f, "1/4D" },                        { "looperMode", 1.0f, "advanced looper" },
    { "looperGain", -6.0f },         { "advLoopGain3", -12.5f },       { "globalModRate", 2.5f },
    { "globalModNoteValue", 10.0f, "1/8" },                            { "limiterThreshold", -6.0f }, { "limiterEnabled", 0.0f },
    { "selectSlotA", 0.0f },         { "selectSlotC", 1.0f },
};

// What slot A of the custom session holds (it differs from the current values in these).
inline const Expected customSessionSlotA[] = {
    { "inputGain", 2.0f }, { "compThreshold", -20.0f }, { "flangerWaveform", 3.0f, "Sawtooth" }, { "reverbMix", 0.3f },
};

inline void applyChosenValues (const ParameterCatalogue& parameters, const Expected* begin, const Expected* end)
{
    for (auto* e = begin; e != end; ++e)
        if (! juce::String (e->id).startsWith ("selectSlot"))
            setPlain (parameters, e->id, e->value);
}
} // namespace validation
