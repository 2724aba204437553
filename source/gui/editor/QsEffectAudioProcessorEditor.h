#pragma once

#include "core/CallbackList.h"
#include "core/SettingsManager.h"
#include "gui/editor/EditorPlaceholders.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsDesktopTooltip.h"
#include "gui/kit/qsTextButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class QsEffectAudioProcessor;

/** The one editor window of every build: a 1400 × 930 canvas shown at one UI scale (50 … 200 %)
    with the header, the "Pre", "Tone" and "Post" tabs over a scrolling page, the comparison-slot
    row "<", "A" … "F", ">" and the bottom section. What must outlive the window (scale, tab) lives
    in the processor. Message thread only. */
class QsEffectAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit QsEffectAudioProcessorEditor (QsEffectAudioProcessor& processor);
    ~QsEffectAudioProcessorEditor() override;

    void syncSettingsFromProcessor();
    void applyUIScale (float scale);

    void showTab (int index);
    void setCurrentTab (int index);
    void updateTabAppearance();

    void initPreTab();
    void initToneTab();
    void initPostTab();
    void initBottomSection();

    void updateSlotButtonAppearance();
    void updateParameterArtExcludedRegions() {}
    static void clearLookAndFeelRecursively (juce::Component* component);

    /** The window's size check after opening: a host that granted less than asked sets the scale. */
    void checkGrantedSize (float appliedScale);

    // Commands
    void pulseParameter (const juce::String& parameterID);
    std::function<void (const juce::String&, juce::Point<int>)> getDAWContextMenuCallback();
    /** Gives every randomisable widget and effect panel below `root` (not `root` itself) the
        host-menu callback. */
    void setupDAWContextMenuRecursively (juce::Component* root);
    void showParameterContextMenu (juce::RangedAudioParameter* parameter, juce::Point<int> screenPoint);

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;
    void moved() override;
    void parentSizeChanged() override;

    void paintTabBackgrounds (juce::Graphics& g);
    void paintTabBorders (juce::Graphics& g);

    /** The 30 ms tick: a scale restored with the host state reaches the window; the slot
        highlight follows the slot manager; the desktop tooltip follows the mouse. */
    class UpdateTimer : public juce::Timer
    {
    public:
        explicit UpdateTimer (QsEffectAudioProcessorEditor& o) : owner (o) {}
        ~UpdateTimer() override { stopTimer(); }
        void timerCallback() override;

        QsEffectAudioProcessorEditor& owner;
    };

    class ScalableContent : public juce::Component
    {
    public:
        ~ScalableContent() override = default;
        void resized() override {}
    };

    // Fields (message thread)
    QsEffectAudioProcessor& processor;
    qsCustomLookAndFeel customLookAndFeel;
    bool isApplyingScale = true;
    bool tracksHostResize = false;
    ScalableContent scalableContent;
    bool preTabInitialized = false, toneTabInitialized = false, postTabInitialized = false, bottomSectionInitialized = false;
    std::unique_ptr<qs::gui::PreTabContent> preTab;
    std::unique_ptr<qs::gui::ToneTabContent> toneTab;
    std::unique_ptr<qs::gui::PostTabContent> postTab;
    std::unique_ptr<qs::gui::BottomSection> bottomSection;
    juce::Viewport tabViewport;
    qsHeader header { customLookAndFeel };
    juce::Label preTabLabel, toneTabLabel, postTabLabel;
    int currentTab = 0;
    qsTextButton prevSlotButton;
    std::array<qsTextButton, 6> slotButtons;
    qsTextButton nextSlotButton;
    UpdateTimer updateTimer { *this };
    qsDesktopTooltip desktopTooltip { &customLookAndFeel };
    double guiFramesPerSecond = 0.0;
    double paintTimeMs = 0.0;
    juce::int64 lastPaintTime = 0;
    bool isFirstPaint = true;

private:
    juce::Label* tabLabel (int index);
    qs::gui::TabPage* page (int index);
    /** Runs a page's or the bottom section's one-time `initialize`; false when already done. */
    bool initialiseOnce (bool& initialised, qs::gui::TabPage* section);
    void applyTheme();
    /** Hands the component under the main mouse source and its position to the tooltip. */
    void trackTooltipMouse();

    /** Runs its action once, unless destroyed first (the second size check, 200 ms after opening). */
    struct OneShotTimer : juce::Timer
    {
        ~OneShotTimer() override { stopTimer(); }
        void timerCallback() override
        {
            stopTimer();
            if (action)
                action();
        }
        std::function<void()> action;
    };

    OneShotTimer delayedSizeCheck;
    qs::CallbackList<>::Subscription themeSubscription;
    qs::CallbackList<qs::SettingsManager::UIScaleFactor>::Subscription scaleFactorSubscription;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QsEffectAudioProcessorEditor)
};
