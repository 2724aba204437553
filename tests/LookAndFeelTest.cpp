// The look-and-feel: colour IDs, UI scale and fonts, the disabled overlay, and what its drawing
// puts where (image snapshots at scale 1.0 with the default theme).

#include "support/ThemeEdit.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/ThemeManager.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Unpremultiplied colour packed as alpha, red, green, blue, so a pixel nothing has painted reads
// as 0. JUCE also returns transparent black for a position outside the image, so a check against 0
// needs a point known to lie inside it.
juce::uint32 argbAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

/** The component painted alone on a transparent image. */
juce::Image snapshot (juce::Component& c)
{
    // Scale 1.0 keeps one image pixel for one component unit, which lets the tests use layout
    // coordinates as pixel positions.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** The bounding box of the pixels that are not fully transparent. */
juce::Rectangle<int> paintedArea (const juce::Image& image)
{
    juce::Rectangle<int> area;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
            {
                // The first painted pixel starts the box and later ones widen it. Pixels enter as
                // 1 × 1 rectangles, so the far edge is counted in: painted corners at (1, 30) and
                // (98, 98) give a box at (1, 30) of 98 × 69.
                area = any ? area.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                any = true;
            }
    return area;
}

// The pixel holding a point on a circle. The angle is in radians, clockwise from twelve o'clock,
// as JUCE counts rotary angles; the cosine is subtracted because y grows downwards. For centre
// (30, 35), radius 16 and angle -1.0 the point is about (16.5, 26.4), so the pixel is (16, 26).
juce::Point<int> onArc (float cx, float cy, float radius, float angle)
{
    return { (int) std::floor (cx + radius * std::sin (angle)), (int) std::floor (cy - radius * std::cos (angle)) };
}
} // namespace

TEST (LookAndFeel, ColourIdsFollowTheThemeAndTextBoxIdsStayTransparent)
{
    qsCustomLookAndFeel lf;
    EXPECT_EQ (lf.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff424242u);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xffff7f00u);
    EXPECT_EQ (lf.uiScale, 1.0f);

    // The theme is one object shared by the whole process, so the edit below has to be undone
    // before the test ends.
    auto& theme = qs::ThemeManager::getInstance();
    const auto saved = theme.toJsonText();
    // Three different colours, so that an ID fed from the wrong theme entry shows up. The track
    // and fill colours are each checked through two IDs further down.
    testsupport::editTheme (theme, [] (auto& t) {
        t.buttonTrackColour = juce::Colour (0xff010203);
        t.fillColour = juce::Colour (0xff040506);
        t.textColour = juce::Colour (0xff070809);
    });
    lf.applyTheme();
    // The reset comes before the checks: they show that the look-and-feel keeps the colours it
    // took in applyTheme() until that is called again.
    theme.resetToDefaults();

    EXPECT_EQ (lf.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff010203u);
    EXPECT_EQ (lf.findColour (juce::ComboBox::backgroundColourId).getARGB(), 0xff010203u);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xff040506u);
    EXPECT_EQ (lf.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xff040506u);
    EXPECT_EQ (lf.findColour (juce::GroupComponent::textColourId).getARGB(), 0xff070809u);

    // Only the alpha counts here, since the colour channels of a fully transparent colour are not
    // seen.
    for (const int id : { (int) juce::Slider::textBoxTextColourId, (int) juce::Slider::textBoxBackgroundColourId,
                          (int) juce::Slider::textBoxHighlightColourId, (int) juce::Slider::textBoxOutlineColourId })
        EXPECT_EQ (lf.findColour (id).getAlpha(), 0) << std::hex << id;
    (void) saved;
}

TEST (LookAndFeel, UIScaleIsClampedAndScalesFontsAndMetrics)
{
    qsCustomLookAndFeel lf;

    // Input and expected scale. The range is 0.5 to 2.0, and NaN must land on the lower end; it
    // compares false with everything, so a clamp made of plain comparisons could let it through.
    // The expected values are exact in binary, which allows the comparison by equality.
    const std::pair<float, float> scales[] = { { 0.3f, 0.5f }, { 0.5f, 0.5f }, { std::nanf (""), 0.5f }, { 3.0f, 2.0f },
                                               { 1.25f, 1.25f }, { 2.0f, 2.0f } };
    for (const auto& [in, out] : scales)
    {
        lf.setUIScale (in);
        EXPECT_EQ (lf.uiScale, out) << in;
    }

    // Depends on the last row above having left the scale at 2.0: 28 is 14 doubled.
    EXPECT_EQ (lf.getScaledFont().getHeight(), 28.0f);

    // The height is a whole number: 26 × 1.25 is 32.5 and must come out as 32, while 26 × 0.5 is
    // exactly 13.
    const std::pair<float, int> buttonHeights[] = { { 1.0f, 26 }, { 1.25f, 32 }, { 0.5f, 13 } };
    for (const auto& [scale, height] : buttonHeights)
    {
        lf.setUIScale (scale);
        EXPECT_EQ (lf.getAlertWindowButtonHeight(), height) << scale;
    }

    // The cache flag is read straight after each font request, and the order matters: a request at
    // 1.25 must leave it unset, and only then does the request at 1.0 set it.
    lf.setUIScale (1.25f);
    EXPECT_EQ (lf.getAlertWindowFont().getHeight(), 17.5f);
    EXPECT_FALSE (lf.standardFontCached);
    lf.setUIScale (1.0f);
    EXPECT_EQ (lf.getAlertWindowFont().getHeight(), 14.0f);
    EXPECT_TRUE (lf.standardFontCached);

    EXPECT_EQ (lf.getCustomTypeface()->getName(), "Oxanium");
}

TEST (LookAndFeel, DisabledOverlayCoversTheBodyBelowTheTitleBar)
{
    struct Case
    {
        float scale;
        juce::Rectangle<int> expected;
    };
    // At scale 1.0 the body starts below the 30 pixel bar and leaves one pixel free at the left,
    // right and bottom: 100 - 30 - 1 = 69 rows. At 1.5 the bar is 45 high and the free edge 2
    // wide, so 100 - 45 - 2 = 53 rows and 100 - 4 = 96 columns.
    const Case cases[] = { { 1.0f, { 1, 30, 98, 69 } }, { 1.5f, { 2, 45, 96, 53 } } };

    for (const auto& c : cases)
    {
        qsCustomLookAndFeel lf;
        lf.setUIScale (c.scale);
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        lf.paintDisabledOverlay (g, { 0, 0, 100, 100 });
        EXPECT_EQ (paintedArea (image), c.expected) << c.scale;
    }

    // Too low for a body: nothing.
    {
        // The limiting height: 31 less the bar of 30 and the bottom edge of 1 leaves no row to
        // paint.
        qsCustomLookAndFeel lf;
        juce::Image image (juce::Image::ARGB, 100, 31, true);
        juce::Graphics g (image);
        lf.paintDisabledOverlay (g, { 0, 0, 100, 31 });
        EXPECT_TRUE (paintedArea (image).isEmpty());
    }

    // Dithered at 0.5: 8 of every 16 pixels, opaque; the threshold 8/16 itself stays clear.
    {
        qsCustomLookAndFeel lf;
        lf.setUIScale (0.5f);
        lf.disabledOverlayDither = true;
        lf.disabledOverlayAlpha = 0.5f;
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g (image);
            lf.paintDisabledOverlay (g, { 0, 0, 40, 40 });
        }
        // Body starts at (1, 15); count one 4 × 4 tile from there.
        int opaque = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
            {
                // The pattern is anchored at the body's corner, not the image's: pixel (1, 15)
                // answers to bayerMatrix[0][0]. An anchor at the image's origin would shift the
                // tile and fail the comparison below.
                const auto alpha = image.getPixelAt (1 + c, 15 + r).getAlpha();
                EXPECT_TRUE (alpha == 0 || alpha == 255);
                opaque += alpha == 255 ? 1 : 0;
                EXPECT_EQ (alpha == 255, qsCustomLookAndFeel::bayerMatrix[r][c] < 0.5f) << r << "," << c;
            }
        EXPECT_EQ (opaque, 8);
    }
}

TEST (LookAndFeel, RotaryKnobDrawsValueBackgroundRingAndModulationArcs)
{
    qsCustomLookAndFeel lf;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    // The knob keeps a pointer, not a copy, so the look-and-feel must outlive its use; it is
    // declared first and detached at the end.
    knob.setLookAndFeel (&lf);
    knob.setRange (0.0, 1.0);
    knob.setValue (0.5);
    knob.setBounds (0, 0, 60, 80);
    // The drawing learns of the mark and the modulation from these component properties. The
    // modulated position 0.8 lies above the value 0.5, so the modulation arc begins where the
    // value arc ends.
    knob.getProperties().set ("randomizable", true);
    knob.getProperties().set ("hasModulation", true);
    knob.getProperties().set ("modulationModulatedNorm", 0.8);

    const auto layout = lf.getSliderLayout (knob);
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (0, 0, 60, 60));
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (0, 60, 60, 20));

    // Centre (30, 35), arc radius 16, line width 8; ring at radius 24.
    const auto value = onArc (30.0f, 35.0f, 16.0f, -1.0f);
    // JUCE's default rotary range runs from -0.8π to 0.8π, about ±2.51. Value 0.5 is at angle 0
    // and 0.8 at about 1.51, so -1.0 falls in the value arc, 0.7 in the modulation arc and 1.9 in
    // the bare track beyond both.
    const auto background = onArc (30.0f, 35.0f, 16.0f, 1.9f);
    const auto modulation = onArc (30.0f, 35.0f, 16.0f, 0.7f);

    auto image = snapshot (knob);
    EXPECT_EQ (argbAt (image, value.x, value.y), 0xffff7f00u);
    EXPECT_EQ (argbAt (image, background.x, background.y), 0xff424242u);
    // The top of the ring: 35 - 24 = 11.
    EXPECT_EQ (argbAt (image, 30, 11), 0xff0080ffu);
    EXPECT_EQ (argbAt (image, modulation.x, modulation.y), 0xff7fde00u);
    EXPECT_EQ (argbAt (image, 30, 35), 0u) << "the knob is a ring";

    // Disabling takes the value colour off the arc, leaving the track colour there, but the ring
    // stays.
    knob.setEnabled (false);
    image = snapshot (knob);
    EXPECT_EQ (argbAt (image, value.x, value.y), 0xff424242u) << "no value arc when disabled";
    EXPECT_EQ (argbAt (image, 30, 11), 0xff0080ffu);

    knob.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, SliderLayoutRows)
{
    qsCustomLookAndFeel lf;
    using S = juce::Slider;
    struct Case
    {
        S::SliderStyle style;
        S::TextEntryBoxPosition position;
        // Rotary rows: the text row is 20 high and spans the full width whatever box size was
        // asked for, and a box on the left is laid out as one below. On the right it keeps its
        // width of 50 and is centred: (100 - 20) / 2 = 40.
        juce::Rectangle<int> slider, box;
    };
    // A 200 × 100 slider with a 50 × 16 text box.
    const Case cases[] = {
        { S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, { 0, 0, 200, 80 }, { 0, 80, 200, 20 } },
        { S::RotaryHorizontalVerticalDrag, S::TextBoxLeft, { 0, 0, 200, 80 }, { 0, 80, 200, 20 } },
        { S::RotaryHorizontalVerticalDrag, S::TextBoxAbove, { 0, 20, 200, 80 }, { 0, 0, 200, 20 } },
        { S::RotaryHorizontalVerticalDrag, S::TextBoxRight, { 0, 0, 150, 100 }, { 150, 40, 50, 20 } },
        { S::LinearHorizontal, S::TextBoxLeft, { 54, 0, 146, 100 }, { 0, 0, 50, 100 } },
        { S::LinearHorizontal, S::TextBoxRight, { 0, 0, 146, 100 }, { 150, 0, 50, 100 } },
        { S::LinearHorizontal, S::TextBoxAbove, { 0, 16, 200, 84 }, { 75, 0, 50, 16 } },
        { S::LinearHorizontal, S::TextBoxBelow, { 0, 0, 200, 84 }, { 75, 84, 50, 16 } },
        { S::LinearVertical, S::TextBoxAbove, { 0, 20, 200, 80 }, { 75, 0, 50, 16 } },
        { S::LinearVertical, S::TextBoxBelow, { 0, 0, 200, 80 }, { 75, 84, 50, 16 } },
        { S::LinearVertical, S::TextBoxLeft, { 50, 0, 150, 100 }, { 0, 42, 50, 16 } },
        { S::LinearVertical, S::TextBoxRight, { 0, 0, 150, 100 }, { 150, 42, 50, 16 } },
        { S::LinearHorizontal, S::NoTextBox, { 0, 0, 200, 100 }, {} },
    };

    // Linear rows keep the 50 × 16 box, except that a horizontal slider's side box takes the full
    // height. A gap of 4 appears beside a horizontal slider (200 - 50 - 4 = 146) and above or
    // below a vertical one (100 - 16 - 4 = 80), not in the other placements.
    for (const auto& c : cases)
    {
        S slider (c.style, c.position);
        // The constructor takes only the position; the box size has to be set here, and this call
        // needs the position again.
        slider.setTextBoxStyle (c.position, false, 50, 16);
        slider.setBounds (0, 0, 200, 100);
        const auto layout = lf.getSliderLayout (slider);
        EXPECT_EQ (layout.sliderBounds, c.slider) << (int) c.style << " " << (int) c.position;
        EXPECT_EQ (layout.textBoxBounds, c.box) << (int) c.style << " " << (int) c.position;
    }
}

TEST (LookAndFeel, ButtonBodyIsInsetWithTheMarkInTheMargin)
{
    qsCustomLookAndFeel lf;
    juce::TextButton button;
    button.setLookAndFeel (&lf);
    button.setBounds (0, 0, 100, 30);
    // The mark's margin takes 4 pixels at the top and left only, so the body runs from (4, 4) to
    // the far corner.
    button.getProperties().set ("randomizable", true);

    auto image = snapshot (button);
    EXPECT_EQ (argbAt (image, 50, 0), 0xff0080ffu) << "top bar";
    EXPECT_EQ (argbAt (image, 0, 20), 0xff0080ffu) << "left bar";
    EXPECT_EQ (argbAt (image, 3, 3), 0u) << "margin";
    EXPECT_EQ (argbAt (image, 4, 4), 0xff424242u) << "body";
    EXPECT_EQ (argbAt (image, 99, 29), 0xff424242u) << "body reaches the far corner";

    button.getProperties().set ("randomizable", false);
    image = snapshot (button);
    EXPECT_EQ (argbAt (image, 50, 0), 0u);

    button.setToggleState (true, juce::dontSendNotification);
    image = snapshot (button);
    EXPECT_EQ (argbAt (image, 10, 10), 0xffff7f00u) << "on colour";
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, GroupFrameStandardAndMinimalStyles)
{
    qsCustomLookAndFeel lf;
    struct Case
    {
        const char* name;
        bool minimal;
    };
    // The minimal style is chosen by finding "minimal" anywhere in the component's name, with case
    // respected: "minimalist" matches, "Minimal" does not.
    const Case cases[] = { { "compressor", false }, { "panel minimal", true }, { "Minimal", false }, { "minimalist", true } };

    for (const auto& c : cases)
    {
        juce::GroupComponent group (c.name, "title");
        group.setLookAndFeel (&lf);
        group.setBounds (0, 0, 200, 100);
        const auto image = snapshot (group);

        if (c.minimal)
        {
            EXPECT_EQ (argbAt (image, 100, 50), 0u) << c.name;
            // Any alpha will do, so the check does not depend on how strongly the line is drawn.
            EXPECT_GT (image.getPixelAt (0, 50).getAlpha(), 0) << c.name << ": side line";
            EXPECT_EQ (argbAt (image, 5, 15), 0u) << c.name << ": no title bar";
        }
        else
        {
            EXPECT_EQ (argbAt (image, 5, 15), 0xffc4c4c4u) << c.name << ": title bar";
            EXPECT_EQ (argbAt (image, 5, 31), 0xffdededeu) << c.name << ": body";
            // The separator is the last of the bar's 30 rows, 0 to 29, so the body begins at row
            // 30.
            EXPECT_EQ (argbAt (image, 5, 29), 0xff161616u) << c.name << ": separator";
            EXPECT_EQ (argbAt (image, 5, 30), 0xffdededeu) << c.name << ": bar is 30 high";
        }
        group.setLookAndFeel (nullptr);
    }
}
