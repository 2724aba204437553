// What typing into a value box does: a number (with or without its unit) or a value's name sets
// the value; any other text leaves it as it was, on the kit's knob, two-value knob and the
// tempo-sync control's note box alike.

#include "TestHelpers.h"

#include "gui/kit/TempoSyncControl.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/ValueBoxSlider.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "support/ValueBoxes.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using testhelpers::paramValue;
using testhelpers::setParam;
using testsupport::typeInto;

TEST (ValueBoxText, TypedTextSetsAValueOrLeavesItAlone)
{
    // The post compressor's Attack (0.1 .. 100 ms), the amp's crossover (its lower value, 20 Hz ..
    // 22 kHz) and the tremolo's left note box (note names, "1/4" at the start).
    struct Case
    {
        const char* text;
        std::optional<float> attack, crossoverLow, noteIndex; // nothing: the value stays
    };
    const Case cases[] = {
        { "abc", {}, {}, {} },
        { "", {}, {}, {} },
        { "-", {}, {}, {} },
        { "1e999", {}, {}, {} },
        { "nan", {}, {}, {} },
        { "12 dB", {}, {}, {} }, // a unit of neither box
        { "1/8", {}, {}, 10.0f },
        { "7.5", 7.5f, 20.0f, {} },
        { "500 Hz", {}, 500.0f, {} },
        { "1/8d", {}, {}, 8.0f },
    };

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;

    qsRandomizableSlider attack { "Attack" };
    juce::AudioProcessorValueTreeState::SliderAttachment attackAttachment (processor.apvts, "comp2Attack", attack);
    attack.setTextValueSuffix (" ms");

    qs::gui::TwoValueRotarySlider crossover { "Crossover" };
    qs::gui::TwoValueRotarySliderAttachment crossoverAttachment (processor.apvts, "ampLowMidSplit", "ampMidHighSplit", crossover);
    crossover.valueSuffix = " Hz";

    qs::TempoSyncControl tremolo (lf, qs::TempoSyncControl::Rate);
    setParam (processor, "tremoloTempoSync", 1.0f);
    tremolo.setup (processor.apvts, "tremolo", [] { return 120.0; });
    ASSERT_TRUE (tremolo.leftNoteSlider.isVisible());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setParam (processor, "comp2Attack", 60.02f);
        setParam (processor, "ampLowMidSplit", 333.0f);
        setParam (processor, "tremoloLeftNoteValue", 7.0f);
        crossover.setMinAndMaxValues (333.0, 4000.0, juce::dontSendNotification);
        const float attackBefore = paramValue (processor, "comp2Attack");

        typeInto (attack, c.text);
        crossover.applyTypedValue (true, c.text);
        typeInto (tremolo.leftNoteSlider, c.text);

        EXPECT_NEAR (paramValue (processor, "comp2Attack"), c.attack.value_or (attackBefore), 1.0e-3f);
        EXPECT_NEAR (paramValue (processor, "ampLowMidSplit"), c.crossoverLow.value_or (333.0f), 1.0e-3f);
        EXPECT_NEAR (crossover.minValue, c.crossoverLow.value_or (333.0f), 1.0e-3);
        EXPECT_EQ (paramValue (processor, "ampMidHighSplit"), 4000.0f);
        EXPECT_EQ (paramValue (processor, "tremoloLeftNoteValue"), c.noteIndex.value_or (7.0f));
        EXPECT_FALSE (crossover.minLabel.isVisible()) << "the editor closes either way";
    }
}

TEST (ValueBoxText, ARatioTakesTheFormItsBoxShows)
{
    // The pre compressor's Ratio (1 .. 20) and the denoise's (1 .. 100), each shown as "4.00:1".
    struct Case
    {
        const char* text;
        std::optional<float> comp, denoise; // nothing: the value stays
    };
    const Case cases[] = {
        { "8", 8.0f, 8.0f },       { "8:1", 8.0f, 8.0f }, { "8.00:1", 8.0f, 8.0f }, { " 2.5 :1 ", 2.5f, 2.5f },
        { "2", 2.0f, 2.0f },       { "99:1", 20.0f, 99.0f }, { "abc:1", {}, {} },     { ":1", {}, {} },
        { "8:2", {}, {} },         { "8:1:1", {}, {} },   { "1/8", {}, {} },        { "", {}, {} },
    };

    QsEffectAudioProcessor processor;
    qsRandomizableSlider compRatio { "Ratio" }, denoiseRatio { "ratio" };
    juce::AudioProcessorValueTreeState::SliderAttachment compAttachment (processor.apvts, "compRatio", compRatio);
    juce::AudioProcessorValueTreeState::SliderAttachment denoiseAttachment (processor.apvts, "denoiseRatio", denoiseRatio);
    for (auto* knob : { &compRatio, &denoiseRatio })
        knob->setTextValueSuffix (":1");
    setParam (processor, "compRatio", 4.0f);
    EXPECT_EQ (compRatio.getTextFromValue (compRatio.getValue()), "4.00:1");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setParam (processor, "compRatio", 4.0f);
        setParam (processor, "denoiseRatio", 3.0f);

        typeInto (compRatio, c.text);
        typeInto (denoiseRatio, c.text);

        EXPECT_NEAR (paramValue (processor, "compRatio"), c.comp.value_or (4.0f), 1.0e-4f);
        EXPECT_NEAR (paramValue (processor, "denoiseRatio"), c.denoise.value_or (3.0f), 1.0e-4f);
    }
}

// What a knob's box reads, as the panels make the knob (its parameter and value suffix): the shown
// form and the bare number; its own unit with or without a multiplier ("1 kHz", "1k", "0.25 s",
// "250ms"), converted to the box's unit; a decimal comma where it cannot be a thousands separator.
// A unit of another kind, and a number whose comma could be either, leave the value as it was.
// The parameter clamps and snaps what it is given.
TEST (ValueBoxText, AKnobsBoxReadsItsUnitWithAMultiplier)
{
    struct Case
    {
        const char* id;
        const char* suffix;
        float before;
        const char* text;
        std::optional<float> after; // nothing: the value stays
    };
    const Case cases[] = {
        // Hz: the cabinet's high-pass (20 .. 200) and low-pass (3000 .. 8000), the global rate (0 .. 99).
        { "cabHPFreq", " Hz", 60.0f, "150", 150.0f },
        { "cabHPFreq", " Hz", 60.0f, "150 Hz", 150.0f },
        { "cabHPFreq", " Hz", 60.0f, "150hz", 150.0f },
        { "cabHPFreq", " Hz", 60.0f, "0.15k", 150.0f },
        { "cabHPFreq", " Hz", 60.0f, "0.15 kHz", 150.0f },
        { "cabHPFreq", " Hz", 60.0f, "0.15KHZ", 150.0f },
        { "cabHPFreq", " Hz", 60.0f, "1k", 200.0f },
        { "cabHPFreq", " Hz", 60.0f, "1 kHz", 200.0f },
        { "cabHPFreq", " Hz", 60.0f, "0,15 kHz", 150.0f },
        { "cabHPFreq", " Hz", 60.0f, "5 ms", {} },
        { "cabHPFreq", " Hz", 60.0f, "1 V", {} },
        { "cabHPFreq", " Hz", 60.0f, "1 k Hz", {} },
        { "cabHPFreq", " Hz", 60.0f, "1,500 Hz", {} },
        { "cabLPFreq", " Hz", 5200.0f, "6.5k", 6500.0f },
        { "cabLPFreq", " Hz", 5200.0f, "6,5 kHz", 6500.0f },
        { "cabLPFreq", " Hz", 5200.0f, "1 kHz", 3000.0f },
        { "globalModRate", " Hz", 7.83f, "1k", 99.0f },
        { "globalModRate", " Hz", 7.83f, "0.02 kHz", 20.0f },
        // ms: the compressor's Release (10 .. 1000) and Attack (0.1 .. 100), the delay's time (1 ..
        // 5000), the global smoothing (0 .. 500, whole).
        { "comp2Release", " ms", 100.0f, "0.25 s", 250.0f },
        { "comp2Release", " ms", 100.0f, "0.25s", 250.0f },
        { "comp2Release", " ms", 100.0f, "0.25 sec", 250.0f },
        { "comp2Release", " ms", 100.0f, "250ms", 250.0f },
        { "comp2Release", " ms", 100.0f, "250 ms", 250.0f },
        { "comp2Release", " ms", 100.0f, "250", 250.0f },
        { "comp2Release", " ms", 100.0f, "0,25 s", 250.0f },
        { "comp2Release", " ms", 100.0f, "2 s", 1000.0f },
        { "comp2Release", " ms", 100.0f, "1 Hz", {} },
        { "comp2Attack", " ms", 10.0f, "0.025 s", 25.0f },
        { "comp2Attack", " ms", 10.0f, "0.25 s", 100.0f },
        { "delayLeftTime", " ms", 500.0f, "0.25 s", 250.0f },
        { "delayLeftTime", " ms", 500.0f, "1.5s", 1500.0f },
        { "globalModSmoothing", " ms", 42.0f, "0.25 s", 250.0f },
        // s: the test generator's sweep (0.1 .. 30).
        { "testGenSweepTime", " s", 1.0f, "1500 ms", 1.5f },
        { "testGenSweepTime", " s", 1.0f, "2.5 s", 2.5f },
        { "testGenSweepTime", " s", 1.0f, "2,5", 2.5f },
        { "testGenSweepTime", " s", 1.0f, "5 Hz", {} },
        // dB: the compressor's threshold (-60 .. 0).
        { "compThreshold", " dB", -12.0f, "-6", -6.0f },
        { "compThreshold", " dB", -12.0f, "-6 dB", -6.0f },
        { "compThreshold", " dB", -12.0f, "-6db", -6.0f },
        { "compThreshold", " dB", -12.0f, "+3 dB", 0.0f },
        { "compThreshold", " dB", -12.0f, "-6,5 dB", -6.5f },
        { "compThreshold", " dB", -12.0f, "-6 ms", {} },
        // A ratio, semitones, percent, samples.
        { "compRatio", ":1", 4.0f, "8:1", 8.0f },
        { "compRatio", ":1", 4.0f, "8,5:1", 8.5f },
        { "compRatio", ":1", 4.0f, "8 dB", {} },
        { "psSemitones", " st", 0.0f, "7 st", 7.0f },
        { "psSemitones", " st", 0.0f, "-12st", -12.0f },
        { "psSemitones", " st", 0.0f, "7 semitones", 7.0f },
        { "psSemitones", " st", 0.0f, "7 Hz", {} },
        { "testGenVinylWear", " %", 50.0f, "40 %", 40.0f },
        { "testGenVinylWear", " %", 50.0f, "40%", 40.0f },
        { "testGenVinylWear", " %", 50.0f, "40 ms", {} },
        { "delayRightSamples", " smp", 0.0f, "120 smp", 120.0f },
        { "delayRightSamples", " smp", 0.0f, "120 samples", 120.0f },
        { "delayRightSamples", " smp", 0.0f, "120", 120.0f },
        // A box with no unit: the bare number.
        { "delayMix", "", 0.5f, "0.25", 0.25f },
        { "delayMix", "", 0.5f, "0,25", 0.25f },
        { "delayMix", "", 0.5f, "0.3 dB", {} },
    };

    QsEffectAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + ": \"" + c.text + "\"");
        qsRandomizableSlider knob { "Knob" };
        juce::AudioProcessorValueTreeState::SliderAttachment attachment (processor.apvts, c.id, knob);
        knob.setTextValueSuffix (c.suffix);
        setParam (processor, c.id, c.before);
        const float before = paramValue (processor, c.id);
        ASSERT_NEAR (before, c.before, 1.0e-3f);

        typeInto (knob, c.text);
        EXPECT_NEAR (paramValue (processor, c.id), c.after.value_or (before), 1.0e-3f);
    }
}

// The same forms in a two-value knob's box, as its panel makes the knob: the phaser's and wah's
// frequency ranges (Hz, whole) and the flanger's delay range (ms, one decimal).
TEST (ValueBoxText, ATwoValueBoxReadsItsUnitWithAMultiplier)
{
    struct Case
    {
        const char* lower;
        const char* upper;
        const char* suffix;
        int decimals;
        float before;
        const char* text;
        std::optional<float> after; // of the lower value; nothing: it stays
    };
    const Case cases[] = {
        { "phaserMinFrequency", "phaserMaxFrequency", " Hz", 0, 195.0f, "1 kHz", 1000.0f },
        { "phaserMinFrequency", "phaserMaxFrequency", " Hz", 0, 195.0f, "1k", 1000.0f },
        { "phaserMinFrequency", "phaserMaxFrequency", " Hz", 0, 195.0f, "1.5khz", 1500.0f },
        { "phaserMinFrequency", "phaserMaxFrequency", " Hz", 0, 195.0f, "500", 500.0f },
        { "phaserMinFrequency", "phaserMaxFrequency", " Hz", 0, 195.0f, "500 Hz", 500.0f },
        { "phaserMinFrequency", "phaserMaxFrequency", " Hz", 0, 195.0f, "0,5 kHz", 500.0f },
        { "phaserMinFrequency", "phaserMaxFrequency", " Hz", 0, 195.0f, "5 ms", {} },
        { "phaserMinFrequency", "phaserMaxFrequency", " Hz", 0, 195.0f, "1,500", {} },
        { "wahMinFreq", "wahMaxFreq", " Hz", 0, 400.0f, "1 kHz", 1000.0f },
        { "wahMinFreq", "wahMaxFreq", " Hz", 0, 400.0f, "abc", {} },
        { "flangerMinDelay", "flangerMaxDelay", " ms", 1, 1.23f, "0.002 s", 2.0f },
        { "flangerMinDelay", "flangerMaxDelay", " ms", 1, 1.23f, "2ms", 2.0f },
        { "flangerMinDelay", "flangerMaxDelay", " ms", 1, 1.23f, "2,5", 2.5f },
        { "flangerMinDelay", "flangerMaxDelay", " ms", 1, 1.23f, "2 Hz", {} },
    };

    QsEffectAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lower) + ": \"" + c.text + "\"");
        qs::gui::TwoValueRotarySlider knob { "Range" };
        qs::gui::TwoValueRotarySliderAttachment attachment (processor.apvts, c.lower, c.upper, knob);
        knob.valueSuffix = c.suffix;
        knob.decimalPlaces = c.decimals;
        setParam (processor, c.upper, 20.0f * c.before);
        setParam (processor, c.lower, c.before);
        knob.setMinAndMaxValues (c.before, 20.0f * c.before, juce::dontSendNotification);

        knob.applyTypedValue (true, c.text);
        EXPECT_NEAR (paramValue (processor, c.lower), c.after.value_or (c.before), 1.0e-3f);
        EXPECT_NEAR (knob.minValue, c.after.value_or (c.before), 1.0e-3);
    }
}

TEST (ValueBoxText, NumbersAsTyped)
{
    struct Case
    {
        const char* text;
        std::optional<double> number;
    };
    const Case cases[] = {
        { "12", 12.0 },     { " -3.5 dB ", -3.5 }, { "+4", 4.0 },   { ".5", 0.5 },      { "250ms", 250.0 }, { "40 %", 40.0 },
        { "2e3", 2000.0 },  { "2e", 2.0 },         { "1e999", {} }, { "-1e999", {} },   { "nan", {} },      { "inf", {} },
        { "abc", {} },      { "", {} },            { "-", {} },     { ".", {} },        { "1/8", {} },      { "1.2.3", {} },
        { "3 - 4", {} },    { "x12", {} },         { "1,5", 1.5 },  { "-0,25 s", -0.25 }, { ",5", 0.5 },     { "1,500", {} },
        { "1,5.0", {} },    { "1,2,3", {} },       { "0,125", 0.125 }, { "12,500", {} },
    };
    for (const auto& c : cases)
    {
        const auto parsed = qs::gui::parseTypedNumber (c.text);
        ASSERT_EQ (parsed.has_value(), c.number.has_value()) << c.text;
        if (parsed)
        {
            EXPECT_DOUBLE_EQ (*parsed, *c.number) << c.text;
        }
    }
}

} // namespace
