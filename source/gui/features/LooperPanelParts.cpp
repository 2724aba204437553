/*
 * Holds the drawing, formatting and parameter helpers that a looper panel is put together from.
 * `TransportButton` draws its symbols as shapes and falls back to plain text, and the functions in
 * `transport` turn state, speed and time into colours and captions. A button press reaches the
 * processor through `PanelButtons::pulseParameter` and `pulse`, provided a parameter tree is
 * bound. `runDisplayTimer` decides when a panel polls for changes. The helpers keep no state of
 * their own between calls.
 */
#include "LooperPanelParts.h"

#include "core/QsEffectAudioProcessor.h"
#include "dsp/loopers/LoopSlot.h"
#include "gui/kit/CursorFactory.h"

namespace qs::gui
{

// These strings act as keys: `glyphPath` compares the button text with them and draws a shape, so
// the font needs no such characters.
const juce::String TransportButton::reverseGlyph = juce::String::charToString ((juce::juce_wchar) 0x23F4);
const juce::String TransportButton::playGlyph = juce::String::charToString ((juce::juce_wchar) 0x23F5);
const juce::String TransportButton::recordGlyph = juce::String::charToString ((juce::juce_wchar) 0x25CF);
const juce::String TransportButton::returnGlyph = juce::String::charToString ((juce::juce_wchar) 0x21A9);

// Gives the shape for a known glyph, centred in the area, and an empty path for other text. The
// size follows the shorter side: a 28 by 22 button gives 22 * 0.42 = 9.24, so `r` is 4.62.
juce::Path TransportButton::glyphPath (const juce::String& text, juce::Rectangle<float> area)
{
    juce::Path p;
    const float size = juce::jmin (area.getWidth(), area.getHeight()) * 0.42f;
    const auto c = area.getCentre();
    const float r = size * 0.5f;

    if (text == playGlyph)
        p.addTriangle (c.x - r * 0.8f, c.y - r, c.x - r * 0.8f, c.y + r, c.x + r, c.y);
    else if (text == reverseGlyph)
        p.addTriangle (c.x + r * 0.8f, c.y - r, c.x + r * 0.8f, c.y + r, c.x - r, c.y);
    else if (text == recordGlyph)
        p.addEllipse (c.x - r * 0.85f, c.y - r * 0.85f, r * 1.7f, r * 1.7f);
    else if (text == returnGlyph)
    {
        // A hook from the upper right down and back to the left, ending in an arrow head.
        juce::Path line;
        line.startNewSubPath (c.x + r, c.y - r);
        line.lineTo (c.x + r, c.y + r * 0.2f);
        line.lineTo (c.x - r * 0.4f, c.y + r * 0.2f);
        // The hook is an open line, so it is turned into a filled outline; `paintButton` only
        // fills. The stroke is at least one pixel wide to stay visible on small buttons.
        juce::PathStrokeType (juce::jmax (1.0f, size * 0.16f)).createStrokedPath (p, line);
        p.addTriangle (c.x - r * 0.4f, c.y + r * 0.2f - r * 0.55f, c.x - r * 0.4f, c.y + r * 0.2f + r * 0.55f, c.x - r * 1.05f,
                       c.y + r * 0.2f);
    }
    return p;
}

void TransportButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& lnf = getLookAndFeel();
    lnf.drawButtonBackground (g, *this, findColour (getToggleState() ? buttonOnColourId : buttonColourId), highlighted, down);

    const auto path = glyphPath (getButtonText(), getLocalBounds().toFloat());
    // An empty path means an ordinary caption such as "/2" or "load", which the look-and-feel
    // draws.
    if (path.isEmpty())
    {
        lnf.drawButtonText (g, *this, highlighted, down);
        return;
    }
    g.setColour (findColour (getToggleState() ? textColourOnId : textColourOffId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.fillPath (path);
}

namespace transport
{

// Lights at most one button: 1 turns record red, 2 play green and 3 reverse blue. With other
// values all three get the track colour.
void showState (juce::Button& record, juce::Button& play, juce::Button& reverse, int state, const qsCustomLookAndFeel& lf)
{
    record.setColour (juce::TextButton::buttonColourId, state == 1 ? juce::Colours::red : lf.buttonTrackColour);
    play.setColour (juce::TextButton::buttonColourId, state == 2 ? juce::Colours::green : lf.buttonTrackColour);
    reverse.setColour (juce::TextButton::buttonColourId, state == 3 ? juce::Colours::blue : lf.buttonTrackColour);
}

bool showSpeed (juce::Button& half, juce::Button& twice, int speedIndex, const qsCustomLookAndFeel& lf)
{
    enum Look
    {
        track,
        halfFill,
        fill
    };
    struct Row
    {
        const char* halfText;
        Look halfLook;
        const char* twiceText;
        Look twiceLook;
    };
    // Away from normal speed the button on that side shows the speed and is lit; the other shows
    // where one press on it leads.
    static constexpr Row rows[] = {
        { "/4", fill, "/2", track },     // 0.25
        { "/2", halfFill, "x1", track }, // 0.5
        { "/2", track, "x2", track },    // 1
        { "x1", track, "x2", halfFill }, // 2
        { "x2", track, "x4", fill },     // 4
    };
    // An index outside the table leaves both buttons as they were and tells the caller so.
    if (speedIndex < 0 || speedIndex > 4)
        return false;

    const auto colourOf = [&lf] (Look look) {
        return look == fill ? lf.fillColour : look == halfFill ? lf.fillColour.withAlpha (0.5f) : lf.buttonTrackColour;
    };
    // Index 3, double speed, gives "x1" in the track colour on the left and a half-transparent
    // "x2" on the right.
    const auto& row = rows[speedIndex];
    half.setButtonText (row.halfText);
    half.setColour (juce::TextButton::buttonColourId, colourOf (row.halfLook));
    twice.setButtonText (row.twiceText);
    twice.setColour (juce::TextButton::buttonColourId, colourOf (row.twiceLook));
    return true;
}

juce::String formatClock (double seconds)
{
    // Fractions are dropped, so 75.9 seconds become "1:15"; zero and negative times give "0:00".
    // There is no hour field: 3600 seconds read "60:00".
    const int whole = seconds > 0.0 ? (int) seconds : 0;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

float peakToDb (float peak) noexcept
{
    // A peak of 1.0 gives 0 dB and 0.5 about -6 dB. Zero and negative peaks skip the logarithm and
    // get the -100 dB floor.
    return peak > 0.0f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f;
}

void pulse (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID)
{
    // This processor takes over the whole pulse, including the return to zero, so the code below
    // must not run as well.
    if (auto* processor = dynamic_cast<QsEffectAudioProcessor*> (&tree.processor))
    {
        processor->pulseParameter (parameterID);
        return;
    }

    // A tree of another processor has no one to hold the reset: the edge is sent whole at once.
    if (auto* parameter = tree.getParameter (parameterID))
    {
        parameter->setValueNotifyingHost (1.0f);
        parameter->setValueNotifyingHost (0.0f);
    }
}

// Gives "REC 0:05" while recording, when the length is left out, and otherwise "0:05 / 0:12".
juce::String timeText (bool recording, double positionSeconds, double lengthSeconds)
{
    return recording ? "REC " + formatClock (positionSeconds) : formatClock (positionSeconds) + " / " + formatClock (lengthSeconds);
}

void showLoopState (LooperWaveformComponent::WaveformState& view, int slotState)
{
    // A loop playing backwards sets only `isReversed`, not `isPlaying`, so code asking whether it
    // plays has to test both.
    view.isPlaying = slotState == qs::dsp::LoopSlot::Playing;
    view.isRecording = slotState == qs::dsp::LoopSlot::Recording;
    view.isReversed = slotState == qs::dsp::LoopSlot::PlayingReverse;
}

void releaseLookAndFeels (juce::Component& panel)
{
    // Only direct children are reached; a look-and-feel set on a deeper component has to be
    // cleared by its own parent.
    for (auto* child : panel.getChildren())
        child->setLookAndFeel (nullptr);
    panel.setLookAndFeel (nullptr);
}

void dressGainKnob (qsRandomizableSlider& knob, const juce::String& name, const juce::String& tooltip)
{
    knob.setName (name);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The `false` keeps the text box editable. No range is set here; the simple looper's knob gets
    // its range from its parameter attachment.
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 18);
    knob.setTextValueSuffix (" dB");
    knob.setTooltip (tooltip);
    knob.setMouseCursor (qs::CursorFactory::pinchCursor());
}

void runDisplayTimer (PulseTimer& timer, const juce::Component& panel, bool bound)
{
    // `isShowing` also fails when a parent is hidden, so this must be called again whenever
    // visibility or the binding changes.
    if (panel.isShowing() && bound)
        timer.startTimerHz (30);
    else
        timer.stopTimer();
}

AudioFileActions::Request loopLoadRequest()
{
    return { "Load Audio File", "*.wav;*.mp3;*.aif;*.aiff;*.aifc;*.flac", AudioFileActions::Mode::openFile };
}

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::Component* PanelButtons::findControl (const juce::String& suffix) const
{
    // With the base "looper", the suffix "Record" finds the widget registered as "looperRecord";
    // an unregistered ID gives null.
    const auto id = parameterIdBase + suffix;
    for (const auto& [parameterID, widget] : widgetsByParameter)
        if (parameterID == id)
            return widget;
    return nullptr;
}

void PanelButtons::pulseParameter (const juce::String& parameterID)
{
    if (panelTree != nullptr)
        pulse (*panelTree, parameterID);
}

void PanelButtons::showContextMenuForButton (const juce::String& parameterID, juce::Point<int> screenPosition)
{
    // No menu opens without a callback, a bound tree and a parameter of that ID.
    if (! parameterMenuCallback || panelTree == nullptr)
        return;
    if (auto* parameter = panelTree->getParameter (parameterID))
        parameterMenuCallback (parameter, screenPosition);
}

} // namespace transport

} // namespace qs::gui
