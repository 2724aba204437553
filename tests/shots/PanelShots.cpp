// Pictures of the panels painted on their own: the graphic EQ, the visualiser (and the bottom
// section with it maximised), both loopers and the test-audio player.

#include "Shots.h"

#include "TestHelpers.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/EditorSupport.h"
#include "support/GraphicEQRig.h"
#include "support/LooperPanelsRig.h"
#include "support/PlayerPanelRig.h"
#include "support/TestAccess.h"
#include "support/VisualizerRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using shots::scaleName;
using shots::shoot;
using testhelpers::pumpMessages;

namespace
{
using LooperShots = testsupport::looper::LooperPanelsFixture;
using PlayerShots = testsupport::player::PlayerPanelFixture;
} // namespace

// The panel with a drawn curve and both spectra.
TEST (PanelShots, GraphicEQ)
{
    // Rig, graph data and random generator are all built afresh for each scale, so the pictures
    // differ only in their size.
    for (const float scale : shots::scales)
    {
        testsupport::graphiceq::PanelRig rig (scale);
        auto& p = rig.panel;
        rig.root.setLookAndFeel (&rig.lf); // as the editor's look-and-feel reaches it
        auto& graph = TestAccess::curveGraph (p);
        // A fixed seed gives the same noise on every run, so two runs' pictures can be compared.
        juce::Random random (7);
        // The seeds follow a sine that stays within ±0.8 and repeats about every 15.7 bands (2 pi
        // / 0.4), so the 31 bands show nearly two waves: band 0 gets 0, band 4 about 0.8.
        for (int i = 0; i < 31; ++i)
            rig.eq().setSeedsAtFrequency (rig.eq().getBandFrequency (i), std::sin ((float) i * 0.4f) * 0.8f);
        // The bound is the size of fftData alone, so fftDataPost must be at least as long.
        for (size_t k = 0; k < TestAccess::fftData (graph).size(); ++k)
        {
            // A straight slope: -20 at k = 0, -40 at k = 512. The noise adds 0 to 6, and the
            // second spectrum sits 8 lower with noise of its own, so it stays at least about 2
            // below the first and the two never cross.
            const float base = -20.0f - 40.0f * (float) k / 1024.0f;
            TestAccess::fftData (graph)[k] = base + 6.0f * random.nextFloat();
            TestAccess::fftDataPost (graph)[k] = base - 8.0f + 6.0f * random.nextFloat();
        }
        TestAccess::fftMode (graph) = 3;
        juce::Image image (juce::Image::ARGB, p.getWidth(), p.getHeight(), true);
        {
            // The inner scope ends the Graphics before the image is written out.
            juce::Graphics g (image);
            // The panel is painted without its parent, so the background that would lie behind it
            // is filled in first.
            g.fillAll (rig.lf.groupBkgColour);
            p.paintEntireComponent (g, false);
        }
        shoot (image, "graphic-eq-" + scaleName (scale));
        // Detached while the rig is still whole: JUCE asserts if a look-and-feel is destroyed
        // while a component still uses it.
        rig.root.setLookAndFeel (nullptr);
    }
}

// Every mode of a visualiser fed with a test signal, and the bottom section with the visualiser
// maximised.
TEST (PanelShots, Visualizer)
{
    using namespace testsupport::visualizer;

    // A chord on the left; on the right a tone that climbs a step every ten passes.
    const auto block = [] (int pass, bool left) {
        std::vector<float> out ((size_t) qs::gui::VisualizerComponent::maxSamples);
        const float twoPi = juce::MathConstants<float>::twoPi;
        // The integer division makes the steps: passes 0 to 9 give 150 Hz, 10 to 19 about 212 Hz
        // (half an octave up), and 90 to 95 about 3394 Hz.
        const float step = 150.0f * std::pow (2.0f, (float) (pass / 10) * 0.5f);
        for (int i = 0; i < (int) out.size(); ++i)
        {
            // Each pass starts 1323 samples (30 ms at 44.1 kHz) after the one before, whatever the
            // block's length.
            const float t = (float) (i + pass * 1323) / 44100.0f;
            out[(size_t) i] = left ? 0.4f * std::sin (twoPi * 220.0f * t) + 0.2f * std::sin (twoPi * 660.0f * t) + 0.05f * std::sin (twoPi * 5000.0f * t)
                                   : 0.5f * std::sin (twoPi * step * t);
        }
        return out;
    };

    for (const float scale : shots::scales)
    {
        Fixture v (scale, (int) (1380 * scale));
        const auto name = scaleName (scale);
        // Right clicks step the modes: spectrum, spectrogram, then back to the waveform.
        for (int mode : { 1, 2, 0 })
        {
            press (*v, { 20, 20 }, juce::ModifierKeys::rightButtonModifier);
            // The click is relative to the mode before it, so a wrong mode here would put wrong
            // names on the pictures that follow; the assertion ends the whole test.
            ASSERT_EQ (v->displayMode.load(), mode);
            // Mode 2 gets 96 passes so that the climbing tone goes through ten pitches; the other
            // modes' ten passes stay at 150 Hz.
            for (int pass = 0; pass < (mode == 2 ? 96 : 10); ++pass)
                feedAndWait (*v, block (pass, true), block (pass, false));
            shoot (snapshot (*v), "visualizer-" + qs::gui::VisualizerComponent::modeName (mode) + "-" + name);
        }
        // Setting the state without a notification does not run the click handler, so it is called
        // by hand on the next line.
        v->triggerButton.setToggleState (true, juce::dontSendNotification);
        v->triggerButton.onClick();
        v->isPaused = true;
        shoot (snapshot (*v), "visualizer-waveform-sync-paused-" + name);

        // Declared before the editor, so that the editor is destroyed first.
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openEditorAt (processor, scale, testsupport::bottomSection);
        pumpMessages (20);
        auto& bottom = *TestAccess::bottomSection (*editor);
        bottom.visualizer.maximizeButton.onClick();
        bottom.visualizer.mouseDown (eventAt (bottom.visualizer, { 20, 20 }, juce::ModifierKeys::rightButtonModifier, { 20, 20 }));
        for (int pass = 0; pass < 10; ++pass)
            feedAndWait (bottom.visualizer, block (pass, true), block (pass, false));
        // The area is given in the editor's coordinates and the editor is what gets painted, so
        // whatever it draws behind the bottom section is in the picture. The factor stays 1.0
        // because the editor was already opened at the UI scale.
        shoot (editor->createComponentSnapshot (editor->getLocalArea (&bottom, bottom.getLocalBounds()), true, 1.0f),
               "visualizer-maximised-" + name);
    }
}

// Both looper panels with a take, playing and then half-way through a recording.
TEST_F (LooperShots, BothPanels)
{
    const auto sine = folder["sine.wav"];
    // The slow sine shapes the fast one into swells of about 1571 samples (pi / 0.002), some 25
    // over the file, which give the drawn waveform a visible outline. Both channels are alike.
    testaudio::writeWav (sine, 2, 40000, rate, [] (int, int i) { return 0.8f * std::sin ((float) i * 0.002f) * std::sin ((float) i * 0.05f); });
    ASSERT_TRUE (advanced.loadSlotFromFile (0, sine));
    ASSERT_TRUE (simple.loadFromFile (sine));
    run (block);
    advanced.slots[0].regionStart.store (0.1f);
    advanced.slots[0].regionEnd.store (0.8f);
    clickAndSettle (six->control<qs::gui::TransportButton> ("Play"), "advLoopPlay");
    clickAndSettle (one.control<qs::gui::TransportButton> ("Play"), "looperPlay");
    run (block * 30);

    // `state` goes between panel and scale in the file name: empty gives "six-slot-1.0",
    // "-recording" gives "six-slot-recording-1.0".
    const auto shootAll = [&] (const juce::String& state) {
        for (const float scale : shots::scales)
        {
            // Set before the bounds, as setBounds lays the panel out at once and must find the new
            // scale.
            lf.setUIScale (scale);
            for (auto [c, name] : { std::pair<juce::Component*, const char*> { six.get(), "six-slot" },
                                    std::pair<juce::Component*, const char*> { &one, "simple" } })
            {
                c->setBounds (0, 0, (int) (625 * scale), (int) (110 * scale));
                for (int i = 0; i < 2; ++i) // the peaks arrive with the tick after the first paint
                {
                    six->timerCallback();
                    one.timerCallback();
                    c->createComponentSnapshot (c->getLocalBounds());
                }
                const auto image = c->createComponentSnapshot (c->getLocalBounds());
                shoot (image, juce::String (name) + state + "-" + scaleName (scale));
            }
        }
    };
    shootAll ({});

    // Half-way through a recording of a tone that swells and fades, painted at the panels' rate.
    clickAndSettle (six->control<qs::gui::TransportButton> ("Record"), "advLoopRecord");
    clickAndSettle (one.control<qs::gui::TransportButton> ("Record"), "looperRecord");
    std::vector<float> l ((size_t) block), r ((size_t) block);
    for (int done = 0; done < (int) rate; done += block)
    {
        // Counting from `done + k` keeps the tone continuous from one block to the next.
        for (int k = 0; k < block; ++k)
            l[(size_t) k] = r[(size_t) k] = 0.8f * std::sin ((float) (done + k) * 0.0002f) * std::sin ((float) (done + k) * 0.05f);
        advanced.processBlock (l.data(), r.data(), block);
        // Filled again because the first looper may have written its output into these buffers,
        // and the second has to record the same tone.
        for (int k = 0; k < block; ++k)
            l[(size_t) k] = r[(size_t) k] = 0.8f * std::sin ((float) (done + k) * 0.0002f) * std::sin ((float) (done + k) * 0.05f);
        simple.processBlock (l.data(), r.data(), block);
        // True only where `done` is a multiple of 1536: blocks of 512 would paint at 0, 1536 and
        // 3072, every third block.
        if (done % 1536 == 0)
            for (juce::Component* c : { (juce::Component*) six.get(), (juce::Component*) &one })
            {
                six->timerCallback();
                one.timerCallback();
                c->createComponentSnapshot (c->getLocalBounds());
            }
    }
    shootAll ("-recording");
}

// The player with a file playing, then switched off with another file loaded.
TEST_F (PlayerShots, Player)
{
    const auto file = folder["guitar loop.wav"];
    testaudio::writeWav (file, 2, 40000, rate, [] (int, int i) { return 0.7f * std::sin ((float) i * 0.0015f) * std::sin ((float) i * 0.03f); });
    load (file);
    testhelpers::setParam (processor, "testPlayerEnabled", 1.0f);
    player.regionStart.store (0.2f);
    player.regionEnd.store (0.9f);
    clickAndSettle (panel.control<qs::gui::TransportButton> ("Play"), "testPlayerPlay");
    run (block * 40);

    const auto shootAll = [&] (const juce::String& state) {
        for (const float scale : shots::scales)
        {
            lf.setUIScale (scale);
            panel.setBounds (0, 0, (int) (480 * scale), (int) (135 * scale));
            // The same warm-up as for the loopers: these snapshots are thrown away, and only the
            // one after the loop is kept.
            for (int i = 0; i < 2; ++i)
            {
                panel.timerCallback();
                panel.createComponentSnapshot (panel.getLocalBounds());
            }
            const auto image = panel.createComponentSnapshot (panel.getLocalBounds());
            shoot (image, "player" + state + "-" + scaleName (scale));
        }
    };
    shootAll ({});

    // Switched off, then another file loaded: shown at once, from its start, though nothing plays it.
    testhelpers::setParam (processor, "testPlayerEnabled", 0.0f);
    clickAndSettle (panel.control<qs::gui::TransportButton> ("Play"), "testPlayerPlay");
    const auto other = folder["drum take.wav"];
    // A burst of 3000 loud samples opens each 24000, so the 150000 frames hold seven bursts,
    // clearly unlike the first file's even swells.
    testaudio::writeWav (other, 2, 150000, rate, [] (int, int i) { return (i % 24000 < 3000 ? 0.9f : 0.2f) * std::sin ((float) i * 0.07f); });
    ASSERT_TRUE (player.loadAudioFile (other));
    // Loading can go on after loadAudioFile returns, so messages are pumped until the loader is
    // done; otherwise the pictures could catch it midway.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! player.loader.isLoading(); }));
    shootAll ("-off");
}
