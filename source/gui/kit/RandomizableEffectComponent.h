#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class qsRandomizationManager;
class qsRandomizationController;
class qsRandomizableSlider;
class qsRandomizableButton;

namespace qs::modulation
{
class qsModulationManager;
}

namespace qs::gui
{

class ParameterLockManager;

/** The host's context-menu callback: a parameter ID and the screen position of the click. */
using HostMenuCallback = std::function<void (const juce::String& parameterID, juce::Point<int> screenPosition)>;

/** Gives `widget` a copy of `callback` when it is one of the randomisable widgets that open the
    host's menu (two-value knobs, knobs, combo boxes, buttons, toggles); false for any other
    component. The first matching type takes it, so a widget is given it once. */
bool installHostMenuCallback (juce::Component& widget, const HostMenuCallback& callback);

/** The base of every effect panel (and of the visualiser). Owners drive all panels alike through
    these operations: randomise, reset, tags, and the collaborators they hand over (randomisation
    map and controller, parameter lock map, modulation manager, host-menu callback). The panel
    pushes the host-menu callback down into every randomisable widget below it.

    Drawing is cached: the panel is buffered to an image. Message thread only. */
class RandomizableEffectComponent : public juce::Component
{
public:
    RandomizableEffectComponent();
    ~RandomizableEffectComponent() override;

    /** Randomises the panel's tags through the controller (nothing without one). A panel
        changing parameters here holds the whole-state lock while it does
        (qsRandomizationController::holdWholeState). */
    virtual void randomize() = 0;

    /** Sets every control of a bound panel to its parameter's default (nothing when unbound),
        holding the whole-state lock as `randomize` does. */
    virtual void init() = 0;

    /** "global" first, then the panel's own tag or tags. Empty by default. */
    virtual juce::StringArray getTags() const { return {}; }

    virtual void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller);

    /** Called after the owner wrote `lockManager`. */
    virtual void onLockManagerSet() {}

    /** Stores the callback and, when it is not empty, installs copies of it in every randomisable
        widget below the panel. An empty callback leaves the copies handed out earlier in place. */
    virtual void setDAWContextMenuCallback (HostMenuCallback callback);

    virtual void setModulationManager (qs::modulation::qsModulationManager* manager);

    /** Installs `dawContextMenuCallback` into the randomisable widgets below `component`, nested
        containers included; a widget that is a container too is given it once and its children
        are still visited. Nothing for a null component or an empty callback. */
    void setupDAWCallbacksRecursively (juce::Component* component);

    /** Hooks the panels call once per knob and per toggle from `onLockManagerSet`. */
    void setupRandomizableSlider (qsRandomizableSlider& slider, const juce::String& parameterID);
    void setupLockableToggle (qsRandomizableButton& toggle, const juce::String& parameterID);

    bool isParameterLocked (const juce::String& parameterID) const;

    std::function<void (juce::Component::SafePointer<juce::CallOutBox>&)> callOutBoxCallback;
    qsRandomizationManager* randomizationManager = nullptr;
    qsRandomizationController* randomizationController = nullptr;
    ParameterLockManager* lockManager = nullptr;
    qs::modulation::qsModulationManager* modulationManager = nullptr;
    HostMenuCallback dawContextMenuCallback;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RandomizableEffectComponent)
};

} // namespace qs::gui
