#pragma once

#include "ValueBoxLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look-and-feel: a copy of the colour theme mapped onto the framework's colour IDs,
    the layout metrics, the UI scale that multiplies every pixel size, the UI typeface with its
    two font caches, and the drawing of every framework widget the editor uses.

    Sizes below are at scale 1.0; "8s" in a comment means 8 × uiScale. */
class qsCustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    qsCustomLookAndFeel();
    ~qsCustomLookAndFeel() override;

    /** Copies the theme record (all but the parameter-art colour) and re-applies the colour IDs. */
    void applyTheme();

    juce::Typeface::Ptr getCustomTypeface();
    juce::Font getCustomFont (float height);
    juce::Font getScaledFont();

    /** Clamped to 0.5..2.0; a value that is not a number gives 0.5. Drops both font caches. */
    void setUIScale (float s);

    /** Tints a disabled panel's body (below its title bar, inside its outline). */
    void paintDisabledOverlay (juce::Graphics& g, juce::Rectangle<int> area);

    /** int(v × uiScale), the rule for every scaled integer size. */
    int scaled (float v) const noexcept;

    // Theme copy
    juce::Colour backgroundColour, fillColour, sliderTrackColour, buttonTrackColour, randomizableColour,
        textColour, outlineColour, groupTitleBarColour, groupTitleBarTextColour, groupBkgColour,
        buttonTextColour, lowFillColour, highFillColour, graphLineColour, modulationColour, meterBkgColour,
        disabledOverlayColour;
    float disabledOverlayAlpha = 0.5f;
    bool disabledOverlayDither = false;
    juce::Colour graphBackgroundColour, graphGridColour;
    float graphGridAlpha = 0.3f;
    juce::Colour visualizerLeftColour, visualizerRightColour, visualizerBackgroundColour;
    bool visualizerOutline = true;
    juce::Colour tabBackgroundColour;

    // Layout metrics
    float fontHeight = 14.0f;
    float outlineThickness = 1.0f;
    float randomizableMarkThickness = 2.0f;
    float groupTitleBarHeight = 30.0f;
    float titleBarButtonSize = 22.0f;
    float knobSize = 60.0f;
    float twoValueKnobWidth = 100.0f;
    float twoValueKnobHeight = 90.0f;
    float rotaryCentreOffset = 5.0f;

    juce::PathStrokeType::JointStyle strokeJointStyle = juce::PathStrokeType::mitered;
    juce::PathStrokeType::EndCapStyle strokeEndCapStyle = juce::PathStrokeType::butt;

    float uiScale = 1.0f;
    juce::Typeface::Ptr customTypeface;
    juce::Font standardFont;
    bool standardFontCached = false;
    juce::Font scaledFont;
    float scaledFontHeight = 0.0f;
    juce::Rectangle<int> editorScreenBounds;

    static constexpr float bayerMatrix[4][4] = { { 0 / 16.0f, 8 / 16.0f, 2 / 16.0f, 10 / 16.0f },
                                                 { 12 / 16.0f, 4 / 16.0f, 14 / 16.0f, 6 / 16.0f },
                                                 { 3 / 16.0f, 11 / 16.0f, 1 / 16.0f, 9 / 16.0f },
                                                 { 15 / 16.0f, 7 / 16.0f, 13 / 16.0f, 5 / 16.0f } };

    // Drawing overrides
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                    int& idealHeight) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawCornerResizer (juce::Graphics&, int width, int height, bool isMouseOver, bool isMouseDragging) override;
    void drawGroupComponentOutline (juce::Graphics&, int width, int height, const juce::String& text, const juce::Justification&,
                                    juce::GroupComponent&) override;
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image& cachedImage) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override;
    float getCallOutBoxCornerSize (const juce::CallOutBox&) override;

    /** Contrast ratio of two colours by their relative luminance (1 … 21; text wants 4.5). */
    static float contrastRatio (juce::Colour a, juce::Colour b) noexcept;
    /** `preferred` when it reads on `background` (contrast at least 4.5), else black or white,
        whichever reads better. */
    static juce::Colour readableOn (juce::Colour background, juce::Colour preferred) noexcept;

    /** The buttons of an alert box: a body that stands out from the box and a caption readable
        on it. */
    struct ButtonColours
    {
        juce::Colour body, text;
    };
    ButtonColours alertButtonColours() const noexcept;

private:
    void applyColourIds();
    void drawRandomizableMark (juce::Graphics&, juce::Rectangle<float> area) const;
    float markThickness() const noexcept;
    juce::Path arc (float cx, float cy, float radius, float from, float to) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsCustomLookAndFeel)
};

/** The value box of every slider: invisible while not edited (the look-and-feel draws the text),
    it repaints its slider when the pointer enters or leaves it. */
class SliderTextBoxLabel : public qs::gui::ValueBoxLabel
{
public:
    explicit SliderTextBoxLabel (juce::Slider& owner) : ownerSlider (&owner) {}
    ~SliderTextBoxLabel() override = default;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    juce::Slider* ownerSlider;
};
