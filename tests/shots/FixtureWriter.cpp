// The fixture writer (tolvesca2_shots --fixtures): writes the golden sessions of this version into
// tests/fixtures. Run once, by hand, when a version's sessions are to be frozen; never overwrite
// the files of an earlier version: add new ones next to them.

#include "core/QsEffectAudioProcessor.h"
#include "validation/GoldenSessions.h"
#include "validation/ValidationSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace validation;

TEST (Fixtures, GoldenSessionsOf2_02)
{
    const auto write = [] (juce::AudioProcessor& p, const char* name) {
        const auto xml = savedDocument (p);
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (fixtureFile (name).replaceWithText (xml->toString())) << name;
    };

    {
        auto processor = createProcessor (2);
        prepare (*processor, 48000.0, 256);
        write (*processor, "state-v2.02-default.xml");
    }

    auto processor = createProcessor (2);
    auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
    ASSERT_NE (own, nullptr);
    const ParameterCatalogue parameters (*processor);
    prepare (*processor, 48000.0, 256);

    // Slot A: its own few values; then slot C, whose sound is what the session is saved with.
    applyChosenValues (parameters, std::begin (customSessionSlotA), std::end (customSessionSlotA));
    parameters.find ("selectSlotC")->setValueNotifyingHost (1.0f);
    completeSlotSwitch (*processor);
    ASSERT_EQ (own->slotManager.currentSlot.load(), 2);

    juce::Random random (202);
    for (auto* p : parameters.all)
    {
        const bool momentary = std::find (parameters.triggers.begin(), parameters.triggers.end(), p) != parameters.triggers.end();
        if (! momentary && ! p->paramID.startsWith ("selectSlot") && ! neverRestored (p->paramID))
            p->setValueNotifyingHost (random.nextFloat());
    }
    applyChosenValues (parameters, std::begin (customSession), std::end (customSession));

    own->lockManager.setFlag ("compRatio", false);
    own->randomizationManager.setRandomizable ("reverbMix", false);
    own->findEffect<qs::dsp::GraphicEQ> ("geq1")->generateRandom();
    own->findEffect<qs::dsp::GraphicEQ> ("geq2")->generateRandomWithIntensity (0.5f);
    own->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve().loadPreset (qs::dsp::WaveshaperCurve::Foldback);

    qs::modulation::qsModulationSettings lfo;
    lfo.lfoEnabled = true;
    lfo.lfoDepth = 0.25f;
    lfo.waveform = 1;
    lfo.rate = 0.75f;
    own->modulationManager.setSettings ("outputGain", lfo);
    qs::modulation::qsModulationSettings follower;
    follower.envEnabled = true;
    follower.envAmount = 2.0f;
    follower.envAttackMs = 5.0f;
    own->modulationManager.setSettings ("flt1LPFFreq", follower);

    own->setUIScale (1.25f);
    own->setSelectedTabIndex (3);
    own->setParameterArtEnabled (false);
    own->setAdaaEnabled (false);
    own->setOversamplingFactor (3);
    own->setDisplaySignalLevels (false);
    own->setLooperMode (0);
    own->setLastPresetDirectory ("/tmp/tolvesca2-sessions");
    pumpMessages (5);

    write (*processor, "state-v2.02-custom.xml");
}
