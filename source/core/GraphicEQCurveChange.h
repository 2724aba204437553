#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qs::dsp
{
class GraphicEQ;
}

namespace qs::core
{
class UserEditRecorder;

/** Message thread, open around one action of the user's that may change graphic EQ curves (a
    reset or randomisation, "Load IR"): notes each curve (its seeds text, band layout included) as
    the action begins and, as it ends, puts the curves the action changed into the action's step of
    the undo history, after its values. An undo therefore puts the exact curve back before the
    values (the band count it then sets back finds that layout in force and resamples nothing);
    a redo sets the values first and the exact curve last. Re-entrant: only the outermost on the
    thread notes and records. Nothing without a recorder, or outside a UserAction (the changes
    then stand, as made). */
class GraphicEQCurveChange
{
public:
    GraphicEQCurveChange (const std::vector<dsp::GraphicEQ*>& curves, UserEditRecorder* recorder);
    ~GraphicEQCurveChange();

    /** A stroke of the pen that has ended: the curve as it was at the press, now a step of its
        own when the stroke changed it. */
    static void recordStroke (dsp::GraphicEQ& curve, const juce::String& atThePress, UserEditRecorder* recorder);

    GraphicEQCurveChange (const GraphicEQCurveChange&) = delete;
    GraphicEQCurveChange& operator= (const GraphicEQCurveChange&) = delete;

private:
    struct Noted
    {
        dsp::GraphicEQ* curve;
        juce::String before;
    };

    static void record (const std::vector<Noted>& noted, UserEditRecorder& recorder);

    UserEditRecorder* recorder = nullptr;
    bool outermost = false;
    std::vector<Noted> noted;

    static inline thread_local int depth = 0;
};

} // namespace qs::core
