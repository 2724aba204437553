#pragma once

#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/qsHeader.h"

/** The tests' one way into members the classes keep to themselves. Each of those classes names
    this struct a friend; a test reads or drives such a member only through these accessors, so a
    search for `TestAccess::` finds every place that reaches past a class's public face. */
struct TestAccess
{
    // QsEffectAudioProcessor
    static qs::dsp::TransitionFade& chainTransition (QsEffectAudioProcessor& p) { return p.chainTransition; }
    static qs::dsp::TransitionFade& outputTransition (QsEffectAudioProcessor& p) { return p.outputTransition; }
    static qs::dsp::TunerAnalyser& tunerAnalyser (QsEffectAudioProcessor& p) { return p.tunerAnalyser; }
    static qs::core::HostReporter& hostReporter (QsEffectAudioProcessor& p) { return p.hostReporter; }
    static const double (&blockTimesMs (const QsEffectAudioProcessor& p))[30] { return p.blockTimesMs; }
    static int blockTimeIndex (const QsEffectAudioProcessor& p) { return p.blockTimeIndex; }
    static bool blockTimesFilled (const QsEffectAudioProcessor& p) { return p.blockTimesFilled; }
    static double blockTimesSum (const QsEffectAudioProcessor& p) { return p.blockTimesSum; }
    static std::atomic<float>& learnPeak (QsEffectAudioProcessor& p) { return p.learnPeak; }
    static std::atomic<juce::int64>& learnSampleCount (QsEffectAudioProcessor& p) { return p.learnSampleCount; }

    // qsHeader
    static juce::Label& learningLabel (qsHeader& h) { return h.learningLabel; }
    static bool adaaEnabled (const qsHeader& h) { return h.adaaEnabled; }
    static qs::qsLevelMeter& preGainMeter (qsHeader& h) { return h.preGainMeter; }
    static qs::qsLevelMeter& postGainMeter (qsHeader& h) { return h.postGainMeter; }
    static qs::gui::SvgIconButton& globalTempoSyncButton (qsHeader& h) { return h.globalTempoSyncButton; }
    static juce::ToggleButton& tooltipsToggle (qsHeader& h) { return h.tooltipsToggle; }
    static juce::HyperlinkButton& makerLink (qsHeader& h) { return h.makerLink; }
};
