#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace qs::gui
{

/** The number typed into a value box: a finite decimal number ("12", "-3.5", ".5", "2e3") standing
    alone or followed by a unit ("12 dB", "250ms", "40 %"). Nothing for any other text: "abc", "",
    "-", "nan", "1e999" (not finite), "1/8" (a number followed by something that is not a unit). */
std::optional<double> parseTypedNumber (const juce::String& text);

/** The slider of every knob and fader: what is typed into its value box either names a value or
    leaves the value as it was (the framework's own parsing reads any text as a number, so "abc"
    became the minimum). A slider that shows its values by name (note values) takes exactly those
    names, in any case; the others take a number as `parseTypedNumber` reads it, which the attached
    parameter then clamps and snaps as before. Message thread. */
class ValueBoxSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    double getValueFromText (const juce::String& text) override;

private:
    /** Whether the slider's texts are names rather than numbers (neither end of its range reads as one). */
    bool showsNames();
    /** The step whose text is `typed`, when the slider has few enough steps to look through. */
    std::optional<double> valueNamed (const juce::String& typed);
};

} // namespace qs::gui
