#pragma once

// Both looper panels bound to a processor's loopers, for the panels' tests and their pictures.

#include "TestHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "gui/features/AdvancedLooperComponent.h"
#include "gui/features/LooperComponent.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "support/AudioFiles.h"
#include "support/FileDialogs.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace testsupport::looper
{
/** A processor whose loopers are prepared for blocks the test runs, and the two panels bound to
    them as the bottom section binds them. */
struct LooperPanelsFixture : ::testing::Test
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 256;

    QsEffectAudioProcessor processor;
    testaudio::TempFolder folder;
    qsCustomLookAndFeel lf;
    qs::dsp::AdvancedLooper& advanced = *processor.findEffect<qs::dsp::AdvancedLooper>();
    qs::dsp::Looper& simple = *processor.findEffect<qs::dsp::Looper>();
    std::unique_ptr<qs::gui::AdvancedLooperComponent> six = std::make_unique<qs::gui::AdvancedLooperComponent> (lf);
    qs::gui::LooperComponent one { lf };
    FileDialogs dialogs, simpleDialogs;

    void SetUp() override
    {
        // As the processor's prepareToPlay connects them.
        advanced.setAPVTS (&processor.apvts);
        simple.setAPVTS (&processor.apvts);
        advanced.prepare (rate, 10.0, block);
        simple.prepare (rate, 10.0);
        // Both panels are tried on one processor, each looper run by the test: each takes the
        // presses the looper in use takes.
        advanced.setInUse (true);
        simple.setInUse (true);
        for (juce::Component* c : { (juce::Component*) six.get(), (juce::Component*) &one })
            c->setLookAndFeel (&lf);
        six->setBounds (0, 0, 625, 110);
        one.setBounds (0, 0, 625, 110);
        six->setLooper (&advanced, processor.apvts);
        one.setLooper (&simple, processor.apvts);
        dialogs.install (TestAccess::files (*six));
        simpleDialogs.install (TestAccess::files (one));
    }

    void TearDown() override
    {
        if (six != nullptr)
            six->setLookAndFeel (nullptr);
        one.setLookAndFeel (nullptr);
    }

    void run (int n, float value = 0.1f)
    {
        std::vector<float> l ((size_t) block, value), r = l;
        for (int i = 0; i < n; i += block)
        {
            const int m = std::min (block, n - i);
            std::fill (l.begin(), l.end(), value);
            std::fill (r.begin(), r.end(), value);
            advanced.processBlock (l.data(), r.data(), m);
            std::fill (l.begin(), l.end(), value);
            std::fill (r.begin(), r.end(), value);
            simple.processBlock (l.data(), r.data(), m);
        }
    }

    float value (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    /** A click on a button that pulses: the pulse, then the message that resets it. */
    void clickAndSettle (juce::Button& b, const juce::String& id)
    {
        b.onClick();
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return value (id) < 0.5f; })) << id;
    }

    void recordSlot (float seconds)
    {
        clickAndSettle (six->control<qs::gui::TransportButton> ("Record"), "advLoopRecord");
        run ((int) (seconds * rate));
        clickAndSettle (six->control<qs::gui::TransportButton> ("Record"), "advLoopRecord");
        run (block);
    }

    juce::File wav (const juce::String& name, int n = 4800)
    {
        const auto f = folder[name];
        testaudio::writeWav (f, 2, n, rate);
        return f;
    }

    void fillSlot (int slot, int n = 4800)
    {
        ASSERT_TRUE (advanced.loadSlotFromFile (slot, wav ("fill" + juce::String (slot) + ".wav", n)));
        run (block);
        ASSERT_GT (advanced.slots[(size_t) slot].length.load(), 0);
    }
};
} // namespace testsupport::looper
