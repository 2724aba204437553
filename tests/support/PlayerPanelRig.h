/*
 * Drives a test-audio player and its panel without an audio device or an open window. The fixture
 * binds both to one processor's parameter tree, then tests alternate between pressing the panel's
 * buttons and pushing blocks through the player by hand. Time passes for the player only as blocks
 * are run, so the helpers that load or record finish by running one.
 */
#pragma once

// The test-audio player's panel bound to a processor's player, for the panel's tests and its
// pictures.

#include "TestHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "gui/features/TestAudioPlayerComponent.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "support/AudioFiles.h"
#include "support/FileDialogs.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace testsupport::player
{
/** The processor's player, prepared for blocks the test runs, and its panel bound as the Pre
    page binds it. */
struct PlayerPanelFixture : ::testing::Test
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 256;

    QsEffectAudioProcessor processor;
    testaudio::TempFolder folder;
    qsCustomLookAndFeel lf;
    // Bound during construction, so the processor has to stay declared above it.
    qs::TestAudioPlayer& player = *processor.findEffect<qs::TestAudioPlayer>();
    qs::gui::TestAudioPlayerComponent panel { lf };
    FileDialogs dialogs;

    void SetUp() override
    {
        player.setAPVTS (&processor.apvts); // as the processor's prepareToPlay connects it
        player.prepare (rate, block, 10.0);
        panel.setLookAndFeel (&lf);
        panel.setBounds (0, 0, 480, 135);
        panel.setTestAudioPlayer (&player, processor.apvts);
        // The pointer goes in before the call that tells the panel about it.
        panel.lockManager = &processor.lockManager;
        panel.onLockManagerSet();
        panel.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
        dialogs.install (TestAccess::files (panel));
    }

    void TearDown() override { panel.setLookAndFeel (nullptr); }

    void run (int n, float input = 0.25f)
    {
        // Refilled on each pass because the player is handed these same buffers to process, and
        // what it leaves there must not become the next input. The last block may be short: 600
        // samples run as 256, 256 and 88.
        std::vector<float> l ((size_t) block), r ((size_t) block);
        for (int i = 0; i < n; i += block)
        {
            std::fill (l.begin(), l.end(), input);
            std::fill (r.begin(), r.end(), input);
            player.processBlock (l.data(), r.data(), std::min (block, n - i), 0.0f);
        }
    }

    // The ID must exist in the tree, as an unknown one yields a null pointer.
    float value (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void clickAndSettle (juce::Button& b, const juce::String& id)
    {
        b.onClick();
        // A timeout here ends only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return value (id) < 0.5f; })) << id;
    }

    juce::File wav (const juce::String& name, int n = 4800)
    {
        const auto f = folder[name];
        testaudio::writeWav (f, 2, n, rate);
        return f;
    }

    /** Through the panel's Load: the chooser answers with `file`. */
    void load (const juce::File& file)
    {
        // Set before the click, so the answer is ready when the chooser asks.
        dialogs.answer = file;
        TestAccess::loadButton (panel).onClick();
        run (block);
    }

    void recordAndKeep (int n)
    {
        clickAndSettle (panel.control<qs::gui::TransportButton> ("Record"), "testPlayerRecord");
        run (n);
        clickAndSettle (panel.control<qs::gui::TransportButton> ("Record"), "testPlayerRecord");
        run (block);
    }

    juce::String label() const { return TestAccess::currentAudioLabel (panel).getButtonText(); }
};
} // namespace testsupport::player
