/*
 * Keeps a modulation record per parameter ID and links three parties: the engine that applies it,
 * the listeners told of changes, and the widgets that show it. Setting, removing or clearing
 * records changes the map under settingsLock, then passes the result to the engine and listeners
 * after the lock is released. Toggle, paste and XML loading all go through setSettings for this.
 * Parameters can be registered with the engine only once initialize() has supplied the parameter
 * tree. Registered widgets are held by weak reference and polled by a timer, which stops itself
 * when none are left.
 */
#include "qsModulationManager.h"

#include "GlobalModulationParameters.h"

#include "gui/kit/TwoValueHorizontalSlider.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsRandomizableSlider.h"

#include <cmath>

namespace qs::modulation
{

namespace
{
/** Message thread: the knobs' modulation display is refreshed only while there are knobs (an
    editor is open) on an initialised manager. */
void refreshWhileRegistered (qsModulationManager& manager)
{
    // Before initialize() this does nothing, as initialize() starts the timer itself. Checking for
    // a running timer keeps each new knob from resetting its countdown.
    if (manager.isInitialised() && ! manager.isTimerRunning())
        manager.startTimerHz (30);
}
} // namespace

qsModulationManager::qsModulationManager() = default;

qsModulationManager::~qsModulationManager()
{
    // Stops the timer and empties the lists while the members a tick would use still exist.
    shutdown();
}

// While this object exists, loadFromXml() ignores the saved global values. On a second call the
// new object is built before the old one is destroyed.
void qsModulationManager::followGlobalParameters (juce::AudioProcessorValueTreeState& tree)
{
    globalParameters = std::make_unique<GlobalModulationParameters> (tree, engine);
}

//==============================================================================
qsModulationSettings qsModulationManager::getSettings (const juce::String& paramID) const
{
    // The record is returned by value, so callers can keep it without the lock. An unknown ID
    // gives a default record, which looks the same as a stored default; hasSettings() tells them
    // apart.
    const juce::ScopedLock sl (settingsLock);
    const auto it = settingsMap.find (paramID);
    return it != settingsMap.end() ? it->second : qsModulationSettings();
}

bool qsModulationManager::hasSettings (const juce::String& paramID) const
{
    const juce::ScopedLock sl (settingsLock);
    return settingsMap.find (paramID) != settingsMap.end();
}

// Stricter than hasSettings(): a record that is stored but inactive gives false here.
bool qsModulationManager::isModulated (const juce::String& paramID) const
{
    const juce::ScopedLock sl (settingsLock);
    const auto it = settingsMap.find (paramID);
    return it != settingsMap.end() && it->second.isActive();
}

// Stores the record, then informs the engine, then the listeners, so a listener that reads back
// finds the new state. The inner scope ends the lock first; otherwise other threads would wait for
// settingsLock while the listeners run.
void qsModulationManager::setSettings (const juce::String& paramID, const qsModulationSettings& settings)
{
    {
        const juce::ScopedLock sl (settingsLock);
        settingsMap[paramID] = settings;
    }

    // Comes before updateSettings() so that, once a tree is present, the engine has the
    // parameter's range when the record arrives.
    registerParameterWithEngine (paramID);
    engine.updateSettings (paramID, settings);
    notify (paramID);
}

void qsModulationManager::removeSettings (const juce::String& paramID)
{
    {
        const juce::ScopedLock sl (settingsLock);
        settingsMap.erase (paramID);
    }

    // The engine gets a default record in place of the erased one; the parameter itself stays
    // registered there.
    engine.updateSettings (paramID, qsModulationSettings());
    notify (paramID);
}

std::optional<qsModulationSettings> qsModulationManager::entryOf (const juce::String& paramID) const
{
    if (! hasSettings (paramID))
        return std::nullopt;
    return getSettings (paramID);
}

// Makes the stored state match the given one, where an empty optional means no record. If they
// already match, neither the engine nor the listeners are called: an equal record is not set
// again, and an absent one is not removed again.
void qsModulationManager::putEntry (const juce::String& paramID, const std::optional<qsModulationSettings>& record)
{
    if (record.has_value())
    {
        if (entryOf (paramID) != record)
            setSettings (paramID, *record);
    }
    else if (hasSettings (paramID))
    {
        removeSettings (paramID);
    }
}

void qsModulationManager::clearAllSettings()
{
    // The IDs are collected first because the map is empty by the time the engine and listeners
    // are told, and the calls then run without the lock or an iterator into the map.
    juce::StringArray removed;

    {
        const juce::ScopedLock sl (settingsLock);
        for (const auto& entry : settingsMap)
            removed.add (entry.first);
        settingsMap.clear();
    }

    for (const auto& id : removed)
    {
        engine.updateSettings (id, qsModulationSettings());
        notify (id);
    }
}

juce::StringArray qsModulationManager::getParameterIDsWithSettings() const
{
    juce::StringArray ids;
    const juce::ScopedLock sl (settingsLock);
    for (const auto& entry : settingsMap)
        ids.add (entry.first);
    return ids;
}

void qsModulationManager::copySettings (const juce::String& paramID)
{
    const juce::ScopedLock sl (settingsLock);
    const auto it = settingsMap.find (paramID);
    // With nothing stored for this ID, the clipboard keeps what it held before.
    if (it == settingsMap.end())
        return;

    clipboard = it->second;
    hasClipboard = true;
}

void qsModulationManager::pasteSettings (const juce::String& paramID)
{
    // The clipboard is copied out under the lock so that setSettings() can run after its release.
    qsModulationSettings copy;

    {
        const juce::ScopedLock sl (settingsLock);
        if (! hasClipboard)
            return;
        copy = clipboard;
    }

    setSettings (paramID, copy);
}

bool qsModulationManager::hasClipboardSettings() const
{
    const juce::ScopedLock sl (settingsLock);
    return hasClipboard;
}

// Switches both sources off if either is on; otherwise switches on those whose amount exceeds the
// threshold. Amounts are not touched, so with lfoDepth 0.5 and envAmount 0.3 one toggle clears
// both flags and the next sets both again.
void qsModulationManager::toggleModulation (const juce::String& paramID)
{
    auto s = getSettings (paramID);
    constexpr float threshold = qsModulationSettings::activeThreshold;

    if (s.lfoEnabled || s.envEnabled)
    {
        s.lfoEnabled = false;
        s.envEnabled = false;
    }
    else if (s.lfoDepth > threshold)
    {
        s.lfoEnabled = true;
        s.envEnabled = s.envAmount > threshold;
    }
    else if (s.envAmount > threshold)
    {
        s.envEnabled = true;
    }
    else
    {
        // Neither amount exceeds the threshold, so the LFO is the default choice and the toggle
        // still changes a flag.
        s.lfoEnabled = true;
    }

    setSettings (paramID, s);
}

void qsModulationManager::notify (const juce::String& paramID)
{
    // GCC mistakes the list's iterator bookkeeping for a dangling pointer.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdangling-pointer")
    listeners.call ([&paramID] (Listener& l) { l.modulationSettingsChanged (paramID); });
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

//==============================================================================
std::unique_ptr<juce::XmlElement> qsModulationManager::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("Modulation");

    auto* global = xml->createNewChildElement ("Global");
    global->setAttribute ("rate", (double) engine.getGlobalRate());
    global->setAttribute ("smoothing", (double) engine.getGlobalSmoothing());
    global->setAttribute ("tempoSync", engine.getGlobalTempoSync() ? 1 : 0);
    global->setAttribute ("noteValueIndex", engine.getGlobalNoteValueIndex());

    const juce::ScopedLock sl (settingsLock);

    for (const auto& [id, settings] : settingsMap)
    {
        // Inactive records are not written, so a later load does not bring them back.
        if (! settings.isActive())
            continue;

        auto* parameter = xml->createNewChildElement ("Parameter");
        parameter->setAttribute ("id", id);
        // The parent element takes ownership of the child, hence the release().
        parameter->addChildElement (settings.toValueTree().createXml().release());
    }

    return xml;
}

void qsModulationManager::loadFromXml (const juce::XmlElement* element)
{
    // A null or wrongly named element leaves the current settings as they are; the clearing
    // happens only past this point.
    if (element == nullptr || ! element->hasTagName ("Modulation"))
        return;

    // Following its parameters, the clock has their values already (a load sets them first or
    // after, and each change reaches the engine as it is made).
    if (const auto* global = element->getChildByName ("Global"); global != nullptr && globalParameters == nullptr)
    {
        engine.setGlobalRate ((float) global->getDoubleAttribute ("rate", 1.0));
        engine.setGlobalSmoothing ((float) global->getDoubleAttribute ("smoothing", 0.0));
        engine.setGlobalTempoSync (global->getBoolAttribute ("tempoSync", false));
        engine.setGlobalNoteValueIndex (global->getIntAttribute ("noteValueIndex", 7));
    }

    // Loading replaces rather than merges: parameters missing from the element end up with no
    // record.
    clearAllSettings();

    for (const auto* parameter : element->getChildWithTagNameIterator ("Parameter"))
    {
        const auto id = parameter->getStringAttribute ("id");
        const auto* child = parameter->getFirstChildElement();

        // An incomplete entry is skipped alone; the remaining ones still load.
        if (id.isEmpty() || child == nullptr)
            continue;

        qsModulationSettings settings;
        settings.fromValueTree (juce::ValueTree::fromXml (*child));
        setSettings (id, settings);
    }
}

//==============================================================================
void qsModulationManager::initialize (juce::AudioProcessorValueTreeState* tree)
{
    // Only the pointer is kept, so the tree must outlive its use here. It has to be set before the
    // loop below, since registration returns early without it.
    apvts = tree;
    initialised = true;
    // If no widget has registered yet, the first tick stops the timer again and a later
    // registration restarts it.
    startTimerHz (30);

    const juce::ScopedLock sl (settingsLock);

    // Records set before the tree was known could not be registered, so each is registered and
    // sent again now.
    for (const auto& [id, settings] : settingsMap)
    {
        registerParameterWithEngine (id);
        engine.updateSettings (id, settings);
    }
}

void qsModulationManager::registerParameterWithEngine (const juce::String& paramID)
{
    if (apvts == nullptr || engine.isParameterRegistered (paramID))
        return;

    // An ID the tree does not know is registered with a plain 0 to 1 range.
    if (auto* parameter = apvts->getParameter (paramID))
        engine.registerParameter (paramID, parameter->getNormalisableRange());
    else
        engine.registerParameter (paramID, juce::NormalisableRange<float> (0.0f, 1.0f));
}

float qsModulationManager::getModulatedValue (const juce::String& paramID)
{
    return apvts != nullptr ? engine.getModulatedValue (paramID, *apvts) : 0.0f;
}

// Gives the modulated position as 0 to 1 for drawing, or the midpoint 0.5 when it cannot be worked
// out. The offset is added in the parameter's own units before conversion: in a linear range of 0
// to 10, base 8 plus offset 5 is limited to 10 and gives 1.0.
float qsModulationManager::getDisplayModulatedNorm (const juce::String& paramID) const
{
    if (apvts == nullptr)
        return 0.5f;

    const auto* raw = apvts->getRawParameterValue (paramID);
    const auto* parameter = apvts->getParameter (paramID);
    if (raw == nullptr || parameter == nullptr)
        return 0.5f;

    const float base = raw->load();
    const float offset = engine.getModulationOffset (paramID);
    // Must come before the limiting, because NaN fails every comparison and would pass through
    // jlimit unchanged.
    if (std::isnan (base) || std::isnan (offset))
        return 0.5f;

    const auto& range = parameter->getNormalisableRange();
    const float v = juce::jlimit (range.start, range.end, base + offset);
    return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (v));
}

//==============================================================================
bool qsModulationManager::addWidget (WidgetList& list, juce::Component* component)
{
    if (component == nullptr)
        return false;

    for (const auto& ref : list)
        if (ref.getComponent() == component)
            return false;

    list.add (component);
    return true;
}

void qsModulationManager::registerSlider (qsRandomizableSlider* slider)
{
    if (addWidget (sliders, slider))
        refreshWhileRegistered (*this);
}

void qsModulationManager::registerTwoValueSlider (qs::gui::TwoValueRotarySlider* slider)
{
    if (addWidget (twoValueRotarySliders, slider))
        refreshWhileRegistered (*this);
}

void qsModulationManager::registerTwoValueSlider (qs::gui::TwoValueHorizontalSlider* slider)
{
    if (addWidget (twoValueHorizontalSliders, slider))
        refreshWhileRegistered (*this);
}

void qsModulationManager::setupSliderModulation (qsRandomizableSlider* slider)
{
    if (slider == nullptr)
        return;

    registerSlider (slider);
    slider->onModulationRequest = [this] (const juce::String& id, const juce::String& name, juce::Rectangle<int> bounds)
    { requestOpenModal (id, name, bounds); };

    // The slider's paramID must be set before this call. Without one, only the modal request is
    // hooked up. The ID is captured by value below, so a later change to the slider's paramID does
    // not reach the two providers.
    const auto id = slider->paramID;
    if (id.isEmpty())
        return;

    slider->modulationValueProvider = [this, id] { return engine.getDisplayValue (id); };
    // The knob's timer and ours must agree on whether the arc shows, or each tick flips it: both
    // ask the stored record, which the engine takes over only at its next audio block.
    slider->modulationActiveProvider = [this, id] { return isModulated (id); };

    if (slider->isVisible())
        slider->startTimerHz (30);

    slider->onModulationToggle = [this] (const juce::String& paramID) { toggleModulation (paramID); };
}

void qsModulationManager::installTwoValueHooks (qs::gui::TwoValueSliderBase& slider)
{
    slider.onModulationRequest = [this] (const juce::String& id, const juce::String& name, juce::Rectangle<int> bounds)
    { requestOpenModal (id, name, bounds); };
    slider.onModulationToggle = [this] (const juce::String& paramID) { toggleModulation (paramID); };
}

void qsModulationManager::setupTwoValueSliderModulation (qs::gui::TwoValueRotarySlider* slider)
{
    if (slider == nullptr)
        return;

    registerTwoValueSlider (slider);
    installTwoValueHooks (*slider);
}

void qsModulationManager::setupTwoValueSliderModulation (qs::gui::TwoValueHorizontalSlider* slider)
{
    if (slider == nullptr)
        return;

    registerTwoValueSlider (slider);
    installTwoValueHooks (*slider);
}

void qsModulationManager::requestOpenModal (const juce::String& paramID, const juce::String& displayName,
                                            juce::Rectangle<int> screenBounds)
{
    if (onOpenModalRequest != nullptr)
        onOpenModalRequest (paramID, displayName, screenBounds);
}

int qsModulationManager::getNumRegisteredWidgets() const noexcept
{
    // May include deleted widgets until a tick has removed their entries.
    return sliders.size() + twoValueRotarySliders.size() + twoValueHorizontalSliders.size();
}

//==============================================================================
void qsModulationManager::timerCallback()
{
    bool sawDead = false;
    constexpr float tolerance = 0.001f;

    for (const auto& ref : sliders)
    {
        auto* slider = dynamic_cast<qsRandomizableSlider*> (ref.getComponent());
        if (slider == nullptr)
        {
            // Only a deleted component counts as dead; a live one of another type is merely
            // skipped. Removal waits until the loops are done, since they iterate over these
            // lists.
            sawDead = sawDead || ref.getComponent() == nullptr;
            continue;
        }

        const auto& id = slider->paramID;
        if (id.isEmpty())
            continue;

        const bool m = isModulated (id);
        const float d = m ? engine.getDisplayValue (id) : 0.0f;
        const float n = m ? getDisplayModulatedNorm (id) : 0.0f;

        // A knob's own timer rests while its parameter is not modulated; wake it.
        if (m && slider->modulationValueProvider && slider->isVisible() && ! slider->isTimerRunning())
            slider->startTimerHz (30);

        // The component's properties hold what was last painted and serve as the comparison for
        // this tick.
        auto& props = slider->getProperties();
        const bool shown = props.getWithDefault ("hasModulation", false);
        const float shownValue = (float) static_cast<double> (props.getWithDefault ("modulationValue", 0.0));
        const float shownNorm = (float) static_cast<double> (props.getWithDefault ("modulationModulatedNorm", 0.0));

        // Repaints when modulation starts or stops, or when a value has moved past the tolerance.
        // The stored value changes only with a repaint, so slow drift adds up: from 0.5000, a tick
        // at 0.5006 is skipped and one at 0.5012 repaints.
        if (m != shown || (m && (std::abs (d - shownValue) > tolerance || std::abs (n - shownNorm) > tolerance)))
        {
            props.set ("hasModulation", m);
            props.set ("modulationValue", d);
            props.set ("modulationModulatedNorm", n);
            slider->repaint();
        }
    }

    // typeTag is a null pointer that only carries the slider type, letting one lambda serve both
    // lists; it is never dereferenced. The two ends of a slider are separate parameters, so one
    // can be modulated without the other.
    auto refreshTwoValue = [this, &sawDead] (WidgetList& list, auto* typeTag)
    {
        using SliderType = std::remove_pointer_t<decltype (typeTag)>;

        for (const auto& ref : list)
        {
            auto* slider = dynamic_cast<SliderType*> (ref.getComponent());
            if (slider == nullptr)
            {
                sawDead = sawDead || ref.getComponent() == nullptr;
                continue;
            }

            if (slider->minParamID.isNotEmpty())
            {
                const bool m = isModulated (slider->minParamID);
                slider->setMinModulationVisual (m, m ? getDisplayModulatedNorm (slider->minParamID) : 0.0f);
            }

            if (slider->maxParamID.isNotEmpty())
            {
                const bool m = isModulated (slider->maxParamID);
                slider->setMaxModulationVisual (m, m ? getDisplayModulatedNorm (slider->maxParamID) : 0.0f);
            }
        }
    };

    refreshTwoValue (twoValueRotarySliders, static_cast<qs::gui::TwoValueRotarySlider*> (nullptr));
    refreshTwoValue (twoValueHorizontalSliders, static_cast<qs::gui::TwoValueHorizontalSlider*> (nullptr));

    if (sawDead)
    {
        for (auto* list : { &sliders, &twoValueRotarySliders, &twoValueHorizontalSliders })
            list->removeIf ([] (const juce::Component::SafePointer<juce::Component>& ref) { return ref.getComponent() == nullptr; });
    }

    // No editor: nothing to refresh until a knob registers again.
    if (getNumRegisteredWidgets() == 0)
        stopTimer();
}

//==============================================================================
void qsModulationManager::shutdown()
{
    // No tick should run once the lists are being emptied. With initialised false, registering a
    // widget will not restart the timer until initialize() is called again.
    stopTimer();
    initialised = false;

    const juce::ScopedLock sl (settingsLock);
    // Unlike clearAllSettings(), this tells neither the engine nor the listeners.
    settingsMap.clear();
    sliders.clear();
    twoValueRotarySliders.clear();
    twoValueHorizontalSliders.clear();
}

} // namespace qs::modulation
