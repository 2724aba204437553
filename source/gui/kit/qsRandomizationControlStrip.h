#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class qsCustomLookAndFeel;
class qsRandomizationController;

namespace qs::modulation
{
class qsModulationManager;
}

namespace qs
{

/** The randomise-intensity bar: a left click reports the intensity given by where it hit (0 at
    the left edge, (w − 1) / w at the rightmost column). While held it shows that intensity as a
    fill; a vertical line follows the pointer. */
class qsGradientButton : public juce::Component,
                         public juce::SettableTooltipClient
{
public:
    qsGradientButton();
    ~qsGradientButton() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    std::function<void (float intensity)> onRandomize;
    qsCustomLookAndFeel* lookAndFeel = nullptr;
    juce::String text;
    juce::Colour ownBackgroundColour { 66, 66, 66 };
    juce::Colour ownTextColour { 255, 255, 255 };
    juce::Colour ownFillColour { 255, 127, 0 };
    /** When not transparent, the fill and pointer line use this instead of any look-and-feel's. */
    juce::Colour barColour { juce::Colours::transparentBlack };
    float lastIntensity = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsGradientButton)
};

/** The row every panel shows beside its title: a reset button "i", the intensity bar "rnd" and a
    toggle that lets randomisation reach modulation too. It randomises nothing itself: it calls
    the randomisation controller and the modulation manager for its tags, and its owner may add
    work after each action (`afterRandomize`, `afterInit`) or wrap each action
    (`transitionWrapper`, which must run the action it is given once). Message thread only. */
class qsRandomizationControlStrip : public juce::Component
{
public:
    qsRandomizationControlStrip();
    ~qsRandomizationControlStrip() override;

    void resized() override;

    /** Look-and-feel of the strip and the bar (and, when not null, of the button and toggle). */
    void setCustomLookAndFeel (qsCustomLookAndFeel* lf);
    void setTags (const juce::StringArray& newTags);

    int getIdealWidth() const;
    int getIdealHeight() const;

    void performRandomize (float intensity);
    void performInit();

    /** Moves the modulation record of one parameter towards a random one by `intensity`: may
        switch its LFO and envelope follower on or off and blends their settings. */
    static void randomizeModulationForParam (qs::modulation::qsModulationManager& manager, const juce::String& paramID,
                                             float intensity);

    juce::TextButton resetButton;
    qsGradientButton intensityBar;
    juce::ToggleButton affectsModulationToggle;
    qsCustomLookAndFeel* lookAndFeel = nullptr;
    qsRandomizationController* controller = nullptr;
    qs::modulation::qsModulationManager* modulationManager = nullptr;
    juce::StringArray tags;
    int barWidth = 0;
    std::function<void (float intensity)> afterRandomize;
    std::function<void()> afterInit;
    std::function<void (std::function<void()> action)> transitionWrapper;

private:
    struct Metrics
    {
        int control, gap, margin, bar;
    };
    Metrics metrics() const;

    void randomizeNow (float intensity, bool affectsModulation);
    void initNow();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsRandomizationControlStrip)
};

} // namespace qs
