/*
 * Draws and lays out an information box whose links leave the program through a replaceable
 * launcher. The constructor loads the logo font, fills the labels, renders the icons in code in a
 * normal and a hover colour, and leaves the box hidden. showModal and hideModal switch its
 * visibility, while resized derives fonts and positions again from the current UI scale. Icon
 * clicks arrive in buttonClicked and clicks on the maker's link in MakerLink::clicked; both pass a
 * URL to launchAddress.
 */
#include "qsAbout.h"

#include "BinaryData.h"

namespace
{
/** Every visible pixel of `source` in `colour`, keeping the pixel's alpha. */
juce::Image tinted (const juce::Image& source, juce::Colour colour)
{
    // The image starts cleared, so pixels the loop skips stay transparent. Copying the alpha keeps
    // soft edges: a source pixel with alpha 128 becomes `colour` at alpha 128, whatever its own
    // colour was.
    juce::Image result (juce::Image::ARGB, source.getWidth(), source.getHeight(), true);
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
            if (const auto alpha = source.getPixelAt (x, y).getAlpha(); alpha != 0)
                result.setPixelAt (x, y, colour.withAlpha (alpha));
    return result;
}

void setImages (juce::ImageButton& button, const juce::Image& normal, const juce::Image& over)
{
    // The button keeps its size and fits the image into it with proportions kept. Transparent
    // overlays leave the image colours as drawn, the pressed state reuses the hover image, and an
    // alpha threshold of 0 lets the gaps in an icon take clicks too.
    button.setImages (false, true, true, normal, 1.0f, juce::Colours::transparentBlack, over, 1.0f, juce::Colours::transparentBlack,
                      over, 1.0f, juce::Colours::transparentBlack, 0.0f);
}
} // namespace

qsAbout::qsAbout (qsCustomLookAndFeel& lf) : customLookAndFeel (lf)
{
    setLookAndFeel (&customLookAndFeel);
    // Has to precede the labels, because the title's font is built from this typeface.
    logoTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::ComfortaaBold_ttf, BinaryData::ComfortaaBold_ttfSize);

    const auto setUpLabel = [this] (juce::Label& label, const char* text, juce::Font font, juce::Justification j, juce::Colour c) {
        label.setText (text, juce::dontSendNotification);
        label.setFont (font);
        label.setJustificationType (j);
        label.setColour (juce::Label::textColourId, c);
        addAndMakeVisible (label);
    };
    setUpLabel (titleLabel, "tolvesca v2", getQuorvathFont (48.0f), juce::Justification::centred, customLookAndFeel.fillColour);
    setUpLabel (versionLabel, "version 2.02", customLookAndFeel.getCustomFont (18.0f), juce::Justification::centred,
                customLookAndFeel.textColour);
    setUpLabel (taglineLabel, "Multi-effect audio/instrument processor", customLookAndFeel.getCustomFont (16.0f),
                juce::Justification::centred, customLookAndFeel.sliderTrackColour);
    setUpLabel (byLabel, "by ", customLookAndFeel.getCustomFont (16.0f), juce::Justification::centredRight,
                customLookAndFeel.sliderTrackColour);

    makerLink.setColour (juce::HyperlinkButton::textColourId, customLookAndFeel.randomizableColour);
    makerLink.setFont (customLookAndFeel.getCustomFont (16.0f), false, juce::Justification::horizontallyCentred);
    makerLink.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (makerLink);

    const auto normal = customLookAndFeel.sliderTrackColour, over = customLookAndFeel.randomizableColour;
    const auto chat = createChatBubbleImage();
    // The width follows the glyph's proportions: 32 * 528 / 400 gives 42 in integer arithmetic.
    // Shrinking before tinting lets both colours share one smoothed alpha mask.
    const int chatWidth = 32 * chat.getWidth() / chat.getHeight();
    const auto chatSmall = chat.rescaled (chatWidth, 32, juce::Graphics::highResamplingQuality);
    setImages (communityButton, tinted (chatSmall, normal), tinted (chatSmall, over));
    setImages (emailButton, createEnvelopeIcon (32, normal), createEnvelopeIcon (32, over));
    setImages (ircButton, createHashIcon (32, normal), createHashIcon (32, over));

    communityButton.setTooltip ("Join our Discord community");
    emailButton.setTooltip ("Send us an email");
    ircButton.setTooltip ("Join us on IRC (irc.libera.chat #quorvathselbrix)");
    for (auto* button : { &communityButton, &emailButton, &ircButton })
    {
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button->addListener (this);
        addAndMakeVisible (*button);
    }

    setVisible (false);
}

qsAbout::~qsAbout()
{
    for (auto* button : { &communityButton, &emailButton, &ircButton })
        button->removeListener (this);
    // The look-and-feel is held by reference, so the component lets go of it here; JUCE asserts if
    // one is destroyed while still in use.
    setLookAndFeel (nullptr);
    logoTypeface = nullptr;
}

juce::Font qsAbout::getQuorvathFont (float height)
{
    juce::Font font (logoTypeface);
    font.setHeight (height);
    return font;
}

juce::Image qsAbout::createEnvelopeIcon (int size, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const float n = (float) size, m = 0.1f * n, w = n - 2.0f * m, h = 0.7f * w, y = (n - h) * 0.5f, t = 0.06f * n;
    g.setColour (colour);
    g.drawRect (juce::Rectangle<float> (m, y, w, h), t);
    juce::Path flap;
    flap.startNewSubPath (m, y);
    flap.lineTo (m + 0.5f * w, y + 0.55f * h);
    flap.lineTo (m + w, y);
    g.strokePath (flap, juce::PathStrokeType (t));
    return image;
}

juce::Image qsAbout::createHashIcon (int size, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    // For 32 the bars are centred at 12.16 and 19.84 and run from 4.8 to 27.2. The offset d slants
    // the upright pair: the left one goes from x = 14.08 at the top to 10.24 at the bottom.
    const float n = (float) size, a = 0.38f * n, b = 0.62f * n, d = 0.06f * n, e = 0.15f * n, t = 0.07f * n;
    g.setColour (colour);
    g.drawLine (a + d, e, a - d, n - e, t);
    g.drawLine (b + d, e, b - d, n - e, t);
    g.drawLine (e, a, n - e, a, t);
    g.drawLine (e, b, n - e, b, t);
    return image;
}

juce::Image qsAbout::createChatBubbleImage()
{
    // A rounded speech bubble with a tail at its lower left and three dots cut out of it.
    juce::Image image (juce::Image::ARGB, 528, 400, true);
    juce::Graphics g (image);
    juce::Path bubble;
    bubble.addRoundedRectangle (24.0f, 24.0f, 480.0f, 280.0f, 90.0f);
    juce::Path tail;
    tail.startNewSubPath (120.0f, 280.0f);
    tail.lineTo (84.0f, 380.0f);
    tail.lineTo (220.0f, 296.0f);
    tail.closeSubPath();
    bubble.addPath (tail);
    g.setColour (juce::Colours::white);
    g.fillPath (bubble);

    // The middle dot sits at the centre of the bubble's body, 24 + 480 / 2 = 264 and 24 + 280 / 2
    // = 164. Pixels are cleared directly because painting a transparent colour over white would
    // change nothing. The test measures from pixel centres against a radius of 30 (900 = 30
    // squared).
    for (const int cx : { 164, 264, 364 })
        for (int y = 164 - 30; y < 164 + 30; ++y)
            for (int x = cx - 30; x < cx + 30; ++x)
                if (juce::square (x + 0.5f - (float) cx) + juce::square (y + 0.5f - 164.0f) < 900.0f)
                    image.setPixelAt (x, y, juce::Colours::transparentBlack);
    return image;
}

void qsAbout::showModal()
{
    // Despite the name, no JUCE modal state is entered: the box is just shown and raised, and
    // `false` leaves the keyboard focus where it is.
    setVisible (true);
    toFront (false);
}

void qsAbout::hideModal()
{
    setVisible (false);
}

void qsAbout::paint (juce::Graphics& g)
{
    g.fillAll (customLookAndFeel.backgroundColour);
    g.setColour (customLookAndFeel.outlineColour);
    g.drawRect (getLocalBounds(), 1);
}

void qsAbout::resized()
{
    const float s = customLookAndFeel.uiScale;
    // Truncates towards zero, so 25 at a scale of 1.5 gives 37.
    const auto k = [s] (int n) { return (int) ((float) n * s); };

    titleLabel.setFont (getQuorvathFont (48.0f * s));
    versionLabel.setFont (customLookAndFeel.getCustomFont (18.0f * s));
    const auto small = customLookAndFeel.getCustomFont (16.0f * s);
    taglineLabel.setFont (small);
    byLabel.setFont (small);
    makerLink.setFont (small, false, juce::Justification::horizontallyCentred);

    auto area = getLocalBounds().reduced (k (40));
    // Takes the next strip off the top of `area`, so the order of the calls below is the layout
    // from top to bottom. The height is capped at what is left, and a call whose result is dropped
    // leaves a gap.
    const auto slice = [&area] (int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); };

    titleLabel.setBounds (slice (k (60)));
    versionLabel.setBounds (slice (k (25)));
    slice (k (20));
    taglineLabel.setBounds (slice (k (25)));

    const auto byRow = slice (k (25));
    // Both widths come from the scaled font, so the pair can be centred as one unit. At scale 1
    // and a box width of 500, texts needing 30 and 150 with their padding start at 40 + (420 -
    // 180) / 2 = 160.
    const int byWidth = (int) small.getStringWidthFloat ("by ") + k (10);
    const int linkWidth = (int) small.getStringWidthFloat (makerLink.getButtonText()) + k (20);
    const int left = area.getX() + (area.getWidth() - byWidth - linkWidth) / 2;
    byLabel.setBounds (left, byRow.getY(), byWidth, byRow.getHeight());
    makerLink.setBounds (left + byWidth, byRow.getY(), linkWidth, byRow.getHeight());

    const int icon = k (24), bottom = getHeight() - k (10);
    // Placement runs from the right edge inwards. In a 500 by 400 box at scale 1 the community,
    // IRC and mail icons get x = 466, 430 and 394, all at y = 366.
    int right = getWidth() - k (10);
    for (auto* button : { &communityButton, &ircButton, &emailButton })
    {
        button->setBounds (right - icon, bottom - icon, icon, icon);
        right -= icon + k (12);
    }
}

void qsAbout::buttonClicked (juce::Button* button)
{
    // An empty launcher turns clicks into no-ops; calling an empty std::function would throw.
    if (launchAddress == nullptr)
        return;
    if (button == &communityButton)
        launchAddress (juce::URL (chatAddress));
    else if (button == &emailButton)
        launchAddress (juce::URL (mailAddress));
    else if (button == &ircButton)
        launchAddress (juce::URL (ircAddress));
}

void qsAbout::MakerLink::clicked()
{
    // Replaces the base class behaviour of opening the URL itself, so the link obeys a replaced
    // launcher like the icons do.
    if (owner.launchAddress != nullptr)
        owner.launchAddress (getURL());
}
