#pragma once

#include "core/QsEffectAudioProcessor.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/panels/EffectPanel.h"
#include "gui/panels/GraphicEQComponent.h"
#include "gui/panels/ParametricEQComponent.h"

#include <memory>

namespace qs::gui
{

/** The panel of one EQ slot of the tone section ("eq1" before the first filter, "eq2" after the
    second): the slot's on/off toggle, the combo choosing between the graphic and the parametric
    EQ, and both EQ panels, of which it shows the one the slot's mode selects. Randomise and reset
    reach the shown panel; the meters follow the shown EQ. The combo is never registered, so no
    randomisation or reset by tags changes the mode. There is no strip of its own.
    Message thread. */
class EQSelectorComponent : public EffectPanel
{
public:
    /** The "Mode" parameter's choice index; the combo's item IDs are these + 1. */
    enum EQMode
    {
        graphicMode = 0,
        parametricMode = 1
    };

    explicit EQSelectorComponent (qsCustomLookAndFeel& lf);
    ~EQSelectorComponent() override;

    /** Builds both EQ panels, binds them and the toggle and combo to `prefix` + "Enabled" and
        `prefix` + "Mode", and shows the panel of the current mode. Runs once. */
    void initializeWithDSP (QsEffectAudioProcessor& processor, const juce::String& prefix, const juce::String& graphicPrefix,
                            const juce::String& parametricPrefix, qs::dsp::GraphicEQ* graphic, qs::dsp::ParametricEQ* parametric);
    /** The same with the chain's graphic and parametric EQ of those ID prefixes. */
    void initialize (QsEffectAudioProcessor& processor, const juce::String& prefix, const juce::String& graphicPrefix,
                     const juce::String& parametricPrefix);

    /** Curve operations: only while the graphic EQ is shown. */
    void randomizeCurveOnly();
    void initCurveOnly();
    /** Band operations: only while the parametric EQ is shown. */
    void randomizeParametricBandsOnly (float intensity);
    void initParametricBandsOnly();

    /** The shown panel's randomise and reset; the toggle and the combo are left alone. */
    void randomize() override;
    void init() override;
    /** {prefix, "tone"}: a selector's own randomisation never asks for "global". */
    juce::StringArray getTags() const override;
    juce::StringArray enableTags() const override { return { "global", "tone" }; }
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;
    void onLockManagerSet() override;
    void setModulationManager (qs::modulation::qsModulationManager* manager) override;

    /** Meters from the shown EQ's peaks; both EQs are told whether levels are shown. */
    void timerCallback() override;
    void updateMeterTimer() override;

    /** The panel of the given mode (null before initialisation). */
    RandomizableEffectComponent* panelFor (int mode) const;

    /** The enable toggle for "Enabled", the mode combo for "Mode" (bound to `prefix` + "Mode",
        though never registered for randomisation). */
    juce::Component* findControl (const juce::String& suffix) override;

protected:
    void layoutExtras() override;

private:
    friend struct ::TestAccess;

    /** Tells the EQ panels whether the slot is off (the parametric one passes it to its band editor). */
    void applyDisabled (bool disabled);
    void modeChanged();
    void showPanelOfMode();

    qsRandomizableComboBox modeCombo;
    std::unique_ptr<GraphicEQComponent> graphicPanel;
    std::unique_ptr<ParametricEQComponent> parametricPanel;
    int currentMode = graphicMode;
    bool initialized = false;
    qs::dsp::GraphicEQ* graphicEQ = nullptr;
    qs::dsp::ParametricEQ* parametricEQ = nullptr;

    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQSelectorComponent)
};

} // namespace qs::gui
