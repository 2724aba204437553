#pragma once

#include "gui/kit/PanelControls.h"
#include "gui/kit/qsExpandablePanelHost.h"
#include "gui/kit/qsRandomizationControlStrip.h"

struct TestAccess;

namespace qs::gui
{

class ParameterLockManager;

/** The base of the advanced panels that open under an effect panel: its own randomise/reset strip
    (tag `tag`, acting at once, without the effect's crossfade), a control table bound to the
    owner's parameters, and the connection to the owner that the panel host keeps up to date
    (where it joins, how wide the owner is, whether the owner is switched off). Built afresh each
    time it opens. Message thread. */
class AdvancedSettingsPanel : public qs::qsAdvancedPanel,
                              public qs::qsExpandablePanelHost::ConnectionLineInterface,
                              public ControlLookup<AdvancedSettingsPanel>
{
public:
    AdvancedSettingsPanel (qsCustomLookAndFeel& lf, const juce::String& panelTitle, const juce::String& panelTag);
    ~AdvancedSettingsPanel() override;

    /** Binds the table to `idBase` + each row's suffix. */
    void bindControls (juce::AudioProcessorValueTreeState& tree, const juce::String& idBase);
    /** The strip's controller; the table's records, tags {"global", tag} and registration. */
    virtual void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller);
    /** The table back to its defaults (the strip's reset runs it after its own). */
    void resetToDefaults();

    void setConnectionLineEndY (int y) override;
    void setOwnerDisabled (bool disabled) override;
    void setOwnerWidth (int width) override;
    /** The strip at (5, 0), then the table's places. */
    void resized() override;

    /** The table's widget bound to `suffix` (the part after the ID base), or null. */
    juce::Component* findControl (const juce::String& suffix) const { return controls.widgetFor (suffix); }

    ParameterLockManager* lockManager = nullptr;

protected:
    const juce::String tag;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String idBase;
    qsRandomizationManager* randomizationManager = nullptr;
    qsRandomizationController* randomizationController = nullptr;
    qs::qsRandomizationControlStrip strip;
    PanelControls controls;

private:
    friend struct ::TestAccess;
};

} // namespace qs::gui
