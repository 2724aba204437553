/*
 * Draws the program's JUCE widgets in the colours of the current theme and sizes most of their
 * parts by one UI scale. applyTheme copies the theme's colours into members and then into JUCE's
 * colour ids; the drawing methods read the members directly and go through findColour where a
 * component may carry its own override. setUIScale changes the factor that scaled() and
 * getScaledFont() apply, so both text and geometry follow it. Components switch on extra drawing
 * through named properties such as "randomizable", which the paint code looks up on each call. The
 * slider methods share getSliderLayout, so the painted caption lands where the slider puts its
 * text box.
 */
#include "qsCustomLookAndFeel.h"

#include "BinaryData.h"
#include "ThemeManager.h"

#include <cmath>

namespace
{
// Angles in radians, clockwise from twelve o'clock, as JUCE's arcs take them. The knob runs from
// about -134 to +134 degrees, a span of 4.68 radians with the gap at the bottom, so the middle of
// the range points straight up.
constexpr float arcStart = -2.34f;
constexpr float arcEnd = 2.34f;
constexpr float arcSpan = arcEnd - arcStart;

// A property that was never set reads as false, so a component opts in by setting it and needs no
// entry otherwise. The lookup is by exact name.
bool flag (const juce::Component& c, const char* name)
{
    return (bool) c.getProperties().getWithDefault (name, false);
}
} // namespace

// applyTheme has to come first, because the four slider text box colours take their RGB from the
// members it fills. They are fully transparent since the sliders' captions are painted by the
// slider drawing methods. applyColourIds does not touch these four ids, so they stay transparent
// through later theme changes.
qsCustomLookAndFeel::qsCustomLookAndFeel()
{
    applyTheme();

    setColour (juce::Slider::textBoxTextColourId, textColour.withAlpha (0.0f));
    setColour (juce::Slider::textBoxBackgroundColourId, sliderTrackColour.withAlpha (0.0f));
    setColour (juce::Slider::textBoxHighlightColourId, fillColour.withAlpha (0.0f));
    setColour (juce::Slider::textBoxOutlineColourId, outlineColour.withAlpha (0.0f));
}

qsCustomLookAndFeel::~qsCustomLookAndFeel() = default;

// Call again after the theme changes. The colours are copied, so nothing here follows the theme by
// itself, and the call repaints nothing. The members must be filled before applyColourIds runs at
// the end, since that is where it reads them; a colour added to the theme needs its copy above
// that call.
void qsCustomLookAndFeel::applyTheme()
{
    const auto& t = qs::ThemeManager::getInstance().colours();

    backgroundColour = t.backgroundColour;
    fillColour = t.fillColour;
    sliderTrackColour = t.sliderTrackColour;
    buttonTrackColour = t.buttonTrackColour;
    randomizableColour = t.randomizableColour;
    textColour = t.textColour;
    outlineColour = t.outlineColour;
    groupTitleBarColour = t.groupTitleBarColour;
    groupTitleBarTextColour = t.groupTitleBarTextColour;
    groupBkgColour = t.groupBkgColour;
    buttonTextColour = t.buttonTextColour;
    lowFillColour = t.lowFillColour;
    highFillColour = t.highFillColour;
    graphLineColour = t.graphLineColour;
    modulationColour = t.modulationColour;
    meterBkgColour = t.meterBkgColour;
    disabledOverlayColour = t.disabledOverlayColour;
    disabledOverlayAlpha = t.disabledOverlayAlpha;
    disabledOverlayDither = t.disabledOverlayDither;
    graphBackgroundColour = t.graphBackgroundColour;
    graphGridColour = t.graphGridColour;
    graphGridAlpha = t.graphGridAlpha;
    visualizerLeftColour = t.visualizerLeftColour;
    visualizerRightColour = t.visualizerRightColour;
    visualizerBackgroundColour = t.visualizerBackgroundColour;
    visualizerOutline = t.visualizerOutline;
    tabBackgroundColour = t.tabBackgroundColour;

    applyColourIds();
}

// Gives stock JUCE widgets the same palette as the code that paints from the members. These are
// defaults: a colour set on a component itself still wins in findColour. Text ids that go through
// readableOn keep the theme's choice only while it contrasts enough with the surface named beside
// it.
void qsCustomLookAndFeel::applyColourIds()
{
    using namespace juce;
    setColour (TextButton::buttonColourId, buttonTrackColour);
    setColour (TextButton::buttonOnColourId, fillColour);
    setColour (TextButton::textColourOffId, buttonTextColour);
    setColour (TextButton::textColourOnId, buttonTextColour);
    setColour (ToggleButton::textColourId, textColour);
    setColour (ToggleButton::tickColourId, fillColour);
    setColour (ToggleButton::tickDisabledColourId, buttonTrackColour);
    setColour (Slider::trackColourId, fillColour);
    setColour (Slider::backgroundColourId, sliderTrackColour);
    setColour (Slider::rotarySliderFillColourId, fillColour);
    setColour (Slider::rotarySliderOutlineColourId, sliderTrackColour);
    setColour (ComboBox::backgroundColourId, buttonTrackColour);
    setColour (ComboBox::textColourId, buttonTextColour);
    setColour (ComboBox::outlineColourId, outlineColour);
    setColour (ComboBox::buttonColourId, fillColour);
    setColour (ComboBox::arrowColourId, buttonTextColour);
    setColour (GroupComponent::outlineColourId, outlineColour);
    setColour (GroupComponent::textColourId, textColour);
    setColour (TooltipWindow::backgroundColourId, buttonTrackColour);
    setColour (TooltipWindow::textColourId, buttonTextColour);
    setColour (TooltipWindow::outlineColourId, outlineColour);
    setColour (PopupMenu::backgroundColourId, buttonTrackColour);
    setColour (PopupMenu::textColourId, buttonTextColour);
    setColour (PopupMenu::headerTextColourId, fillColour);
    setColour (PopupMenu::highlightedBackgroundColourId, fillColour);
    setColour (PopupMenu::highlightedTextColourId, buttonTextColour);

    // The framework's own dialogs (alerts and, where the desktop has no chooser of its own, the
    // file chooser) in the theme's colours, every text readable on what it is drawn on. The alert
    // box is the button track's colour, so its buttons take the background's (see
    // alertButtonColours).
    const auto boxText = readableOn (buttonTrackColour, buttonTextColour);
    setColour (AlertWindow::backgroundColourId, buttonTrackColour);
    setColour (AlertWindow::textColourId, boxText);
    setColour (AlertWindow::outlineColourId, outlineColour);
    setColour (FileChooserDialogBox::titleTextColourId, boxText);
    setColour (ListBox::backgroundColourId, groupBkgColour);
    setColour (ListBox::outlineColourId, outlineColour);
    setColour (ListBox::textColourId, readableOn (groupBkgColour, textColour));
    setColour (DirectoryContentsDisplayComponent::textColourId, readableOn (groupBkgColour, textColour));
    setColour (DirectoryContentsDisplayComponent::highlightColourId, fillColour);
    setColour (DirectoryContentsDisplayComponent::highlightedTextColourId, readableOn (fillColour, buttonTextColour));
    setColour (FileBrowserComponent::currentPathBoxBackgroundColourId, groupBkgColour);
    setColour (FileBrowserComponent::currentPathBoxTextColourId, readableOn (groupBkgColour, textColour));
    setColour (FileBrowserComponent::currentPathBoxArrowColourId, readableOn (groupBkgColour, textColour));
    setColour (FileBrowserComponent::filenameBoxBackgroundColourId, groupBkgColour);
    setColour (FileBrowserComponent::filenameBoxTextColourId, readableOn (groupBkgColour, textColour));
    // The default for labels that set no colour of their own: white wherever it reaches the
    // contrast limit on the button track colour, otherwise whichever of black and white reads
    // better there.
    setColour (Label::textColourId, readableOn (buttonTrackColour, juce::Colours::white));
    setColour (TextEditor::textColourId, readableOn (groupBkgColour, textColour));
    // A selection is only a 40 % tint over the editor's background, so the selected text below is
    // judged against that same background and not against the full fill colour.
    setColour (TextEditor::highlightColourId, fillColour.withAlpha (0.4f));
    setColour (TextEditor::highlightedTextColourId, readableOn (groupBkgColour, textColour));
    setColour (CaretComponent::caretColourId, readableOn (groupBkgColour, textColour));
}

qsCustomLookAndFeel::ButtonColours qsCustomLookAndFeel::alertButtonColours() const noexcept
{
    // A body that stands out from the box, its caption readable on it.
    const auto body = contrastRatio (backgroundColour, buttonTrackColour) >= 1.5f ? backgroundColour
                                                                                   : readableOn (buttonTrackColour, backgroundColour);
    return { body, readableOn (body, textColour) };
}

// The WCAG contrast ratio: each channel is turned from sRGB to linear light, the three are
// weighted into a luminance from 0 to 1, and the lighter is divided by the darker. The result runs
// from 1 for equal colours to 21 for black on white (1.05 / 0.05), whatever the order of the
// arguments. The added 0.05 also keeps the divisor above zero for black. Alpha plays no part.
float qsCustomLookAndFeel::contrastRatio (juce::Colour a, juce::Colour b) noexcept
{
    const auto luminance = [] (juce::Colour c) {
        const auto channel = [] (juce::uint8 v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };
    const double la = luminance (a), lb = luminance (b);
    return (float) ((juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05));
}

// Keeps the preferred colour, its own alpha included, from a contrast of 4.5 upwards. A grey with
// all channels at 119 gives about 4.48 on white, so it is replaced by black. The fallback always
// passes the limit: the ratios of black and white against one background multiply to 21, so the
// larger is at least about 4.58.
juce::Colour qsCustomLookAndFeel::readableOn (juce::Colour background, juce::Colour preferred) noexcept
{
    const auto opaque = preferred.withAlpha (1.0f);
    if (contrastRatio (background, opaque) >= 4.5f)
        return preferred;

    return contrastRatio (background, juce::Colours::black) >= contrastRatio (background, juce::Colours::white) ? juce::Colours::black
                                                                                                              : juce::Colours::white;
}

//==============================================================================
juce::Typeface::Ptr qsCustomLookAndFeel::getCustomTypeface()
{
    // Built from the embedded font data on first use and kept, so the fonts made below share one
    // typeface and the data is parsed once.
    if (customTypeface == nullptr)
        customTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::OxaniumRegular_woff, BinaryData::OxaniumRegular_woffSize);

    return customTypeface;
}

// Only the unscaled standard height is cached; another height builds a new Font on each call. The
// exact float comparison is enough because a near miss merely takes the uncached path. The height
// is used as given, so callers that want the UI scale multiply it in themselves.
juce::Font qsCustomLookAndFeel::getCustomFont (float height)
{
    if (height != fontHeight)
        return juce::Font (getCustomTypeface()).withHeight (height);

    if (! standardFontCached)
    {
        standardFont = juce::Font (getCustomTypeface()).withHeight (fontHeight);
        standardFontCached = true;
    }

    return standardFont;
}

// The cached font is keyed by its height, so a changed scale is noticed on the next call. Paint
// code calls this often, and the usual case is one comparison and a copy.
juce::Font qsCustomLookAndFeel::getScaledFont()
{
    const float height = fontHeight * uiScale;

    if (scaledFontHeight != height)
    {
        scaledFont = juce::Font (getCustomTypeface()).withHeight (height);
        scaledFontHeight = height;
    }

    return scaledFont;
}

// Limits the scale to 0.5 to 2.0, so 3 becomes 2 and 0.2 becomes 0.5. Setting the cached height to
// 0 makes getScaledFont build a new font next time. Components are neither laid out nor repainted
// here; the caller has to bring that about, or bounds and label borders keep the old scale.
void qsCustomLookAndFeel::setUIScale (float s)
{
    uiScale = s > 0.5f ? juce::jmin (s, 2.0f) : 0.5f; // NaN fails the comparison: 0.5
    standardFontCached = false;
    scaledFontHeight = 0.0f;
}

// Truncates, so lengths round down: scaled (5) at a scale of 1.5 is 7, not 8. Code that must meet
// an edge computed here should call this too rather than round on its own.
int qsCustomLookAndFeel::scaled (float v) const noexcept
{
    // A small bias so that 0.9 × 930 is 837 and not 836.99994.
    return (int) (v * uiScale + 0.001f);
}

// Tints the inside of a group and leaves its title bar and outline untouched. Both insets are
// rounded up, so a partly covered edge pixel counts as frame. With a side of 1 and a top of 20, an
// area of 200 by 100 gets a tint at (1, 20) of 198 by 79. The nested jmax calls turn an area
// smaller than its frame into an empty rectangle, which ends the method early.
void qsCustomLookAndFeel::paintDisabledOverlay (juce::Graphics& g, juce::Rectangle<int> area)
{
    const int side = (int) std::ceil (juce::jmax (outlineThickness * uiScale, 1.0f));
    const int top = (int) std::ceil (groupTitleBarHeight * uiScale);
    const juce::Rectangle<int> tint (area.getX() + side, area.getY() + top,
                                     juce::jmax (0, juce::jmax (0, area.getWidth() - side) - side),
                                     juce::jmax (0, juce::jmax (0, area.getHeight() - side) - top));

    if (tint.isEmpty())
        return;

    if (! disabledOverlayDither)
    {
        g.setColour (disabledOverlayColour.withAlpha (disabledOverlayAlpha));
        g.fillRect (tint);
        return;
    }

    // Dithering replaces blending: a pixel of the 4 by 4 tile is either opaque or clear, and it is
    // opaque when the alpha exceeds that cell's threshold. A larger alpha therefore covers more
    // pixels instead of making each one denser.
    juce::Image tile (juce::Image::ARGB, 4, 4, true);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            tile.setPixelAt (c, r, disabledOverlayAlpha > bayerMatrix[r][c] ? disabledOverlayColour.withAlpha ((juce::uint8) 255)
                                                                            : juce::Colours::transparentBlack);

    // The tile is anchored to the tint's corner, so the pattern moves with the panel. The opacity
    // is 1 because the alpha has already been spent on choosing the pixels.
    g.setTiledImageFill (tile, tint.getX(), tint.getY(), 1.0f);
    g.fillRect (tint);
}

//==============================================================================
float qsCustomLookAndFeel::markThickness() const noexcept
{
    // Never thinner than one unit, so the mark does not fade away at small scales.
    return juce::jmax (randomizableMarkThickness * uiScale, 1.0f);
}

// Two bars, along the top and left edges of the given rectangle. Buttons, combo boxes and marked
// labels start their body 4 units in from those two edges, which is the strip these bars are drawn
// in.
void qsCustomLookAndFeel::drawRandomizableMark (juce::Graphics& g, juce::Rectangle<float> a) const
{
    const float t = markThickness();
    g.setColour (randomizableColour);
    g.fillRect (a.getX(), a.getY(), a.getWidth(), t);
    g.fillRect (a.getX(), a.getY(), t, a.getHeight());
}

// Angles are as for arcStart. The final true starts a new sub-path; without it JUCE would join the
// arc to the origin with a straight line.
juce::Path qsCustomLookAndFeel::arc (float cx, float cy, float radius, float from, float to) const
{
    juce::Path p;
    p.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    return p;
}

//==============================================================================
void qsCustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                                bool highlighted, bool down)
{
    const float s = uiScale;
    const auto b = button.getLocalBounds().toFloat();
    // The body gives up 4 units at the top and left only and stays flush with the right and
    // bottom. At scale 1 a 100 by 30 button has a body of 96 by 26 at (4, 4). The jmax calls keep
    // a tiny button from getting a negative size.
    const juce::Rectangle<float> body (b.getX() + 4 * s, b.getY() + 4 * s, juce::jmax (b.getWidth() - 4 * s, 0.0f),
                                       juce::jmax (b.getHeight() - 4 * s, 0.0f));

    // Inside an alert the passed background is ignored, because ordinary buttons share their
    // default colour with the alert box. There, only pressing and hovering darken the body and the
    // toggle state has no effect. Elsewhere the pressed or toggled colour takes precedence over
    // the hover tint.
    const bool inAlert = button.findParentComponentOfClass<juce::AlertWindow>() != nullptr;
    auto colour = inAlert ? alertButtonColours().body : background;
    if (inAlert && (down || highlighted))
        colour = colour.darker (down ? 0.2f : 0.1f);
    else if (down || button.getToggleState())
        colour = button.findColour (juce::TextButton::buttonOnColourId);
    else if (highlighted)
        colour = background.brighter (0.1f);

    g.setColour (colour);
    g.fillRect (body);

    // Takes the full bounds, not the body, so that the bars run along the outer edges.
    if (flag (button, "randomizable"))
        drawRandomizableMark (g, b);
}

// Draws the caption by one of two routes: fitted into an indented area, over two lines at most, or
// as a single shrunken word across the whole body. The choice of colour repeats the alert test of
// drawButtonBackground; the two must agree, or a caption could be drawn on a body it was not
// chosen for.
void qsCustomLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getScaledFont();
    g.setFont (font);
    const auto caption = button.findParentComponentOfClass<juce::AlertWindow>() != nullptr
                             ? alertButtonColours().text
                             : button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    g.setColour (caption.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    const int bw = button.getWidth(), bh = button.getHeight();
    const int e = scaled (4);
    const int yIndent = juce::jmin (scaled (4), button.proportionOfHeight (0.3f));
    // Side indents grow with the button but are capped by the font. With a font 15 high, a 100 by
    // 30 button at scale 1 has a corner size of 15 and a cap of 9, so each side gets min (9, 2 +
    // 7) = 9. A side connected to a neighbour uses a quarter of the corner size instead: 2 + 3 =
    // 5.
    const int cornerSize = juce::jmin (bw, bh) / 2;
    const int fh = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fh, scaled (2) + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fh, scaled (2) + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    // The extra e is the body's own offset, which also shifts the text area right and down so that
    // the caption is centred on the body. The 100 by 30 button above leaves 100 - 9 - 9 - 4 = 78
    // units for text.
    const int tw = bw - leftIndent - rightIndent - e;

    if (tw <= 0)
        return;

    const juce::Rectangle<int> area (leftIndent + e, yIndent + e, tw, bh - 2 * yIndent - e);
    const auto text = button.getButtonText();

    // A one-word caption that does not fit its box ("<" in a 25-pixel button, a small framework
    // button at a large scale) is drawn whole in the middle of the button's body, its font no
    // larger than the body allows, rather than squeezed into an ellipsis or left out.
    const float width = font.getStringWidthFloat (text);

    // Captions with a space or line break always take this route, since they can wrap. A single
    // word takes it only if it fits at full size and the area is at least half a line high.
    if (text.isEmpty() || text.containsAnyOf ("\r\n ") || (width <= (float) tw && (float) area.getHeight() >= 0.5f * font.getHeight()))
    {
        g.drawFittedText (text, area, juce::Justification::centred, 2);
        return;
    }

    const juce::Rectangle<int> body (e, e, juce::jmax (bw - e, 0), juce::jmax (bh - e, 0));
    // Text width grows in proportion to font height, so this is the height at which the word just
    // fills the body. A word 42 wide at height 16 in a body 21 wide comes down to 8. The smallest
    // of this, 80 % of the body's height and the normal height is used, so the text never grows.
    const float fitsWidth = width > 0.0f ? font.getHeight() * (float) body.getWidth() / width : font.getHeight();
    g.setFont (font.withHeight (juce::jmin (font.getHeight(), (float) body.getHeight() * 0.8f, fitsWidth)));
    g.drawText (text, body, juce::Justification::centred, false);
}

// The tick box is a square whose side is the button's height, with the caption to its right. If
// the button is narrower than it is high, the square is centred and overhangs equally on both
// sides: 20 by 30 puts it at x = -5.
void qsCustomLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const float s = uiScale;
    const auto b = button.getLocalBounds().toFloat();
    const float h = b.getHeight();
    const float bx = b.getX() + (juce::jmin (b.getWidth(), h) - h) / 2.0f;
    const float y = b.getY();

    g.setColour (buttonTrackColour);
    g.fillRect (bx + 4 * s, y + 4 * s, juce::jmax (h - 4 * s, 0.0f), juce::jmax (h - 4 * s, 0.0f));

    if (flag (button, "randomizable"))
        drawRandomizableMark (g, { bx, y, h, h });

    if (button.getToggleState())
    {
        // The fill sits 4 units inside the box on all four sides. At a height of 28 and scale 1
        // the box spans 4 to 28 and the fill 8 to 24, which is why 12 and not 16 is subtracted
        // from the size.
        g.setColour (fillColour);
        g.fillRect (bx + 8 * s, y + 8 * s, juce::jmax (h - 12 * s, 0.0f), juce::jmax (h - 12 * s, 0.0f));
    }

    if (button.getButtonText().isEmpty())
        return;

    g.setColour (textColour.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (getScaledFont());
    // The caption starts 5 units right of the square. Its top inset equals the box's, so the two
    // are centred on the same line.
    const int x0 = (int) h + scaled (5), y0 = scaled (4);
    const int w = button.getWidth() - x0 - scaled (2), ht = button.getHeight() - scaled (4);

    if (w > 0 && ht > 0)
        g.drawFittedText (button.getButtonText(), x0, y0, w, ht, juce::Justification::centredLeft, 10);
}

// The fill must stay the colour that alertButtonColours measures against, or the buttons may no
// longer stand out. The frame is 2 units wide but never thinner than 1.
void qsCustomLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& window, const juce::Rectangle<int>& textArea,
                                        juce::TextLayout& layout)
{
    const auto b = window.getLocalBounds();
    g.setColour (buttonTrackColour);
    g.fillRect (b);
    g.setColour (outlineColour);
    g.drawRect (b.toFloat(), juce::jmax (2.0f * uiScale, 1.0f));
    g.setColour (readableOn (buttonTrackColour, buttonTextColour));
    layout.draw (g, textArea.toFloat());
}

// The framework asks for these sizes when it builds an alert, so each multiplies in the scale
// itself: at 1.5 a button is 39 high. The fonts go through getCustomFont, which does not apply the
// scale.
int qsCustomLookAndFeel::getAlertWindowButtonHeight() { return (int) (26.0f * uiScale); }
juce::Font qsCustomLookAndFeel::getAlertWindowTitleFont() { return getCustomFont (18.0f * uiScale); }
juce::Font qsCustomLookAndFeel::getAlertWindowMessageFont() { return getCustomFont (14.0f * uiScale); }
juce::Font qsCustomLookAndFeel::getAlertWindowFont() { return getCustomFont (14.0f * uiScale); }

//==============================================================================
void qsCustomLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (buttonTrackColour);
    g.setColour (outlineColour);
    g.drawRect (0, 0, width, height, 1);
}

// Both background callbacks lead to the same drawing, so a menu looks alike whatever its options.
void qsCustomLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height, const juce::PopupMenu::Options&)
{
    drawPopupMenuBackground (g, width, height);
}

// Works inwards from both ends of the row: the icon or a small indent takes its share on the left,
// the submenu arrow takes its share on the right, and the text gets what remains in tx and rw. The
// unnamed parameters, the ticked state and the shortcut text, are not drawn.
void qsCustomLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                             bool isHighlighted, bool, bool hasSubMenu, const juce::String& text, const juce::String&,
                                             const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    if (isSeparator)
    {
        // A line one pixel high at the middle of the row, 5 pixels short of each end. A row 10
        // high puts it 5 down; a row of height 0 gets a line of height 0, not one that spills into
        // its neighbour.
        const int ah = juce::jmax (area.getHeight(), 0), h2 = ah / 2;
        g.setColour (outlineColour.withAlpha (0.3f));
        g.fillRect (area.getX() + 5, area.getY() + h2, juce::jmax (area.getWidth() - 10, 0), juce::jmin (ah - h2, 1));
        return;
    }

    auto c = textColourToUse != nullptr ? *textColourToUse : buttonTextColour;
    const float k = isActive ? 1.0f : 0.5f;

    // A disabled item gets no highlight even under the mouse. On the highlight the item's own
    // colour gives way to the theme's, because it was chosen for the plain menu background.
    if (isHighlighted && isActive)
    {
        g.setColour (fillColour);
        g.fillRect (area.getX() + 1, area.getY(), juce::jmax (area.getWidth() - 2, 0), juce::jmax (area.getHeight(), 0));
        c = buttonTextColour;
    }

    g.setColour (c.withMultipliedAlpha (k));
    g.setFont (getScaledFont());

    const juce::Rectangle<int> r (area.getX() + 1, area.getY() + 1, juce::jmax (area.getWidth() - 2, 0), juce::jmax (area.getHeight() - 2, 0));
    int tx = r.getX(), rw = r.getWidth();

    if (icon != nullptr)
    {
        // The icon's column is as wide as the row is high, with the picture inset by 2. A row of
        // 200 by 24 leaves 198 by 22 inside, hence a column of 22 and an icon of 18 by 18. Taking
        // the smaller side keeps rw from going negative.
        const int q = juce::jmin (rw, r.getHeight());
        icon->drawWithin (g, juce::Rectangle<int> (r.getX() + 2, r.getY() + 2, juce::jmax (q - 4, 0), juce::jmax (r.getHeight() - 4, 0)).toFloat(),
                          juce::RectanglePlacement::centred, 1.0f);
        tx += q;
        rw -= q;
    }
    else
    {
        const int n = juce::jmin (rw, 6);
        tx += n;
        rw -= n;
    }

    if (hasSubMenu)
    {
        // The arrow is sized from the font: at a height of 20 it reserves 12 units and is 12 high
        // and 7.2 wide. Reducing rw here, before the text is drawn, keeps a long caption out from
        // under it.
        const float a = getPopupMenuFont().getHeight() * 0.6f;
        const int n = juce::jmin ((int) a, rw);
        const float ax = (float) (tx + rw - n);
        rw -= n;
        const float ay = (float) (r.getY() + r.getHeight() / 2);
        juce::Path triangle;
        triangle.addTriangle (ax, ay - a / 2, ax, ay + a / 2, ax + 0.6f * a, ay);
        g.fillPath (triangle);
    }

    // Leaves up to 3 pixels free on the right; the inner jmin stops the width at 0 when less than
    // that remains.
    g.drawFittedText (text, tx, r.getY(), rw - juce::jmin (rw, 3), r.getHeight(), juce::Justification::centredLeft, 1);
}

juce::Font qsCustomLookAndFeel::getPopupMenuFont() { return getScaledFont(); }

// Twice the row height is added to the text's width to make room for the icon column and the
// arrow. Text 80 wide in rows of 24 asks for 128, and a separator there is 12 high. Without a
// standard height the row is 1.3 times the font: 26 for a font of 20. Combo box menus do pass one,
// through getOptionsForComboBoxPopupMenu.
void qsCustomLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                     int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = scaled (50);
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 2 : scaled (10);
        return;
    }

    const auto font = getScaledFont();
    idealWidth = font.getStringWidth (text) + 2 * standardMenuItemHeight;
    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt (font.getHeight() * 1.3f);
}

//==============================================================================
void qsCustomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW,
                                        int buttonH, juce::ComboBox& box)
{
    const float s = uiScale;
    const int m = scaled (4);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRect (m, m, juce::jmax (width - m, 0), juce::jmax (height - m, 0));

    if (flag (box, "randomizable"))
        drawRandomizableMark (g, { 0.0f, 0.0f, (float) width, (float) height });

    // The arrow is centred on the body, which starts m below the top, not on the whole box. A
    // button area 30 high at scale 1 gives 4 + 13 = 17. With that area at x = 100 and 30 wide, the
    // stroke runs from 108 down to the point at 115 and back up to 122.
    const float cy = (float) (buttonY + m + (buttonH - m) / 2);
    juce::Path chevron;
    chevron.startNewSubPath ((float) buttonX + 8 * s, cy - 2 * s);
    chevron.lineTo ((float) buttonX + (float) buttonW / 2.0f, cy + 3 * s);
    chevron.lineTo ((float) (buttonX + buttonW) - 8 * s, cy - 2 * s);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (chevron, juce::PathStrokeType (juce::jmax (2 * s, 1.0f)));
}

juce::Font qsCustomLookAndFeel::getComboBoxFont (juce::ComboBox&) { return getScaledFont(); }

// The caller takes ownership of the label. Its colours are copied from the box here, so the label
// does not follow later changes to them on its own. The background and outline are transparent
// because drawComboBox has already painted the body. The border puts the text m below the top and
// 2 * m from the left, that is m inside the body's left edge.
juce::Label* qsCustomLookAndFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    auto* label = new juce::Label();
    label->setFont (getComboBoxFont (box));
    label->setJustificationType (juce::Justification::centred);
    label->setEditable (false);
    label->setColour (juce::Label::textColourId, box.findColour (juce::ComboBox::textColourId));
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    const int m = scaled (4);
    label->setBorderSize (juce::BorderSize<int> (m, 2 * m, 0, 0));
    return label;
}

void qsCustomLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The 30 units left free on the right are where the arrow goes: JUCE passes the label's right
    // edge to drawComboBox as the start of the button area. At scale 1 a box 200 wide has its
    // label from 1 to 171 and its arrow area from 171 to 200. The font is set again for the same
    // reason as the border.
    label.setBounds (1, 1, box.getWidth() - scaled (30), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    // The border made with the label belongs to the scale of that moment: a box laid out again
    // after the scale changed would otherwise keep it, and a 200 % border leaves a 100 % box no
    // room for its text.
    const int m = scaled (4);
    label.setBorderSize (juce::BorderSize<int> (m, 2 * m, 0, 0));
}

// Menu rows take the height of the box's label and the menu is at least as wide as the box, so it
// looks like an extension of it. The selected item is scrolled into view; with nothing selected
// the id is 0, which JUCE takes as no such request.
juce::PopupMenu::Options qsCustomLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withItemThatMustBeVisible (box.getSelectedId())
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (label.getHeight());
}

//==============================================================================
void qsCustomLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The presence of the property selects this drawing, not its value. A label with
    // "randomizable" set to false still gets the inset body and merely lacks the mark, so its
    // appearance does not jump when the flag is toggled. Labels without the property keep JUCE's
    // drawing.
    if (! label.getProperties().contains ("randomizable"))
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    const float s = uiScale;
    const auto b = label.getLocalBounds().toFloat();
    const juce::Rectangle<float> body (b.getX() + 4 * s, b.getY() + 4 * s, juce::jmax (b.getWidth() - 4 * s, 0.0f),
                                       juce::jmax (b.getHeight() - 4 * s, 0.0f));

    g.setColour (label.findColour (juce::Label::backgroundColourId));
    g.fillRect (body);

    if (flag (label, "randomizable"))
        drawRandomizableMark (g, b);

    if (const auto outline = label.findColour (juce::Label::outlineColourId); ! outline.isTransparent())
    {
        g.setColour (outline);
        g.drawRect (body, juce::jmax (outlineThickness * s, 1.0f));
    }

    // While the text is being edited, the editor component on top shows it; drawing it here as
    // well would put two copies over each other.
    if (label.isBeingEdited())
        return;

    const auto font = getScaledFont();
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    g.setFont (font);
    // As many lines as fit the body are allowed, but at least one: a body 50 high with a font of
    // 20 gives two. The text keeps 4 units clear at the left and right of the body.
    g.drawFittedText (label.getText(), juce::roundToInt (body.getX() + 4 * s), juce::roundToInt (body.getY()),
                      juce::roundToInt (juce::jmax (body.getWidth() - 8 * s, 0.0f)), juce::roundToInt (body.getHeight()),
                      label.getJustificationType(), juce::jmax (1, (int) (body.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

//==============================================================================
juce::Slider::SliderLayout qsCustomLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    using juce::jmax;
    // Run by the slider for its real layout and again by the drawing methods to find the caption's
    // rectangle, so it must depend only on the slider's state and the scale. Subtractions that
    // could go below zero in the track's size are clamped.
    juce::Slider::SliderLayout layout;
    const int w = slider.getWidth(), h = slider.getHeight();
    const int tbw = slider.getTextBoxWidth(), tbh = slider.getTextBoxHeight();
    const int L = scaled (20), G = scaled (4);
    const auto position = slider.getTextBoxPosition();

    layout.sliderBounds = { 0, 0, w, h };
    layout.textBoxBounds = {};

    // The track then fills the component and the caption's rectangle stays empty, so the drawing
    // methods have no room for a caption.
    if (position == juce::Slider::NoTextBox)
        return layout;

    // Rotary sliders use a caption height of 20 units and ignore the slider's own text box height;
    // above or below, they ignore its width too. A 60 by 80 knob at scale 1 with its box below
    // gets a 60 by 60 knob area and a caption at y = 60.
    if (slider.isRotary())
    {
        if (position == juce::Slider::TextBoxAbove)
        {
            layout.sliderBounds = { 0, L, w, jmax (h - L, 0) };
            layout.textBoxBounds = { 0, 0, w, L };
        }
        else if (position == juce::Slider::TextBoxRight)
        {
            layout.sliderBounds = { 0, 0, jmax (w - tbw, 0), h };
            layout.textBoxBounds = { w - tbw, (h - L) / 2, tbw, L };
        }
        else // below, and left behaves like below
        {
            layout.sliderBounds = { 0, 0, w, jmax (h - L, 0) };
            layout.textBoxBounds = { 0, h - L, w, L };
        }
        return layout;
    }

    const bool horizontal = slider.isHorizontal();

    if (position == juce::Slider::TextBoxLeft)
    {
        // Here the gap belongs to the horizontal track, whose end faces the box. With a width of
        // 200 and a box of 50 at scale 1, the track starts at 54 and is 146 wide. A vertical track
        // has the box beside it, centred on its height, and needs no gap.
        layout.sliderBounds = horizontal ? juce::Rectangle<int> (tbw + G, 0, jmax (w - tbw - G, 0), h)
                                         : juce::Rectangle<int> (tbw, 0, jmax (w - tbw, 0), h);
        layout.textBoxBounds = horizontal ? juce::Rectangle<int> (0, 0, tbw, h) : juce::Rectangle<int> (0, (h - tbh) / 2, tbw, tbh);
    }
    else if (position == juce::Slider::TextBoxRight)
    {
        layout.sliderBounds = { 0, 0, jmax (w - tbw - (horizontal ? G : 0), 0), h };
        layout.textBoxBounds = horizontal ? juce::Rectangle<int> (w - tbw, 0, tbw, h) : juce::Rectangle<int> (w - tbw, (h - tbh) / 2, tbw, tbh);
    }
    else
    {
        // Above or below: a vertical track keeps a gap G from its box.
        const int gap = horizontal ? 0 : G;
        const bool above = position == juce::Slider::TextBoxAbove;
        layout.sliderBounds = { 0, above ? tbh + gap : 0, w, jmax (h - tbh - gap, 0) };
        layout.textBoxBounds = { (w - tbw) / 2, above ? 0 : h - tbh, tbw, tbh };
    }

    return layout;
}

// The two unnamed floats are the slider's own start and end angles; the arc constants at the top
// are used instead, so changing a slider's rotary parameters does not change the drawn sweep. p is
// the value's position from 0 to 1.
void qsCustomLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float p, float, float,
                                            juce::Slider& slider)
{
    const float s = uiScale;
    const auto T = getSliderLayout (slider).textBoxBounds;
    const float W = juce::jmax ((float) width - 20 * s, 0.0f);
    // The caption's height is added back, so the ring is sized and centred over the knob area and
    // the caption together. For a 60 by 80 knob with 20 below, at scale 1: W = 40, H = 60, R0 =
    // 20, lw = 8 and r = 16. The stroke is centred on r, so its outer edge falls on R0. The centre
    // is at y = 40 less the offset.
    const float H = juce::jmax ((float) (height + T.getHeight()) - 20 * s, 0.0f);
    const float left = (float) x + 10 * s, top = (float) y + 10 * s;
    const float R0 = juce::jmin (W, H) / 2.0f;
    const float lw = juce::jmin (R0 / 2.0f, 8 * s);
    const float r = R0 - lw / 2.0f;
    const float cx = left + W / 2.0f, cy = top + H / 2.0f - rotaryCentreOffset * s;
    // 0 gives -2.34, 0.5 gives 0, which is straight up, and 1 gives 2.34.
    const float a = arcStart + arcSpan * p;
    const auto stroke = [this] (float thickness) { return juce::PathStrokeType (thickness, strokeJointStyle, strokeEndCapStyle); };

    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    // Slightly thinner than the value arc, so that the arc covers it completely where the two
    // overlap.
    g.strokePath (arc (cx, cy, r, arcStart, arcEnd), stroke (0.9f * lw));

    if (slider.isEnabled())
    {
        g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
        g.strokePath (arc (cx, cy, r, arcStart, a), stroke (lw));
    }

    if (flag (slider, "randomizable"))
    {
        g.setColour (randomizableColour);
        // A ring of its own outside the knob, one line width further out: at radius 24 in the
        // example above.
        g.strokePath (arc (cx, cy, r + lw, arcStart, arcEnd), stroke (markThickness()));
    }

    if (flag (slider, "hasModulation"))
    {
        // The modulated position is read from a property in the same 0 to 1 terms as p, with 0
        // when it is missing. The code that sets it also has to trigger the repaint.
        const auto n = (float) (double) slider.getProperties().getWithDefault ("modulationModulatedNorm", 0.0);
        const float m = arcSpan * n + arcStart;
        // The band runs between the value and the modulated position in whichever order they fall,
        // cut off at the ends of the ring. With p = 0.25 and n = 0.75 it spans -1.17 to 1.17; n =
        // 2 stops at 2.34. A band of 0.01 radians or less is skipped. It is drawn after the value
        // arc and much thinner, so the arc shows on both sides of it.
        const float from = juce::jmax (arcStart, juce::jmin (a, m));
        const float to = juce::jmin (arcEnd, juce::jmax (a, m));

        if (to > from + 0.01f)
        {
            g.setColour (modulationColour);
            g.strokePath (arc (cx, cy, r, from, to), stroke (0.35f * lw));
        }
    }

    g.setColour (textColour);
    g.setFont (getScaledFont());
    // The knob's name turns into its value while the mouse is on it. The text box label's resting
    // text is transparent, so this is the only caption seen until someone edits the value.
    const bool showValue = slider.isMouseOverOrDragging() || slider.isMouseButtonDown();
    // A caption a little wider than its knob ("Threshold" under 60 pixels) is narrowed to fit.
    g.drawFittedText (showValue ? slider.getTextFromValue (slider.getValue()) : slider.getName(), T, juce::Justification::centred, 1, 0.8f);
}

void qsCustomLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                            float maxSliderPos, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float s = uiScale;
    const auto T = getSliderLayout (slider).textBoxBounds;
    const bool horizontal = slider.isHorizontal();
    const bool twoOrThree = slider.isTwoValue() || slider.isThreeValue();
    const bool three = slider.isThreeValue();
    // The track is a quarter of the space across it, up to 12 units: 7.5 for a height of 30 and 12
    // for a height of 60, at scale 1.
    const float tw = juce::jmin (horizontal ? (float) height * 0.25f : (float) width * 0.25f, 12 * s);

    // The line starts at the low end of the range, which is the left for a horizontal slider and
    // the bottom for a vertical one.
    const juce::Point<float> start = horizontal ? juce::Point<float> ((float) x, (float) y + (float) height / 2.0f)
                                                : juce::Point<float> ((float) x + (float) width / 2.0f, (float) (y + height));
    const juce::Point<float> end = horizontal ? juce::Point<float> ((float) (x + width), start.y) : juce::Point<float> (start.x, (float) y);
    const auto along = [&] (float pos) {
        return horizontal ? juce::Point<float> (pos, (float) height / 2.0f) : juce::Point<float> ((float) width / 2.0f, pos);
    };

    juce::Point<float> minPoint, maxPoint, thumbPoint;
    if (twoOrThree)
    {
        minPoint = along (minSliderPos);
        maxPoint = along (maxSliderPos);
        thumbPoint = along (sliderPos);
    }
    else
    {
        // A single-value slider fills from the low end to the current position, and its thumb is
        // the end of that fill.
        minPoint = start;
        maxPoint = horizontal ? juce::Point<float> (sliderPos, (float) y + (float) height / 2.0f)
                              : juce::Point<float> ((float) x + (float) width / 2.0f, sliderPos);
        thumbPoint = maxPoint;
    }

    const juce::PathStrokeType stroke (tw, strokeJointStyle, strokeEndCapStyle);
    juce::Path track;
    track.startNewSubPath (start);
    track.lineTo (end);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.strokePath (track, stroke);

    juce::Path value;
    value.startNewSubPath (minPoint);
    // A three-value slider is filled from its minimum to the middle thumb, a two-value one from
    // its minimum to its maximum.
    value.lineTo (three ? thumbPoint : maxPoint);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (value, stroke);

    if (flag (slider, "randomizable"))
    {
        // The mark is an angle lying 4 units outside the track's top and left. For a horizontal
        // track from (10, 20) to x = 210 with tw = 8, at scale 1, the long bar starts at (6, 12)
        // and is 204 wide, and the short one is 12 high. On a three-value slider the long bar
        // stops at the thumb.
        const float d = 4 * s, t = markThickness();
        g.setColour (randomizableColour);

        if (horizontal)
        {
            const float ex = three ? thumbPoint.x : end.x;
            g.fillRect (start.x - d, start.y - tw / 2 - d, ex - start.x + d, t);
            g.fillRect (start.x - d, start.y - tw / 2 - d, t, tw + d);
        }
        else
        {
            const float ey = three ? thumbPoint.y : end.y;
            const float lx = start.x - tw / 2;
            g.fillRect (lx - d - 0.5f, ey - d, tw + d + 0.5f, t);
            g.fillRect (lx - d - 0.5f, ey - d, t, start.y - ey + d);
        }
    }

    g.setColour (textColour);
    g.setFont (getScaledFont());
    const juce::Justification J = horizontal ? juce::Justification (juce::Justification::right) : juce::Justification (juce::Justification::centred);
    const bool active = slider.isMouseOverOrDragging() || slider.isMouseButtonDown();

    // At rest the caption is the name. In use, a single-value slider shows its value in the same
    // place, while the others keep the name there and show their minimum and maximum in boxes at
    // the two ends.
    if (! active)
    {
        g.drawText (slider.getName(), T, J, true);
        return;
    }

    if (! twoOrThree)
    {
        g.drawText (slider.getTextFromValue (slider.getValue()), T, J, true);
        return;
    }

    // A box of 80 by 20 units centred on the point, mostly opaque so that the text is readable
    // over the track. It leaves the colour at textColour, which the name drawn after the two boxes
    // relies on.
    const auto valueBox = [&] (juce::Point<float> centre, double v) {
        const juce::Rectangle<int> box (juce::roundToInt (centre.x - 40 * s), juce::roundToInt (centre.y - 10 * s), juce::roundToInt (80 * s),
                                        juce::roundToInt (20 * s));
        g.setColour (sliderTrackColour.withAlpha (0.8f));
        g.fillRect (box);
        g.setColour (textColour);
        g.drawText (slider.getTextFromValue (v), box, juce::Justification::centred, true);
    };
    valueBox (minPoint, slider.getMinValue());
    valueBox (maxPoint, slider.getMaxValue());
    g.drawText (slider.getName(), T, J, true);
}

// The caller owns the label. At rest it is fully transparent, because the slider's drawing methods
// paint the name or value in its place; opaque resting colours would cover or double that caption.
// The editing colours are opaque, so the editor hides the caption while someone types. The font
// and colours are those of the moment of creation.
juce::Label* qsCustomLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    using juce::Label;
    using juce::TextEditor;
    auto* label = new SliderTextBoxLabel (slider);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (getScaledFont());
    label->setColour (Label::textColourId, textColour.withAlpha (0.0f));
    label->setColour (Label::backgroundColourId, backgroundColour.withAlpha (0.0f));
    label->setColour (Label::outlineColourId, outlineColour.withAlpha (0.0f));
    label->setColour (Label::textWhenEditingColourId, textColour);
    label->setColour (Label::backgroundWhenEditingColourId, backgroundColour);
    label->setColour (Label::outlineWhenEditingColourId, outlineColour.withAlpha (0.0f));
    label->setColour (TextEditor::textColourId, textColour);
    label->setColour (TextEditor::backgroundColourId, backgroundColour);
    label->setColour (TextEditor::highlightColourId, fillColour);
    label->setColour (TextEditor::outlineColourId, outlineColour.withAlpha (0.0f));
    // The lambda is stored in the label it captures, so the raw pointer does not outlive its
    // target. Selecting everything lets the first keystroke replace the old value.
    label->onEditorShow = [label] {
        if (auto* editor = label->getCurrentTextEditor())
        {
            editor->setJustification (juce::Justification::centred);
            editor->selectAll();
        }
    };
    return label;
}

// The label lies over the caption that the slider paints, and that caption depends on the slider's
// mouse state. Repainting the owner as the mouse enters makes it decide afresh between name and
// value.
void SliderTextBoxLabel::mouseEnter (const juce::MouseEvent& e)
{
    juce::Label::mouseEnter (e);
    if (ownerSlider != nullptr)
        ownerSlider->repaint();
}

// The counterpart of mouseEnter; without it the caption could stay as it was after the mouse
// leaves the label.
void SliderTextBoxLabel::mouseExit (const juce::MouseEvent& e)
{
    juce::Label::mouseExit (e);
    if (ownerSlider != nullptr)
        ownerSlider->repaint();
}

//==============================================================================
juce::Rectangle<int> qsCustomLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int>)
{
    const auto font = getScaledFont();
    const auto lines = juce::StringArray::fromLines (tipText);
    int widest = 0;
    for (const auto& line : lines)
        widest = juce::jmax (widest, font.getStringWidth (line));

    // The extra 20 and 16 units are twice the margins of 10 and 8 in drawTooltip, so the two
    // methods must change together. Two lines, the wider one 100, with a font 15 high give 120 by
    // 46 at scale 1.
    const int tipW = scaled (20) + widest;
    const int tipH = lines.size() * (int) font.getHeight() + scaled (16);

    juce::Rectangle<int> area;
    // The tip is kept within the editor, less 100 units on the right. If the editor's bounds are
    // unset or too narrow for that, the display under the mouse is used. With no display either,
    // the area is empty and the tip gets a size of zero.
    if (editorScreenBounds.getWidth() - scaled (100) > 0 && editorScreenBounds.getHeight() > 0)
        area = editorScreenBounds.withWidth (editorScreenBounds.getWidth() - scaled (100));
    else if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (screenPos))
        area = display->userArea;

    // Starts at the mouse and is pushed back in where it would overrun: in an area from 0 to 800 a
    // tip 120 wide with the mouse at 750 moves to 680. The inner jmax keeps jlimit's upper bound
    // from falling below its lower one; an oversized tip sits at the area's edge and is cut to its
    // size.
    const int x = juce::jlimit (area.getX(), area.getX() + juce::jmax (area.getWidth() - tipW, 0), screenPos.x);
    const int y = juce::jlimit (area.getY(), area.getY() + juce::jmax (area.getHeight() - tipH, 0), screenPos.y + scaled (20));
    return { x, y, juce::jmin (tipW, area.getWidth()), juce::jmin (tipH, area.getHeight()) };
}

void qsCustomLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (findColour (juce::TooltipWindow::backgroundColourId));
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (0, 0, width, height, 1);
    g.setColour (findColour (juce::TooltipWindow::textColourId));
    g.setFont (getScaledFont());

    const auto lines = juce::StringArray::fromLines (text);
    // A single line is centred; several lines are aligned on the left so that they start at a
    // common edge.
    const auto justification = lines.size() <= 1 ? juce::Justification::centred : juce::Justification::centredLeft;
    const int mx = scaled (10), my = scaled (8);
    g.drawFittedText (text, mx, my, width - 2 * mx, height - 2 * my, justification, 10);
}

void qsCustomLookAndFeel::drawCornerResizer (juce::Graphics& g, int width, int height, bool isMouseOver, bool isMouseDragging)
{
    // The line thickness sets the spacing as well. A 20 by 20 corner gives 1.4, with the two
    // diagonals cutting the edges 3.5 and 7.7 units from the corner.
    const float t = juce::jmax ((float) juce::jmin (width, height) * 0.07f, 1.0f);
    g.setColour (isMouseDragging ? fillColour : isMouseOver ? sliderTrackColour.brighter (0.3f) : sliderTrackColour);

    for (int i = 0; i < 2; ++i)
    {
        const float offset = 2.5f * t + 3.0f * (float) i * t;
        g.drawLine ((float) width - offset, (float) height, (float) width, (float) height - offset, t);
    }
}

void qsCustomLookAndFeel::drawGroupComponentOutline (juce::Graphics& g, int width, int height, const juce::String& text,
                                                     const juce::Justification&, juce::GroupComponent& group)
{
    const float s = uiScale;
    const float t = juce::jmax (outlineThickness * s, 1.0f);
    const auto w = (float) width, h = (float) height;

    // The component's name, not its title text, picks the style. If it contains "minimal", in that
    // letter case, the group gets only a frame with the title set into its top line; otherwise it
    // gets a filled panel with a title bar.
    if (! group.getName().contains ("minimal"))
    {
        const float titleH = groupTitleBarHeight * s;
        g.setColour (groupBkgColour);
        g.fillRect (0.0f, 0.0f, w, h);
        g.setColour (groupTitleBarColour);
        g.fillRect (0.0f, 0.0f, w, titleH);
        g.setColour (outlineColour);
        g.drawRect (0.0f, 0.0f, w, h, t);
        // The rule under the title bar lies inside the bar's height. Rounding its position down
        // starts it on a whole unit when the scale makes the height fractional.
        g.fillRect (0.0f, std::floor (titleH - t), w, t);

        if (text.isNotEmpty())
        {
            g.setColour (groupTitleBarTextColour);
            g.setFont (getScaledFont());
            const auto area = titleH <= 0.0f ? juce::Rectangle<int> (0, 0, width, juce::roundToInt (titleH))
                                             : juce::Rectangle<int> (juce::roundToInt (8 * s), 0, juce::roundToInt (juce::jmax (w - 16 * s, 0.0f)),
                                                                     juce::roundToInt (titleH));
            g.drawText (text, area, juce::Justification::centredRight, true);
        }
        return;
    }

    const auto font = getScaledFont();
    g.setFont (font);
    // The top line runs at half the title strip's height and leaves a gap for the text, 8 units
    // wider on each side and ending 18 units from the right. At scale 1 a width of 200 and text of
    // 50 give textW = 66 and tx = 116, so the gap spans 116 to 182. Without text the gap has no
    // width and the line is unbroken.
    const float textW = text.isNotEmpty() ? font.getStringWidthFloat (text) + 2 * 8 * s : 0.0f;
    const float titleH = 15 * s, mid = titleH / 2;
    const float tx = w - textW - 8 * s - 10 * s;

    juce::Path frame;
    frame.startNewSubPath (0.0f, mid);
    frame.lineTo (tx, mid);
    // A second sub-path opens the gap; a lineTo here would draw straight through the title. From
    // here the line runs clockwise round the box, back to the start of the top line.
    frame.startNewSubPath (tx + textW, mid);
    frame.lineTo (w, mid);
    frame.lineTo (w, h);
    frame.lineTo (0.0f, h);
    frame.lineTo (0.0f, mid);
    g.setColour (outlineColour);
    g.strokePath (frame, juce::PathStrokeType (t));

    if (text.isNotEmpty())
    {
        g.setColour (group.findColour (juce::GroupComponent::textColourId));
        g.drawText (text, juce::roundToInt (tx), 0, juce::roundToInt (textW), juce::roundToInt (titleH), juce::Justification::centred, false);
    }
}

// Paints behind the box's content, not along the supplied outline, so there is no arrow. The top
// 30 units are a title bar and the rest is the group's background, or the window's if the content
// sets "useBackgroundColour". The content should therefore leave its top 30 units for the title
// and not fill its own background over this one.
void qsCustomLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path&, juce::Image&)
{
    auto* content = box.getChildComponent (0);
    if (content == nullptr)
        return;

    const auto b = content->getBounds();
    const int T = scaled (30);
    g.setColour (groupTitleBarColour);
    g.fillRect (b.getX(), b.getY(), b.getWidth(), T);
    g.setColour (flag (*content, "useBackgroundColour") ? backgroundColour : groupBkgColour);
    g.fillRect (b.getX(), b.getY() + T, b.getWidth(), b.getHeight() - T);
    g.setColour (outlineColour);
    g.drawHorizontalLine (b.getY() + T, (float) b.getX(), (float) b.getRight());
    g.drawRect (b.toFloat(), juce::jmax (outlineThickness * uiScale, 1.0f));
}

// Without a border the content fills the box, which suits a background that paints only the
// content's bounds.
int qsCustomLookAndFeel::getCallOutBoxBorderSize (const juce::CallOutBox&) { return 0; }
float qsCustomLookAndFeel::getCallOutBoxCornerSize (const juce::CallOutBox&) { return 0.0f; }
