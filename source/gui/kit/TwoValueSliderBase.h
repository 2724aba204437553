#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qs::gui
{

/** What the two-thumb knobs share: one range, a lower and an upper value each bound to its own
    parameter, the modulation hooks of each thumb and its modulation display state.

    Ctrl + left click near a thumb asks to open the modulation editor for that thumb's parameter
    (the component name followed by " Low" or " High"); Ctrl + right click toggles the
    modulation of the thumb nearer the mouse. A plain drag moves the nearer thumb. The concrete
    knobs give the geometry (where along the travel a point lies) and the drawing. */
class TwoValueSliderBase : public juce::Component,
                           private juce::AsyncUpdater
{
public:
    TwoValueSliderBase();
    ~TwoValueSliderBase() override;

    juce::String minParamID, maxParamID;   // empty when the thumb is unbound
    double rangeStart = 0.0, rangeEnd = 1.0;
    double skew = 1.0;                     // 1 = linear
    double interval = 0.0;                 // step; 0 = continuous
    double minValue = 0.0, maxValue = 1.0;
    double defaultMinValue = 0.0, defaultMaxValue = 1.0;

    std::function<void (const juce::String& paramID, const juce::String& displayName, juce::Rectangle<int> screenBounds)>
        onModulationRequest;
    std::function<void (const juce::String& paramID)> onModulationToggle;

    /** Called after a thumb moved, when a notification was asked for. */
    std::function<void()> onValueChange;

    void setRange (double start, double end, double step = 0.0, double newSkew = 1.0);

    void setMinValue (double value, juce::NotificationType notification);
    void setMaxValue (double value, juce::NotificationType notification);
    void setMinAndMaxValues (double newMin, double newMax, juce::NotificationType notification);
    double getMinValue() const noexcept { return minValue; }
    double getMaxValue() const noexcept { return maxValue; }

    /** Thumb modulation display; repaints only when the flag or the position changed. */
    void setMinModulationVisual (bool active, float normalisedPosition);
    void setMaxModulationVisual (bool active, float normalisedPosition);
    bool isMinModulationActive() const noexcept { return minModActive; }
    bool isMaxModulationActive() const noexcept { return maxModActive; }
    float getMinModulationPosition() const noexcept { return minModPosition; }
    float getMaxModulationPosition() const noexcept { return maxModPosition; }

    /** Position 0..1 along the travel of a value, through the skew, and back. */
    double valueToProportion (double value) const noexcept;
    double proportionToValue (double proportion) const noexcept;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

protected:
    /** Where along the travel (0..1) a point of the component lies. */
    virtual double proportionAt (juce::Point<float> position) const = 0;

    /** True for the lower thumb when it is the nearer one to the point. */
    bool isLowerThumbNearer (juce::Point<float> position) const;

private:
    void handleAsyncUpdate() override;
    double constrain (double value) const noexcept;
    void changed (juce::NotificationType notification);

    bool minModActive = false, maxModActive = false;
    float minModPosition = 0.0f, maxModPosition = 0.0f;
    int draggingThumb = 0; // 0 none, 1 lower, 2 upper

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoValueSliderBase)
};

} // namespace qs::gui
