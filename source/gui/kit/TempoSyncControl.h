#pragma once

#include "SvgIconButton.h"
#include "qsCustomLookAndFeel.h"
#include "qsRandomizableSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class qsRandomizationController;

namespace qs
{

/** Two knobs for a left/right pair of rates (Hz) or delay times (ms) that either hold free values
    or follow the host tempo as note values, with a link toggle (both sides move together) and a
    tempo-sync toggle between them.

    While sync is on, every note-value change writes the matching free value into the free
    parameter, computed from the tempo of that moment. Switching sync off turns the note values
    into free values; switching it on picks the nearest note value for each side. Each of these
    answers the user's own change of the control (a knob turned or typed, a click, its reset or
    randomisation) and is part of that change, whatever values its parameters held before; a value
    the control only shows (a host's value, a restore, a preset, an undo) sets nothing else, so
    each parameter keeps the value it was given. The two are told apart by where the change comes
    from: the control's own links to its parameters bring every value it shows.

    While sync is on the free knobs are hidden and their values are the notes': a change of the
    user's that reaches one of them (a reset, a randomisation) writes its note's value instead, and
    after each reset or randomisation (the control's own, or one of the randomisation controller's
    that reaches its knobs) the free values are written from the notes again (after a
    randomisation, those the locks leave free: below), so what the effect plays is what the notes
    show at the tempo.

    Randomisation locks (the randomisation map's) hold what the user locked, through the link and
    the notes too. A side is held when the lock of the knob that shows it is set (its note while
    synced, its free value otherwise) or, while synced, its free value's lock (that value is its
    note's at the tempo: to keep it, the note stays). Linked sides move together, so a lock that
    holds one side holds both: a randomisation leaves the pair alone rather than carry one side
    over the other's lock. After a randomisation only the sides the locks leave free have their
    free values written from their notes, so a held side keeps both note and free value, and
    plays what it played. Resets take no notice of locks, as every reset does; nor does the
    user's own change of a knob (a drag, a typed value), which moves its linked partner locked or
    not. Message thread. */
class TempoSyncControl : public juce::Component
{
public:
    enum Mode
    {
        Rate = 0,
        Time = 1
    };

    TempoSyncControl (qsCustomLookAndFeel& lookAndFeel, Mode mode);
    ~TempoSyncControl() override;

    void setup (juce::AudioProcessorValueTreeState& tree, const juce::String& leftPrefix, const juce::String& rightPrefix,
                const juce::String& syncParamID, std::function<double()> bpmProvider, const juce::String& linkParamID);
    void setup (juce::AudioProcessorValueTreeState& tree, const juce::String& prefix, std::function<double()> bpmProvider);

    void updateSliderVisibility();
    void setValueRange (float minimum, float maximum);
    static juce::Rectangle<int> getIdealBounds (qsCustomLookAndFeel& lookAndFeel);
    /** The free values to their parameters' defaults as the user's change, or, synced, to what the
        notes give at the tempo. Notes, sync and link stay as they are. */
    void resetToDefaults();
    /** Synced: writes both free values from the notes at the tempo, as the user's change of the
        notes would. Unsynced: nothing. */
    void followNotes();
    /** Has `controller` run followNotes after each of its resets that reach `tags` (the tags of
        this control's knobs), and after each such randomisation for the sides the locks leave
        free, replacing any earlier registration; null: none. */
    void followNotesAfterGroupChanges (qsRandomizationController* controller, const juce::StringArray& tags);
    void resized() override;

    void setupSliders();
    void loadIcons();
    void syncValueFromNoteValue (qsRandomizableSlider& noteSlider, const juce::String& valueParamID);

    /** A tempo that is not finite or not above zero counts as 120 BPM. */
    static double sanitiseBpm (double bpm) noexcept;

    Mode mode;
    qsCustomLookAndFeel* lookAndFeel;
    qsRandomizableSlider leftValueSlider, rightValueSlider, leftNoteSlider, rightNoteSlider;
    qs::gui::SvgIconButton linkButton { "link" }, tempoSyncButton { "tempoSync" };
    bool linked;
    bool tempoSyncEnabled = false;
    bool isUpdating = false;
    bool isInitialising = false;
    std::function<double()> bpmProvider;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String leftValueParamID, rightValueParamID;
    float minValue = 0.1f, maxValue = 10.0f;

    /** Links one knob or toggle of the control to its parameter, as the framework's attachments
        do: the user's change of it is written to the parameter (a knob's as part of its drag, a
        toggle's as a gesture of its own), and the parameter's values are shown on it, the control
        marked as only showing meanwhile. A drag still held when the link goes ends its gesture. */
    class Link;
    /** Each null while its parameter is missing (or, for the link toggle, not asked for). */
    std::unique_ptr<Link> leftValueLink, rightValueLink, leftNoteLink, rightNoteLink, tempoSyncLink, linkButtonLink;

private:
    /** A link is showing its parameter's value: the change now is no change of the user's. */
    bool showing = false;
    bool isUsersChange() const noexcept { return ! showing; }

    juce::String leftNoteParamID, rightNoteParamID, syncParamID, linkParamID;
    /** The controller that runs followNotes after its group changes, and the registration's id. */
    qsRandomizationController* groupChanges = nullptr;
    int groupChangeId = 0;

    double currentBpm() const;
    void installNoteNames();
    void onFreeValueChanged (qsRandomizableSlider& source, qsRandomizableSlider& partner);
    /** Synced, a free knob's value is its note's: the user's change of it is not written as it is. */
    bool freeValueFollowsNote (const juce::Slider& knob) const noexcept
    {
        return tempoSyncEnabled && (&knob == &leftValueSlider || &knob == &rightValueSlider);
    }
    void onNoteValueChanged (qsRandomizableSlider& source, qsRandomizableSlider& partner, const juce::String& valueParamID);
    /** The locks hold side 0 (left) or 1 (right) by themselves; heldByLocks: or through the link. */
    bool sideLocked (int side) const;
    bool heldByLocks (int side) const;
    /** After a randomisation: followNotes for the sides the locks leave free. */
    void followNotesTheLocksLeaveFree();
    void onLinkClicked();
    void onSyncClicked();
    /** Sets `knob` as part of the user's change and writes it to its parameter even where the
        parameter holds that value already (the host's a moment before), so the user's step holds
        it. */
    void setAsUsers (qsRandomizableSlider& knob, double value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoSyncControl)
};

} // namespace qs
