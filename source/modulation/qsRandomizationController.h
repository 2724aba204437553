#pragma once

#include "core/GraphicEQCurveChange.h"
#include "core/SlotManager.h"
#include "core/UserEditRecorder.h"
#include "ModulationRecordsChange.h"
#include "qsRandomizationManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class qsRandomizableSlider;
class qsRandomizableButton;
class qsRandomizableComboBox;

namespace qs::gui
{
class TwoValueRotarySlider;
class TwoValueHorizontalSlider;
} // namespace qs::gui

namespace qs::modulation
{
class qsModulationManager;
}

/** Registry of live randomisable controls and custom randomisation actions; randomises them
    with an intensity, or resets them, by tags. Message thread; holds weak references only. */
class qsRandomizationController
{
public:
    struct CustomRandomizer
    {
        int id = 0;
        juce::StringArray tags;
        std::function<bool()> isActive;
        std::function<void (float)> randomize;
        std::function<void()> initialize;
    };

    explicit qsRandomizationController (qsRandomizationManager* manager) : randomizationManager (manager) {}

    void registerSlider (qsRandomizableSlider* slider);
    void registerButton (qsRandomizableButton* button);
    void registerComboBox (qsRandomizableComboBox* comboBox);
    void registerTwoValueSlider (qs::gui::TwoValueRotarySlider* slider);
    void registerTwoValueSlider (qs::gui::TwoValueHorizontalSlider* slider);

    int addCustomRandomizer (juce::StringArray tags, std::function<bool()> isActive,
                             std::function<void (float)> randomize, std::function<void()> initialize);
    void removeCustomRandomizer (int id);

    /** Moves every matching, unlocked (nor held by other locks), visible control towards a
        random value by `intensity`;
        every control is told at once, so the whole change is one action of the user's. */
    void randomizeByTagsWithIntensity (const juce::StringArray& tags, float intensity);

    /** Resets every matching control to its default (locks and visibility do not matter). */
    void initializeByTags (const juce::StringArray& tags);

    juce::StringArray getParameterIDsForTags (const juce::StringArray& tags, bool onlyRandomizable) const;
    /** How many times a live control is registered, over all lists (0 or 1 when all is well). */
    int registrationsOf (const juce::Component* control) const;

    void setupSliderModulation (qsRandomizableSlider* slider);
    void setupTwoValueSliderModulation (qs::gui::TwoValueRotarySlider* slider);
    void setupTwoValueSliderModulation (qs::gui::TwoValueHorizontalSlider* slider);

    /** Gives every registered knob its modulation hooks (called when the manager becomes known). */
    void setModulationManager (qs::modulation::qsModulationManager* manager);
    qs::modulation::qsModulationManager* getModulationManager() const noexcept { return modulationManager; }


    qsRandomizationManager* randomizationManager = nullptr;

    /** The processor's whole-state lock (qs::core::SlotManager::ScopedWholeState), or null;
        taken through holdWholeState. */
    juce::CriticalSection* wholeStateLock = nullptr;

    /** The processor's undo recorder, or null: the modulation records a GroupChange makes join
        its step of the history through it. */
    qs::core::UserEditRecorder* editRecorder = nullptr;

    /** The processor's graphic EQs: the curves a GroupChange changes join its step through
        editRecorder. */
    std::vector<qs::dsp::GraphicEQ*> graphicEQs;

    /** A change of a group of parameters made from the editor (a strip's or a panel's
        randomisation or reset, a reset button, a randomisation button, and the owner's work that
        goes with it), from start to end: one action of the user's, so one undo step, and the
        whole-state lock held, so a host saving the state meanwhile gets the sound from before or
        after it, whole (with no controller, or one without the lock, no lock is held). */
    struct GroupChange
    {
        qs::core::SlotManager::ScopedWholeState whole;
        qs::core::UserEditRecorder::UserAction action;
        /** The modulation records the change makes (a reset removes them) join its step. */
        qs::modulation::ModulationRecordsChange records;
        /** So do the graphic EQ curves it changes (a reset flattens them, a randomisation draws
            them), after its values. */
        qs::core::GraphicEQCurveChange curves;
    };

    static GroupChange holdWholeState (const qsRandomizationController* controller)
    {
        return { qs::core::SlotManager::ScopedWholeState (controller != nullptr ? controller->wholeStateLock : nullptr), {},
                 qs::modulation::ModulationRecordsChange (controller != nullptr ? controller->modulationManager : nullptr,
                                                          controller != nullptr ? controller->editRecorder : nullptr),
                 qs::core::GraphicEQCurveChange (controller != nullptr ? controller->graphicEQs : std::vector<qs::dsp::GraphicEQ*> {},
                                                 controller != nullptr ? controller->editRecorder : nullptr) };
    }

private:
    using ControlList = std::vector<juce::Component::SafePointer<juce::Component>>;

    void purge();

    qs::modulation::qsModulationManager* modulationManager = nullptr;
    ControlList sliders, buttons, comboBoxes, twoValueRotarySliders, twoValueHorizontalSliders;
    std::vector<CustomRandomizer> customRandomizers;
    int nextCustomRandomizerId = 1;
};
