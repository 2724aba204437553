#include "ValueBoxSlider.h"

#include <cmath>
#include <utility>

namespace qs::gui
{

namespace
{
/** The number that begins `t` (trimmed) and where it ends. A comma stands for the point where the
    text holds no point and one comma; nothing where that comma may as well separate thousands
    (three digits after it, one to three before, the first of them no 0: "1,500"). */
struct LeadingNumber
{
    double value;
    int end;
};

std::optional<LeadingNumber> leadingNumber (const juce::String& t)
{
    const int n = t.length();
    const auto digitAt = [&t, n] (int i) { return i < n && juce::CharacterFunctions::isDigit (t[i]); };
    const bool commaForPoint = ! t.containsChar ('.') && t.indexOfChar (',') == t.lastIndexOfChar (',');
    const auto point = commaForPoint ? ',' : '.';

    int i = 0, digits = 0;
    if (i < n && (t[i] == '+' || t[i] == '-'))
        ++i;
    const int whole = i;
    for (; digitAt (i); ++i)
        ++digits;
    if (i < n && t[i] == point)
    {
        // "1,500" and "12,500" read as well as thousands; "0,125" and "1,5" do not.
        const int wholeDigits = digits, fraction = i + 1;
        for (++i; digitAt (i); ++i)
            ++digits;
        if (point == ',' && i - fraction == 3 && wholeDigits >= 1 && wholeDigits <= 3 && t[whole] != '0')
            return std::nullopt;
    }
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

    const double value = t.substring (0, i).replaceCharacter (',', '.').getDoubleValue();
    if (! std::isfinite (value))
        return std::nullopt;
    return LeadingNumber { value, i };
}

/** A unit a value may be typed in (any case): its kind and the power of ten that takes a value in
    it to the kind's first unit. Every kind a box shows its values in (its value suffix) but the
    ratio's ":1", which stands only as itself. */
enum class UnitKind
{
    frequency,
    time,
    level,
    percent,
    semitones,
    samples
};

struct Unit
{
    const char* name;
    UnitKind kind;
    int power;
};

constexpr Unit units[] = {
    { "Hz", UnitKind::frequency, 0 },     { "kHz", UnitKind::frequency, 3 },    { "k", UnitKind::frequency, 3 },
    { "s", UnitKind::time, 0 },           { "sec", UnitKind::time, 0 },         { "ms", UnitKind::time, -3 },
    { "dB", UnitKind::level, 0 },         { "%", UnitKind::percent, 0 },        { "st", UnitKind::semitones, 0 },
    { "semitone", UnitKind::semitones, 0 }, { "semitones", UnitKind::semitones, 0 }, { "smp", UnitKind::samples, 0 },
    { "sample", UnitKind::samples, 0 },   { "samples", UnitKind::samples, 0 },
};

const Unit* unitNamed (const juce::String& name)
{
    for (const auto& unit : units)
        if (name.equalsIgnoreCase (unit.name))
            return &unit;
    return nullptr;
}
} // namespace

std::optional<double> parseTypedNumber (const juce::String& text)
{
    const auto t = text.trim();
    const auto number = leadingNumber (t);
    if (! number)
        return std::nullopt;

    const auto unit = t.substring (number->end).trimStart();
    if (unit.isNotEmpty() && ! juce::CharacterFunctions::isLetter (unit[0]) && unit[0] != '%')
        return std::nullopt;
    return number->value;
}

std::optional<double> parseTypedNumber (const juce::String& text, const juce::String& suffix)
{
    const auto t = text.trim();
    const auto number = leadingNumber (t);
    if (! number)
        return std::nullopt;

    const auto typedUnit = t.substring (number->end).trim(), ownUnit = suffix.trim();
    if (typedUnit.isEmpty() || typedUnit.equalsIgnoreCase (ownUnit))
        return number->value;

    const auto* typed = unitNamed (typedUnit);
    const auto* own = unitNamed (ownUnit);
    if (typed == nullptr || own == nullptr || typed->kind != own->kind)
        return std::nullopt;

    // Multiplied or divided by a whole power of ten: "250 ms" is 0.25 s exactly as "0.25" is.
    const int power = typed->power - own->power;
    const double scale = std::pow (10.0, std::abs (power));
    const double value = power >= 0 ? number->value * scale : number->value / scale;
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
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

    const auto typed = parseTypedNumber (text, getTextValueSuffix());
    if (! typed)
        return getValue();

    // The number in the box's unit, within the range and written plainly, read by the framework as
    // it reads any (through the attached parameter's own reading).
    const double value = juce::Slider::getValueFromText (juce::String (juce::jlimit (getMinimum(), getMaximum(), *typed), 9));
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
