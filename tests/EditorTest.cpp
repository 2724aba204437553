// The editor window: the scale it opens at, how it follows sizes the host or the user impose,
// where every part sits, the tabs, the slot row, theme changes and its life cycle.

#include "support/ThemeEdit.h"
#include "TestHelpers.h"

#include "gui/editor/EditorLayout.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/EditorSupport.h"
#include "gui/kit/ThemeManager.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

using qs::gui::EditorLayout;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using Editor = QsEffectAudioProcessorEditor;

using testsupport::openEditor;

/** A left press on `c` as the framework delivers it to the editor listening to `c`. */
juce::MouseEvent pressOn (juce::Component& c)
{
    // One time stamp serves as both the event time and the press time, and both positions are (2,
    // 2), so the event reads as a fresh single press that has not moved.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 2.0f, 2.0f }, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, { 2.0f, 2.0f }, now, 1, false);
}

/** A host state of `source` whose "UIScale" element says `factor`. */
juce::MemoryBlock stateWithScale (QsEffectAudioProcessor& source, double factor)
{
    // The factor is changed by a round trip: the processor's own binary state becomes XML, one
    // attribute is overwritten, and the XML becomes binary again. The rest of the state stays as
    // the processor wrote it.
    juce::MemoryBlock state;
    source.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    // A state that does not parse gives an empty block.
    if (xml == nullptr)
        return {};
    // A state without the element passes through unchanged, so the factor asked for is then
    // silently absent from the result.
    if (auto* scale = xml->getChildByName ("UIScale"))
        scale->setAttribute ("factor", factor);
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

juce::uint32 rgbAt (const juce::Image& image, int x, int y)
{
    // The mask drops alpha, so callers compare with six-digit RGB values, unlike the findColour
    // checks below, which include it.
    return image.getPixelAt (x, y).getARGB() & 0xffffffu;
}
} // namespace

TEST (EditorScale, DefaultScaleForTheDisplay)
{
    struct Case
    {
        // No value stands for a display whose area is unknown.
        std::optional<juce::Rectangle<int>> area;
        float expected;
    };
    // Each expected scale is the largest step of 0.05, at most 1, at which the 1400 × 930 window
    // fits the area. For 1366 × 728, 0.75 gives a height of 697 and 0.80 would give 744. For 770 ×
    // 511, 0.55 fits exactly, because 511.5 is cut to 511.
    const Case cases[] = {
        { juce::Rectangle<int> (0, 0, 1920, 1050), 1.0f }, { juce::Rectangle<int> (0, 0, 1366, 728), 0.75f },
        { juce::Rectangle<int> (0, 0, 1280, 680), 0.70f }, { juce::Rectangle<int> (0, 0, 770, 511), 0.55f },
        { juce::Rectangle<int> (0, 0, 800, 500), 0.5f },   { juce::Rectangle<int> (0, 0, 1399, 1000), 0.95f },
        { std::nullopt, 1.0f },
    };

    // Both zeros mean "no choice", for the stored scale and for the settings, which leaves the
    // decision to the display area.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (EditorLayout::chooseDefaultScale (0.0f, 0.0f, c.area), c.expected)
            << (c.area ? c.area->toString() : juce::String ("none"));

    // A stored scale, then the settings' choice, come before the display.
    EXPECT_EQ (EditorLayout::chooseDefaultScale (1.25f, 0.5f, juce::Rectangle<int> (0, 0, 800, 500)), 1.25f);
    EXPECT_EQ (EditorLayout::chooseDefaultScale (0.0f, 1.5f, juce::Rectangle<int> (0, 0, 800, 500)), 1.5f);

    // Sizes: int(v × s) with whole decimal products kept whole.
    EXPECT_EQ (EditorLayout::scaled (1400, 0.9f), 1260);
    // 0.9f lies slightly below 0.9, so plain truncation of the exact product would give 836.
    EXPECT_EQ (EditorLayout::scaled (930, 0.9f), 837);
    EXPECT_EQ (EditorLayout::scaled (1400, 0.65f), 910);
    // 930 × 0.65 is 604.5: a product that really has a fraction is cut, not rounded up.
    EXPECT_EQ (EditorLayout::scaled (930, 0.65f), 604);
}

TEST (EditorScale, OpeningSizeFollowsTheStoredScale)
{
    struct Case
    {
        // Written into the host state as it stands, before any clamping.
        double stateFactor;
        int width, height;
        // What the processor reports once the window is open; 0 means it holds no scale.
        float stored;
    };
    // Through the host state: out of range is clamped, a value that is not a number ignored (the
    // state then holds no scale, and opening the window stores none: it opens at its own choice).
    const Case cases[] = { { 1.25, 1750, 1162, 1.25f }, { 1.0e6, 2800, 1860, 2.0f }, { 0.3, 700, 465, 0.5f },
                           { std::numeric_limits<double>::infinity(), 1400, 930, 0.0f } };

    for (const auto& c : cases)
    {
        // One processor only supplies a state to edit; the other receives it, so nothing but that
        // state can give it a scale.
        QsEffectAudioProcessor source, processor;
        // Pointer and size come from two separately built blocks of the same content. The
        // temporaries live until the end of the full expression, so the pointer is valid
        // throughout the call.
        processor.setStateInformation (stateWithScale (source, c.stateFactor).getData(), (int) stateWithScale (source, c.stateFactor).getSize());
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        // Sizes are cut to whole pixels: at 1.25 the height is 1162.5, hence 1162.
        EXPECT_EQ (editor->getWidth(), c.width) << c.stateFactor;
        EXPECT_EQ (editor->getHeight(), c.height) << c.stateFactor;
        EXPECT_EQ (processor.getUIScale(), c.stored) << c.stateFactor;
    }

    // Set directly below the range: the window opens at 50 % and stores it.
    QsEffectAudioProcessor processor;
    processor.setUIScale (0.3f);
    auto editor = openEditor (processor);
    EXPECT_EQ (editor->getWidth(), 700);
    EXPECT_EQ (editor->getHeight(), 465);
    EXPECT_EQ (processor.getUIScale(), 0.5f);
}

// Opened on a state that holds a scale, or on one that holds none (a session saved before its
// editor was ever open): the window fits itself to what the host grants, and stores that only
// where the state held a scale; the size the user picks is stored either way.
TEST (EditorScale, UserAndHostSizesSetTheScale)
{
    struct Case
    {
        const char* name;
        // The scale held after the host has forced 1000 × 700 on the window.
        float stored, storedAfterTheHostsGrant;
    };
    const Case cases[] = { { "stored 100 %", 1.0f, 1000.0f / 1400.0f }, { "none stored", 0.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            // The inner block closes this editor and its processor before the host part starts
            // with a new pair.
            QsEffectAudioProcessor processor;
            processor.setUIScale (c.stored);
            auto editor = openEditor (processor);
            // The window still has the size that belongs to this scale, so the check must find
            // nothing to adapt and leave the stored value alone, even when that is 0.
            editor->checkGrantedSize (TestAccess::customLookAndFeel (*editor).uiScale);
            pumpMessages (10);
            EXPECT_EQ (processor.getUIScale(), c.stored);
            // 2100 / 1400 and 1395 / 930 are both 1.5, so width and height agree on the new scale.
            editor->setSize (2100, 1395); // the corner dragged
            EXPECT_EQ (TestAccess::customLookAndFeel (*editor).uiScale, 1.5f);
            EXPECT_EQ (processor.getUIScale(), 1.5f);
        }

        // A host that keeps the window at 1000 × 700.
        struct StubbornHost : juce::Component
        {
            void childBoundsChanged (juce::Component* child) override
            {
                // Setting the size calls this method again; the nested call finds 1000 × 700 and
                // stops there.
                if (child->getWidth() != 1000 || child->getHeight() != 700)
                    child->setSize (1000, 700);
            }
        };

        QsEffectAudioProcessor processor;
        processor.setUIScale (c.stored);
        auto editor = openEditor (processor);
        StubbornHost host;
        host.setSize (1000, 700);
        // The host only shows the editor; the unique pointer still owns it.
        host.addAndMakeVisible (*editor);
        editor->setSize (1000, 700);
        // The editor starts to follow host sizes only after messages have run, so the checks below
        // have to wait for that.
        ASSERT_TRUE (pumpUntil ([&] { return TestAccess::tracksHostResize (*editor); }));
        EXPECT_EQ (editor->getWidth(), 1000);
        EXPECT_EQ (editor->getHeight(), 700);
        // The width sets the scale here: 1000 / 1400 is about 0.714, while 700 / 930 would allow
        // about 0.753, at which the content would be too wide.
        EXPECT_FLOAT_EQ (TestAccess::customLookAndFeel (*editor).uiScale, 1000.0f / 1400.0f);
        EXPECT_FLOAT_EQ (processor.getUIScale(), c.storedAfterTheHostsGrant);
        // Parts the two while both still exist, since the host, declared later, is destroyed
        // before the editor.
        host.removeChildComponent (editor.get());
    }
}

TEST (EditorScale, ARestoredScaleResizesTheOpenWindowWithinOneTick)
{
    QsEffectAudioProcessor source, processor;
    processor.setUIScale (1.0f);
    auto editor = openEditor (processor);
    ASSERT_EQ (editor->getWidth(), 1400);

    const auto state = stateWithScale (source, 1.25);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // The tick is called by hand, so the test shows that a single one is enough and does not
    // depend on the timer's real pace.
    TestAccess::updateTimer (*editor).timerCallback();
    EXPECT_EQ (editor->getWidth(), 1750);
    EXPECT_EQ (editor->getHeight(), 1162);
}

TEST (EditorLayoutTest, PlacementAtScales)
{
    struct Case
    {
        float scale;
        juce::Rectangle<int> labels[3], prev, a, f, next, viewport, bottom;
    };
    // The second row is not the first times 1.5, since rounded parts are added up. Labels overlap
    // by one pixel at either scale: 15 + 150 - 1 = 164, not 163. The slot row keeps its gaps
    // instead: 1720 + 37 + 3 = 1760 for A, then five steps of 45 + 3 lead to F at 2000.
    const Case cases[] = {
        { 1.0f,
          { { 10, 77, 100, 24 }, { 109, 77, 100, 24 }, { 208, 77, 100, 24 } },
          { 1146, 75, 25, 24 }, { 1173, 75, 30, 24 }, { 1333, 75, 30, 24 }, { 1365, 75, 25, 24 },
          { 0, 100, 1400, 580 }, { 0, 680, 1400, 250 } },
        { 1.5f,
          { { 15, 115, 150, 36 }, { 164, 115, 150, 36 }, { 313, 115, 150, 36 } },
          { 1720, 112, 37, 36 }, { 1760, 112, 45, 36 }, { 2000, 112, 45, 36 }, { 2048, 112, 37, 36 },
          { 0, 150, 2100, 870 }, { 0, 1020, 2100, 375 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        QsEffectAudioProcessor processor;
        processor.setUIScale (c.scale);
        auto editor = openEditor (processor);

        EXPECT_EQ (TestAccess::preTabLabel (*editor).getBounds(), c.labels[0]);
        EXPECT_EQ (TestAccess::toneTabLabel (*editor).getBounds(), c.labels[1]);
        EXPECT_EQ (TestAccess::postTabLabel (*editor).getBounds(), c.labels[2]);
        EXPECT_EQ (TestAccess::prevSlotButton (*editor).getBounds(), c.prev);
        // Only the two ends of the row, A and F, are compared; the buttons between them are not
        // checked here.
        EXPECT_EQ (TestAccess::slotButtons (*editor)[0].getBounds(), c.a);
        EXPECT_EQ (TestAccess::slotButtons (*editor)[5].getBounds(), c.f);
        EXPECT_EQ (TestAccess::nextSlotButton (*editor).getBounds(), c.next);
        EXPECT_EQ (editor->tabViewport.getBounds(), c.viewport);
        EXPECT_EQ (TestAccess::bottomSection (*editor)->getBounds(), c.bottom);
        // The header spans the full width and ends 30 scaled pixels above the pages: at 1.0 it is
        // 100 - 30 = 70 high, at 1.5 it is 150 - 45 = 105.
        EXPECT_EQ (TestAccess::header (*editor).getBounds(), juce::Rectangle<int> (0, 0, c.viewport.getWidth(), c.viewport.getY() - EditorLayout::scaled (30, c.scale)));
        EXPECT_EQ (editor->scalableContent.getBounds(), editor->getLocalBounds());
        EXPECT_EQ (TestAccess::preTabLabel (*editor).getFont().getHeight(), 14.0f * c.scale);
    }
}

TEST (EditorWindow, SnapshotInTheDefaultTheme)
{
    QsEffectAudioProcessor processor;
    // At scale 1 the pixel positions below are the coordinates of the first row in the placement
    // test.
    processor.setUIScale (1.0f);
    auto editor = openEditor (processor);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());

    EXPECT_EQ (rgbAt (image, 700, 85), 0xdededeu) << "background";
    EXPECT_EQ (rgbAt (image, 700, 100), 0x161616u) << "frame top edge";
    // x = 50 lies under the Pre label, which runs from 10 to 110, whereas x = 700 above lies
    // beside all the labels.
    EXPECT_EQ (rgbAt (image, 50, 100), 0xdededeu) << "the frame is open under the current tab";
    EXPECT_EQ (rgbAt (image, 10, 90), 0x161616u) << "the current tab's side edge";
    // Slot A starts at (1173, 75), so this samples a point 6 pixels in from its corner; B starts
    // 32 pixels further right.
    EXPECT_EQ (rgbAt (image, 1179, 81), 0xff7f00u) << "slot A is highlighted";
    EXPECT_EQ (rgbAt (image, 1209, 81), 0xdededeu) << "slot B is not";
    EXPECT_EQ (TestAccess::preTabLabel (*editor).findColour (juce::Label::textColourId).getARGB(), 0xffff7f00u);
    EXPECT_EQ (TestAccess::toneTabLabel (*editor).findColour (juce::Label::textColourId).getARGB(), 0xff161616u);

    // "<" and ">" are wider than their caption boxes and still drawn (not an ellipsis).
    for (auto* button : { &TestAccess::prevSlotButton (*editor), &TestAccess::nextSlotButton (*editor) })
    {
        const auto b = button->getBounds();
        // Counts the columns holding at least one dark pixel, which measures the caption's drawn
        // width. A blank button would give 0 and a dark line across the top all 25, so both fall
        // outside the accepted 4 to 12.
        int darkColumns = 0;
        for (int x = b.getX(); x < b.getRight(); ++x)
        {
            bool dark = false;
            for (int y = b.getY(); y < b.getBottom(); ++y)
                dark = dark || image.getPixelAt (x, y).getBrightness() < 0.5f;
            darkColumns += dark ? 1 : 0;
        }
        EXPECT_GE (darkColumns, 4) << button->getButtonText();
        EXPECT_LE (darkColumns, 12) << button->getButtonText();
    }
}

TEST (EditorWindow, TabsAndPages)
{
    QsEffectAudioProcessor processor;
    // Set before the editor exists, since the window takes its first page from the processor.
    processor.setSelectedTabIndex (1);
    auto editor = openEditor (processor);
    EXPECT_EQ (TestAccess::currentTab (*editor), 1);
    EXPECT_EQ (editor->tabViewport.getViewedComponent(), TestAccess::toneTab (*editor).get());
    EXPECT_TRUE (TestAccess::bottomSectionInitialized (*editor));

    // The Tone and Post pages fill in after the window opens; Pre waits until it is shown.
    ASSERT_TRUE (pumpUntil ([&] { return TestAccess::toneTabInitialized (*editor) && TestAccess::postTabInitialized (*editor); }));
    // Gives a Pre page fill queued by mistake the time to run, as otherwise the next check could
    // pass too early.
    pumpMessages (20);
    EXPECT_FALSE (TestAccess::preTabInitialized (*editor));

    auto& toneTab = TestAccess::toneTabLabel (*editor);
    toneTab.mouseDown (pressOn (toneTab)); // the current tab: nothing
    EXPECT_EQ (TestAccess::currentTab (*editor), 1);

    auto& preTab = TestAccess::preTabLabel (*editor);
    preTab.mouseDown (pressOn (preTab));
    EXPECT_EQ (TestAccess::currentTab (*editor), 0);
    // The choice goes back to the processor, from which an editor opened later reads its tab.
    EXPECT_EQ (processor.getSelectedTabIndex(), 0);
    EXPECT_TRUE (TestAccess::preTab (*editor)->isVisible());
    EXPECT_FALSE (TestAccess::toneTab (*editor)->isVisible());
    EXPECT_EQ (TestAccess::preTabLabel (*editor).findColour (juce::Label::textColourId).getARGB(), 0xffff7f00u);
    // The page is shown at once, but its contents may arrive only with later messages.
    ASSERT_TRUE (pumpUntil ([&] { return TestAccess::preTabInitialized (*editor); }));

    QsEffectAudioProcessor other;
    // The tabs are numbered 0 to 2, so an index out of range must fall back to the first page.
    other.setSelectedTabIndex (7);
    auto second = openEditor (other);
    EXPECT_EQ (TestAccess::currentTab (*second), 0);
}

TEST (EditorWindow, SlotRow)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& c = TestAccess::slotButtons (*editor)[2];
    c.mouseDown (pressOn (c)); // slot buttons act on the press
    EXPECT_EQ (c.findColour (juce::TextButton::buttonColourId).getARGB(), 0xffff7f00u);
    // Selecting C must also take the highlight off A: the row shows one selection at a time.
    EXPECT_EQ (TestAccess::slotButtons (*editor)[0].findColour (juce::TextButton::buttonColourId).getARGB(), 0xffdededeu);
    c.mouseUp (pressOn (c));

    // The step buttons pulse their parameter.
    auto* next = processor.apvts.getParameter ("snapshotSlotNext");
    // A pulse raises the value to 1 within the call and lets it fall back to 0 through a later
    // message, hence the direct check first and the wait after it.
    editor->pulseParameter ("snapshotSlotNext");
    EXPECT_EQ (next->getValue(), 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return next->getValue() == 0.0f; }));
    // An unknown ID has to be ignored; the call passes by returning.
    editor->pulseParameter ("noSuchParameter");

    // Without a host context there is no parameter menu, and nothing fails.
    editor->getDAWContextMenuCallback() ("selectSlotA", { 10, 10 });
    editor->showParameterContextMenu (nullptr, {});
}

TEST (EditorWindow, PulseOutlivedByItsMessageIsHarmless)
{
    auto processor = std::make_unique<QsEffectAudioProcessor>();
    processor->pulseParameter ("snapshotSlotPrev");
    // The processor goes while the second half of the pulse, the fall back to 0, is still due;
    // pumping afterwards gives that message its chance to run.
    processor.reset();
    pumpMessages (20);
}

TEST (EditorWindow, EveryOpenEditorFollowsThemeChanges)
{
    auto& theme = qs::ThemeManager::getInstance();
    QsEffectAudioProcessor p1, p2;
    auto first = openEditor (p1);
    auto second = openEditor (p2);
    // The editor opened last supplies the application-wide default look.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &TestAccess::customLookAndFeel (*second));

    testsupport::editTheme (theme, [&] (auto& t) { t.fillColour = juce::Colour (0xff112233); }); // the setter tells every editor
    EXPECT_EQ (TestAccess::preTabLabel (*first).findColour (juce::Label::textColourId).getARGB(), 0xff112233u);
    EXPECT_EQ (TestAccess::preTabLabel (*second).findColour (juce::Label::textColourId).getARGB(), 0xff112233u);

    // Closing it must hand the default back to the editor still open, or the default would refer
    // to a destroyed object.
    second.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &TestAccess::customLookAndFeel (*first));
    testsupport::editTheme (theme, [&] (auto& t) { t.fillColour = juce::Colour (0xff445566); });
    EXPECT_EQ (TestAccess::preTabLabel (*first).findColour (juce::Label::textColourId).getARGB(), 0xff445566u);

    // The theme manager is a singleton, so the edited colour would otherwise carry over into later
    // tests.
    theme.resetToDefaults();
    first.reset();
    // An entry left here would be a callback into a closed editor.
    EXPECT_EQ (theme.onThemeChanged.size(), 0u);
}

TEST (EditorWindow, OpenCloseCyclesAndQueuedPageInits)
{
    QsEffectAudioProcessor processor;

    for (int i = 0; i < 50; ++i)
    {
        // The editor closes at the end of each pass, usually before any message has run. Passes 0,
        // 10, 20, 30 and 40 pump briefly first, so closing is also tried after some queued work
        // may have started.
        auto editor = openEditor (processor);
        if (i % 10 == 0)
            pumpMessages (2);
    }

    pumpMessages (50); // the queued page inits and size checks find no editor
    EXPECT_EQ (qs::ThemeManager::getInstance().onThemeChanged.size(), 0u);
    EXPECT_EQ (qs::SettingsManager::getInstance().onUIScaleFactorChanged.size(), 0u);
}

TEST (EditorWindow, SettingsScaleChoiceResizesEveryOpenEditor)
{
    auto& settings = qs::SettingsManager::getInstance();
    QsEffectAudioProcessor p1, p2;
    auto first = openEditor (p1);
    auto second = openEditor (p2);
    // Calls the registered callbacks directly, as a choice in the settings would reach the open
    // editors.
    settings.onUIScaleFactorChanged.call (qs::SettingsManager::UIScaleFactor::Scale50);
    EXPECT_EQ (first->getWidth(), 700);
    EXPECT_EQ (second->getWidth(), 700);
    // With one editor closed, the next call must reach only the one left.
    second.reset();
    settings.onUIScaleFactorChanged.call (qs::SettingsManager::UIScaleFactor::Auto);
    EXPECT_EQ (first->getWidth(), 1400);
}
