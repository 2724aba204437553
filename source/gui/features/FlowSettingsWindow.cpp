/*
 * Puts the flow settings form into a fixed-size native window that frees itself when closed.
 */
#include "gui/features/FlowSettingsWindow.h"

#include "gui/features/FlowSettingsPanel.h"

namespace qs::gui
{

FlowSettingsWindow::FlowSettingsWindow (FlowConfig& config, std::function<void()> onChange, qsCustomLookAndFeel& lf)
    : juce::DocumentWindow ("Flow Settings", lf.backgroundColour, juce::DocumentWindow::closeButton, true), lookAndFeel (lf)
{
    // The native title bar first, so that the window fits the panel exactly.
    setUsingNativeTitleBar (true);
    // The window owns the panel, and `true` sizes it to the panel, so the centring below works on
    // the final size.
    setContentOwned (new FlowSettingsPanel (config, std::move (onChange), lf), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    setAlwaysOnTop (true);
}

FlowSettingsWindow::~FlowSettingsWindow() = default;

void FlowSettingsWindow::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeel.backgroundColour);
}

void FlowSettingsWindow::closeButtonPressed()
{
    // Nothing may touch the window's members after this.
    delete this;
}

} // namespace qs::gui
