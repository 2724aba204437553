#pragma once

#include "gui/kit/PulseTimer.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsModalOverlay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class QsEffectAudioProcessor;
class QsEffectAudioProcessorEditor;
class qsSettingsPanel;
class qsAbout;

namespace qs::gui
{
class TunerComponent;
class qsModulatorModal;

/** What floats over the editor: the tuner pop-up on its dark backdrop, the modulation pop-up in a
    call-out box with the canvas dimmed, the large looper icons, the hidden theme-editor spot and
    window, and the settings and About pop-ups. Owned by the editor, built after its fixed parts
    and destroyed first. Message thread. */
class EditorOverlays
{
public:
    explicit EditorOverlays (QsEffectAudioProcessorEditor& editor);
    ~EditorOverlays();

    /** The dark backdrop behind the tuner display; every press on it reports its position, and
        it takes the keyboard focus for the Escape key and the Tab key (with shift or not), which
        it hands on: over the whole editor, it leaves no control under it for the keys. */
    class ModalBackground : public juce::Component
    {
    public:
        ~ModalBackground() override = default;
        ModalBackground() { setWantsKeyboardFocus (true); }
        void mouseDown (const juce::MouseEvent& e) override;
        bool keyPressed (const juce::KeyPress& key) override;
        void paint (juce::Graphics& g) override;

        std::function<void (juce::Point<int>)> onClick;
        /** The Escape key while the backdrop (or the display on it) has the focus. */
        std::function<void()> onEscape;
        /** The Tab key (forwards) or Shift+Tab while the backdrop has the focus. */
        std::function<void (bool forwards)> onTab;
    };

    /** Dims the canvas while a call-out box lives; a 10 Hz check hides it once the box is gone. */
    class CallOutOverlay : public juce::Component, public qs::gui::PulseTimer
    {
    public:
        CallOutOverlay() { servesDisplayOf (*this); }
        ~CallOutOverlay() override;
        void paint (juce::Graphics& g) override;
        void timerCallback() override;

        /** Shows the dimming for as long as `box` refers to a live call-out box (a copy is kept). */
        void watch (const juce::Component::SafePointer<juce::CallOutBox>& box);
        void stopWatching();

        juce::Component::SafePointer<juce::CallOutBox> watchedBox;
        std::function<void()> onVisibilityChanged;
    };

    /** The looper's state as a big symbol over the page area, while "looperDisplayLargeIcons" is on. */
    class LooperOverlay : public juce::Component, public qs::gui::PulseTimer
    {
    public:
        LooperOverlay() { servesDisplayOf (*this); }
        ~LooperOverlay() override;
        void paint (juce::Graphics& g) override;
        void timerCallback() override;

        /** 0 stopped, 1 recording, 2 playing, 3 reverse; -1 when the looper needed is missing. */
        int readState() const;
        bool readShown() const;

        juce::AudioProcessorValueTreeState* parameterTree = nullptr;
        /** The looper mode in force (true = advanced) and the two loopers' states. */
        std::function<bool()> advancedModeProvider;
        std::function<int()> simpleStateProvider, advancedStateProvider;
        int lastState = 0;
        bool lastShown = false;
    };

    /** An invisible spot in the header: Ctrl + Alt + right double click opens the theme editor. */
    class ThemeEditorSpot : public juce::Component
    {
    public:
        ~ThemeEditorSpot() override = default;
        void mouseDoubleClick (const juce::MouseEvent& e) override;

        std::function<void()> onDoubleClick;
    };

    /** Lays the overlays out after the editor's own layout. */
    void layout();

    // Tuner
    /** Opens the pop-up, which takes the keys. Escape closes it and gives them back to the tuner
        toggle if it held them as the pop-up opened (Return or space on it); the Tab key and
        Shift+Tab close it and walk on from the toggle; a press on it closes it as before. */
    void showTunerModal();
    void hideTunerModal();
    /** The tuner button's click action: opens or closes the pop-up and switches the processor's tuner. */
    void tunerButtonClicked();
    /** Hands the display the processor's latest tuner result while the pop-up is open. */
    void updateTunerDisplay();

    // Modulation pop-up
    void showModulationModal (const juce::String& parameterID, const juce::String& parameterName, juce::Rectangle<int> screenArea);
    std::function<void (juce::Component::SafePointer<juce::CallOutBox>&)> getCallOutBoxCallback();

    // Theme editor, settings, About
    void showThemeEditor();
    /** The settings and About pop-ups open on overlays (`qsModalOverlay`) that a click outside or
        Escape closes; Escape gives the keys back to the header button whose key opened them. */
    void showSettings();
    void hideSettings();
    void showAbout();
    void hideAbout();

    QsEffectAudioProcessorEditor& editor;
    QsEffectAudioProcessor& processor;
    qsCustomLookAndFeel& lookAndFeel;

    /** The header's tuner toggle (set by whoever builds the header); null until then. */
    juce::Button* tunerButton = nullptr;

    /** Launches a call-out box that owns `content` and points at `area` (screen coordinates);
        the default opens it on the desktop. The box is a heap object nobody else owns: one still
        open when the overlays go is deleted with them. Tests replace it. */
    std::function<juce::CallOutBox& (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area)> launchCallOutBox;

    std::unique_ptr<TunerComponent> tunerComponent;
    std::unique_ptr<ModalBackground> modalBackground;
    juce::Component::SafePointer<juce::CallOutBox> activeCallOutBox;
    juce::Component::SafePointer<qsModulatorModal> activeModulatorModal;
    CallOutOverlay callOutOverlay;
    std::unique_ptr<LooperOverlay> looperOverlay;
    ThemeEditorSpot themeEditorSpot;
    juce::Component::SafePointer<juce::DocumentWindow> themeEditorWindow;

    std::unique_ptr<qsSettingsPanel> settingsPanel;
    std::unique_ptr<qsModalOverlay> settingsOverlay;
    std::unique_ptr<qsAbout> aboutBox;
    std::unique_ptr<qsModalOverlay> aboutOverlay;

    /** Forwards the modulation manager's open-editor requests to this editor. */
    struct ModalRequestForwarder
    {
        EditorOverlays* owner;
        void operator() (const juce::String& id, const juce::String& name, juce::Rectangle<int> area) const
        {
            owner->showModulationModal (id, name, area);
        }
    };

private:
    void placeTunerDisplay();
    /** Hides a settings or About overlay and takes it off the editor; it is kept for the next opening. */
    static void takeDown (qsModalOverlay& overlay);

    /** Feeds the tuner display at 30 ms while the tuner pop-up is open. */
    struct TunerFeed : qs::gui::PulseTimer
    {
        explicit TunerFeed (EditorOverlays& o) : owner (o) {}
        ~TunerFeed() override { stopTimer(); }
        void timerCallback() override { owner.updateTunerDisplay(); }
        EditorOverlays& owner;
    };
    TunerFeed tunerFeed { *this };

    JUCE_DECLARE_NON_COPYABLE (EditorOverlays)
};

} // namespace qs::gui
