/*
 * Joins a randomise/reset strip and a table of controls that work on the same tagged parameters.
 * bindControls() has to come before setRandomizationSystem(), which passes the bound tree on to
 * the table. A reset from the strip goes through the controller first and then puts the table back
 * to its defaults.
 */
#include "AdvancedSettingsPanel.h"

#include "modulation/qsRandomizationController.h"

namespace qs::gui
{

AdvancedSettingsPanel::AdvancedSettingsPanel (qsCustomLookAndFeel& lf, const juce::String& panelTitle, const juce::String& panelTag)
    : qs::qsAdvancedPanel (lf, panelTitle), tag (panelTag)
{
    strip.setCustomLookAndFeel (&lf);
    strip.setTags ({ tag });
    strip.afterInit = [this] { resetToDefaults(); };
    addAndMakeVisible (strip);
}

AdvancedSettingsPanel::~AdvancedSettingsPanel()
{
    // Done here, while the table and the strip are still whole; members are destroyed only after
    // this body.
    controls.releaseAttachments();
    strip.setCustomLookAndFeel (nullptr);
}

void AdvancedSettingsPanel::bindControls (juce::AudioProcessorValueTreeState& tree, const juce::String& base)
{
    apvts = &tree;
    idBase = base;
    controls.attach (tree, base);
}

void AdvancedSettingsPanel::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    randomizationManager = manager;
    randomizationController = controller;
    // A null controller is stored, but the strip and table keep the wiring they had.
    if (controller == nullptr)
        return;
    strip.controller = controller;
    strip.modulationManager = controller->getModulationManager();
    controls.setRandomizationSystem (manager, controller, apvts, { "global", tag });
}

void AdvancedSettingsPanel::resetToDefaults()
{
    // Before bindControls() there is no tree, and a reset does nothing here.
    if (apvts != nullptr)
        controls.resetToDefaults (*apvts);
}

void AdvancedSettingsPanel::setConnectionLineEndY (int y)
{
    connectionLineEndY = y;
    repaint();
}

void AdvancedSettingsPanel::setOwnerDisabled (bool disabled)
{
    ownerDisabled = disabled;
    repaint();
}

void AdvancedSettingsPanel::setOwnerWidth (int width)
{
    ownerWidth = width;
    repaint();
}

void AdvancedSettingsPanel::resized()
{
    strip.setBounds (lookAndFeel.scaled (5), 0, strip.getIdealWidth(), strip.getIdealHeight());
    controls.layout (lookAndFeel);
}

} // namespace qs::gui
