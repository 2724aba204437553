#pragma once

#include "gui/features/FlowConfig.h"
#include "gui/kit/KeyFocusRoot.h"
#include "gui/kit/ValueBoxSlider.h"
#include "gui/kit/qsComboBox.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace qs::gui
{

/** The form of the flow settings window: one row per setting of the art's `FlowConfig`, which it
    edits in place (every edit is written at once and followed by `onChange`). The record is read
    only while the form is built. The rows, their ranges, fields and visibility are one table
    (`rowTable`); the layout walks it column by column. Message thread. */
class FlowSettingsPanel : public juce::Component
{
public:
    /** The size at scale 1.0 with captions of at most 85 pixels; the panel takes the look-and-
        feel's UI scale, and wider captions widen it (`preferredWidth`). */
    static constexpr int baseWidth = 640;
    static constexpr int baseHeight = 920;

    enum class Kind { combo, slider, toggle, header };
    /** When a row shows: always, in flow-lines mode, in isoline mode, with the custom pivot, never. */
    enum class Shown { always, flow, isolines, pivot, hidden };

    /** Reads and writes one field of the record as a double (integer fields truncate, value-set
        fields take the value, booleans are on above 0.5). */
    struct Field
    {
        double (*get) (const FlowConfig&) = nullptr;
        void (*set) (FlowConfig&, double) = nullptr;
    };

    struct RowDef
    {
        Kind kind;
        const char* caption;
        double minimum = 0, maximum = 0, interval = 0;
        Field field {};
        Shown shown = Shown::always;
        const char* tooltip = nullptr;
        const char* const* items = nullptr;
        int itemCount = 0;
        bool accent = false; // headers in the accent colour
    };

    static constexpr int rowCount = 73;
    static const std::array<RowDef, rowCount>& rowTable();

    /** One row: its caption (or header) and its control. */
    struct Row
    {
        juce::Label caption;
        std::unique_ptr<ValueBoxSlider> slider;
        std::unique_ptr<qsComboBox> combo;
        std::unique_ptr<juce::ToggleButton> toggle;

        juce::Component* control() const;
    };

    FlowSettingsPanel (FlowConfig& config, std::function<void()> onChange, qsCustomLookAndFeel& lookAndFeel);
    ~FlowSettingsPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }

    void setupSlider (juce::Slider& slider, juce::Label& label, const juce::String& name, double minimum, double maximum,
                      double interval, double value, std::function<void (double)> setter);
    void updateModeVisibility();
    void updatePivotSlidersVisibility();
    void updateLineCountDisplay();
    /** The width at the UI scale: both columns hold their widest caption beside a full control. */
    int preferredWidth() const;

    /** Row by its number in the table (1 … 73). */
    Row& row (int number) { return rows[(size_t) (number - 1)]; }

    FlowConfig& config;
    std::function<void()> onChange;
    qsCustomLookAndFeel& lookAndFeel;
    juce::Label titleLabel, lineCountLabel;

private:
    void changed();
    /** Fonts and slider text boxes at the look-and-feel's UI scale; part of every layout. */
    void applyScaledLook();
    /** At least 85 pixels times the scale, and wide enough for every row's caption. */
    int captionColumnWidth() const;
    void setRowVisible (int number, bool visible);

    std::array<Row, rowCount> rows;

    /** The content of a window of its own: its own keyboard focus rule. */
    KeyFocusRoot keyFocus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlowSettingsPanel)
};

} // namespace qs::gui
