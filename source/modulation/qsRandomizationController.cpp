/*
 * Keeps weak references to the editor's controls, one list per kind, and changes those sharing a
 * tag with the request, either to random values weighted by an intensity or to their defaults.
 * Custom actions made of callbacks run after the controls in both passes. The passes walk copies
 * of the lists, because a change notification may alter them, and finish by dropping dead
 * references. Knobs with a parameter ID are also handed to the modulation manager, at registration
 * if it is already set or else when it is set, so either order of calls works.
 */
#include "qsRandomizationController.h"

#include "gui/kit/TwoValueHorizontalSlider.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "qsModulationManager.h"

#include <algorithm>
#include <cmath>

namespace
{
using ControlList = std::vector<juce::Component::SafePointer<juce::Component>>;

/** Appends a weak reference unless the control is null or already listed. */
bool addOnce (ControlList& list, juce::Component* control)
{
    // The result matters to the callers: true means newly added, so modulation hooks are installed
    // once per registration, and false for null lets them skip dereferencing the pointer.
    if (control == nullptr)
        return false;
    // References to deleted controls yield null here and never equal the non-null argument, so
    // leftovers do not block a new control.
    for (const auto& entry : list)
        if (entry.getComponent() == control)
            return false;
    list.emplace_back (control);
    return true;
}

// One shared tag is enough. An empty request matches nothing, rather than everything.
bool matches (const juce::StringArray& carried, const juce::StringArray& requested)
{
    for (const auto& tag : requested)
        if (carried.contains (tag))
            return true;
    return false;
}

/** Locked: the control has a map and an ID, and the map says the ID may not be randomised. */
template <typename Control>
bool isLocked (const Control& c)
{
    // Without a map or an ID there is nothing to look up, and the control counts as free.
    return c.randomizationManager != nullptr && c.paramID.isNotEmpty() && ! c.randomizationManager->isRandomizable (c.paramID);
}

/** Held by locks on other values (RandomizableControl::heldByOtherLocks); a two-value knob only
    by its own. */
template <typename Base>
bool isHeldByOtherLocks (const qs::gui::RandomizableControl<Base>& c)
{
    return c.heldByOtherLocks && c.heldByOtherLocks();
}

bool isHeldByOtherLocks (const qs::gui::TwoValueSliderBase&)
{
    return false;
}

/** Calls fn for every live control of type T in the list (as it was: a control told of its change
    may register or remove others). */
template <typename T, typename Fn>
void forEachLive (const ControlList& list, Fn&& fn)
{
    // The copy holds weak references too, so a control deleted by an earlier callback reads as
    // null and is skipped. One registered during the walk is not visited until the next pass.
    const auto listed = list;
    for (const auto& entry : listed)
        if (auto* c = dynamic_cast<T*> (entry.getComponent()))
            fn (*c);
}

template <typename T>
void purgeList (ControlList& list)
{
    // Drops entries whose control is gone or is not a T, the same test forEachLive uses to skip
    // them.
    list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& e) { return dynamic_cast<T*> (e.getComponent()) == nullptr; }),
                list.end());
    list.shrink_to_fit();
}

/** A random position along a two-value knob's travel, through its skew. */
template <typename TwoValue>
double randomTwoValuePosition (const TwoValue& s, juce::Random& random)
{
    // Raising to 1 / skew spreads the draw evenly over the knob's travel instead of over its
    // values. With skew 0.5 and a range of 0 to 100, a draw of 0.5 becomes 0.25 and lands on 25. A
    // skew of zero or below stays linear, which also avoids dividing by zero.
    double u = juce::jlimit (0.0, 1.0, random.nextDouble());
    if (s.skew != 1.0 && s.skew > 0.0)
        u = std::pow (u, 1.0 / s.skew);
    return s.rangeStart + (s.rangeEnd - s.rangeStart) * u;
}

template <typename TwoValue>
void randomizeTwoValue (TwoValue& s, juce::Random& random, float intensity)
{
    // Two independent draws are sorted so that the smaller one becomes the target of the minimum.
    const double a = randomTwoValuePosition (s, random);
    const double b = randomTwoValuePosition (s, random);
    const double lo = juce::jmin (a, b), hi = juce::jmax (a, b);
    // Intensity 0 keeps the present value and 1 takes the random one. With targets 20 and 80,
    // present values 10 and 40 and intensity 0.5, the knob ends at 15 and 60. Sorting again when
    // setting matters only for an intensity outside 0..1, which could cross the two.
    const double m = intensity * lo + (1.0 - intensity) * s.minValue;
    const double M = intensity * hi + (1.0 - intensity) * s.maxValue;
    // Both at once: one thumb set alone would be pushed past the other.
    s.setMinAndMaxValues (juce::jmin (m, M), juce::jmax (m, M), juce::sendNotificationAsync);
}
} // namespace

//==============================================================================
void qsRandomizationController::registerSlider (qsRandomizableSlider* slider)
{
    // The order of the tests counts: addOnce refuses null, so slider is dereferenced only when
    // valid. A knob registered before the manager exists gets its hooks from setModulationManager.
    if (addOnce (sliders, slider) && modulationManager != nullptr && slider->paramID.isNotEmpty())
        setupSliderModulation (slider);
}

void qsRandomizationController::registerButton (qsRandomizableButton* button) { addOnce (buttons, button); }
void qsRandomizationController::registerComboBox (qsRandomizableComboBox* comboBox) { addOnce (comboBoxes, comboBox); }

void qsRandomizationController::registerTwoValueSlider (qs::gui::TwoValueRotarySlider* slider)
{
    // One of the two IDs is enough, as a knob may have a parameter behind only one thumb.
    if (addOnce (twoValueRotarySliders, slider) && modulationManager != nullptr
        && (slider->minParamID.isNotEmpty() || slider->maxParamID.isNotEmpty()))
        setupTwoValueSliderModulation (slider);
}

void qsRandomizationController::registerTwoValueSlider (qs::gui::TwoValueHorizontalSlider* slider)
{
    if (addOnce (twoValueHorizontalSliders, slider) && modulationManager != nullptr
        && (slider->minParamID.isNotEmpty() || slider->maxParamID.isNotEmpty()))
        setupTwoValueSliderModulation (slider);
}

int qsRandomizationController::registrationsOf (const juce::Component* control) const
{
    int n = 0;
    // Dead references read as null, so without the null test inside the count a null argument
    // would count every one of them.
    for (const auto* list : { &sliders, &buttons, &comboBoxes, &twoValueRotarySliders, &twoValueHorizontalSliders })
        n += (int) std::count_if (list->begin(), list->end(), [control] (const auto& e) { return control != nullptr && e.getComponent() == control; });
    return n;
}

int qsRandomizationController::addCustomRandomizer (juce::StringArray tags, std::function<bool()> isActive,
                                                    std::function<void (float)> randomize, std::function<void()> initialize)
{
    // The counter only moves forward, so the ID of a removed action is not handed out again and a
    // late removal cannot hit a newer one.
    const int id = nextCustomRandomizerId++;
    customRandomizers.push_back ({ id, std::move (tags), std::move (isActive), std::move (randomize), std::move (initialize) });
    return id;
}

void qsRandomizationController::removeCustomRandomizer (int id)
{
    // An unknown or already removed ID changes nothing.
    const auto it = std::find_if (customRandomizers.begin(), customRandomizers.end(), [id] (const auto& c) { return c.id == id; });
    if (it != customRandomizers.end())
        customRandomizers.erase (it);
}

//==============================================================================
void qsRandomizationController::randomizeByTagsWithIntensity (const juce::StringArray& tags, float intensity)
{
    // A named local, so it lives until the function returns and spans the whole pass; an unnamed
    // temporary would end on this line.
    const qs::core::UserEditRecorder::UserAction oneAction;
    juce::Random random;
    // Shared by all five kinds of control. isVisible reports the control's own flag, not its
    // parents', so one on a hidden page can still be eligible.
    const auto eligible = [&] (const auto& c) {
        return matches (c.tags, tags) && ! isLocked (c) && ! isHeldByOtherLocks (c) && c.isVisible();
    };

    forEachLive<qsRandomizableSlider> (sliders, [&] (qsRandomizableSlider& s) {
        if (! eligible (s))
            return;
        // Draws a position along the slider's travel, so its skew is respected, while the blend
        // below works on values: from 20 towards 80 at intensity 0.25 gives 35.
        const double v = s.proportionOfLengthToValue (random.nextDouble());
        s.setValue (intensity * v + (1.0 - intensity) * s.getValue(), juce::sendNotificationSync);
    });

    // An on/off state cannot be blended, so intensity becomes the chance of a new draw. At 0.5
    // half the buttons are drawn, and since a draw can repeat the present state, about a quarter
    // actually flip.
    forEachLive<qsRandomizableButton> (buttons, [&] (qsRandomizableButton& b) {
        if (eligible (b) && random.nextFloat() < intensity)
            b.setToggleState (random.nextBool(), juce::sendNotification);
    });

    // The item count is tested before nextInt, which needs a positive limit; an empty box is left
    // alone. The draw may pick the item already selected.
    forEachLive<qsRandomizableComboBox> (comboBoxes, [&] (qsRandomizableComboBox& c) {
        if (eligible (c) && random.nextFloat() < intensity && c.getNumItems() > 0)
            c.setSelectedItemIndex (random.nextInt (c.getNumItems()), juce::sendNotificationSync);
    });

    forEachLive<qs::gui::TwoValueRotarySlider> (twoValueRotarySliders, [&] (auto& s) {
        if (eligible (s))
            randomizeTwoValue (s, random, intensity);
    });

    forEachLive<qs::gui::TwoValueHorizontalSlider> (twoValueHorizontalSliders, [&] (auto& s) {
        if (eligible (s))
            randomizeTwoValue (s, random, intensity);
    });

    // A custom action may add or remove actions; work on a copy.
    const auto actions = customRandomizers;
    // An action needs an isActive callback that returns true to be randomised; one without it is
    // passed over. Because the copy is walked, an action added meanwhile waits for the next call
    // and one removed meanwhile still gets its turn.
    for (const auto& action : actions)
        if (matches (action.tags, tags) && action.isActive && action.isActive() && action.randomize)
            action.randomize (intensity);

    // Comes last because the callbacks above may have deleted controls.
    purge();
}

void qsRandomizationController::initializeByTags (const juce::StringArray& tags)
{
    const qs::core::UserEditRecorder::UserAction oneAction;
    // Resetting looks at tags alone: locked, held and hidden controls return to their defaults
    // too, unlike in the random pass.
    forEachLive<qsRandomizableSlider> (sliders, [&] (qsRandomizableSlider& s) {
        if (matches (s.tags, tags))
            s.setValue (s.defaultValue, juce::sendNotificationSync);
    });
    forEachLive<qsRandomizableButton> (buttons, [&] (qsRandomizableButton& b) {
        if (matches (b.tags, tags))
            b.setToggleState (b.defaultToggleState, juce::sendNotification);
    });
    forEachLive<qsRandomizableComboBox> (comboBoxes, [&] (qsRandomizableComboBox& c) {
        if (matches (c.tags, tags))
            c.setSelectedId (c.defaultItemId, juce::sendNotificationSync);
    });
    // A generic lambda, because the two knob types are walked as separate lists but reset the same
    // way. Both ends go in one call so that neither thumb pushes the other.
    const auto resetTwoValue = [&] (auto& s) {
        if (matches (s.tags, tags))
            s.setMinAndMaxValues (s.defaultMinValue, s.defaultMaxValue, juce::sendNotificationAsync);
    };
    forEachLive<qs::gui::TwoValueRotarySlider> (twoValueRotarySliders, resetTwoValue);
    forEachLive<qs::gui::TwoValueHorizontalSlider> (twoValueHorizontalSliders, resetTwoValue);

    const auto actions = customRandomizers;
    // isActive is not asked here, so an action that is currently inactive is initialised as well.
    for (const auto& action : actions)
        if (matches (action.tags, tags) && action.initialize)
            action.initialize();

    purge();
}

juce::StringArray qsRandomizationController::getParameterIDsForTags (const juce::StringArray& tags, bool onlyRandomizable) const
{
    juce::StringArray ids;
    // The lock test applies only on request, and covers the control's own lock; being hidden or
    // held by other locks does not exclude an ID.
    const auto wanted = [&] (const auto& c) { return matches (c.tags, tags) && ! (onlyRandomizable && isLocked (c)); };

    // Only sliders and two-value knobs contribute, the kinds that get modulation; buttons and
    // combo boxes are left out. An ID shared by several controls appears once, at its first
    // position.
    forEachLive<qsRandomizableSlider> (sliders, [&] (const qsRandomizableSlider& s) {
        if (wanted (s) && s.paramID.isNotEmpty())
            ids.addIfNotAlreadyThere (s.paramID);
    });

    // Each end is added on its own, so a knob with a single ID contributes just that one.
    const auto addTwoValue = [&] (const auto& s) {
        if (! wanted (s))
            return;
        if (s.minParamID.isNotEmpty())
            ids.addIfNotAlreadyThere (s.minParamID);
        if (s.maxParamID.isNotEmpty())
            ids.addIfNotAlreadyThere (s.maxParamID);
    };
    forEachLive<qs::gui::TwoValueRotarySlider> (twoValueRotarySliders, addTwoValue);
    forEachLive<qs::gui::TwoValueHorizontalSlider> (twoValueHorizontalSliders, addTwoValue);

    return ids;
}

//==============================================================================
void qsRandomizationController::setupSliderModulation (qsRandomizableSlider* slider)
{
    if (slider != nullptr && modulationManager != nullptr)
        modulationManager->setupSliderModulation (slider);
}

void qsRandomizationController::setupTwoValueSliderModulation (qs::gui::TwoValueRotarySlider* slider)
{
    if (slider != nullptr && modulationManager != nullptr)
        modulationManager->setupTwoValueSliderModulation (slider);
}

void qsRandomizationController::setupTwoValueSliderModulation (qs::gui::TwoValueHorizontalSlider* slider)
{
    if (slider != nullptr && modulationManager != nullptr)
        modulationManager->setupTwoValueSliderModulation (slider);
}

void qsRandomizationController::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    // Stored before the loops because the setup methods read it. With null they do nothing, so
    // hooks installed earlier are not taken away here.
    modulationManager = manager;

    forEachLive<qsRandomizableSlider> (sliders, [this] (qsRandomizableSlider& s) {
        if (s.paramID.isNotEmpty())
            setupSliderModulation (&s);
    });
    // The generic lambda lets the knob's type pick the matching setup overload.
    forEachLive<qs::gui::TwoValueRotarySlider> (twoValueRotarySliders, [this] (auto& s) {
        if (s.minParamID.isNotEmpty() || s.maxParamID.isNotEmpty())
            setupTwoValueSliderModulation (&s);
    });
    forEachLive<qs::gui::TwoValueHorizontalSlider> (twoValueHorizontalSliders, [this] (auto& s) {
        if (s.minParamID.isNotEmpty() || s.maxParamID.isNotEmpty())
            setupTwoValueSliderModulation (&s);
    });
}

// Called only after the loops of a pass, so the lists may also hold dead references between
// passes; every reader has to cope with them.
void qsRandomizationController::purge()
{
    purgeList<qsRandomizableSlider> (sliders);
    purgeList<qsRandomizableButton> (buttons);
    purgeList<qsRandomizableComboBox> (comboBoxes);
    purgeList<qs::gui::TwoValueRotarySlider> (twoValueRotarySliders);
    purgeList<qs::gui::TwoValueHorizontalSlider> (twoValueHorizontalSliders);
}
