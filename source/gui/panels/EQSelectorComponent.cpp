/*
 * Hosts a graphic and a parametric EQ panel for one slot and shows the one that the slot's mode
 * selects. initializeWithDSP() has to run first: it creates both panels, binds the toggle and
 * combo, and reads the starting mode. After that the combo's attachment carries mode changes into
 * modeChanged(), which swaps the visible panel, while the toggle passes on/off to both. Randomise,
 * reset and the meters follow currentMode, whereas managers and the disabled state go to both
 * panels, so the hidden one is up to date when it appears.
 */
#include "EQSelectorComponent.h"

#include "core/SettingsManager.h"
#include "modulation/qsRandomizationController.h"

#include <cmath>

namespace qs::gui
{

namespace
{
/** An EQ's block peak as a meter level: dB, floored at -100. */
float peakDb (const std::atomic<float>& peak)
{
    const float p = peak.load (std::memory_order_relaxed);
    // The test keeps zero, negative and NaN peaks away from the logarithm. A peak of 0.5 gives
    // about -6 dB; 0.000001 would be -120 dB and is raised to -100.
    return p > 0.0f ? std::max (20.0f * std::log10 (p), -100.0f) : -100.0f;
}
} // namespace

EQSelectorComponent::EQSelectorComponent (qsCustomLookAndFeel& lf) : EffectPanel (lf, { {}, "eq", {}, false })
{
    setLookAndFeel (&lf);
    setOpaque (false);

    // The selector has no strip: its EQ panels bring their own.
    removeChildComponent (&strip);

    enableToggle.setButtonText ("EQ");
    enableToggle.setTooltip ("Enable/disable EQ processing");
    enableToggle.setClickingTogglesState (true);
    // The button attachment calls this on host, preset and state changes as well as on clicks.
    enableToggle.onClick = [this] { applyDisabled (! enableToggle.getToggleState()); };

    // IDs start at 1 because JUCE keeps 0 for "nothing selected". The items must exist before the
    // attachment is made, since it works out the selection from their number.
    modeCombo.addItem ("Graphic EQ", graphicMode + 1);
    modeCombo.addItem ("Parametric EQ", parametricMode + 1);
    modeCombo.setSelectedId (graphicMode + 1, juce::dontSendNotification);
    modeCombo.defaultItemId = graphicMode + 1;
    modeCombo.setTooltip ("Switch between Graphic EQ and Parametric EQ modes");
    modeCombo.onChange = [this] { modeChanged(); };
    addAndMakeVisible (modeCombo);

    buildControls ({});
}

EQSelectorComponent::~EQSelectorComponent()
{
    // The timer stops first so that no tick meets half-released panels. The attachment goes before
    // the combo it listens to.
    stopTimer();
    setLookAndFeel (nullptr);
    parametricPanel.reset();
    graphicPanel.reset();
    modeAttachment.reset();
    releaseControls();
}

void EQSelectorComponent::initialize (QsEffectAudioProcessor& processor, const juce::String& prefix, const juce::String& graphicPrefix,
                                      const juce::String& parametricPrefix)
{
    initializeWithDSP (processor, prefix, graphicPrefix, parametricPrefix,
                       processor.findEffect<qs::dsp::GraphicEQ> (graphicPrefix.toStdString()),
                       processor.findEffect<qs::dsp::ParametricEQ> (parametricPrefix.toStdString()));
}

void EQSelectorComponent::initializeWithDSP (QsEffectAudioProcessor& processor, const juce::String& prefix, const juce::String& graphicPrefix,
                                             const juce::String& parametricPrefix, qs::dsp::GraphicEQ* graphic,
                                             qs::dsp::ParametricEQ* parametric)
{
    // A second call changes nothing: panels and attachments stay with the first prefix.
    if (initialized)
        return;

    auto& tree = processor.apvts;
    graphicEQ = graphic;
    parametricEQ = parametric;

    // Both panels start as hidden children, and showPanelOfMode() reveals one below. The
    // unique_ptr owns the panel; JUCE's component tree does not.
    graphicPanel = std::make_unique<GraphicEQComponent> (lookAndFeel);
    addChildComponent (*graphicPanel);
    graphicPanel->setGraphicEQ (graphicEQ, tree, graphicPrefix, prefix);

    parametricPanel = std::make_unique<ParametricEQComponent> (lookAndFeel);
    addChildComponent (*parametricPanel);
    parametricPanel->setParametricEQ (parametricEQ, tree, parametricPrefix, prefix);
    parametricPanel->setUndoHistory (&processor.undoManager);

    for (RandomizableEffectComponent* panel : { panelFor (graphicMode), panelFor (parametricMode) })
    {
        panel->lockManager = &processor.lockManager;
        panel->onLockManagerSet();
        panel->setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
        panel->setModulationManager (&processor.modulationManager);
    }

    enableToggle.paramID = prefix + "Enabled";
    enableToggle.tags = enableTags();
    enableToggle.defaultToggleState = false;
    enableToggle.randomizationManager = &processor.randomizationManager;
    enableToggle.updateRandomizableProperty();

    // The toggle's attachment; the selector's meters read the EQs themselves.
    bindEffect ({}, tree, prefix);
    modeAttachment.reset();
    // Creating the attachment can fire the combo's onChange, but modeChanged() ignores it while
    // `initialized` is false. That is why the mode is read straight from the parameter next.
    if (tree.getParameter (prefix + "Mode") != nullptr)
        modeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, prefix + "Mode", modeCombo);

    if (auto* mode = tree.getParameter (prefix + "Mode"))
        currentMode = (int) mode->convertFrom0to1 (mode->getValue());
    // Called directly because a toggle that already matches the parameter sends no click, so a
    // slot that starts off would not reach the panels.
    if (auto* enabled = tree.getParameter (prefix + "Enabled"))
        applyDisabled (enabled->getValue() <= 0.5f);

    initialized = true;
    showPanelOfMode();
    // The EQ panels span the selector's full height and were added later, so they would cover the
    // combo and toggle. The last call leaves the combo on top.
    modeCombo.toFront (false);
    enableToggle.toFront (false);
    modeCombo.toFront (false);
    resized();
    updateMeterTimer();
}

RandomizableEffectComponent* EQSelectorComponent::panelFor (int mode) const
{
    if (mode == graphicMode)
        return graphicPanel.get();
    if (mode == parametricMode)
        return parametricPanel.get();
    return nullptr;
}

juce::Component* EQSelectorComponent::findControl (const juce::String& suffix)
{
    if (suffix == "Mode")
        return &modeCombo;
    return EffectPanel::findControl (suffix);
}

void EQSelectorComponent::applyDisabled (bool disabled)
{
    // Can run before the panels exist, hence the null checks.
    if (graphicPanel != nullptr)
        graphicPanel->setOwnerDisabled (disabled);
    if (parametricPanel != nullptr)
    {
        parametricPanel->setEQDisabled (disabled);
    }
    repaint();
}

void EQSelectorComponent::modeChanged()
{
    const int id = modeCombo.getSelectedId();
    // Rejects an empty selection (ID 0), a repeat of the current mode and calls during
    // initialisation. Choosing Parametric gives ID 2, hence mode 1.
    if (id < 1 || id - 1 == currentMode || ! initialized)
        return;

    currentMode = id - 1;
    showPanelOfMode();
    modeCombo.toFront (false);
    resized();
}

void EQSelectorComponent::showPanelOfMode()
{
    if (graphicPanel != nullptr)
        graphicPanel->setVisible (currentMode == graphicMode);
    if (parametricPanel != nullptr)
        parametricPanel->setVisible (currentMode == parametricMode);
}

void EQSelectorComponent::randomizeCurveOnly()
{
    // Does nothing in the other mode, so callers need not check which EQ is shown.
    if (initialized && currentMode == graphicMode && graphicPanel != nullptr)
        graphicPanel->randomizeCurveOnly();
}

void EQSelectorComponent::initCurveOnly()
{
    if (initialized && currentMode == graphicMode && graphicPanel != nullptr)
        graphicPanel->initCurveOnly();
}

void EQSelectorComponent::randomizeParametricBandsOnly (float intensity)
{
    if (initialized && currentMode == parametricMode && parametricPanel != nullptr)
        parametricPanel->randomizeBandsOnly (intensity);
}

void EQSelectorComponent::initParametricBandsOnly()
{
    if (initialized && currentMode == parametricMode && parametricPanel != nullptr)
        parametricPanel->initBandsOnly();
}

void EQSelectorComponent::randomize()
{
    if (auto* panel = initialized ? panelFor (currentMode) : nullptr)
        panel->randomize();
}

void EQSelectorComponent::init()
{
    if (auto* panel = initialized ? panelFor (currentMode) : nullptr)
        panel->init();
}

juce::StringArray EQSelectorComponent::getTags() const
{
    return { idPrefix, "tone" };
}

void EQSelectorComponent::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    EffectPanel::setRandomizationSystem (manager, controller);
    // Before initialisation there are no panels to tell; initializeWithDSP() hands them the
    // processor's managers itself.
    for (auto* panel : { panelFor (graphicMode), panelFor (parametricMode) })
        if (panel != nullptr)
            panel->setRandomizationSystem (manager, controller);
}

void EQSelectorComponent::onLockManagerSet()
{
    setupLockableToggle (enableToggle, idPrefix + "Enabled");
}

void EQSelectorComponent::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    EffectPanel::setModulationManager (manager);
    for (auto* panel : { panelFor (graphicMode), panelFor (parametricMode) })
        if (panel != nullptr)
            panel->setModulationManager (manager);
}

void EQSelectorComponent::updateMeterTimer()
{
    // The page tells its panels when it is shown or hidden; the graphic EQ's timer follows too.
    if (graphicPanel != nullptr)
        graphicPanel->updateTimer();
    if (isShowing() && initialized)
    {
        // Restarting a running timer would begin its interval anew and delay the next tick.
        if (! isTimerRunning())
            startTimerHz (30);
        return;
    }

    // With the timer stopped, timerCallback() no longer updates these flags, so they are cleared
    // here.
    stopTimer();
    if (graphicEQ != nullptr)
        graphicEQ->meter.showLevels.store (false, std::memory_order_relaxed);
    if (parametricEQ != nullptr)
        parametricEQ->meter.showLevels.store (false, std::memory_order_relaxed);
}

void EQSelectorComponent::timerCallback()
{
    // Read on each tick, so a changed setting takes effect without a call from outside. Both EQs
    // are told before the early return.
    const bool show = qs::SettingsManager::getInstance().displaySignalLevels;
    inputMeter.setVisible (show);
    outputMeter.setVisible (show);
    if (graphicEQ != nullptr)
        graphicEQ->meter.showLevels.exchange (show);
    if (parametricEQ != nullptr)
        parametricEQ->meter.showLevels.exchange (show);
    if (! show)
        return;

    // These values remain if the shown mode has no EQ object; a silent EQ reads -100 instead.
    float in = -60.0f, out = -60.0f;
    if (currentMode == graphicMode && graphicEQ != nullptr)
    {
        in = peakDb (graphicEQ->meter.inputPeak);
        out = peakDb (graphicEQ->meter.outputPeak);
    }
    else if (currentMode == parametricMode && parametricEQ != nullptr)
    {
        in = peakDb (parametricEQ->meter.inputPeak);
        out = peakDb (parametricEQ->meter.outputPeak);
    }
    inputMeter.setLevelDb (in);
    outputMeter.setLevelDb (out);
}

void EQSelectorComponent::layoutExtras()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int m = i (5), b = i (lookAndFeel.titleBarButtonSize);
    modeCombo.setBounds (getWidth() - i (120) - i (4), i (4), i (120), b);
    // The panel starts at m and is 3m narrower than the selector, leaving 2m on the right: a width
    // of 500 at scale 1 gives 5 to 490. The max() keeps the width from going negative before the
    // selector has a size.
    for (auto* panel : { panelFor (graphicMode), panelFor (parametricMode) })
        if (panel != nullptr)
            panel->setBounds (m, 0, std::max (0, getWidth() - 3 * m), getHeight());
    // The meters are raised because the full-height panels could otherwise cover them.
    inputMeter.toFront (false);
    outputMeter.toFront (false);
}

} // namespace qs::gui
