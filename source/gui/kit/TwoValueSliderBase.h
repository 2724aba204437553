#pragma once

#include "GestureSource.h"
#include "ValueBoxLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class qsCustomLookAndFeel;
class qsRandomizationManager;

namespace qs::gui
{

/** What the two-thumb range controls share: a lower and an upper value inside one range (the
    lower never above the upper), each thumb bound to its own parameter, the gestures, the two
    value editors in the strip at the bottom and the modulation display of each thumb.

    Gestures (each one that concerns a single parameter picks the thumb nearer the pointer; on a
    tie the upper one): Alt + left click opens the host's menu, Ctrl + left click asks for the
    modulation editor (the name followed by " Low" or " High"), Ctrl + right click toggles the
    thumb's modulation, Shift + right click draws a random range, a right click toggles the
    randomisation lock, a press in the value strip edits that half's value, any other press
    drags the nearer thumb; a left double click restores both defaults. A thumb's drag is a press
    that holds its gestures (`GestureSource`): a knob that goes away in the middle of one ends the
    drag at once as a release does.

    The concrete controls give the geometry (where a thumb sits, how a drag moves a value) and the
    drawing; colours, sizes and font come from `qsCustomLookAndFeel` (without it nothing is
    drawn and sizes use scale 1). Message thread only. */
class TwoValueSliderBase : public juce::Component,
                           public juce::SettableTooltipClient,
                           private juce::Label::Listener
{
public:
    TwoValueSliderBase();
    ~TwoValueSliderBase() override;

    /** Called after a user action or a notifying setter changed a value (the attachment sets it). */
    std::function<void()> onValueChange;
    /** Called with true when a thumb's drag begins and with false when it ends (the attachment
        makes them its parameters' gestures). */
    std::function<void (bool begins)> onDragGesture;

    double minValue = 0.0, maxValue = 1.0;
    double rangeStart = 0.0, rangeEnd = 1.0;
    double interval = 0.0; // snapping step; 0 or less: none
    double skew = 1.0;     // exponent of the value-to-position mapping; 1: linear
    juce::String displayName;
    juce::String valueSuffix;
    int decimalPlaces = 1;
    bool showRangeColours = false;
    ValueBoxLabel minLabel, maxLabel; // the value editors, hidden until a press in the value strip

    juce::String paramID; // the control's own key in the randomisation map (its lock)
    juce::StringArray tags;
    qsRandomizationManager* randomizationManager = nullptr;
    juce::String minParamID, maxParamID; // the thumbs' parameters, empty when unbound
    bool minModulationActive = false, maxModulationActive = false;
    float minModulationNorm = 0.0f, maxModulationNorm = 0.0f;

    std::function<void (const juce::String& paramID, const juce::String& displayName, juce::Rectangle<int> screenBounds)>
        onModulationRequest;
    std::function<void (const juce::String& paramID)> onModulationToggle;
    std::function<void (const juce::String& paramID, juce::Point<int> screenPosition)> onDAWContextMenu;

    double defaultMinValue = 0.0, defaultMaxValue = 1.0;
    int dragMode = 0; // 0 idle, 1 dragging the lower thumb, 2 the upper one
    juce::Point<float> lastDragPosition;

    /** Stores the range; brings both values into it and in order. No snapping, no callback. */
    void setRange (double start, double end, double step = 0.0, double newSkew = 1.0);

    /** Each clamps into the range and snaps to the interval (the snapped value clamped again),
        swaps the two values when the lower would exceed the upper, repaints, and calls
        `onValueChange` synchronously for any notification but `dontSendNotification` when a
        value changed. */
    void setMinValue (double value, juce::NotificationType notification);
    void setMaxValue (double value, juce::NotificationType notification);
    void setMinAndMaxValues (double lower, double upper, juce::NotificationType notification);
    double getMinValue() const noexcept { return minValue; }
    double getMaxValue() const noexcept { return maxValue; }

    /** A thumb's modulation display; repaints only when the flag or the position changed. */
    void setMinModulationVisual (bool active, float normalised);
    void setMaxModulationVisual (bool active, float normalised);
    bool isMinModulationActive() const noexcept { return minModulationActive; }
    bool isMaxModulationActive() const noexcept { return maxModulationActive; }
    float getMinModulationPosition() const noexcept { return minModulationNorm; }
    float getMaxModulationPosition() const noexcept { return maxModulationNorm; }

    /** Sets `displayName` (the caption) and repaints; the component's own name is left alone. */
    void setName (const juce::String& newName) override;

    /** Position 0..1 of a value along the travel (through the skew), and back (unsnapped). */
    double valueToProportion (double value) const noexcept;
    double proportionToValue (double proportion) const noexcept;

    /** Clamped into the range, snapped to the interval, and clamped again. */
    double constrainValue (double value) const noexcept;

    /** A value as the texts show it: `decimalPlaces` decimals, never a negative zero. */
    juce::String formatValue (double value) const;

    /** True when the point lies within 12s of the thumb. */
    bool isMouseOverMinThumb (const juce::Point<int>& p) const;
    bool isMouseOverMaxThumb (const juce::Point<int>& p) const;

    /** Fonts and colours of the two value editors from the look-and-feel. */
    void updateLabelColors();

    /** Sets the "randomizable" property from the map (true for an ID without an entry) and
        repaints; does nothing without map or `paramID`. */
    void updateRandomizableProperty();

    /** The right click: flips the knob's entry in the map (the first toggle inserts "locked") and
        refreshes the property. False, and nothing changes, without map or `paramID`. */
    bool toggleRandomizationLock();

    /** What closing a value editor with a text the user changed does with it (Return, Tab, a
        click away; Escape, or a text left as the box showed it, stores nothing): a value in the
        unit of `valueSuffix` (read by `parseTypedNumber`) is clamped and snapped and stored for
        that thumb with the swap rule; any other text leaves both values as they were. The editor
        is hidden either way. */
    void applyTypedValue (bool lower, const juce::String& text);

    /** Swaps the two values when the lower exceeds the upper. */
    void constrainValues();

    /** The look-and-feel's UI scale, 1 without a `qsCustomLookAndFeel`. */
    float scale() const;
    qsCustomLookAndFeel* customLookAndFeel() const;

    /** The bottom strip that shows the values and holds the editors: min(h, int(20s)) high. */
    juce::Rectangle<int> getValueStripBounds() const;

    void mouseMove (const juce::MouseEvent&) override { repaint(); }
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void resized() override;

protected:
    /** Where a thumb showing `value` sits, in component coordinates. */
    virtual juce::Point<float> thumbPositionFor (double value) const = 0;

    /** The value a drag step moves `value` to, unsnapped and unclamped: `delta` is the drag amount
        in pixels (see mouseDrag), `dx` the horizontal movement alone. */
    virtual double draggedValue (double value, float delta, float dx, const juce::ModifierKeys& mods) const = 0;

    /** True when the lower thumb is nearer the point than the upper one. */
    bool isLowerThumbNearer (juce::Point<float> p) const;

    /** The value strip's text (values while hovered or dragged, else the caption). */
    void drawValueText (juce::Graphics& g, qsCustomLookAndFeel& lf);

private:
    void editorShown (juce::Label*, juce::TextEditor& editor) override;
    void editorHidden (juce::Label*, juce::TextEditor& editor) override;
    void labelTextChanged (juce::Label*) override;

    /** Stores a new value for one thumb with the swap rule; true when that thumb's value changed. */
    bool storeThumbValue (bool lower, double value);
    void openValueEditor (bool lower);
    void setRandomRange();
    /** A thumb's drag ends: the release, or the knob going away in the middle of it. */
    void endDrag();

    GestureSource press { *this, [this] { endDrag(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoValueSliderBase)
};

} // namespace qs::gui
