/*
 * Carries the behaviour the effect panels share: binding widgets to parameters, registering them
 * for randomisation, showing levels and opening an advanced panel. A member panel builds its
 * controls first and then calls bindEffect(), which stores the effect's flags, the parameter tree
 * and the ID prefix that the other methods read. setRandomizationSystem() makes its IDs and tags
 * from that prefix, so it belongs after binding. Toggle changes lead to updateEnabledState(),
 * which refreshes the tint and an open advanced panel together. The meter timer exchanges a flag
 * and two peaks with the effect through atomics.
 */
#include "EffectPanel.h"

#include "BinaryData.h"
#include "core/SettingsManager.h"
#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

namespace qs::gui
{

EffectPanel::EffectPanel (qsCustomLookAndFeel& lf, PanelIdentity id) : lookAndFeel (lf), identity (std::move (id))
{
    servesDisplayOf (*this);
    setBufferedToImage (true);

    group.setText (identity.title);
    group.setTextLabelPosition (juce::Justification::centred);
    group.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (group);

    enableToggle.setToggleState (false, juce::dontSendNotification);
    enableToggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    enableToggle.setTooltip ("Enable/disable " + identity.title);
    // Clicks, host automation through the attachment, resets and randomisation all land here.
    enableToggle.onStateChange = [this, shown = false]() mutable {
        // JUCE also calls onStateChange when the mouse enters or presses the button, so the last
        // toggle state is remembered and only a real difference counts. `shown` starts false to
        // match the state set above.
        if (enableToggle.getToggleState() != shown)
        {
            shown = enableToggle.getToggleState();
            updateEnabledState();
        }
    };
    addAndMakeVisible (enableToggle);

    strip.setCustomLookAndFeel (&lookAndFeel);
    strip.setTags ({ identity.effectTag });
    // The flag is raised before the action runs, so the request already stands when parameters
    // begin to change. `effect` is read at call time, which lets this wrapper follow a later
    // bindEffect(); while nothing is bound the action simply runs.
    strip.transitionWrapper = [this] (std::function<void()> action) {
        if (effect.transitionRequested != nullptr)
            effect.transitionRequested->exchange (true);
        action();
    };
    addAndMakeVisible (strip);

    for (auto* meter : { &inputMeter, &outputMeter })
    {
        meter->setInterceptsMouseClicks (false, false);
        meter->setOpaque (false);
    }
}

EffectPanel::~EffectPanel()
{
    releaseControls();
    host.reset();
    strip.setCustomLookAndFeel (nullptr);
}

// Has to tolerate a second run: a member panel's destructor calls it, and ~EffectPanel() calls it
// again.
void EffectPanel::releaseControls()
{
    stopTimer();
    if (host != nullptr)
        host->hidePanel();
    controls.releaseAttachments();
    enableAttachment.reset();
}

void EffectPanel::buildControls (std::vector<ControlRow> rows)
{
    controls.build (*this, std::move (rows));
    addAndMakeVisible (inputMeter);
    addAndMakeVisible (outputMeter);
}

void EffectPanel::addAdvancedSettings()
{
    gear = std::make_unique<SvgIconButton> ("gear");
    gear->setIconFromSvg (BinaryData::gear_svg, (size_t) BinaryData::gear_svgSize);
    gear->setNormalColour (lookAndFeel.textColour);
    gear->setOverColour (lookAndFeel.randomizableColour);
    gear->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    gear->setTooltip ("Advanced settings");
    gear->onClick = [this] { showAdvancedSettings(); };
    addAndMakeVisible (*gear);
    host = std::make_unique<qs::qsExpandablePanelHost> (*this, lookAndFeel, qs::qsExpandablePanelHost::Placement::Below);
    // The gear was just added on top of the meters, so they are brought forward again, without
    // taking keyboard focus.
    inputMeter.toFront (false);
    outputMeter.toFront (false);
}

void EffectPanel::bindEffect (EffectLink link, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix)
{
    effect = link;
    apvts = &tree;
    idPrefix = prefix;

    // The old attachment goes before the new one is made, so the toggle is not tied to two
    // parameters at once. It stays empty when the tree has no such parameter.
    enableAttachment.reset();
    if (tree.getParameter (idBase() + "Enabled") != nullptr)
        enableAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, idBase() + "Enabled", enableToggle);
    controls.attach (tree, idBase());
    // Called directly because the toggle may already show the parameter's state, and then
    // onStateChange would not bring us here.
    updateEnabledState();
    updateMeterTimer();
}

juce::String EffectPanel::effectTag() const
{
    return idPrefix.isNotEmpty() ? idPrefix : identity.effectTag;
}

// With the prefix "flanger2", the suffix "Mode" becomes the ID "flanger2Mode".
juce::String EffectPanel::idBase() const
{
    return idPrefix.isNotEmpty() ? idPrefix : identity.fixedIdBase;
}

juce::Component* EffectPanel::findControl (const juce::String& suffix)
{
    if (suffix == "Enabled")
        return &enableToggle;
    return controls.widgetFor (suffix);
}

void EffectPanel::randomize()
{
    const auto whole = qsRandomizationController::holdWholeState (randomizationController);
    if (randomizationController != nullptr)
        randomizationController->randomizeByTagsWithIntensity (getTags(), 1.0f);
}

void EffectPanel::init()
{
    if (apvts == nullptr)
        return;

    const auto whole = qsRandomizationController::holdWholeState (randomizationController);
    controls.resetToDefaults (*apvts);
    // The default is normalised, so anything above 0.5 means on. The notification lets the
    // attachment carry the new state to the parameter; a silent change would leave the parameter
    // behind.
    if (identity.initResetsEnable)
        if (auto* p = apvts->getParameter (idBase() + "Enabled"))
            enableToggle.setToggleState (p->getDefaultValue() > 0.5f, juce::sendNotification);
}

juce::StringArray EffectPanel::getTags() const
{
    return { "global", effectTag() };
}

// Expects bindEffect() to have run, since the IDs, the tags and the toggle's default come from the
// prefix and the tree. With a null manager or controller only the base class is told, and what was
// registered here earlier stays.
void EffectPanel::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    RandomizableEffectComponent::setRandomizationSystem (manager, controller);
    if (manager == nullptr || controller == nullptr)
        return;

    strip.controller = controller;
    strip.modulationManager = controller->getModulationManager();

    enableToggle.randomizationManager = manager;
    enableToggle.paramID = idBase() + "Enabled";
    enableToggle.updateRandomizableProperty();
    if (auto* p = apvts != nullptr ? apvts->getParameter (enableToggle.paramID) : nullptr)
        enableToggle.defaultToggleState = p->convertFrom0to1 (p->getDefaultValue()) >= 0.5f;
    enableToggle.tags = enableTags();
    controller->registerButton (&enableToggle);

    controls.setRandomizationSystem (manager, controller, apvts, controlTags());
    strip.setTags ({ effectTag() });
}

void EffectPanel::onLockManagerSet()
{
    controls.setValueBoxes();
}

// The setting is read on each tick, so the timer keeps running while levels are hidden and a
// switch back on shows about 33 ms later. One null check also covers the peaks, because
// EffectLink::of fills all four pointers or none.
void EffectPanel::timerCallback()
{
    if (effect.showLevels == nullptr)
        return;

    const bool show = qs::SettingsManager::getInstance().displaySignalLevels;
    effect.showLevels->store (show, std::memory_order_relaxed);
    inputMeter.setVisible (show);
    outputMeter.setVisible (show);
    if (! show)
        return;

    inputMeter.setPeak (effect.inputPeak->load (std::memory_order_relaxed));
    outputMeter.setPeak (effect.outputPeak->load (std::memory_order_relaxed));
}

void EffectPanel::updateMeterTimer()
{
    if (isShowing() && effect.showLevels != nullptr)
    {
        if (! isTimerRunning())
            startTimerHz (30);
        return;
    }

    stopTimer();
    if (effect.showLevels != nullptr)
        effect.showLevels->store (false, std::memory_order_relaxed);
}

void EffectPanel::visibilityChanged()
{
    updateMeterTimer();
}

// isShowing() depends on the ancestors too, so joining or leaving a window can change it without a
// visibilityChanged() here. Hiding an ancestor triggers neither callback; the owner then has to
// call updateMeterTimer().
void EffectPanel::parentHierarchyChanged()
{
    updateMeterTimer();
}

void EffectPanel::updateEnabledState()
{
    repaint();
    if (host != nullptr)
        host->setOwnerDisabled (! enableToggle.getToggleState());
}

void EffectPanel::paintOverChildren (juce::Graphics& g)
{
    if (! enableToggle.getToggleState())
        lookAndFeel.paintDisabledOverlay (g, getLocalBounds());
}

void EffectPanel::resized()
{
    auto& lf = lookAndFeel;
    auto i = [&lf] (float v) { return lf.scaled (v); };
    const int c = i (lf.titleBarButtonSize), k = i (lf.knobSize);

    group.setBounds (getLocalBounds());
    enableToggle.setBounds (i (5) + i (4), i (4), c, c);
    strip.setBounds (enableToggle.getRight() + i (4), i (4), strip.getIdealWidth(), strip.getIdealHeight());
    controls.layout (lf);
    // The meters stand at the height of the first knob row, 5 from either edge. At scale 1 and a
    // width of 400, the output meter runs from 392 to 395.
    inputMeter.setBounds (i (5), i (40), i (3), k);
    outputMeter.setBounds (getWidth() - i (5) - i (3), i (40), i (3), k);
    if (gear != nullptr)
        gear->setBounds (getWidth() - i (30), getHeight() - i (30), i (20), i (20));
    layoutExtras();
    if (host != nullptr)
        host->updatePanelPosition();
}

// The advanced panel is not a child of this one, so it does not move along by itself.
void EffectPanel::moved()
{
    if (host != nullptr)
        host->updatePanelPosition();
}

void EffectPanel::showAdvancedSettings()
{
    if (host == nullptr || ! isEffectBound() || apvts == nullptr)
        return;

    if (host->isPanelShown())
    {
        host->hidePanel();
        return;
    }

    auto advanced = createAdvancedPanel();
    if (advanced == nullptr)
        return;

    // The advanced panel lives on the top-level component, outside this panel's tree.
    if (dawContextMenuCallback)
        setupDAWCallbacksRecursively (advanced.get());
    host->showPanel (std::move (advanced));
    // updateEnabledState() only reaches a panel that is open at the time, so a new one is given
    // the current state here.
    host->setOwnerDisabled (! enableToggle.getToggleState());
}

} // namespace qs::gui
