/*
 * Builds and lays out a form of toggles and drop-down boxes that stores no settings itself: a
 * change by the user goes straight out through one of the std::function members. The constructor
 * wires the controls through small local helpers, and a callback is looked up only when its
 * control fires, so the owner may assign it after construction or leave it empty. Box item IDs
 * start at 1 and become zero-based values or a scale factor before they are reported. Sizes and
 * fonts are recomputed in resized() from the look-and-feel's uiScale.
 */
#include "qsSettingsPanel.h"

#include <cmath>

qsSettingsPanel::qsSettingsPanel (qsCustomLookAndFeel& lf) : customLookAndFeel (lf)
{
    titleLabel.setText ("Settings", juce::dontSendNotification);
    titleLabel.setFont (customLookAndFeel.getCustomFont (18.0f));
    titleLabel.setColour (juce::Label::textColourId, customLookAndFeel.textColour);
    titleLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (titleLabel);

    // The callback is passed as a pointer to member because the function itself is still empty
    // during construction; a copy taken here would stay empty. The toggle is captured by
    // reference, so it has to live as long as its own handler, as a member does.
    const auto setUpToggle = [this] (juce::ToggleButton& toggle, const char* text, const char* tooltip,
                                     std::function<void (bool)> qsSettingsPanel::*callback) {
        toggle.setButtonText (text);
        toggle.onClick = [this, &toggle, callback] {
            if (this->*callback)
                (this->*callback) (toggle.getToggleState());
        };
        toggle.setTooltip (tooltip);
        addAndMakeVisible (toggle);
    };
    const auto setUpRowLabel = [this] (juce::Label& label, const char* text) {
        label.setText (text, juce::dontSendNotification);
        label.setFont (customLookAndFeel.getCustomFont (14.0f));
        label.setColour (juce::Label::textColourId, customLookAndFeel.textColour);
        label.setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (label);
    };
    // JUCE reserves item ID 0 for "nothing selected", so the first item gets ID 1.
    const auto setUpBox = [this] (juce::ComboBox& box, const juce::StringArray& items, const char* tooltip, std::function<void (int)> onItem) {
        box.addItemList (items, 1);
        box.onChange = [&box, onItem] { onItem (box.getSelectedId()); };
        box.setTooltip (tooltip);
        addAndMakeVisible (box);
    };

    setUpToggle (parameterArtToggle, "Parameter Art", "Show animated parameter art visualization", &qsSettingsPanel::onParameterArtChanged);
    setUpToggle (largeIconsToggle, "Looper Large Icons", "Show large looper state icons overlaid on the plugin",
                 &qsSettingsPanel::onLargeIconsChanged);
    setUpToggle (displaySignalLevelsToggle, "Display Signal Levels", "Show input/output level meters on effect components",
                 &qsSettingsPanel::onDisplaySignalLevelsChanged);

    setUpRowLabel (looperModeLabel, "Looper Mode:");
    setUpBox (looperModeBox, { "Simple", "Advanced" }, "Simple: basic looper controls\nAdvanced: extended looper with additional features",
              [this] (int id) {
                  if (onLooperModeChanged)
                      onLooperModeChanged (id - 1);
              });

    setUpToggle (adaaToggle, "ADAA", "Anti-Derivative Anti-Aliasing - reduces aliasing in saturation", &qsSettingsPanel::onADAAChanged);

    setUpRowLabel (oversamplingLabel, "Oversampling:");
    // The position in this list is the value reported: "Off" has ID 1 and sends 0, "4x" has ID 3
    // and sends 2. Reordering the items changes what the receiver gets.
    setUpBox (oversamplingBox, { "Off", "2x", "4x", "8x", "16x" },
              "Internal oversampling - improves audio quality at high frequencies.\nHigher = better quality but more CPU", [this] (int id) {
                  if (onOversamplingChanged)
                      onOversamplingChanged (id - 1);
              });

    setUpRowLabel (uiScaleLabel, "UI Scale:");
    // These items, uiScaleFactors and the centres in showUIScale() are parallel lists and need the
    // same order. "125%" has ID 4, which factorForItem() turns into index 3, the factor 1.25.
    setUpBox (uiScaleBox, { "50%", "75%", "100%", "125%", "150%", "200%" },
              "Scale the entire plugin UI.\nUse mouse wheel to fine-tune scale outside the plugin window", [this] (int id) {
                  if (onUIScaleChanged)
                      onUIScaleChanged (factorForItem (id));
              });
}

qsSettingsPanel::~qsSettingsPanel() = default;

float qsSettingsPanel::factorForItem (int itemId) noexcept
{
    return itemId >= 1 && itemId <= (int) uiScaleFactors.size() ? uiScaleFactors[(size_t) (itemId - 1)] : 1.0f;
}

void qsSettingsPanel::showUIScale (float scale)
{
    // Comparing whole percentages absorbs float error: 1.01 becomes 101 and selects "100%", while
    // 1.1 becomes 110, matches no item and is shown as the text "110%".
    const int p = (int) std::lround (100.0f * scale);
    const int centres[] = { 50, 75, 100, 125, 150, 200 };
    for (int i = 0; i < 6; ++i)
        if (std::abs (p - centres[i]) <= 1)
        {
            uiScaleBox.setSelectedId (i + 1, juce::dontSendNotification);
            return;
        }
    // Clearing the selection also clears the displayed text, so it has to come before setText().
    uiScaleBox.setSelectedId (0, juce::dontSendNotification);
    uiScaleBox.setText (juce::String (p) + "%", juce::dontSendNotification);
}

void qsSettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (customLookAndFeel.backgroundColour);
    g.setColour (customLookAndFeel.outlineColour);
    // The cast truncates, so without the lower limit of 1 a thin outline at a small scale would
    // become 0 pixels wide.
    g.drawRect (getLocalBounds(), (int) juce::jmax (customLookAndFeel.outlineThickness * customLookAndFeel.uiScale, 1.0f));
}

void qsSettingsPanel::resized()
{
    const float s = customLookAndFeel.uiScale;
    const auto k = [s] (int n) { return (int) ((float) n * s); };

    auto area = getLocalBounds().reduced (k (10));
    // Rows are cut off the top in order, so when the height runs out the later ones end up empty
    // instead of overlapping. At scale 1 rows and gaps take 265 pixels between the two 10-pixel
    // margins.
    const auto slice = [&area] (int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); };
    const auto gap = [&slice] (int h) { slice (h); };
    const auto row = [&] (juce::Label& label, juce::Component& box) {
        auto r = slice (k (25));
        label.setBounds (r.removeFromLeft (juce::jmin (k (100), r.getWidth())));
        label.setFont (customLookAndFeel.getCustomFont (14.0f * s));
        box.setBounds (r);
    };

    titleLabel.setBounds (slice (k (30)));
    titleLabel.setFont (customLookAndFeel.getCustomFont (18.0f * s));
    gap (k (10));
    parameterArtToggle.setBounds (slice (k (25)));
    gap (k (5));
    largeIconsToggle.setBounds (slice (k (25)));
    gap (k (5));
    displaySignalLevelsToggle.setBounds (slice (k (25)));
    gap (k (10));
    row (looperModeLabel, looperModeBox);
    gap (k (10));
    adaaToggle.setBounds (slice (k (25)));
    gap (k (10));
    row (oversamplingLabel, oversamplingBox);
    gap (k (10));
    row (uiScaleLabel, uiScaleBox);
}
