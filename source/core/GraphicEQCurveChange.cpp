/*
 * Turns curve changes into undoable actions by comparing each curve's seeds text before and after.
 * The constructor takes the first text and the destructor passes it to record, which recordStroke
 * also calls with text its caller took at the press. Actions hold plain curve pointers, so a curve
 * must outlive the history entries naming it.
 */
#include "GraphicEQCurveChange.h"

#include "UserEditRecorder.h"
#include "dsp/tone/GraphicEQ.h"

#include <utility>

namespace qs::core
{

namespace
{
/** Curves the user changed: per EQ, its seeds text before and after. The first perform, which
    records it, sets nothing (the curves hold what the user made). */
class CurveEdits : public juce::UndoableAction
{
public:
    struct Edit
    {
        dsp::GraphicEQ* curve;
        juce::String before, after;
    };

    explicit CurveEdits (std::vector<Edit> made) : edits (std::move (made)) {}

    bool perform() override
    {
        // The flag starts true and drops on the first call, so only a redo gets past here to set
        // the after texts.
        if (std::exchange (recording, false))
            return true;
        for (const auto& e : edits)
            e.curve->setSeedsFromString (e.after);
        return true;
    }

    bool undo() override
    {
        for (auto e = edits.rbegin(); e != edits.rend(); ++e)
            e->curve->setSeedsFromString (e->before);
        return true;
    }

    int getSizeInUnits() override
    {
        auto size = (int) (sizeof (*this) + edits.size() * sizeof (Edit));
        // sizeof counts the string handles alone; the seeds text they refer to is added here.
        for (const auto& e : edits)
            size += (int) (e.before.getNumBytesAsUTF8() + e.after.getNumBytesAsUTF8());
        return size;
    }

private:
    std::vector<Edit> edits;
    bool recording = true;
};
} // namespace

// Depth rises even with a null recorder, so guards nested in such an outermost one record nothing
// either.
GraphicEQCurveChange::GraphicEQCurveChange (const std::vector<dsp::GraphicEQ*>& curves, UserEditRecorder* r)
    : recorder (r), outermost (depth++ == 0)
{
    if (! outermost || recorder == nullptr)
        return;
    for (auto* curve : curves)
        if (curve != nullptr)
            noted.push_back ({ curve, curve->getSeedsAsString() });
}

GraphicEQCurveChange::~GraphicEQCurveChange()
{
    --depth;
    if (outermost && recorder != nullptr)
        record (noted, *recorder);
}

void GraphicEQCurveChange::recordStroke (dsp::GraphicEQ& curve, const juce::String& atThePress, UserEditRecorder* recorder)
{
    if (recorder == nullptr)
        return;
    // Stays open until the function returns, so record runs inside it.
    const UserEditRecorder::UserAction stroke;
    record ({ { &curve, atThePress } }, *recorder);
}

void GraphicEQCurveChange::record (const std::vector<Noted>& noted, UserEditRecorder& recorder)
{
    std::vector<CurveEdits::Edit> changed;
    // A curve changed and then put back compares equal and is dropped.
    for (const auto& n : noted)
        if (auto now = n.curve->getSeedsAsString(); now != n.before)
            changed.push_back ({ n.curve, n.before, std::move (now) });

    if (! changed.empty())
        recorder.recordInUsersStep (std::make_unique<CurveEdits> (std::move (changed)));
}

} // namespace qs::core
