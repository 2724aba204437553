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
        { "12 dB", 12.0f, 20.0f, {} },
        { "1/8", {}, {}, 10.0f },
        { "7.5", 7.5f, 20.0f, {} },
        { "500 Hz", 100.0f, 500.0f, {} },
        { "1/8d", {}, {}, 8.0f },
    };

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;

    qsRandomizableSlider attack { "Attack" };
    juce::AudioProcessorValueTreeState::SliderAttachment attackAttachment (processor.apvts, "comp2Attack", attack);
    attack.setTextValueSuffix (" ms");

    qs::gui::TwoValueRotarySlider crossover { "Crossover" };
    qs::gui::TwoValueRotarySliderAttachment crossoverAttachment (processor.apvts, "ampLowMidSplit", "ampMidHighSplit", crossover);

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
        { "3 - 4", {} },    { "x12", {} },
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
