/*
 * Builds a two-column settings form from one table of rows and edits a `FlowConfig` in place. Each
 * row's pair of accessors reads and writes one field as a double, so the constructor can make
 * sliders, combos and toggles in one loop. An edit writes the field first and then calls the
 * owner's callback. Visibility depends on the mode and the pivot mode, and the layout follows from
 * it. Rows are addressed by their one-based place in the table, and those numbers are written out
 * in the constructor, the visibility methods and `resized`, so inserting or moving a row means
 * renumbering them all.
 */
#include "gui/features/FlowSettingsPanel.h"

#include <cmath>
#include <type_traits>

namespace qs::gui
{

namespace
{
// Turns a pointer to a `FlowConfig` member into two plain static functions. The table can then
// hold fields of different types behind one signature, with no captured state.
template <auto Member>
struct FieldAccess
{
    static double get (const FlowConfig& c) { return (double) (c.*Member); }

    static void set (FlowConfig& c, double v)
    {
        using T = std::remove_reference_t<decltype (c.*Member)>;
        // The bool case has to come before the integral one, because bool is an integral type too
        // and a cast would make 0.3 true; here only values above 0.5 are. Enums take the whole
        // number: 2.0 written to `traceDirection` gives `traceBoth`.
        if constexpr (std::is_same_v<T, bool>)
            c.*Member = v > 0.5;
        else if constexpr (std::is_enum_v<T>)
            c.*Member = static_cast<T> ((int) v);
        else if constexpr (std::is_integral_v<T>)
            c.*Member = (T) v; // truncates toward zero
        else
            c.*Member = (float) v;
    }
};

// Both pointers come from the same member, so a row cannot read one field and write another.
template <auto Member>
constexpr FlowSettingsPanel::Field field()
{
    return { &FieldAccess<Member>::get, &FieldAccess<Member>::set };
}

using K = FlowSettingsPanel::Kind;
using S = FlowSettingsPanel::Shown;
using F = FlowConfig;
using R = FlowSettingsPanel::RowDef;

// The item count comes from the array's type, so it cannot drift from the names. Only the pointer
// to the names is kept, so the array must outlive the table, as the constants in `flowtext` do.
template <size_t N>
R combo (const char* caption, FlowSettingsPanel::Field f, const std::array<const char*, N>& items, const char* tooltip, S shown = S::always)
{
    return { K::combo, caption, 0, 0, 0, f, shown, tooltip, items.data(), (int) N };
}

// The caption is given without a colon, which `setupSlider` adds; combo and toggle captions bring
// their own.
R slider (const char* caption, double lo, double hi, double step, FlowSettingsPanel::Field f, S shown = S::always)
{
    return { K::slider, caption, lo, hi, step, f, shown };
}

R toggle (const char* caption, FlowSettingsPanel::Field f, S shown, const char* tooltip = nullptr)
{
    return { K::toggle, caption, 0, 0, 0, f, shown, tooltip };
}

// A header has an empty field pair, so nothing may call `get` or `set` on such a row.
R header (const char* caption, bool accent, S shown = S::always)
{
    return { K::header, caption, 0, 0, 0, {}, shown, nullptr, nullptr, 0, accent };
}

// Shared by the two snapping toggles, rows 21 and 71, which write different fields.
constexpr const char* snappingTip = "Disable 8-direction snapping for smooth curved lines";

// Layout metrics at scale 1.0; every one is taken to the UI scale. A caption column is at least
// 85 wide and as wide as the widest caption needs; each column's control keeps its 215.
constexpr float margin = 10, titleHeight = 26, titleWidth = 200, modeBoxWidth = 200, rowHeight = 22, captionWidth = 85,
                controlWidth = 215, rowGap = 3, sectionGap = 6, columnGap = 20, toggleWidth = 30, sliderTextWidth = 50,
                sliderTextHeight = 20;
} // namespace

// Row n is element n - 1. The order fixes both the row numbers used elsewhere and the meaning of
// each: 1 is the mode, 2 the line count, 39 the pivot mode with its sliders at 40 and 41, 27 to 43
// the right column, and 70 to 73 the isoline block. The table is built on the first call and
// shared by every panel.
const std::array<FlowSettingsPanel::RowDef, FlowSettingsPanel::rowCount>& FlowSettingsPanel::rowTable()
{
    static const std::array<RowDef, rowCount> table {
        combo ("Mode:", field<&F::mode>(), flowtext::modes, "Visualization mode: Flow Lines or Isolines (contour lines)"),
        slider ("Lines", 0, 999, 1, field<&F::lineCount>()),
        slider ("Steps Min", 0, 999, 1, field<&F::stepsMin>()),
        slider ("Steps Max", 0, 999, 1, field<&F::stepsMax>()),
        slider ("Opacity Min", 0, 1, 0.01, field<&F::opacityMin>()),
        slider ("Opacity Max", 0, 1, 0.01, field<&F::opacityMax>()),
        slider ("Width Min", 0, 5, 0.1, field<&F::widthMin>()),
        slider ("Width Max", 0, 5, 0.1, field<&F::widthMax>()),
        slider ("Marker Min", 0, 6, 0.1, field<&F::markerSizeMin>(), S::flow),
        slider ("Marker Max", 0, 6, 0.1, field<&F::markerSizeMax>(), S::flow),
        slider ("Octaves Min", 1, 9, 1, field<&F::octavesMin>()),
        slider ("Octaves Max", 1, 9, 1, field<&F::octavesMax>()),
        slider ("Drift Min", 0, 9, 0.1, field<&F::driftMin>()),
        slider ("Drift Max", 0, 9, 0.1, field<&F::driftMax>()),
        combo ("Marker Type:", field<&F::markerType>(), flowtext::markerTypes, "Shape of markers drawn along flow lines", S::flow),
        slider ("Marker Only", 0, 1, 0.01, field<&F::markerOnlyChance>(), S::flow),
        header ("Line Curviness:", false),
        slider ("Curviness Min", 0, 3, 0.01, field<&F::curvinessMin>()),
        slider ("Curviness Max", 0, 3, 0.01, field<&F::curvinessMax>()),
        header ("Flowline Settings:", true, S::flow),
        toggle ("Disable Snapping:", field<&F::disableSnapping>(), S::flow, snappingTip),
        header ("Starting & Trace:", true),
        combo ("Start Zone:", field<&F::startZone>(), flowtext::startZones, "Where flow lines originate: from the perimeter or random interior points"),
        combo ("Trace Dir:", field<&F::traceDirection>(), flowtext::traceDirections, "Direction to trace flow lines through the noise field"),
        slider ("Margin", 0, 500, 1, field<&F::margin>()),
        slider ("Randomness", 0, 1, 0.01, field<&F::randomness>()),
        header ("Parameter Influence:", false),
        slider ("Position", 0, 2, 0.05, field<&F::positionInfluence>()),
        slider ("Rotation", 0, 2, 0.05, field<&F::rotationInfluence>()),
        slider ("Scale", 0, 2, 0.05, field<&F::scaleInfluence>()),
        slider ("Seed Pos", 0, 2, 0.05, field<&F::seedPositionInfluence>()),
        slider ("Time Offset", -1, 1, 0.01, field<&F::timeOffset>()),
        header ("Base Offsets:", false),
        slider ("Offset X", -1000, 1000, 1, field<&F::offsetX>()),
        slider ("Offset Y", -1000, 1000, 1, field<&F::offsetY>()),
        slider ("Rotation", -180, 180, 1, field<&F::baseRotation>()),
        slider ("Scale", 0.1, 9, 0.05, field<&F::baseScale>()),
        header ("Rotation Pivot:", false),
        combo ("Pivot Mode:", field<&F::pivotMode>(), flowtext::pivotModes, "Pivot point for rotation and scale transformations"),
        slider ("Pivot X", -2000, 2000, 1, field<&F::pivotX>(), S::pivot),
        slider ("Pivot Y", -2000, 2000, 1, field<&F::pivotY>(), S::pivot),
        combo ("Noise Visualization:", field<&F::noiseView>(), flowtext::noiseViews, "Debug visualization of the underlying noise field"),
        combo ("Noise Algorithm:", field<&F::noiseAlgorithm>(), flowtext::noiseAlgorithms, "Noise algorithm used to generate the flow field"),
        header ("Isoline Settings:", false, S::hidden),
        slider ("Contours", 4, 32, 1, field<&F::contourCount>(), S::hidden),
        slider ("Spacing", 0.02, 0.2, 0.005, field<&F::contourSpacing>(), S::hidden),
        slider ("Width Min", 0.1, 3, 0.1, field<&F::isoWidthMin>(), S::hidden),
        slider ("Width Max", 0.1, 3, 0.1, field<&F::isoWidthMax>(), S::hidden),
        slider ("Opacity Min", 0, 1, 0.01, field<&F::isoOpacityMin>(), S::hidden),
        slider ("Opacity Max", 0, 1, 0.01, field<&F::isoOpacityMax>(), S::hidden),
        slider ("Resolution", 4, 32, 1, field<&F::isoResolution>(), S::hidden),
        slider ("Octaves", 1, 6, 1, field<&F::isoOctaves>(), S::hidden),
        slider ("Noise Scale", 0.001, 0.02, 0.0005, field<&F::isoNoiseScale>(), S::hidden),
        toggle ("Closed Only:", field<&F::closedOnly>(), S::hidden),
        header ("Audio Reactivity", true, S::hidden),
        slider ("Amount", 0, 1, 0.01, field<&F::audioAmount>(), S::hidden),
        slider ("Breathing", 0, 1, 0.01, field<&F::audioBreathing>(), S::hidden),
        slider ("Rotation", 0, 1, 0.01, field<&F::audioRotation>(), S::hidden),
        slider ("Drift", 0, 1, 0.01, field<&F::audioDrift>(), S::hidden),
        header ("Animation", true, S::hidden),
        slider ("Flow Speed", 0, 1, 0.01, field<&F::flowSpeed>(), S::hidden),
        slider ("Ripple Spd", 0, 1, 0.01, field<&F::rippleSpeed>(), S::hidden),
        slider ("Ripple Str", 0, 1, 0.01, field<&F::rippleStrength>(), S::hidden),
        slider ("Wave Speed", 0, 1, 0.01, field<&F::waveSpeed>(), S::hidden),
        slider ("Wave Width", 0.05, 0.5, 0.01, field<&F::waveWidth>(), S::hidden),
        header ("Audio Dynamics", true, S::hidden),
        slider ("Audio Ripple", 0, 1, 0.01, field<&F::audioRipple>(), S::hidden),
        slider ("Audio Pulse", 0, 1, 0.01, field<&F::audioPulse>(), S::hidden),
        slider ("Audio Thick", 0, 1, 0.01, field<&F::audioThickness>(), S::hidden),
        header ("Isoline Settings:", true, S::isolines),
        toggle ("Disable Snapping:", field<&F::isoDisableSnapping>(), S::isolines, snappingTip),
        slider ("Smoothing", 0, 1, 0.01, field<&F::isoSmoothing>(), S::isolines),
        toggle ("Outside Only:", field<&F::outsideOnly>(), S::hidden, "Only show lines that start AND end outside the viewing area"),
    };
    return table;
}

// Null for a header, which has none of the three. Callers that may meet a header have to test the
// result.
juce::Component* FlowSettingsPanel::Row::control() const
{
    if (slider != nullptr)
        return slider.get();
    if (combo != nullptr)
        return combo.get();
    return toggle.get();
}

//==============================================================================
FlowSettingsPanel::FlowSettingsPanel (FlowConfig& c, std::function<void()> callback, qsCustomLookAndFeel& lf)
    : config (c), onChange (std::move (callback)), lookAndFeel (lf)
{
    setLookAndFeel (&lookAndFeel);
    const auto text = lookAndFeel.textColour, accent = lookAndFeel.fillColour;

    titleLabel.setText ("Flow Settings", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, text);
    addAndMakeVisible (titleLabel);

    lineCountLabel.setJustificationType (juce::Justification::centredRight);
    lineCountLabel.setColour (juce::Label::textColourId, accent);
    addAndMakeVisible (lineCountLabel);
    updateLineCountDisplay();

    const auto& table = rowTable();
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& def = table[i];
        auto& r = rows[i];
        // One-based, to match `row` and the numbers written out in the other methods.
        const int number = (int) i + 1;

        switch (def.kind)
        {
            case Kind::header:
                r.caption.setText (def.caption, juce::dontSendNotification);
                r.caption.setColour (juce::Label::textColourId, def.accent ? accent : text);
                addAndMakeVisible (r.caption);
                break;

            case Kind::slider:
            {
                r.slider = std::make_unique<ValueBoxSlider>();
                const auto set = def.field.set;
                // Row 2 is the line count, the one slider whose value is also shown in the top
                // strip.
                const bool isLineCount = number == 2;
                setupSlider (*r.slider, r.caption, def.caption, def.minimum, def.maximum, def.interval, def.field.get (config),
                             [this, set, isLineCount] (double v) {
                                 // The field is written first because `updateLineCountDisplay`
                                 // reads the count back from `config`, not from the slider.
                                 set (config, v);
                                 if (isLineCount)
                                     updateLineCountDisplay();
                             });
                break;
            }

            case Kind::combo:
            {
                r.caption.setText (def.caption, juce::dontSendNotification);
                r.caption.setColour (juce::Label::textColourId, text);
                addAndMakeVisible (r.caption);
                r.combo = std::make_unique<qsComboBox>();
                auto& box = *r.combo;
                // Item ids are the value plus one, since JUCE keeps id 0 for "nothing selected".
                // `traceBoth`, value 2, is item 3, and the change handler subtracts the one again.
                for (int item = 0; item < def.itemCount; ++item)
                    box.addItem (def.items[item], item + 1);
                box.setSelectedId ((int) def.field.get (config) + 1, juce::dontSendNotification);
                box.setTooltip (def.tooltip);
                // The captured reference stays good because the box lives on the heap and its row
                // owns it, as it does the toggle captured further down.
                box.onChange = [this, &box, set = def.field.set, number] {
                    const int value = box.getSelectedId() - 1;
                    set (config, value);
                    // Row 1 changes which rows exist for the user, so it needs a full pass with a
                    // new layout; the field is already written, as that pass reads `config.mode`.
                    // Row 39 only shows or hides the pivot sliders, whose space is reserved, so
                    // nothing has to move.
                    if (number == 1)
                        updateModeVisibility();
                    else if (number == 39)
                        for (int pivotRow : { 40, 41 })
                            setRowVisible (pivotRow, value == pivotCustom);
                    changed();
                };
                addAndMakeVisible (box);
                break;
            }

            case Kind::toggle:
            {
                r.caption.setText (def.caption, juce::dontSendNotification);
                r.caption.setColour (juce::Label::textColourId, text);
                addAndMakeVisible (r.caption);
                r.toggle = std::make_unique<juce::ToggleButton>();
                auto& button = *r.toggle;
                button.setToggleState (def.field.get (config) > 0.5, juce::dontSendNotification);
                button.onClick = [this, &button, set = def.field.set] {
                    set (config, button.getToggleState() ? 1.0 : 0.0);
                    changed();
                };
                // The tooltip is optional for toggles: "Closed Only:" has none.
                if (def.tooltip != nullptr)
                    button.setTooltip (def.tooltip);
                addAndMakeVisible (button);
                break;
            }
        }

        // Set here because `updateModeVisibility` passes over these rows, and they would otherwise
        // start visible in every pivot mode.
        if (def.shown == Shown::pivot)
            setRowVisible (number, config.pivotMode == pivotCustom);
    }

    // Fonts come first, since `preferredWidth` measures the captions with them. The visibility
    // pass then lays out a panel that still has no size, which the clamping in `resized` allows,
    // and `setSize` brings the real layout.
    applyScaledLook();
    updateModeVisibility();
    setSize (preferredWidth(), lookAndFeel.scaled ((float) baseHeight));
}

FlowSettingsPanel::~FlowSettingsPanel()
{
    // The look is held by reference and lives elsewhere; JUCE asserts when a look is deleted while
    // a component still uses it.
    setLookAndFeel (nullptr);
}

void FlowSettingsPanel::changed()
{
    // The callback may be empty, and calling an empty `std::function` throws.
    if (onChange)
        onChange();
}

// Takes the one-based row number. A header has only its caption to switch.
void FlowSettingsPanel::setRowVisible (int number, bool visible)
{
    auto& r = row (number);
    r.caption.setVisible (visible);
    if (auto* c = r.control())
        c->setVisible (visible);
}

// Sets up one slider row. The setter stores the value and `changed` follows, so the owner's
// callback finds the new value in the config.
void FlowSettingsPanel::setupSlider (juce::Slider& slider, juce::Label& label, const juce::String& name, double minimum, double maximum,
                                     double interval, double value, std::function<void (double)> setter)
{
    label.setText (name + ":", juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, lookAndFeel.textColour);
    addAndMakeVisible (label);

    // The range has to precede the value, which JUCE clamps to it. The handler is attached only
    // afterwards, so opening the panel never writes a clamped value back: a line count of 5000
    // shows as 999 on the slider but stays 5000 in the config until the slider is moved.
    slider.setRange (minimum, maximum, interval);
    slider.setValue (value, juce::dontSendNotification);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, lookAndFeel.scaled (sliderTextWidth), lookAndFeel.scaled (sliderTextHeight));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxHighlightColourId, lookAndFeel.fillColour.withAlpha (0.3f));
    slider.onValueChange = [this, &slider, setter = std::move (setter)] {
        setter (slider.getValue());
        changed();
    };
    addAndMakeVisible (slider);
}

void FlowSettingsPanel::updateLineCountDisplay()
{
    // The slider ends at 999, so the cap of 10000 matters only for a count that was put into the
    // config some other way.
    lineCountLabel.setText ("Rendering: " + juce::String (juce::jmin (config.lineCount, 10000)) + " lines", juce::dontSendNotification);
}

void FlowSettingsPanel::updateModeVisibility()
{
    // Chooses by `config.mode`, so the field must be written before this runs. Going to isolines
    // hides rows 9, 10, 15, 16, 20 and 21 and shows 70 to 72; rows marked hidden stay so in both
    // modes.
    const bool iso = config.mode == isolines;
    const auto& table = rowTable();
    for (int number = 2; number <= rowCount; ++number)
    {
        // The right column is the same in both modes. Without this skip the pivot sliders would be
        // hidden at every mode change, because `Shown::pivot` matches none of the cases below.
        if (number >= 27 && number <= 43)
            continue;
        const auto shown = table[(size_t) number - 1].shown;
        setRowVisible (number, shown == Shown::always || (shown == Shown::flow && ! iso) || (shown == Shown::isolines && iso));
    }
    // Needed even when the size is unchanged: hidden rows on the left give up their space and the
    // mode's own block is swapped.
    resized();
}

// Follows the pivot mode in `config`, whatever the combo shows. No new layout is needed, as rows
// 40 and 41 keep their place while hidden.
void FlowSettingsPanel::updatePivotSlidersVisibility()
{
    for (int number : { 40, 41 })
        setRowVisible (number, config.pivotMode == pivotCustom);
}

void FlowSettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeel.backgroundColour);
}

// Takes fonts and text box sizes from the current UI scale. It runs at each layout, so a changed
// scale shows after the next `resized`.
void FlowSettingsPanel::applyScaledLook()
{
    const float s = lookAndFeel.uiScale;
    titleLabel.setFont (lookAndFeel.getCustomFont (16.0f * s).boldened());
    lineCountLabel.setFont (lookAndFeel.getCustomFont (12.0f * s));

    const auto& table = rowTable();
    for (size_t i = 0; i < table.size(); ++i)
    {
        auto& r = rows[i];
        r.caption.setFont (table[i].kind == Kind::header ? lookAndFeel.getCustomFont (14.0f * s).boldened() : lookAndFeel.getScaledFont());
        if (r.slider != nullptr)
            r.slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, lookAndFeel.scaled (sliderTextWidth),
                                       lookAndFeel.scaled (sliderTextHeight));
    }
}

// Measures the captions as they are set, so their fonts must be up to date. Hidden rows count too,
// which keeps the columns from changing width with the mode. Headers are left out because they
// span the whole column.
int FlowSettingsPanel::captionColumnWidth() const
{
    float widest = 0.0f;
    int border = 0;
    const auto& table = rowTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].kind != Kind::header)
        {
            const auto& caption = rows[i].caption;
            widest = juce::jmax (widest, caption.getFont().getStringWidthFloat (caption.getText()));
            border = juce::jmax (border, caption.getBorderSize().getLeftAndRight());
        }
    // Rounded up so the widest caption is not cut short: at scale 1.0, a text of 92.3 with borders
    // of 10 needs 93 + 10 = 103, which beats the minimum of 85.
    return juce::jmax (lookAndFeel.scaled (captionWidth), (int) std::ceil (widest) + border);
}

// At scale 1.0 with captions at their minimum: 2 * 10 + 20 + 2 * (85 + 215) = 640. `resized`
// splits the width the same way.
int FlowSettingsPanel::preferredWidth() const
{
    const auto sc = [this] (float v) { return lookAndFeel.scaled (v); };
    return 2 * sc (margin) + sc (columnGap) + 2 * (captionColumnWidth() + sc (controlWidth));
}

void FlowSettingsPanel::resized()
{
    // Before anything is measured, because the caption column depends on the fonts set here.
    applyScaledLook();
    const auto sc = [this] (float v) { return lookAndFeel.scaled (v); };
    const int rowH = sc (rowHeight), captionW = captionColumnWidth();

    auto area = getLocalBounds().reduced (sc (margin));
    // Never takes more than is left, so in a panel that is too short the last rows shrink to
    // nothing instead of running over the edge.
    auto take = [] (juce::Rectangle<int>& from, int h) { return from.removeFromTop (juce::jmin (h, from.getHeight())); };

    // At scale 1.0 the top strips use 10 + 26 + 3 + 22 + 6, so both columns start at y = 67.
    auto top = take (area, sc (titleHeight));
    titleLabel.setBounds (top.removeFromLeft (juce::jmin (sc (titleWidth), top.getWidth())));
    lineCountLabel.setBounds (top);
    take (area, sc (rowGap));
    auto modeStrip = take (area, rowH);
    row (1).caption.setBounds (modeStrip.removeFromLeft (juce::jmin (captionW, modeStrip.getWidth())));
    row (1).combo->setBounds (modeStrip.removeFromLeft (juce::jmin (sc (modeBoxWidth), modeStrip.getWidth())));
    take (area, sc (sectionGap));

    // A 640 wide panel leaves 620 inside the margins: 300 for each column and 20 between them. An
    // odd pixel goes to the right column, and a very narrow panel gives a left width of 0, not a
    // negative one.
    auto left = area.removeFromLeft (juce::jmax (0, (area.getWidth() - sc (columnGap)) / 2));
    area.removeFromLeft (juce::jmin (sc (columnGap), area.getWidth()));
    auto right = area;

    // A row: caption and control in one row-high strip, then the row gap unless it ends a section.
    auto place = [&] (juce::Rectangle<int>& column, int number, bool gapAfter = true) {
        auto& r = row (number);
        auto strip = take (column, rowH);
        auto* c = r.control();
        // A header has no control and gets the full strip; other captions share one width, so the
        // controls line up.
        r.caption.setBounds (c == nullptr ? strip : strip.removeFromLeft (juce::jmin (captionW, strip.getWidth())));
        if (c != nullptr)
            c->setBounds (r.toggle != nullptr ? strip.removeFromLeft (juce::jmin (sc (toggleWidth), strip.getWidth())) : strip);
        if (gapAfter)
            take (column, sc (rowGap));
    };
    // A hidden row takes no space, so the rows below it move up. Only for rows with a control: a
    // header number here would dereference null. `isVisible` is the control's own flag, so this
    // works before the panel is on screen.
    auto placeIfShown = [&] (int number) {
        if (row (number).control()->isVisible())
            place (left, number);
    };
    // Adds to the gap of the row above, 3 + 6 at scale 1.0, unless that row was placed without
    // one.
    auto section = [&] (juce::Rectangle<int>& column) { take (column, sc (sectionGap)); };

    for (int number = 2; number <= 14; ++number)
        placeIfShown (number);
    section (left);
    place (left, 15); // kept while hidden
    placeIfShown (16);
    section (left);
    place (left, 17);
    placeIfShown (18);
    placeIfShown (19);
    // The two blocks differ in height: 47 for rows 20 and 21, 97 for rows 70 to 73 at scale 1.0.
    // As isolines also drop rows 9, 10 and 16, worth 75, the left column comes to 621 against 646
    // for flow lines.
    if (config.mode == flowLines)
    {
        section (left);
        place (left, 20);
        place (left, 21, false);
    }
    else if (config.mode == isolines)
    {
        section (left);
        place (left, 70);
        place (left, 71);
        placeIfShown (72);
        place (left, 73, false); // kept while hidden
    }
    section (left);
    place (left, 22);
    place (left, 23);
    place (left, 24);
    placeIfShown (25);
    placeIfShown (26);

    // Placed whether visible or not, so hidden pivot sliders leave a blank space and rows 42 and
    // 43 do not jump. Extra gaps go before the headers at 33 and 38 and before the noise combos at
    // 42.
    for (int number = 27; number <= 43; ++number)
    {
        if (number == 33 || number == 38 || number == 42)
            section (right);
        place (right, number);
    }
}

} // namespace qs::gui
