// An editor nobody can see does no work for the eye: while its window is minimised, unmapped (a
// host hiding or minimising the window ours is embedded in) or the editor is hidden, the
// visualiser is neither fed nor rendered, the art draws no frame and the window is not painted
// again and again, though audio runs; once it shows again all of it comes back.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/CaseNames.h"
#include "support/EditorSupport.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
/** Counts the paints of the whole window: it lies on top of everything and paints nothing. */
struct PaintProbe : juce::Component
{
    PaintProbe()
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (false);
    }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

struct OffScreenCase
{
    const char* name;
    /** Takes the editor off the screen (true) or brings it back (false). */
    std::function<void (juce::DocumentWindow&, QsEffectAudioProcessorEditor&, bool)> set;
};

void PrintTo (const OffScreenCase& c, std::ostream* os)
{
    *os << c.name;
}

class OffScreenEditor : public ::testing::TestWithParam<OffScreenCase>
{
protected:
    void SetUp() override
    {
        if (! testsupport::prepareXDisplayForWindows())
            GTEST_SKIP() << "no X display";

        qs::SettingsManager::getInstance().displaySignalLevels = true;
        processor = testhelpers::makeProcessor (48000.0, blockSize);
        processor->setParameterArtEnabled (true);
        editor = testsupport::openEditor (*processor);
        ASSERT_NE (editor, nullptr);

        // A window of our own around the editor, as the standalone program has.
        window = std::make_unique<juce::DocumentWindow> ("tolvesca2", juce::Colours::black, juce::DocumentWindow::closeButton, false);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (editor.get(), true);
        window->addToDesktop();
        window->setVisible (true);

        editor->scalableContent.addAndMakeVisible (probe);
        probe.setBounds (editor->scalableContent.getLocalBounds());
        probe.setAlwaysOnTop (true);
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        processor.reset();
    }

    /** Runs audio whose level keeps changing (the meters, the visualiser and the art all have
        something new) and the message loop, until `done` holds. */
    bool runUntil (const std::function<bool()>& done)
    {
        return pumpUntil ([&] {
            const float peak = 0.2f + 0.6f * std::abs (std::sin (0.3f * (float) blocks++));
            auto block = testhelpers::sine (2, blockSize, peak, 96);
            testhelpers::process (*processor, block);
            return done();
        });
    }

    /** The same for `ms`: room for work that must not happen to show. */
    void runFor (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        runUntil ([end] { return juce::Time::getMillisecondCounter() >= end; });
    }

    struct Counts
    {
        int renderPasses, artFrames, artRequests, paints;
    };
    Counts counts()
    {
        auto& visualizer = TestAccess::bottomSection (*editor)->visualizer;
        const auto& art = *TestAccess::parameterArt (*editor);
        return { visualizer.renderPasses.load(), art.completedFrames(), art.requestedFrames(), probe.paints };
    }
    bool allGrewSince (const Counts& c)
    {
        const auto now = counts();
        return now.renderPasses > c.renderPasses && now.artFrames > c.artFrames && now.paints > c.paints;
    }

    static constexpr int blockSize = 512;
    int blocks = 0;
    std::unique_ptr<QsEffectAudioProcessor> processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    PaintProbe probe;
};
} // namespace

TEST_P (OffScreenEditor, DoesNoWorkForTheEyeUntilItShowsAgain)
{
    const auto& c = GetParam();

    const auto start = counts();
    ASSERT_TRUE (runUntil ([&] { return allGrewSince (start); })) << "a shown editor feeds, renders and paints";

    c.set (*window, *editor, true);
    auto& presence = TestAccess::screenPresence (*editor);
    runUntil ([&presence] { return ! presence.isShowing(); }); // the next look sees it
    EXPECT_FALSE (presence.isShowing());
    runFor (2 * qs::gui::ScreenPresence::lookIntervalMs); // what was under way lands
    const auto hidden = counts();
    runFor (800);
    const auto after = counts();
    EXPECT_EQ (after.renderPasses, hidden.renderPasses) << "the visualiser rendered off screen";
    // A frame asked for just before the window left the screen may still land (the worker is
    // slow on a busy machine); no new one is asked for.
    EXPECT_EQ (after.artRequests, hidden.artRequests) << "the art asked for frames off screen";
    EXPECT_LE (after.artFrames, hidden.artRequests) << "the art drew frames nobody asked for";
    // At most one paint: the pointer leaving the window may change a control's hover look once.
    EXPECT_LE (after.paints - hidden.paints, 1) << "the window kept painting off screen";

    c.set (*window, *editor, false);
    const auto back = counts();
    EXPECT_TRUE (runUntil ([&] { return allGrewSince (back); })) << "feeding, rendering and painting come back";
    EXPECT_TRUE (TestAccess::screenPresence (*editor).isShowing());
}

INSTANTIATE_TEST_SUITE_P (
    Ways, OffScreenEditor,
    ::testing::Values (
        OffScreenCase { "window minimised by its window manager",
                        [] (juce::DocumentWindow& w, QsEffectAudioProcessorEditor&, bool off) {
                            // marked iconic and unmapped, as a window manager iconifies
                            testsupport::setWindowIconic (w.getPeer()->getNativeHandle(), off);
                            testsupport::setWindowMapped (w.getPeer()->getNativeHandle(), ! off);
                        } },
        OffScreenCase { "window unmapped by its host",
                        [] (juce::DocumentWindow& w, QsEffectAudioProcessorEditor&, bool off) {
                            testsupport::setWindowMapped (w.getPeer()->getNativeHandle(), ! off);
                        } },
        OffScreenCase { "editor hidden in its window",
                        [] (juce::DocumentWindow&, QsEffectAudioProcessorEditor& e, bool off) { e.setVisible (! off); } }),
    casenames::ByName());
