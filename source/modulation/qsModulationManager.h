#pragma once

#include <optional>

#include "gui/kit/PulseTimer.h"
#include "qsModulationEngine.h"
#include "qsModulationSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

class qsRandomizableSlider;

namespace qs::modulation
{
class GlobalModulationParameters;
}

namespace qs::gui
{
class TwoValueSliderBase;
class TwoValueRotarySlider;
class TwoValueHorizontalSlider;
} // namespace qs::gui

namespace qs::modulation
{

/** Owner of the modulation settings of every parameter and of the engine that runs them.

    Keeps one record per modulated parameter ID, registers the parameters with the engine
    (ranges from the parameter tree) and hands it every change; keeps a one-record clipboard;
    writes and reads the "Modulation" XML element of host states, presets and snapshots; equips
    the editor's knobs with their modulation hooks and refreshes their modulation display 30
    times a second while any knob is registered; forwards requests to open the modulation editor to onOpenModalRequest.

    Lock order: settingsLock may be held while the engine's locks are taken, never the reverse. */
class qsModulationManager : public qs::gui::PulseTimer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void modulationSettingsChanged (const juce::String& paramID) { juce::ignoreUnused (paramID); }
    };

    qsModulationManager();
    ~qsModulationManager() override;

    qsModulationEngine& getEngine() noexcept { return engine; }
    const qsModulationEngine& getEngine() const noexcept { return engine; }

    //==============================================================================
    // Settings
    /** The stored record, or a default record when the ID has none. */
    qsModulationSettings getSettings (const juce::String& paramID) const;
    bool hasSettings (const juce::String& paramID) const;

    /** True when the stored record moves the parameter. What the knobs show as their modulation
        arc: a record set while no audio runs shows at once (the engine's own answer changes only
        at its next audio block). */
    bool isModulated (const juce::String& paramID) const;

    /** Stores the record, registers the ID with the engine and hands the record over. */
    void setSettings (const juce::String& paramID, const qsModulationSettings& settings);

    /** Forgets the record; the engine's modulator stays registered and becomes inactive. */
    void removeSettings (const juce::String& paramID);

    /** The stored record of `paramID`, or none. */
    std::optional<qsModulationSettings> entryOf (const juce::String& paramID) const;
    /** Stores a record (one equal to the stored record is left alone: the engine keeps its
        modulator as it runs), or forgets the ID's record for none. */
    void putEntry (const juce::String& paramID, const std::optional<qsModulationSettings>& record);
    void clearAllSettings();

    /** The IDs that have a record, in ascending order. */
    juce::StringArray getParameterIDsWithSettings() const;

    void copySettings (const juce::String& paramID);
    void pasteSettings (const juce::String& paramID);
    bool hasClipboardSettings() const;

    /** The toggle of a knob's Ctrl + right click: both sources off when either is on, otherwise
        the sources that have a depth or amount switched on (the LFO alone when neither has). */
    void toggleModulation (const juce::String& paramID);

    //==============================================================================
    // "Modulation" XML: the global values and every active record. Once the manager follows the
    // global parameters, a record's "Global" values are not taken: the parameters say them.
    std::unique_ptr<juce::XmlElement> createXml() const;
    void loadFromXml (const juce::XmlElement* element);

    /** From now on the engine's global clock is what the tree's global modulation parameters say
        (`GlobalModulationParameters`). Called once by the processor, whose tree outlives this. */
    void followGlobalParameters (juce::AudioProcessorValueTreeState& tree);

    //==============================================================================
    // Engine bridge
    /** Takes the parameter tree, starts the 30 Hz display timer and hands every stored record
        to the engine. Called by the processor at every preparation, before the engine's prepare. */
    void initialize (juce::AudioProcessorValueTreeState* tree);
    void initialize (juce::AudioProcessorValueTreeState& tree) { initialize (&tree); }
    bool isInitialised() const noexcept { return initialised; }

    void registerParameterWithEngine (const juce::String& paramID);

    /** Audio thread: the host tempo. */
    void setBPM (double bpm) noexcept { engine.setBPM (bpm); }

    float getDisplayValue (const juce::String& paramID) const { return engine.getDisplayValue (paramID); }
    float getModulatedValue (const juce::String& paramID);

    /** The knob position 0..1 of the parameter's modulated value (0.5 when it cannot be known). */
    float getDisplayModulatedNorm (const juce::String& paramID) const;

    //==============================================================================
    // Widgets (message thread)
    void registerSlider (qsRandomizableSlider* slider);
    void registerTwoValueSlider (qs::gui::TwoValueRotarySlider* slider);
    void registerTwoValueSlider (qs::gui::TwoValueHorizontalSlider* slider);

    /** Registers the knob and installs its hooks: the editor request always; with a parameter
        ID also the toggle, the display value (the engine's) and the active flag (`isModulated`,
        the same question this manager's timer asks), and starts the knob's timer when visible. */
    void setupSliderModulation (qsRandomizableSlider* slider);
    void setupTwoValueSliderModulation (qs::gui::TwoValueRotarySlider* slider);
    void setupTwoValueSliderModulation (qs::gui::TwoValueHorizontalSlider* slider);

    void requestOpenModal (const juce::String& paramID, const juce::String& displayName, juce::Rectangle<int> screenBounds);

    /** Number of widget references held (live or not yet cleaned), for the three kinds together. */
    int getNumRegisteredWidgets() const noexcept;

    //==============================================================================
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Stops the timer and forgets every record and widget. */
    void shutdown();

    std::function<void (const juce::String& paramID, const juce::String& displayName, juce::Rectangle<int> screenBounds)>
        onOpenModalRequest;

    void timerCallback() override;

private:
    /** The open-editor and toggle hooks every two-value knob gets. */
    void installTwoValueHooks (qs::gui::TwoValueSliderBase& slider);

    using WidgetList = juce::Array<juce::Component::SafePointer<juce::Component>>;

    void notify (const juce::String& paramID);
    static bool addWidget (WidgetList& list, juce::Component* component);

    qsModulationEngine engine;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    std::unique_ptr<GlobalModulationParameters> globalParameters;
    std::map<juce::String, qsModulationSettings> settingsMap;
    juce::CriticalSection settingsLock;
    qsModulationSettings clipboard;
    bool hasClipboard = false;
    WidgetList sliders, twoValueRotarySliders, twoValueHorizontalSliders;
    juce::ListenerList<Listener> listeners;
    std::atomic<bool> initialised { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsModulationManager)
};

} // namespace qs::modulation
