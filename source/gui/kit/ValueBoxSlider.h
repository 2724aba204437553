#pragma once

#include "GestureSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace qs::gui
{

/** The number typed into a value box: a finite decimal number ("12", "-3.5", ".5", "2e3", and
    "1,5" and "0,125" with a decimal comma where the text holds no point and one comma) standing
    alone or followed by a unit ("12 dB", "250ms", "40 %"). Nothing for any other text: "abc", "",
    "-", "nan", "1e999" (not finite), "1/8" (a number followed by something that is not a unit),
    "1,500" (a decimal comma or a thousands separator). */
std::optional<double> parseTypedNumber (const juce::String& text);

/** The value typed into a box that shows its values followed by `suffix` (" Hz", " ms", ":1", or
    nothing), in the box's unit: the number as `parseTypedNumber` reads it, alone or followed by the
    suffix ("8", "8:1", "8.00:1", "12 hz"), or followed by another unit of the suffix's kind, the
    same with a multiplier, converted ("1k", "1 kHz" and "1khz" are 1000 in a box of Hz, "0.25 s"
    is 250 in a box of ms, "250ms" 0.25 in a box of s). Nothing for a unit of another kind or of no
    kind known ("5 ms" or "1 V" in a box of Hz, any unit in a box that shows none), nor for what
    `parseTypedNumber` refuses. */
std::optional<double> parseTypedNumber (const juce::String& text, const juce::String& suffix);

/** The slider of every knob and fader: what is typed into its value box either names a value or
    leaves the value as it was (the framework's own parsing reads any text as a number, so "abc"
    became the minimum). A slider that shows its values by name (note values) takes exactly those
    names, in any case; the others take a number in the unit of the slider's value suffix, as
    `parseTypedNumber` reads it, which the attached parameter then clamps and snaps as before: a
    value typed in the form its box shows it ("4.00:1", "12.0 dB") is taken, and so is one typed
    in that unit with a multiplier ("1 kHz", "0.25 s").

    Its drags are presses that hold gestures (`GestureSource`): a slider that goes away in the
    middle of a drag ends the drag at once as a release there would (its binding ends the gesture)
    and leaves the rest of that press unheard. A subclass reaches the framework's press handlers
    through this class's, never around them. Message thread. */
class ValueBoxSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;
    ~ValueBoxSlider() override;

    double getValueFromText (const juce::String& text) override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

protected:
    void startedDragging() override;
    void stoppedDragging() override;

private:
    /** The slider went away in the middle of a drag: the drag ends as a release ends it. */
    void releaseNow();

    /** The press went on after its drag was ended for it: until the next press, nothing. */
    bool pressCut = false;
    /** A press is being handled: a drag begun now is held until the release (a notch of the
        wheel, a typed value or a double click begins and ends its own at once). */
    bool inMouseDown = false;
    GestureSource press { *this, [this] { releaseNow(); } };

    /** Whether the slider's texts are names rather than numbers (neither end of its range reads as
        one, its value suffix left off). */
    bool showsNames();
    /** The step whose text is `typed`, when the slider has few enough steps to look through. */
    std::optional<double> valueNamed (const juce::String& typed);
};

} // namespace qs::gui
