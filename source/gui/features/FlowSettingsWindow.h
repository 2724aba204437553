#pragma once

#include "gui/features/FlowConfig.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qs::gui
{

/** The always-on-top "Flow Settings" window around a `FlowSettingsPanel`. Created with `new`; it
    deletes itself when its close button is pressed (the art deletes one still open when it goes).
    Message thread. */
class FlowSettingsWindow : public juce::DocumentWindow
{
public:
    FlowSettingsWindow (FlowConfig& config, std::function<void()> onChange, qsCustomLookAndFeel& lookAndFeel);
    ~FlowSettingsWindow() override;

    void paint (juce::Graphics& g) override;
    void closeButtonPressed() override;

    qsCustomLookAndFeel& lookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlowSettingsWindow)
};

} // namespace qs::gui
