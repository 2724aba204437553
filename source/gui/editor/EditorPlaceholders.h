#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class QsEffectAudioProcessor;
class qsCustomLookAndFeel;

/** The header bar above the tabs (meters, input gain, global controls come with their panels). */
class qsHeader : public juce::Component
{
public:
    explicit qsHeader (qsCustomLookAndFeel& lf) : lookAndFeel (lf) {}

    qsCustomLookAndFeel& lookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsHeader)
};

namespace qs::gui
{

/** A page of the tab area: empty until `initialize` builds its panels, which happens once. */
class TabPage : public juce::Component
{
public:
    explicit TabPage (qsCustomLookAndFeel& lf) : lookAndFeel (lf) {}

    void initialize (QsEffectAudioProcessor&) { initialized = true; }
    bool isInitialized() const noexcept { return initialized; }

    /** The panels' rectangles in page coordinates (none yet). */
    std::vector<juce::Rectangle<int>> getEffectComponentBounds() const { return {}; }

    qsCustomLookAndFeel& lookAndFeel;

private:
    bool initialized = false;
};

class PreTabContent : public TabPage
{
public:
    using TabPage::TabPage;
};

class ToneTabContent : public TabPage
{
public:
    using TabPage::TabPage;
};

class PostTabContent : public TabPage
{
public:
    using TabPage::TabPage;
};

/** Loopers, limiter and visualiser under the pages (they come with their panels). */
class BottomSection : public TabPage
{
public:
    using TabPage::TabPage;
};

} // namespace qs::gui
