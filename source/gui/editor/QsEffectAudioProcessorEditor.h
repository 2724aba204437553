#pragma once

#include "gui/kit/PulseTimer.h"
#include "gui/kit/ScreenPresence.h"
#include "core/CallbackList.h"
#include "core/SettingsManager.h"
#include "gui/editor/BottomSection.h"
#include "gui/editor/EditorGestures.h"
#include "gui/editor/EditorOverlays.h"
#include "gui/editor/StandaloneStateWriter.h"
#include "gui/editor/TabPages.h"
#include "gui/editor/qsHeader.h"
#include "gui/features/ParameterArtComponent.h"
#include "gui/features/TunerComponent.h"
#include "gui/kit/KeyFocusRoot.h"
#include "gui/kit/OwnedAlerts.h"
#include "gui/kit/PageTab.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsDesktopTooltip.h"
#include "gui/kit/qsTextButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class QsEffectAudioProcessor;
struct TestAccess;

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

    /** The processor and the look-and-feel, for the parts built around the editor (the overlays). */
    QsEffectAudioProcessor& getProcessor() const noexcept { return processor; }
    qsCustomLookAndFeel& getCustomLookAndFeel() noexcept { return customLookAndFeel; }
    /** Sizes the window for `scale` and stores it in the state a host saves, unless told not to:
        the scale a window opens at is stored only where the state held one already (an absent
        scale stays absent, and the next opening chooses again). */
    void applyUIScale (float scale, bool storeInState = true);
    /** The window fitting itself (as it opens, to the size a host grants, to the screen): the
        scale is stored only where the state holds one, so opening writes nothing into a state
        that holds none. */
    void fitUIScale (float scale) { applyUIScale (scale, processor.getUIScale() != 0.0f); }
    /** In a window of our own (the standalone program's): a window larger than its display's
        user area takes the largest scale that fits, and the window moves inside that area. */
    void keepWindowOnScreen();

    void showTab (int index);
    void setCurrentTab (int index);
    void updateTabAppearance();

    void initPreTab();
    void initToneTab();
    void initPostTab();
    void initBottomSection();

    void updateSlotButtonAppearance();
    void updateParameterArtExcludedRegions();
    static void clearLookAndFeelRecursively (juce::Component* component);

    /** The window's size check after opening: a host that granted less than asked sets the scale. */
    void checkGrantedSize (float appliedScale);

    // Commands
    void savePreset();
    void loadPreset();
    void pulseParameter (const juce::String& parameterID);
    std::function<void (const juce::String&, juce::Point<int>)> getDAWContextMenuCallback();
    /** Gives every randomisable widget and effect panel below `root` (not `root` itself) the
        host-menu callback. */
    void setupDAWContextMenuRecursively (juce::Component* root);
    void showParameterContextMenu (juce::RangedAudioParameter* parameter, juce::Point<int> screenPoint);

    // Pop-ups and overlays (the header's "tuner", "settings" and "about" call these)
    void showTunerModal() { overlays->showTunerModal(); }
    void hideTunerModal() { overlays->hideTunerModal(); }
    void showModulationModal (const juce::String& parameterID, const juce::String& parameterName, juce::Rectangle<int> screenArea)
    {
        overlays->showModulationModal (parameterID, parameterName, screenArea);
    }
    void showThemeEditor() { overlays->showThemeEditor(); }
    void showSettings() { overlays->showSettings(); }
    void showAbout() { overlays->showAbout(); }

    /** Every page and the bottom section built first, then `action` inside one global
        transition (the output faded to silence while it runs). */
    void runInGlobalTransition (std::function<void()> action);
    /** The pages and the bottom section randomised / reset (inside the header strip's transition). */
    void randomizeSections (float intensity);
    void initSections();

    static constexpr const char* presetExtension = ".tolvesca2preset";

    /** What a preset chooser is asked for. */
    struct FileRequest
    {
        juce::String title;
        juce::File startFolder;
        juce::String pattern;
        bool forSaving = false;
    };
    /** Opens a chooser and calls back with the chosen file (an empty File when cancelled). The
        default keeps the chooser in `presetChooser`, so closing the editor closes the dialog;
        tests put their own in. */
    std::function<void (const FileRequest&, std::function<void (const juce::File&)>)> chooseFile;
    /** A warning box with one button (title, message); tests put their own in. The default
        boxes close with the editor, unanswered. */
    std::function<void (const juce::String&, const juce::String&)> showWarning;
    /** A question with two buttons (title, message, yes, no); the answer is true for yes. */
    std::function<void (const juce::String&, const juce::String&, const juce::String&, const juce::String&, std::function<void (bool)>)>
        askQuestion;

private:
    std::unique_ptr<juce::FileChooser> presetChooser;
    /** The default warning and question boxes: closed with the editor. */
    qs::gui::OwnedAlerts alerts;

public:
    /** Where the next preset chooser opens: the remembered folder if it still exists, else the
        user's documents. */
    juce::File getPresetStartFolder() const;
    /** The file a save writes for the chosen one: ".tolvesca2preset" appended when missing. */
    static juce::File withPresetExtension (const juce::File& chosen);
    void writePresetFile (const juce::File& file);
    void readPresetFile (const juce::File& file);
    void rememberPresetFolder (const juce::File& chosen);

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;
    void moved() override;
    void parentSizeChanged() override;

    void paintTabBackgrounds (juce::Graphics& g);
    void paintTabBorders (juce::Graphics& g);

    /** The 30 ms tick: a scale restored with the host state reaches the window; the slot
        highlight follows the slot manager; the desktop tooltip follows the mouse. */
    class UpdateTimer : public qs::gui::PulseTimer
    {
    public:
        explicit UpdateTimer (QsEffectAudioProcessorEditor& o) : owner (o) {}
        ~UpdateTimer() override { stopTimer(); }
        void timerCallback() override;

        void syncUIScale();
        void followLearning();
        void feedTuner();
        void feedVisualizer();
        /** The visualiser's feed whether or not it is on screen (benchmarks); nothing when no
            audio block has passed since the last feed. */
        void feedVisualizerNow();
        void showStatistics();
        void feedParameterArt();

        QsEffectAudioProcessorEditor& owner;
        bool lastLearnModeActive = false;
        /** The processor's block count at the last visualiser feed. */
        std::uint32_t visualizerBlocksFed = 0xffffffffu;
        std::array<float, qs::gui::VisualizerComponent::maxSamples> visualizerLeft {}, visualizerRight {};
    };

    class ScalableContent : public juce::Component
    {
    public:
        ~ScalableContent() override = default;
        void resized() override {}
    };

    // Fields (message thread). The overlays add their layers to the canvas and watch the page
    // viewport; everything else belongs to the editor. Declaration order is construction order.
private:
    friend struct ::TestAccess;

    QsEffectAudioProcessor& processor;
    /** Before every control, so that it outlives them all. */
    qs::gui::EditorGestures gestures;

    /** Tells the undo history of each turn of the mouse wheel over the editor, after the control
        under it took the notch, so that a quick run of notches on one control is one step. */
    struct WheelWatch : juce::MouseListener
    {
        explicit WheelWatch (QsEffectAudioProcessor& p) : owner (p) {}
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { owner.wheelTurned(); }
        QsEffectAudioProcessor& owner;
    } wheelWatch { processor };
    qsCustomLookAndFeel customLookAndFeel;
    bool isApplyingScale = true;
    bool tracksHostResize = false;
    bool keepingWindowOnScreen = false;

public:
    ScalableContent scalableContent;

private:
    bool preTabInitialized = false, toneTabInitialized = false, postTabInitialized = false, bottomSectionInitialized = false;
    std::unique_ptr<qs::gui::PreTabContent> preTab;
    std::unique_ptr<qs::gui::ToneTabContent> toneTab;
    std::unique_ptr<qs::gui::PostTabContent> postTab;
    std::unique_ptr<qs::gui::BottomSection> bottomSection;

public:
    juce::Viewport tabViewport;

private:
    std::unique_ptr<qs::gui::ParameterArtComponent> parameterArt;
    std::unique_ptr<qs::gui::TunerComponent> tunerComponent;
    /** Backdrop of the tuner pop-up; the tuner's result is copied while it shows. */
    std::unique_ptr<juce::Component> modalBackground;
    qsHeader header { customLookAndFeel };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputGainAttachment;
    /** The page tabs: a press, or the keyboard (PageTab), chooses the page. */
    qs::gui::PageTab preTabLabel, toneTabLabel, postTabLabel;
    int currentTab = 0;
    qsTextButton prevSlotButton;
    std::array<qsTextButton, 6> slotButtons;
    qsTextButton nextSlotButton;
    UpdateTimer updateTimer { *this };
    /** Every pulse timer of the editor fires on this window's vertical blank. */
    qs::gui::PulseAnchor pulseAnchor { *this };
    /** Whether the editor is on screen: what every part that only shows something asks. */
    qs::gui::ScreenPresence screenPresence { *this };
    /** The keyboard focus rests on the editor, never on a control nobody chose (KeyFocusRoot). */
    qs::gui::KeyFocusRoot keyFocus { *this };
    qsDesktopTooltip desktopTooltip { &customLookAndFeel };
    double guiFramesPerSecond = 0.0;
    double paintTimeMs = 0.0;
    juce::int64 lastPaintTime = 0;
    bool isFirstPaint = true;
    std::unique_ptr<qs::gui::EditorOverlays> overlays;
    /** Only in the standalone program: keeps its stored state current while it runs. */
    std::unique_ptr<qs::gui::StandaloneStateWriter> stateWriter;

    void installDefaultDialogs();
    void wireHeader();
    /** The processor's display settings into the header's settings cache. */
    void readHeaderSettings();

    /** `fn` on the three pages and the bottom section, those that exist, in that order. */
    template <typename Fn>
    void forEachSection (Fn&& fn)
    {
        if (preTab != nullptr) fn (*preTab);
        if (toneTab != nullptr) fn (*toneTab);
        if (postTab != nullptr) fn (*postTab);
        if (bottomSection != nullptr) fn (*bottomSection);
    }

    qs::gui::PageTab* tabLabel (int index);
    qs::gui::TabPageBase* page (int index);
    /** Runs a page's or the bottom section's one-time `initialize`; false when already done. */
    template <typename Section>
    bool initialiseOnce (bool& initialised, Section* section);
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
