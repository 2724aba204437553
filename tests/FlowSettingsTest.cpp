// The flow settings form: its rows and their places, what each mode shows, and that it writes
// the record only when a control moves.

#include "TestHelpers.h"

#include "gui/features/FlowSettingsPanel.h"

#include <gtest/gtest.h>

using Panel = qs::gui::FlowSettingsPanel;

namespace
{
// A settings form over its own record, with a counter of the form's change callback. Each test
// builds a fresh one, so the counter starts at 0 and the record at its defaults.
struct PanelFixture
{
    explicit PanelFixture (float scale = 1.0f)
    {
        // The scale comes before the form is built, because nothing in the fixture asks the form
        // to lay itself out again afterwards.
        lf.setUIScale (scale);
        panel = std::make_unique<Panel> (config, [this] { ++changes; }, lf);
        // Set after the form is built, so the constructor has not seen this value.
        config.timeOffset = 0.123456f;
    }

    // The form is declared last and so destroyed first, while the look and feel, the record and
    // the counter it was given are still alive.
    qsCustomLookAndFeel lf;
    qs::gui::FlowConfig config;
    int changes = 0;
    std::unique_ptr<Panel> panel;
};

// A row counts as shown when its caption and its control are both visible. A row without a control
// is judged by its caption alone. The test reads each component's own visible flag, so the form
// need not be on screen.
bool rowShown (Panel& panel, int number)
{
    auto& r = panel.row (number);
    auto* c = r.control();
    return r.caption.isVisible() && (c == nullptr || c->isVisible());
}

/** Every field of the record as the form reads it. */
std::vector<double> fields (const qs::gui::FlowConfig& config)
{
    // The values come in table order, and rows without a getter are skipped. Two results can
    // therefore be compared index by index to see whether any field of the record moved.
    std::vector<double> out;
    for (const auto& def : Panel::rowTable())
        if (def.field.get != nullptr)
            out.push_back (def.field.get (config));
    return out;
}
} // namespace

// Checks places at scale 1. Expected places are written in terms of the measured caption width, so
// they hold whatever width the font gives the widest caption.
TEST (FlowSettings, LayoutAtTheDefaultSize)
{
    PanelFixture f;
    auto& p = *f.panel;
    // The caption column is at least 85 wide and holds the widest caption; every control keeps
    // its width and the panel grows by what the two caption columns need beyond 85.
    const int cw = p.row (1).caption.getWidth();
    EXPECT_GE (cw, 85);
    // With captions 85 wide the right column starts at 10 + 85 + 215 + 20 = 330 and ends at 330 +
    // 85 + 215 = 630, which leaves a margin of 10 in a width of 640. Captions of 90 move that end
    // to 640 and the width to 650.
    EXPECT_EQ (p.getWidth(), 640 + 2 * (cw - 85));
    EXPECT_EQ (p.getHeight(), 920);
    const int rx = 10 + cw + 215 + 20; // the right column

    struct Case
    {
        const char* what;
        juce::Component* component;
        juce::Rectangle<int> expected;
    };
    // A header spans caption and control together, cw + 215. The line count label starts at 210
    // and is 220 narrower than the form, so it ends 10 before the right edge: at a width of 640 it
    // is 420 wide and ends at 630.
    const Case cases[] = {
        { "title", &p.titleLabel, { 10, 10, 200, 26 } },
        { "line count", &p.lineCountLabel, { 210, 10, p.getWidth() - 220, 26 } },
        { "Mode caption", &p.row (1).caption, { 10, 39, cw, 22 } },
        { "Mode box", p.row (1).control(), { 10 + cw, 39, 200, 22 } },
        { "Lines caption", &p.row (2).caption, { 10, 67, cw, 22 } },
        { "Lines slider", p.row (2).control(), { 10 + cw, 67, 215, 22 } },
        { "Steps Min", p.row (3).control(), { 10 + cw, 92, 215, 22 } },
        { "Marker Type box", p.row (15).control(), { 10 + cw, 398, 215, 22 } },
        { "Line Curviness header", &p.row (17).caption, { 10, 454, cw + 215, 22 } },
        { "Disable Snapping toggle", p.row (21).control(), { 10 + cw, 560, 30, 22 } },
        { "Starting & Trace header", &p.row (22).caption, { 10, 588, cw + 215, 22 } },
        { "Randomness", p.row (26).control(), { 10 + cw, 688, 215, 22 } },
        { "Parameter Influence header", &p.row (27).caption, { rx, 67, cw + 215, 22 } },
        { "Position", p.row (28).control(), { rx + cw, 92, 215, 22 } },
        { "Base Offsets header", &p.row (33).caption, { rx, 223, cw + 215, 22 } },
        { "Pivot X (reserved)", p.row (40).control(), { rx + cw, 404, 215, 22 } },
        { "Noise Visualization box", p.row (42).control(), { rx + cw, 460, 215, 22 } },
        { "Noise Algorithm box", p.row (43).control(), { rx + cw, 485, 215, 22 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.component->getBounds(), c.expected) << c.what;

    // Rows 44 to 69 are never placed nor shown; neither is row 73.
    for (int number = 44; number <= 69; ++number)
    {
        EXPECT_FALSE (rowShown (p, number)) << number;
        EXPECT_TRUE (p.row (number).caption.getBounds().isEmpty()) << number;
    }
    EXPECT_FALSE (rowShown (p, 73));
}

// Switches the mode there and back, then the pivot choice. The synchronous notification runs the
// form's handler inside setSelectedId, so the checks need no message loop.
TEST (FlowSettings, ModesAndPivotRows)
{
    PanelFixture f;
    auto& p = *f.panel;
    auto& mode = *p.row (1).combo;

    const int flowOnly[] = { 9, 10, 15, 16, 20, 21 };
    const int isoOnly[] = { 70, 71, 72 };
    for (int n : flowOnly)
        EXPECT_TRUE (rowShown (p, n)) << n;
    for (int n : isoOnly)
        EXPECT_FALSE (rowShown (p, n)) << n;

    // Item ids are one above the stored value, since JUCE keeps id 0 for "nothing selected".
    mode.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (f.config.mode, qs::gui::isolines);
    EXPECT_EQ (f.changes, 1);
    for (int n : flowOnly)
        EXPECT_FALSE (rowShown (p, n)) << n;
    for (int n : isoOnly)
        EXPECT_TRUE (rowShown (p, n)) << n;
    // Row 72 has a place only worth checking in this mode. Row 15 is hidden here yet still placed,
    // 50 higher than its 398 in the flow mode. That equals two steps of 25, matching the two
    // hidden rows above it, 9 and 10.
    EXPECT_EQ (p.row (72).control()->getBounds(), juce::Rectangle<int> (10 + p.row (1).caption.getWidth(), 510, 215, 22));
    EXPECT_EQ (p.row (15).control()->getBounds(), juce::Rectangle<int> (10 + p.row (1).caption.getWidth(), 348, 215, 22)); // the empty strip
    for (int n = 44; n <= 69; ++n)
        EXPECT_FALSE (rowShown (p, n)) << n;
    EXPECT_FALSE (rowShown (p, 73));

    mode.setSelectedId (1, juce::sendNotificationSync);
    for (int n : flowOnly)
        EXPECT_TRUE (rowShown (p, n)) << n;
    // Row 26 is back at the 688 of the first layout, so the places depend on the mode and not on
    // the switches made before.
    EXPECT_EQ (p.row (26).control()->getBounds(), juce::Rectangle<int> (10 + p.row (1).caption.getWidth(), 688, 215, 22));

    // The pivot rows show only for "Custom X/Y", always in their reserved places.
    auto& pivot = *p.row (39).combo;
    // Taken while the row is still hidden, to be compared once it is shown.
    const auto place = p.row (41).control()->getBounds();
    EXPECT_FALSE (rowShown (p, 40));
    pivot.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (f.config.pivotMode, qs::gui::pivotCustom);
    EXPECT_TRUE (rowShown (p, 40));
    EXPECT_TRUE (rowShown (p, 41));
    EXPECT_EQ (p.row (41).control()->getBounds(), place);
    pivot.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_FALSE (rowShown (p, 40));
    EXPECT_FALSE (rowShown (p, 41));
}

// Building the form must leave the record untouched, even where a slider cannot represent the
// stored value. After that each control writes its own field and reports one change.
TEST (FlowSettings, WritesOnlyWhenAControlMoves)
{
    qsCustomLookAndFeel lf;
    qs::gui::FlowConfig config;
    config.timeOffset = 0.123456f;
    // Set before the form is built, so the pivot rows must be visible without any selection being
    // made.
    config.pivotMode = qs::gui::pivotCustom;
    config.stepsMin = 500; // above the maximum: kept
    // Read before the constructor runs. Were the form to write its snapped or limited slider
    // values back, the time offset would become 0.12 and stepsMin would drop to the slider's
    // maximum.
    const auto before = fields (config);
    int changes = 0;
    Panel panel (config, [&] { ++changes; }, lf);

    EXPECT_EQ (fields (config), before);
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (config.timeOffset, 0.123456f);
    EXPECT_NEAR (panel.row (32).slider->getValue(), 0.12, 1.0e-9); // snapped to the slider's grid
    EXPECT_TRUE (rowShown (panel, 40));
    EXPECT_EQ (panel.lineCountLabel.getText(), "Rendering: 64 lines");

    struct Case
    {
        int row;
        double value;
        std::function<bool (const qs::gui::FlowConfig&)> written;
    };
    // Each value must differ from what its slider shows, because a JUCE slider sends nothing when
    // its value stays the same. 0.25 and -0.5 are exact in a float and compare with ==, while
    // 0.0105 is not and needs the tolerance. Row 53 is never shown, yet its slider still writes.
    const Case cases[] = {
        { 2, 300.0, [] (auto& c) { return c.lineCount == 300; } },
        { 3, 12.0, [] (auto& c) { return c.stepsMin == 12; } },
        { 5, 0.25, [] (auto& c) { return c.opacityMin == 0.25f; } },
        { 32, -0.5, [] (auto& c) { return c.timeOffset == -0.5f; } },
        { 53, 0.0105, [] (auto& c) { return std::abs (c.isoNoiseScale - 0.0105f) < 1.0e-7f; } },
    };
    for (const auto& c : cases)
    {
        panel.row (c.row).slider->setValue (c.value, juce::sendNotificationSync);
        EXPECT_TRUE (c.written (config)) << c.row;
    }
    EXPECT_EQ (changes, (int) std::size (cases));
    EXPECT_EQ (panel.lineCountLabel.getText(), "Rendering: 300 lines");

    panel.row (21).toggle->setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (config.disableSnapping);
    panel.row (43).combo->setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (config.noiseAlgorithm, qs::gui::cellularNoise);
    // One callback for each of the five sliders, one for the toggle and one for the combo box: 7.
    EXPECT_EQ (changes, (int) std::size (cases) + 2);
}

// Walks the row table and the built controls side by side, so a row whose control has another
// range, caption or item count than its table entry is reported by number.
TEST (FlowSettings, EveryRowMatchesItsFieldAndCaption)
{
    PanelFixture f;
    auto& p = *f.panel;
    const auto& table = Panel::rowTable();
    int sliders = 0, combos = 0, toggles = 0, headers = 0;
    for (int n = 1; n <= Panel::rowCount; ++n)
    {
        // Row numbers start at 1 and the table at index 0.
        const auto& def = table[(size_t) n - 1];
        auto& r = p.row (n);
        switch (def.kind)
        {
            case Panel::Kind::slider:
                ++sliders;
                // Only slider captions get the colon; combo boxes and headers show the table's
                // caption as it is.
                EXPECT_EQ (r.caption.getText(), juce::String (def.caption) + ":") << n;
                EXPECT_EQ (r.slider->getMinimum(), def.minimum) << n;
                EXPECT_EQ (r.slider->getMaximum(), def.maximum) << n;
                EXPECT_EQ (r.slider->getInterval(), def.interval) << n;
                break;
            case Panel::Kind::combo:
                ++combos;
                EXPECT_EQ (r.caption.getText(), def.caption) << n;
                EXPECT_EQ (r.combo->getNumItems(), def.itemCount) << n;
                EXPECT_EQ (r.combo->getSelectedId(), (int) def.field.get (f.config) + 1) << n;
                EXPECT_EQ (r.combo->getTooltip(), def.tooltip) << n;
                break;
            case Panel::Kind::toggle:
                ++toggles;
                EXPECT_EQ (r.toggle->getButtonText(), "") << n;
                break;
            case Panel::Kind::header:
                ++headers;
                EXPECT_EQ (r.caption.getText(), def.caption) << n;
                EXPECT_EQ (r.caption.findColour (juce::Label::textColourId), def.accent ? f.lf.fillColour : f.lf.textColour) << n;
                break;
        }
    }
    // The four counts add up to 73, so adding or removing a row means changing one of them here.
    EXPECT_EQ (sliders, 51);
    EXPECT_EQ (combos, 7);
    EXPECT_EQ (toggles, 4);
    EXPECT_EQ (headers, 11);
}

// Builds a new form for each of the 12 pairs of scale and mode and measures the visible texts
// against the room they have.
TEST (FlowSettings, RowsAndCaptionsFollowTheScaleAndNoTextIsCut)
{
    // A text fits a label when its full width and height lie inside the label's text area.
    const auto fits = [] (const juce::Label& label, const juce::String& text) {
        const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        const auto font = label.getFont();
        return font.getStringWidthFloat (text) <= (float) area.getWidth() && font.getHeight() <= (float) area.getHeight();
    };
    // A JUCE combo box draws its selected text in a child label, which is found here by type; null
    // when there is none.
    const auto textLabelOf = [] (juce::Component& control) -> juce::Label* {
        for (auto* child : control.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    };

    for (const float scale : { 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f })
        for (const int mode : { 1, 2 }) // flow lines, isolines
        {
            PanelFixture f (scale);
            auto& p = *f.panel;
            p.row (1).combo->setSelectedId (mode, juce::sendNotificationSync);
            const auto where = "scale " + juce::String (scale) + ", mode " + juce::String (mode);
            EXPECT_EQ (p.getHeight(), f.lf.scaled (920.0f)) << where;
            EXPECT_EQ (p.row (2).control()->getHeight(), f.lf.scaled (22.0f)) << where;

            EXPECT_TRUE (fits (p.titleLabel, p.titleLabel.getText())) << where;
            // The label is measured with a five-digit count, as the current text is shorter and
            // would fit in less room.
            EXPECT_TRUE (fits (p.lineCountLabel, "Rendering: 10000 lines")) << where;
            for (int n = 1; n <= Panel::rowCount; ++n)
            {
                auto& r = p.row (n);
                // Rows that are never placed have empty bounds, in which no text could fit.
                if (! r.caption.isVisible())
                    continue;
                EXPECT_TRUE (p.getLocalBounds().contains (r.caption.getBounds())) << where << ", row " << n;
                EXPECT_TRUE (fits (r.caption, r.caption.getText())) << where << ", row " << n << " \"" << r.caption.getText() << "\"";
                if (auto* c = r.control())
                {
                    EXPECT_TRUE (p.getLocalBounds().contains (c->getBounds())) << where << ", row " << n;
                }
                if (r.combo != nullptr)
                {
                    auto* text = textLabelOf (*r.combo);
                    ASSERT_NE (text, nullptr);
                    // Each item is measured, not just the selected one, because a user can select
                    // any of them.
                    for (int i = 0; i < r.combo->getNumItems(); ++i)
                        EXPECT_TRUE (fits (*text, r.combo->getItemText (i))) << where << ", row " << n << " \"" << r.combo->getItemText (i) << "\"";
                }
            }
        }
}
