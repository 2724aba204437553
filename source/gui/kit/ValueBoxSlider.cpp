#include "ValueBoxSlider.h"

#include <cmath>
#include <utility>

namespace qs::gui
{

std::optional<double> parseTypedNumber (const juce::String& text)
{
    const auto t = text.trim();
    const int n = t.length();
    const auto digitAt = [&t, n] (int i) { return i < n && juce::CharacterFunctions::isDigit (t[i]); };

    int i = 0, digits = 0;
    if (i < n && (t[i] == '+' || t[i] == '-'))
        ++i;
    for (; digitAt (i); ++i)
        ++digits;
    if (i < n && t[i] == '.')
        for (++i; digitAt (i); ++i)
            ++digits;
    if (digits == 0)
        return std::nullopt;

    // An exponent only when digits follow; otherwise the "e" starts a unit.
    if (i < n && (t[i] == 'e' || t[i] == 'E'))
    {
        int j = i + 1;
        if (j < n && (t[j] == '+' || t[j] == '-'))
            ++j;
        if (digitAt (j))
            for (i = j; digitAt (i); ++i) {}
    }

    const auto unit = t.substring (i).trimStart();
    if (unit.isNotEmpty() && ! juce::CharacterFunctions::isLetter (unit[0]) && unit[0] != '%')
        return std::nullopt;

    const double value = t.substring (0, i).getDoubleValue();
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

juce::String withoutValueSuffix (const juce::String& text, const juce::String& suffix)
{
    const auto t = text.trim(), s = suffix.trim();
    return s.isNotEmpty() && t.endsWithIgnoreCase (s) ? t.dropLastCharacters (s.length()).trimEnd() : t;
}

std::optional<double> parseTypedNumber (const juce::String& text, const juce::String& suffix)
{
    return parseTypedNumber (withoutValueSuffix (text, suffix));
}

ValueBoxSlider::~ValueBoxSlider()
{
    press.goneAway();
}

void ValueBoxSlider::mouseDown (const juce::MouseEvent& e)
{
    pressCut = false;
    const juce::ScopedValueSetter<bool> handling (inMouseDown, true);
    juce::Slider::mouseDown (e);
}

void ValueBoxSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressCut)
        juce::Slider::mouseDrag (e);
}

void ValueBoxSlider::mouseUp (const juce::MouseEvent& e)
{
    if (std::exchange (pressCut, false))
        return;
    juce::Slider::mouseUp (e);
}

void ValueBoxSlider::startedDragging()
{
    if (inMouseDown)
        press.pressBegins();
}

void ValueBoxSlider::stoppedDragging()
{
    press.pressEnds();
}

void ValueBoxSlider::releaseNow()
{
    // The framework's release ends the drag (and its gesture) whatever the event says.
    juce::Slider::mouseUp (GestureSource::releaseEventOn (*this));
    pressCut = true;
}

double ValueBoxSlider::getValueFromText (const juce::String& text)
{
    if (showsNames())
        return valueNamed (text).value_or (getValue());

    const auto number = withoutValueSuffix (text, getTextValueSuffix());
    if (! parseTypedNumber (number))
        return getValue();

    const double value = juce::Slider::getValueFromText (number);
    return std::isfinite (value) ? value : getValue();
}

bool ValueBoxSlider::showsNames()
{
    const auto showsANumber = [this] (double v) { return parseTypedNumber (getTextFromValue (v), getTextValueSuffix()).has_value(); };
    return ! showsANumber (getMinimum()) && ! showsANumber (getMaximum());
}

std::optional<double> ValueBoxSlider::valueNamed (const juce::String& typed)
{
    constexpr double maxSteps = 1024.0;
    const double lo = getMinimum(), hi = getMaximum(), step = getInterval();
    if (! (step > 0.0) || (hi - lo) / step > maxSteps)
        return std::nullopt;

    const auto wanted = typed.trim();
    const auto withSuffix = (typed + getTextValueSuffix()).trim();
    for (int k = 0; lo + k * step <= hi; ++k)
    {
        const double v = lo + k * step;
        const auto name = getTextFromValue (v).trim();
        if (name.equalsIgnoreCase (wanted) || name.equalsIgnoreCase (withSuffix))
            return v;
    }
    return std::nullopt;
}

} // namespace qs::gui
