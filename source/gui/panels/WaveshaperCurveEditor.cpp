/*
 * Draws a waveshaper curve and lets the user change it by preset, by smoothing or by drawing with
 * the mouse. The curve holds the table and the current preset; the box mirrors that preset, and a
 * stroke keeps its last point here between mouse events. Changes made in the editor go straight to
 * the curve and then through notifyCurveChanged to the owner. Changes reported by the curve itself
 * come back as a message that looks up the curve's present editor in a shared map and refreshes
 * it.
 */
#include "WaveshaperCurveEditor.h"

#include "gui/kit/CursorFactory.h"
#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

#include <cmath>
#include <map>

namespace qs::gui
{

namespace
{
using Curve = qs::dsp::WaveshaperCurve;

/** Which editor shows which curve; read and written on the message thread only. */
std::map<const Curve*, juce::Component::SafePointer<WaveshaperCurveEditor>>& editorsByCurve()
{
    static std::map<const Curve*, juce::Component::SafePointer<WaveshaperCurveEditor>> editors;
    return editors;
}

// Removes the entry if it belongs to this editor or its editor is gone. If editor B has taken over
// a curve from editor A, A's destructor leaves B's entry in place and B goes on receiving changes.
void forget (const Curve* c, const WaveshaperCurveEditor* editor)
{
    auto& editors = editorsByCurve();
    if (auto it = editors.find (c); it != editors.end() && (it->second == nullptr || it->second.getComponent() == editor))
        editors.erase (it);
}

float clampUnit (float v) { return v < -1.0f ? -1.0f : juce::jmin (v, 1.0f); }
} // namespace

WaveshaperCurveEditor::WaveshaperCurveEditor (qsCustomLookAndFeel& lf) : lookAndFeel (lf)
{
    // Custom must stay the last preset, as the loop ends with it. Item IDs are the preset plus 1,
    // because ID 0 means no selection.
    for (int preset = 0; preset <= Curve::Custom; ++preset)
        presetBox.addItem (Curve::getPresetName ((Curve::PresetType) preset), preset + 1);
    presetBox.setSelectedId (Curve::SoftClip + 1, juce::dontSendNotification);
    presetBox.setTooltip ("Waveshaper curve preset - or draw a custom curve on the graph");
    presetBox.onChange = [this] { onPresetChanged(); };
    addAndMakeVisible (presetBox);

    smoothButton.text = "smooth";
    smoothButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    smoothButton.lookAndFeel = &lookAndFeel;
    smoothButton.barColour = juce::Colour (100, 200, 255);
    smoothButton.setTooltip ("Click left for subtle smoothing, right for heavy smoothing");
    smoothButton.onRandomize = [this] (float amount) { smooth (amount); };
    addAndMakeVisible (smoothButton);

    drawCursor = qs::CursorFactory::penCursor();
}

WaveshaperCurveEditor::~WaveshaperCurveEditor()
{
    // The SafePointer still yields this editor here, since it is cleared later by the Component
    // base class, so the comparison in forget() works.
    forget (curve, this);
}

void WaveshaperCurveEditor::forwardCurveChanges (Curve& c)
{
    if (c.onCurveChanged)
        return;

    // The callback holds the curve's address merely as a key and does not follow it. The editor is
    // looked up when the message runs, not when it is posted, so a change of editor in between is
    // respected and a missing one means nothing is done.
    c.onCurveChanged = [key = &c] {
        juce::MessageManager::callAsync ([key] {
            auto& editors = editorsByCurve();
            if (auto it = editors.find (key); it != editors.end() && it->second != nullptr)
                it->second->updateFromCurve();
        });
    };
}

void WaveshaperCurveEditor::setWaveshaperCurve (Curve* newCurve)
{
    // Must come before the pointer is overwritten, or the old curve's entry would keep leading
    // here.
    forget (curve, this);
    curve = newCurve;

    if (curve != nullptr)
    {
        // Silent, because a notification would run onPresetChanged and load the preset over the
        // curve's present table.
        presetBox.setSelectedId (curve->currentPreset.load() + 1, juce::dontSendNotification);
        // Installed once and never replaced: a host thread restoring the curve may be calling it.
        forwardCurveChanges (*curve);
        // Replaces an earlier editor's entry: the last editor set to a curve receives its changes.
        editorsByCurve()[curve] = this;
    }
    repaint();
}

void WaveshaperCurveEditor::updateFromCurve()
{
    // Silent for the same reason as in setWaveshaperCurve: the curve has already changed, and the
    // box just follows.
    if (curve != nullptr)
        presetBox.setSelectedId (curve->currentPreset.load() + 1, juce::dontSendNotification);
    repaint();
}

void WaveshaperCurveEditor::setRandomizationManager (qsRandomizationManager* manager)
{
    randomizationManager = manager;
    if (manager == nullptr)
        return;

    presetBox.randomizationManager = manager;
    presetBox.updateRandomizableProperty();
    presetBox.paramID = "wsPreset";
    presetBox.updateRandomizableProperty();
    presetBox.tags = { "global", "saturator", "tone" };
    // An item ID, hence the 1 added to the preset.
    presetBox.defaultItemId = Curve::SoftClip + 1;
}

void WaveshaperCurveEditor::registerPresetBox (qsRandomizationController& controller)
{
    controller.registerComboBox (&presetBox);
}

void WaveshaperCurveEditor::pickRandomPreset (const Curve* playing)
{
    auto& box = presetBox;
    // A locked preset is left alone. Without a manager or a parameter ID there is nothing to ask,
    // and the pick goes ahead.
    if (box.randomizationManager != nullptr && box.paramID.isNotEmpty() && ! box.randomizationManager->isRandomizable (box.paramID))
        return;

    // Loaded into the curve at once, while the saturator is silent: a notification left for later
    // could arrive after the tick that brings the box back in line with the curve, which would
    // then put the old preset back. The strip's own randomisation may already have put the same
    // item in the box with such a notification pending: then the box notifies nothing now, and
    // the item is loaded here.
    const int n = box.getNumItems();
    // Random::nextInt needs a range above 0.
    if (n <= 0)
        return;
    box.setSelectedItemIndex (juce::Random().nextInt (n), juce::sendNotificationSync);
    // Covers a box that already showed the drawn item: with ID 4 in the box and preset 1 in the
    // curve, 1 + 1 differs from 4 and the handler is run by hand. After a normal change the two
    // agree and nothing is loaded twice.
    if (playing != nullptr && playing->currentPreset.load() + 1 != box.getSelectedId() && box.onChange)
        box.onChange();
}

void WaveshaperCurveEditor::onPresetChanged()
{
    if (curve == nullptr)
        return;

    curve->loadPreset ((Curve::PresetType) (presetBox.getSelectedId() - 1));
    notifyCurveChanged();
    repaint();
}

// Brings the box in line with the preset the curve now reports, without loading it, and then tells
// the owner. Presets, smoothing and finished strokes all end here.
void WaveshaperCurveEditor::notifyCurveChanged()
{
    if (curve != nullptr && presetBox.getSelectedId() != curve->currentPreset.load() + 1)
        presetBox.setSelectedId (curve->currentPreset.load() + 1, juce::dontSendNotification);
    if (onCurveChanged)
        onCurveChanged();
}

void WaveshaperCurveEditor::smooth (float amount)
{
    if (curve == nullptr)
        return;

    // The fourth power leaves most of the bar to light smoothing: 0 gives 1, 0.5 gives 0.0625 *
    // 9998 + 1 = 625 after truncation, and 1 gives 9999.
    const double a = (double) amount;
    curve->smoothLUT ((int) (a * a * a * a * 9998.0) + 1);
    notifyCurveChanged();
    repaint();
}

// Maps the graph's left edge to -1 and its right edge to 1, and holds positions beyond them at the
// edge. With the graph at x = 2 and 200 wide, x = 52 gives 0.25 * 2 - 1 = -0.5, and inputToX leads
// back to 52.
float WaveshaperCurveEditor::xToInput (float x) const
{
    return clampUnit ((x - (float) graphBounds.getX()) / (float) graphBounds.getWidth() * 2.0f - 1.0f);
}

// Pixel rows grow downwards, so the top edge is output 1 and the bottom edge -1.
float WaveshaperCurveEditor::yToOutput (float y) const
{
    return clampUnit (1.0f - (y - (float) graphBounds.getY()) / (float) graphBounds.getHeight() * 2.0f);
}

float WaveshaperCurveEditor::inputToX (float in) const
{
    return (float) graphBounds.getX() + (float) graphBounds.getWidth() * (in + 1.0f) * 0.5f;
}

float WaveshaperCurveEditor::outputToY (float out) const
{
    return (float) graphBounds.getY() + (float) graphBounds.getHeight() * (1.0f - out) * 0.5f;
}

void WaveshaperCurveEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    // The graph is a square as high as the editor less 4, and the box and bar take the width to
    // its right. For 300 by 100 the graph is 96 by 96, and the box starts at 107 and is 300 - 105
    // - 4 = 191 wide, ending 2 before the edge.
    graphBounds = { 2, 2, H - 4, H - 4 };

    const int w = juce::jmax (0, juce::jmax (0, W - (H + 5)) - 4);
    const int r = juce::jmax (0, H - 4);
    // The box and the bar grow with the UI scale, as their text does (20 and 4 pixels at 1.0).
    const int boxH = juce::jmin (lookAndFeel.scaled (20), r);
    // Box, gap and bar each take no more than the height left over, so none becomes negative. At
    // scale 1.0 and a height of 30, r is 26: the box gets 20, the gap 4 and the bar 2.
    const int gap = juce::jmin (lookAndFeel.scaled (4), r - boxH);
    presetBox.setBounds (H + 7, 2, w, boxH);
    smoothButton.setBounds (H + 7, 2 + boxH + gap, w, juce::jmin (lookAndFeel.scaled (20), r - boxH - gap));
}

void WaveshaperCurveEditor::paint (juce::Graphics& g)
{
    // The graph is empty before the first layout, and its sides turn negative when the height is
    // below 4.
    if (graphBounds.getWidth() <= 0 || graphBounds.getHeight() <= 0)
        return;

    g.setColour (lookAndFeel.graphBackgroundColour);
    g.fillRect (graphBounds);
    drawGrid (g);
    drawCurve (g);
}

void WaveshaperCurveEditor::drawGrid (juce::Graphics& g)
{
    const float gx = (float) graphBounds.getX(), gy = (float) graphBounds.getY();
    const float gw = (float) graphBounds.getWidth(), gh = (float) graphBounds.getHeight();

    g.setColour (lookAndFeel.graphGridColour.withAlpha (lookAndFeel.graphGridAlpha));
    for (const float v : { -0.5f, 0.5f })
    {
        g.drawVerticalLine ((int) (gx + (1.0f + v) * 0.5f * gw), gy, gy + gh);
        g.drawHorizontalLine ((int) (gy + (1.0f - v) * 0.5f * gh), gx, gx + gw);
    }
    // The diagonal marks output equal to input, the line of an unshaped signal.
    g.drawLine (gx, gy + gh, gx + gw, gy, 1.0f);

    g.setColour (lookAndFeel.graphGridColour);
    g.drawVerticalLine ((int) (gx + gw * 0.5f), gy, gy + gh);
    g.drawHorizontalLine ((int) (gy + gh * 0.5f), gx, gx + gw);
}

void WaveshaperCurveEditor::drawCurve (juce::Graphics& g)
{
    if (curve == nullptr)
        return;

    // The path is built from a copy, so drawing does not read the curve's own table point by
    // point.
    curve->copyTable (shownTable);
    juce::Path path;
    path.preallocateSpace (3 * Curve::tableSize + 3);
    for (int i = 0; i < Curve::tableSize; ++i)
    {
        // Index 0 lies at input -1, 512 at 0 and 1024 at 1.
        const juce::Point<float> p { inputToX (-1.0f + 2.0f * (float) i / 1024.0f), outputToY (shownTable[i]) };
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    g.setColour (lookAndFeel.graphLineColour);
    g.strokePath (path, juce::PathStrokeType (2.0f));
}

void WaveshaperCurveEditor::mouseDown (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    const auto& b = graphBounds;
    // The right and bottom edges are excluded. A press outside leaves drawing false, so the drag
    // that follows changes nothing.
    if (e.x < b.getX() || e.y < b.getY() || e.x >= b.getRight() || e.y >= b.getBottom())
        return;

    drawing = true;
    const float in = (float) (e.x - b.getX()) / (float) b.getWidth() * 2.0f - 1.0f;
    int index = 0;
    if (in < -1.0f)
        lastInput = -1.0f;
    else
    {
        lastInput = juce::jmin (in, 1.0f);
        // Input 0.25 gives 1.25 * 0.5 * 1024 = 640. The press sets this one entry and becomes the
        // starting point of the stroke.
        index = (int) ((lastInput + 1.0f) * 0.5f * 1024.0f);
    }
    lastOutput = yToOutput ((float) e.y);
    curve->setLUTValue (index, lastOutput);
    repaint();
}

void WaveshaperCurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (curve == nullptr || ! drawing)
        return;

    const float x2 = xToInput ((float) e.x), y2 = yToOutput ((float) e.y);
    // Joins the previous point to this one, so a fast move leaves no gap between mouse events.
    // Outside the graph the clamped position lets the stroke run on along the edge.
    curve->drawStroke (lastInput, lastOutput, x2, y2);
    lastInput = x2;
    lastOutput = y2;
    repaint();
}

void WaveshaperCurveEditor::mouseUp (const juce::MouseEvent&)
{
    if (curve == nullptr)
        return;

    // The owner hears of a stroke once, when it ends; until then the curve changes and repaints
    // without notifyCurveChanged.
    if (drawing)
        notifyCurveChanged();
    drawing = false;
}

void WaveshaperCurveEditor::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (graphBounds.contains (e.getPosition()) ? drawCursor : juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

} // namespace qs::gui
