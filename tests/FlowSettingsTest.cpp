// The flow settings form: its rows and their places, what each mode shows, and that it writes
// the record only when a control moves.

#include "TestHelpers.h"

#include "gui/features/FlowSettingsPanel.h"

#include <gtest/gtest.h>

using Panel = qs::gui::FlowSettingsPanel;

namespace
{
struct PanelFixture
{
    PanelFixture() { config.timeOffset = 0.123456f; }

    qsCustomLookAndFeel lf;
    qs::gui::FlowConfig config;
    int changes = 0;
    std::unique_ptr<Panel> panel = std::make_unique<Panel> (config, [this] { ++changes; }, lf);
};

bool rowShown (Panel& panel, int number)
{
    auto& r = panel.row (number);
    auto* c = r.control();
    return r.caption.isVisible() && (c == nullptr || c->isVisible());
}

/** Every field of the record as the form reads it. */
std::vector<double> fields (const qs::gui::FlowConfig& config)
{
    std::vector<double> out;
    for (const auto& def : Panel::rowTable())
        if (def.field.get != nullptr)
            out.push_back (def.field.get (config));
    return out;
}
} // namespace

TEST (FlowSettings, LayoutAtTheDefaultSize)
{
    PanelFixture f;
    auto& p = *f.panel;
    EXPECT_EQ (p.getWidth(), 640);
    EXPECT_EQ (p.getHeight(), 920);

    struct Case
    {
        const char* what;
        juce::Component* component;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        { "title", &p.titleLabel, { 10, 10, 200, 26 } },
        { "line count", &p.lineCountLabel, { 210, 10, 420, 26 } },
        { "Mode caption", &p.row (1).caption, { 10, 39, 85, 22 } },
        { "Mode box", p.row (1).control(), { 95, 39, 200, 22 } },
        { "Lines caption", &p.row (2).caption, { 10, 67, 85, 22 } },
        { "Lines slider", p.row (2).control(), { 95, 67, 215, 22 } },
        { "Steps Min", p.row (3).control(), { 95, 92, 215, 22 } },
        { "Marker Type box", p.row (15).control(), { 95, 398, 215, 22 } },
        { "Line Curviness header", &p.row (17).caption, { 10, 454, 300, 22 } },
        { "Disable Snapping toggle", p.row (21).control(), { 95, 560, 30, 22 } },
        { "Starting & Trace header", &p.row (22).caption, { 10, 588, 300, 22 } },
        { "Randomness", p.row (26).control(), { 95, 688, 215, 22 } },
        { "Parameter Influence header", &p.row (27).caption, { 330, 67, 300, 22 } },
        { "Position", p.row (28).control(), { 415, 92, 215, 22 } },
        { "Base Offsets header", &p.row (33).caption, { 330, 223, 300, 22 } },
        { "Pivot X (reserved)", p.row (40).control(), { 415, 404, 215, 22 } },
        { "Noise Visualization box", p.row (42).control(), { 415, 460, 215, 22 } },
        { "Noise Algorithm box", p.row (43).control(), { 415, 485, 215, 22 } },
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

    mode.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (f.config.mode, qs::gui::isolines);
    EXPECT_EQ (f.changes, 1);
    for (int n : flowOnly)
        EXPECT_FALSE (rowShown (p, n)) << n;
    for (int n : isoOnly)
        EXPECT_TRUE (rowShown (p, n)) << n;
    EXPECT_EQ (p.row (72).control()->getBounds(), juce::Rectangle<int> (95, 510, 215, 22));
    EXPECT_EQ (p.row (15).control()->getBounds(), juce::Rectangle<int> (95, 348, 215, 22)); // the empty strip
    for (int n = 44; n <= 69; ++n)
        EXPECT_FALSE (rowShown (p, n)) << n;
    EXPECT_FALSE (rowShown (p, 73));

    mode.setSelectedId (1, juce::sendNotificationSync);
    for (int n : flowOnly)
        EXPECT_TRUE (rowShown (p, n)) << n;
    EXPECT_EQ (p.row (26).control()->getBounds(), juce::Rectangle<int> (95, 688, 215, 22));

    // The pivot rows show only for "Custom X/Y", always in their reserved places.
    auto& pivot = *p.row (39).combo;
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

TEST (FlowSettings, WritesOnlyWhenAControlMoves)
{
    qsCustomLookAndFeel lf;
    qs::gui::FlowConfig config;
    config.timeOffset = 0.123456f;
    config.pivotMode = qs::gui::pivotCustom;
    config.stepsMin = 500; // above the maximum: kept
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
    EXPECT_EQ (changes, (int) std::size (cases) + 2);
}

TEST (FlowSettings, EveryRowMatchesItsFieldAndCaption)
{
    PanelFixture f;
    auto& p = *f.panel;
    const auto& table = Panel::rowTable();
    int sliders = 0, combos = 0, toggles = 0, headers = 0;
    for (int n = 1; n <= Panel::rowCount; ++n)
    {
        const auto& def = table[(size_t) n - 1];
        auto& r = p.row (n);
        switch (def.kind)
        {
            case Panel::Kind::slider:
                ++sliders;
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
    EXPECT_EQ (sliders, 51);
    EXPECT_EQ (combos, 7);
    EXPECT_EQ (toggles, 4);
    EXPECT_EQ (headers, 11);
}
