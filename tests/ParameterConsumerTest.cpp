// Every parameter reaches exactly one place that acts on it: an effect's binding table, or the
// processor's own stages (input, output, slots, test sources, modulation clock, tuner). A
// parameter nobody reads would be a control that silently does nothing.

#include "TestHelpers.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>

namespace
{
template <typename E, typename = void>
struct HasBindingTable : std::false_type {};
template <typename E>
struct HasBindingTable<E, std::void_t<decltype (std::declval<E&>().params.getFullId (0))>> : std::true_type {};

/** Parameters read outside the effects' tables, by the processor and its collaborators, and the
    few that only the editor reads. Matched as whole IDs or, ending in '*', as prefixes. */
const char* const otherConsumers[] = {
    // processor: input and output stages, tuner, learn, looper/limiter order, EQ selectors
    "inputGain", "outputGain", "outputPan", "invertRight", "delayRightSamples", "eq1Mode", "eq2Mode",
    "looperLimiterSwapped", "looperMode", "geq1Bands", "geq2Bands",
    // the editor's tuner button (the audio side never reads it) and the gate panel's learn
    // button, whose ID only names it in the host's context menu
    "tunerEnabled", "learnNoise",
    // comparison slots
    "selectSlot*", "snapshotSlot*",
    // global modulation: the modulation manager hands them to the engine
    "globalMod*",
    // test player and generator, read by the chain
    "testPlayer*", "testGen*",
    // the tremolo and delay panels' tempo-sync controls, which write the rates and times
    "tremoloTempoSync", "tremoloLeftNoteValue", "tremoloRightNoteValue",
    "delayTempoSync", "delayTimeLinked", "delayLeftNoteValue", "delayRightNoteValue",
    // loopers: transport triggers and gains, read by their own listeners
    "looperRecord", "looperPlay", "looperReverse", "looperHalfSpeed", "looperDoubleSpeed", "looperGain", "advLoop*",
    // the looper panel's icon size (editor only)
    "looperDisplayLargeIcons",
};

bool matches (const juce::String& id, const juce::String& pattern)
{
    return pattern.endsWith ("*") ? id.startsWith (pattern.dropLastCharacters (1)) : id == pattern;
}

/** An EQ place's switch and analyser mode, read by both EQ kinds of that place (only the one
    its mode selects runs). */
const char* const sharedByBothEqKinds[] = { "eq1Enabled", "eq1FFTMode", "eq2Enabled", "eq2FFTMode" };
} // namespace

TEST (ParameterConsumers, EveryParameterHasExactlyOneConsumer)
{
    auto proc = testhelpers::makeProcessor (48000.0, 512);

    std::map<juce::String, int> consumers;
    TestAccess::chain (*proc).forEachEffect ([&consumers] (auto& effect, const char*, const char*) {
        if constexpr (HasBindingTable<std::decay_t<decltype (effect)>>::value)
            for (int i = 0; i < effect.params.size(); ++i)
                ++consumers[effect.params.getFullId (i)];
    });

    juce::StringArray unconsumed, doubled;
    for (auto* p : proc->getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID;
        int count = consumers.count (id) != 0 ? consumers[id] : 0;
        for (const auto* pattern : otherConsumers)
            count += matches (id, pattern) ? 1 : 0;

        if (count == 0)
            unconsumed.add (id);
        bool shared = false;
        for (const auto* pattern : sharedByBothEqKinds)
            shared = shared || matches (id, pattern);

        if (count > (shared ? 2 : 1))
            doubled.add (id);
    }

    EXPECT_TRUE (unconsumed.isEmpty()) << "no consumer: " << unconsumed.joinIntoString (", ").toStdString();
    EXPECT_TRUE (doubled.isEmpty()) << "more than one consumer: " << doubled.joinIntoString (", ").toStdString();

    // Every ID an effect table names exists in the layout.
    for (const auto& [id, count] : consumers)
        EXPECT_NE (proc->apvts.getParameter (id), nullptr) << id;
}
