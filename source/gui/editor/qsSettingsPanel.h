#pragma once

#include "gui/kit/qsComboBox.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <array>
#include <functional>

/** The header's settings form: parameter art, large looper icons, signal levels, looper mode,
    ADAA, oversampling and the UI scale. It only reports changes through its callbacks; whoever
    shows it fills the controls (without notification) and forwards the callbacks. */
class qsSettingsPanel : public juce::Component
{
public:
    explicit qsSettingsPanel (qsCustomLookAndFeel& lookAndFeel);
    ~qsSettingsPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows a scale in the UI Scale box without notification: the item within one percent, or
        no item and the percentage as text. */
    void showUIScale (float scale);

    static constexpr std::array<float, 6> uiScaleFactors { 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f };
    /** The factor of a UI Scale item; an ID outside 1..6 gives 1.0. */
    static float factorForItem (int itemId) noexcept;

    static constexpr int baseWidth = 300, baseHeight = 370;

    juce::ToggleButton parameterArtToggle, adaaToggle, largeIconsToggle, displaySignalLevelsToggle;
    qsComboBox oversamplingBox;
    juce::Label oversamplingLabel, uiScaleLabel;
    qsComboBox uiScaleBox;
    juce::Label looperModeLabel;
    qsComboBox looperModeBox;

    std::function<void (int)> onLooperModeChanged;
    std::function<void (bool)> onParameterArtChanged;
    std::function<void (bool)> onADAAChanged;
    std::function<void (bool)> onLargeIconsChanged;
    std::function<void (int)> onOversamplingChanged;
    std::function<void (float)> onUIScaleChanged;
    std::function<void (bool)> onDisplaySignalLevelsChanged;

    qsCustomLookAndFeel& customLookAndFeel;
    juce::Label titleLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsSettingsPanel)
};
