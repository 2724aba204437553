// State validation beyond StateSerializerTest: every parameter on its own survives a host's
// save into a fresh instance (restored before prepareToPlay, as hosts do), hostile values in an
// otherwise valid document, and golden sessions of this version kept in tests/fixtures that
// later versions must keep reading.

#include "core/QsEffectAudioProcessor.h"
#include "validation/GoldenSessions.h"
#include "validation/ValidationSupport.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

using namespace validation;

namespace
{
void loadState (juce::AudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock wrap (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

/** Half a step of the parameter's grid, or a hair for a continuous one: what a restored plain
    value may differ by. */
float stepTolerance (const juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    return juce::jmax (range.interval * 0.5f + 1.0e-6f * std::abs (range.end), 1.0e-5f * (range.end - range.start));
}

//==============================================================================
/** A normalised value for the round trip of one parameter: the end of the range away from the
    default for switches, choices and integers; a value off the step grid for floats, so the
    check also covers snapping. */
float roundTripValue (const juce::RangedAudioParameter& p, juce::Random& random)
{
    if (dynamic_cast<const juce::AudioParameterFloat*> (&p) == nullptr)
        return p.getDefaultValue() < 0.5f ? 1.0f : 0.0f;

    const float v = 0.05f + 0.9f * random.nextFloat();
    return std::abs (v - p.getDefaultValue()) < 0.1f ? (v < 0.5f ? 0.93f : 0.07f) : v;
}

constexpr int roundTripShards = 4;

class ValidationStateRoundTrip : public ::testing::TestWithParam<int>
{
};
} // namespace

//==============================================================================
TEST_P (ValidationStateRoundTrip, EachParameterAloneSurvivesIntoAFreshInstanceRestoredBeforePrepare)
{
    const int shard = GetParam();
    juce::Random random (600 + shard);

    auto source = createProcessor (2);
    const ParameterCatalogue sourceParameters (*source);
    prepare (*source, 48000.0, 256);

    int checked = 0;
    for (size_t index = (size_t) shard; index < sourceParameters.all.size(); index += roundTripShards)
    {
        auto* p = sourceParameters.all[index];
        // The slot radio group follows the restored slot (covered by the golden sessions below).
        if (neverRestored (p->paramID) || p->paramID.startsWith ("selectSlot"))
            continue;

        SCOPED_TRACE (p->paramID.toStdString());

        // A slot step would start a switch that only audio can finish: that source is its own.
        const bool startsSwitch = p->paramID.startsWith ("snapshotSlot");
        std::unique_ptr<juce::AudioProcessor> ownSource;
        auto* from = source.get();
        auto* parameter = p;
        if (startsSwitch)
        {
            ownSource = createProcessor (2);
            prepare (*ownSource, 48000.0, 256);
            from = ownSource.get();
            parameter = ParameterCatalogue (*ownSource).find (p->paramID);
        }

        parameter->setValueNotifyingHost (roundTripValue (*parameter, random));
        if (startsSwitch)
            completeSlotSwitch (*from);

        const auto saved = saveState (*from);
        const ParameterCatalogue fromParameters (*from);

        auto fresh = createProcessor (2);
        const ParameterCatalogue freshParameters (*fresh);
        loadState (*fresh, saved);
        prepare (*fresh, 48000.0, 256);
        pumpMessages (0);

        // The parameter itself within its step, and no other parameter moved by it.
        for (size_t i = 0; i < freshParameters.all.size(); ++i)
        {
            const auto* expected = fromParameters.all[i];
            const auto* actual = freshParameters.all[i];
            if (neverRestored (expected->paramID))
                continue;
            EXPECT_NEAR (plainValue (*actual), plainValue (*expected), stepTolerance (*expected)) << "parameter " << expected->paramID;
        }

        // A restored state saves to the same bytes (checked for every eighth parameter: a save
        // costs as much as the rest of the round trip).
        if (checked++ % 8 == 0)
        {
            EXPECT_TRUE (saveState (*fresh) == saved) << "the second save differs";
        }

        if (! startsSwitch)
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }

    EXPECT_GT (checked, 600 / roundTripShards);
}

INSTANTIATE_TEST_SUITE_P (Shards, ValidationStateRoundTrip, ::testing::Range (0, roundTripShards),
                          [] (const auto& testCase) { return "shard" + std::to_string (testCase.param); });

//==============================================================================
/** A valid document whose every value is hostile: each parameter stays inside its range with a
    finite value, and the processor keeps producing finite, bounded audio. */
TEST (ValidationStateHostileValues, EveryParameterStaysInRangeAndTheAudioFinite)
{
    auto donor = createProcessor (2);
    prepare (*donor, 48000.0, 256);
    const auto xml = savedDocument (*donor);
    ASSERT_NE (xml, nullptr);

    for (const auto* hostile : { "nan", "-nan", "inf", "-inf", "1e38", "-1e38", "3.4e39", "abc", "", "0x10", "1,5", "  7" })
    {
        SCOPED_TRACE (std::string ("value \"") + hostile + "\"");
        juce::XmlElement document (*xml);
        for (auto* param : document.getChildWithTagNameIterator ("PARAM"))
            param->setAttribute ("value", hostile);

        auto processor = createProcessor (2);
        const ParameterCatalogue parameters (*processor);
        prepare (*processor, 48000.0, 256);
        loadState (*processor, wrap (document));
        pumpMessages (0);

        for (auto* p : parameters.all)
        {
            const float normalised = p->getValue();
            EXPECT_TRUE (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f) << p->paramID << " = " << normalised;
        }

        SignalSource source (1);
        juce::AudioBuffer<float> buffer (2, 256);
        OutputCheck check;
        for (int block = 0; block < 40; ++block)
        {
            source.fill (buffer, 256, 48000.0);
            processBlock (*processor, buffer);
            check.add (buffer);
            pumpMessages (0);
        }
        EXPECT_TRUE (check.clean()) << check.describe();
    }
}

//==============================================================================
// Golden sessions of version 2.02 (tests/validation/GoldenSessions.h). The files were written once
// by the fixture writer (tolvesca2_shots --fixtures) and are kept unchanged: a later version that can no longer read them as this table says breaks
// users' saved sessions.

namespace
{
void expectChosenValues (const ParameterCatalogue& parameters, const Expected* begin, const Expected* end)
{
    for (auto* e = begin; e != end; ++e)
    {
        const auto* p = parameters.find (e->id);
        ASSERT_NE (p, nullptr) << e->id << " no longer exists";
        EXPECT_NEAR (plainValue (*p), e->value, stepTolerance (*p)) << e->id;
        if (e->text != nullptr)
        {
            EXPECT_EQ (p->getCurrentValueAsText(), juce::String (e->text)) << e->id;
        }
    }
}

/** Every value the file stores, as the processor now holds it. The two parameters a restore
    never takes from a document are expected as it leaves them: the tuner switch off, the
    advanced looper's tied-buffers switch at what it held before (`tiedBuffersBefore`; off in a
    fresh processor). */
void expectStoredValues (const juce::XmlElement& session, const ParameterCatalogue& parameters, float tiedBuffersBefore = 0.0f)
{
    int stored = 0;
    for (auto* element : session.getChildWithTagNameIterator ("PARAM"))
    {
        ++stored;
        const auto id = element->getStringAttribute ("id");
        const auto* p = parameters.find (id);
        ASSERT_NE (p, nullptr) << id << " was in a 2.02 session and no longer exists";

        float expected = (float) element->getDoubleAttribute ("value");
        if (id == "advLoopTiedBuffers")
            expected = tiedBuffersBefore;
        else if (neverRestored (id))
            expected = p->convertFrom0to1 (p->getDefaultValue());
        EXPECT_NEAR (plainValue (*p), expected, stepTolerance (*p)) << id;
    }
    EXPECT_EQ (stored, 621);
}

std::unique_ptr<juce::XmlElement> readFixture (const char* name)
{
    auto xml = juce::parseXML (fixtureFile (name));
    EXPECT_NE (xml, nullptr) << "missing or unreadable fixture " << name;
    return xml;
}
} // namespace

//==============================================================================
TEST (ValidationGoldenSession, DefaultSessionOf2_02RestoresEveryValue)
{
    const auto session = readFixture ("state-v2.02-default.xml");
    ASSERT_NE (session, nullptr);

    auto processor = createProcessor (2);
    const ParameterCatalogue parameters (*processor);
    prepare (*processor, 48000.0, 256);

    // Move everything away first, so that restoring is what brings the values back. Each value
    // is drawn from the parameter's own ID: a parameter added anywhere in the host order leaves
    // every other draw as it was.
    for (auto* p : parameters.all)
        if (! p->paramID.startsWith ("selectSlot") && ! p->paramID.startsWith ("snapshotSlot"))
            p->setValueNotifyingHost (juce::Random (p->paramID.hashCode64()).nextFloat());
    // The tied-buffers switch on: the restore never touches it, so it stays on.
    setPlain (parameters, "advLoopTiedBuffers", 1.0f);

    loadState (*processor, wrap (*session));
    pumpMessages (5);

    expectStoredValues (*session, parameters, 1.0f);
    const Expected defaults[] = { { "inputGain", 0.0f }, { "limiterEnabled", 1.0f }, { "compRatio", 4.0f },
                                  { "geq1Bands", 2.0f, "31" }, { "psAlgorithm", 0.0f, "Octaver" }, { "selectSlotA", 1.0f } };
    expectChosenValues (parameters, std::begin (defaults), std::end (defaults));
}

TEST (ValidationGoldenSession, CustomSessionOf2_02RestoresValuesSlotsModulationAndSettings)
{
    const auto session = readFixture ("state-v2.02-custom.xml");
    ASSERT_NE (session, nullptr);

    auto processor = createProcessor (2);
    auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
    ASSERT_NE (own, nullptr);
    const ParameterCatalogue parameters (*processor);
    prepare (*processor, 48000.0, 256);

    loadState (*processor, wrap (*session));
    pumpMessages (5);

    expectStoredValues (*session, parameters);
    expectChosenValues (parameters, std::begin (customSession), std::end (customSession));

    // The sections beside the parameters.
    EXPECT_EQ (own->slotManager.currentSlot.load(), 2);
    EXPECT_FLOAT_EQ (own->getUIScale(), 1.25f);
    EXPECT_EQ (own->getSelectedTabIndex(), 3);
    EXPECT_FALSE (own->isParameterArtEnabled());
    EXPECT_FALSE (own->isAdaaEnabled());
    EXPECT_EQ (own->getOversamplingFactor(), 3);
    EXPECT_FALSE (own->getDisplaySignalLevels());
    EXPECT_EQ (own->getLooperMode(), 0);
    EXPECT_FALSE (own->lockManager.getFlags().at ("compRatio"));
    EXPECT_FALSE (own->randomizationManager.isRandomizable ("reverbMix"));
    EXPECT_TRUE (own->modulationManager.isModulated ("outputGain"));
    EXPECT_TRUE (own->modulationManager.isModulated ("flt1LPFFreq"));
    EXPECT_EQ (own->modulationManager.getSettings ("outputGain").waveform, 1);
    EXPECT_EQ (own->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve().currentPreset, (int) qs::dsp::WaveshaperCurve::Foldback);

    const auto* seeds = session->getChildByName ("GraphicEQSeeds");
    ASSERT_NE (seeds, nullptr);
    EXPECT_EQ (own->findEffect<qs::dsp::GraphicEQ> ("geq2")->getSeedsAsString(), seeds->getStringAttribute ("seeds"));
    EXPECT_EQ (own->findEffect<qs::dsp::GraphicEQ> ("geq1")->getSeedsAsString(), seeds->getStringAttribute ("seeds_1"));
    EXPECT_EQ (own->findEffect<qs::dsp::GraphicEQ> ("geq1")->getNumBands(), 61);

    // Slot A still holds its own sound: switching to it the way a host does brings it back.
    parameters.find ("selectSlotA")->setValueNotifyingHost (1.0f);
    completeSlotSwitch (*processor);
    EXPECT_EQ (own->slotManager.currentSlot.load(), 0);
    expectChosenValues (parameters, std::begin (customSessionSlotA), std::end (customSessionSlotA));
}

/** Runs `restore` on a thread of its own, as a host does, while this thread keeps the message
    loop (and with it every timer) running. */
void restoreOnHostThread (const std::function<void()>& restore)
{
    std::atomic<bool> done { false };
    std::thread host ([&] {
        restore();
        done.store (true);
    });

    while (! done.load())
        pumpMessages (1);

    host.join();
}

/** Audio with the message loop running, for as long as a comparison-slot switch would take;
    fails as soon as one starts. */
void expectNoSlotSwitch (juce::AudioProcessor& processor, QsEffectAudioProcessor& own)
{
    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 12; ++block)
    {
        buffer.clear();
        processBlock (processor, buffer);
        pumpMessages (1);
        ASSERT_EQ (own.slotManager.getFadeState(), 0) << "block " << block;
    }
    EXPECT_FALSE (own.slotManager.hasPendingWork());
}

TEST (ValidationGoldenSession, RestoresFromAHostThreadInstallTheSlotsAsOneChange)
{
    const auto session = readFixture ("state-v2.02-custom.xml");
    const auto defaults = readFixture ("state-v2.02-default.xml");
    ASSERT_NE (session, nullptr);
    ASSERT_NE (defaults, nullptr);

    auto processor = createProcessor (2);
    auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
    ASSERT_NE (own, nullptr);
    prepare (*processor, 48000.0, 256);

    const auto custom = wrap (*session);
    const auto fresh = wrap (*defaults);
    loadState (*processor, custom);
    pumpMessages (5);
    const auto reference = saveState (*processor);

    // Each round starts at slot A, so the custom session's "selectSlotC" = 1 is a change that
    // could start a switch while its slots are being installed.
    for (int round = 0; round < 200; ++round)
    {
        loadState (*processor, fresh);
        ASSERT_EQ (own->slotManager.currentSlot.load(), 0);

        restoreOnHostThread ([&] { loadState (*processor, custom); });
        expectNoSlotSwitch (*processor, *own);
        EXPECT_EQ (own->slotManager.currentSlot.load(), 2);

        const auto again = saveState (*processor);
        ASSERT_TRUE (again == reference) << "round " << round << ": the re-saved session differs";
    }
}

TEST (ValidationGoldenSession, ADocumentWithoutSlotsKeepsItsOwnSound)
{
    auto session = readFixture ("state-v2.02-custom.xml");
    ASSERT_NE (session, nullptr);
    session->deleteAllChildElementsWithTagName ("ComparisonSlots");
    const auto block = wrap (*session);

    // As a host state and as a preset; from a host thread and from the message thread.
    for (const bool asPreset : { false, true })
        for (const bool fromHostThread : { true, false })
        {
            SCOPED_TRACE (::testing::Message() << (asPreset ? "preset" : "host state") << (fromHostThread ? ", host thread" : ", message thread"));

            auto processor = createProcessor (2);
            auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
            ASSERT_NE (own, nullptr);
            const ParameterCatalogue parameters (*processor);
            prepare (*processor, 48000.0, 256);

            const auto restore = [&] {
                if (asPreset)
                    own->loadPresetFromMemory (block.getData(), (int) block.getSize());
                else
                    loadState (*processor, block);
            };

            if (fromHostThread)
                restoreOnHostThread (restore);
            else
                restore();

            expectNoSlotSwitch (*processor, *own);

            // The document names slot C: the selection follows it, and its own sound stays.
            EXPECT_EQ (own->slotManager.currentSlot.load(), 2);
            EXPECT_FLOAT_EQ (plainValue (*parameters.find ("outputGain")), 3.25f);
            EXPECT_FLOAT_EQ (plainValue (*parameters.find ("selectSlotC")), 1.0f);
            EXPECT_FLOAT_EQ (plainValue (*parameters.find ("selectSlotA")), 0.0f);
            expectStoredValues (*session, parameters);
        }
}
