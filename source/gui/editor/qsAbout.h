#pragma once

#include "gui/kit/qsCustomLookAndFeel.h"

#include <functional>

/** The About box: title, version, tagline, the maker's link and three icon buttons (community
    chat, mail, IRC) in its bottom right corner. Built invisible; the header shows it on its
    overlay. Every address goes through `launchAddress`, which opens the default browser unless
    replaced. */
class qsAbout : public juce::Component, public juce::Button::Listener
{
public:
    explicit qsAbout (qsCustomLookAndFeel& lookAndFeel);
    ~qsAbout() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    void showModal();
    void hideModal();

    static juce::Image createEnvelopeIcon (int size, juce::Colour colour);
    static juce::Image createHashIcon (int size, juce::Colour colour);
    /** The community button's glyph: a neutral chat bubble, white on transparent, 528 × 400. */
    static juce::Image createChatBubbleImage();
    juce::Font getQuorvathFont (float height);

    static constexpr int baseWidth = 500, baseHeight = 400;
    static inline const juce::String websiteAddress { "https://quorvathselbrix.audio" };
    static inline const juce::String chatAddress { "https://quorvathselbrix.audio/chat" };
    static inline const juce::String mailAddress { "mailto:plugins@quorvathselbrix.audio" };
    static inline const juce::String ircAddress { "irc://irc.libera.chat/quorvathselbrix" };

    /** Opens an address; tests replace it. */
    std::function<void (const juce::URL&)> launchAddress = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

    /** The maker's link, opened through the box's launcher. */
    class MakerLink : public juce::HyperlinkButton
    {
    public:
        MakerLink (qsAbout& o) : juce::HyperlinkButton ("quorvath selbrix", juce::URL (websiteAddress)), owner (o) {}
        void clicked() override;
        void clicked (const juce::ModifierKeys&) override { clicked(); }
        qsAbout& owner;
    };

    qsCustomLookAndFeel& customLookAndFeel;
    juce::Label titleLabel, versionLabel, taglineLabel, byLabel;
    MakerLink makerLink { *this };
    juce::ImageButton communityButton, emailButton, ircButton;
    juce::Typeface::Ptr logoTypeface;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsAbout)
};
