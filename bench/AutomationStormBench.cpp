#include "BenchHelpers.h"
#include "core/DSPChain.h"
#include "core/QsEffectAudioProcessor.h"
#include "gui/kit/qsRandomizationButton.h"
#include "support/EditorSupport.h"
#include "support/RandomDocuments.h"
#include "support/ThreadCpuTime.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// A host automating at random while audio plays: every block the host sets a few random
// parameters (any of them but the transport triggers) to random values on the audio thread
// before the block, as a plug-in host does, and the message loop runs meanwhile as a host's
// does (the pitch shifter's new stretches are built there). Each block, changes and processing
// together, is timed by the audio thread's CPU clock, and its minor page faults are counted:
// memory the audio thread touches for the first time costs a fault a page, and thousands of them
// a block are tens of milliseconds. The storm runs as fast as the machine allows; it is the worst
// block that matters, not the mean.

namespace
{
constexpr int blockSize = 256;

long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

double monotonicSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

struct Change
{
    int parameter;
    float value;
};

struct Block
{
    double ms = 0.0, startedAt = 0.0;
    long faults = 0;
    std::array<float, 8> watched {};
    size_t firstChange = 0, endChange = 0;
};

/** The user at the open editor: every few tens of ms (wall clock) the message thread does one of
    these, drawn at random, while the host automates on the audio thread. */
struct UserDesk
{
    QsEffectAudioProcessor& processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor;
    std::vector<juce::Slider*> knobs;
    std::vector<qsRandomizationButton*> dice;
    std::vector<juce::MemoryBlock> presets;
    std::mt19937 random;
    juce::Image canvas;

    UserDesk (QsEffectAudioProcessor& p, std::uint32_t seed)
        : processor (p), editor (testsupport::openEditorAt (p, 1.0f, testsupport::everyPart)),
          presets (testsupport::randomDocuments (true, 6, seed)), random (seed),
          canvas (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true)
    {
        collect (*editor);
    }

    void collect (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* knob = dynamic_cast<juce::Slider*> (child))
                knobs.push_back (knob);
            if (auto* die = dynamic_cast<qsRandomizationButton*> (child))
                dice.push_back (die);
            collect (*child);
        }
    }

    int draw (int count) { return std::uniform_int_distribution<int> (0, std::max (0, count - 1)) (random); }

    /** Paints the whole editor as its window would be repainted. */
    void paint()
    {
        juce::Graphics g (canvas);
        editor->paintEntireComponent (g, true);
    }
};

struct UserAction
{
    const char* name;
    /** Does it; returns a detail worth printing (a slot, a knob's index, ...). */
    std::function<int (UserDesk&)> run;
};

const std::vector<UserAction>& userActions()
{
    static const std::vector<UserAction> actions {
        { "slotSwitch", [] (UserDesk& d) { const int slot = d.draw (qs::core::SlotManager::numSlots); d.processor.slotManager.switchToSlot (slot); return slot; } },
        { "randomise", [] (UserDesk& d) { const int i = d.draw ((int) d.dice.size()); if (! d.dice.empty()) d.dice[(size_t) i]->triggerClick(); return i; } },
        { "presetLoad", [] (UserDesk& d) { const int i = d.draw ((int) d.presets.size()); d.processor.loadPreset (d.presets[(size_t) i].getData(), (int) d.presets[(size_t) i].getSize()); return i; } },
        { "undo", [] (UserDesk& d) { return d.processor.undoManager.undo() ? 1 : 0; } },
        { "redo", [] (UserDesk& d) { return d.processor.undoManager.redo() ? 1 : 0; } },
        { "looperMode", [] (UserDesk& d) { const int mode = d.draw (2); d.processor.setLooperMode (mode); return mode; } },
        { "page", [] (UserDesk& d) { const int page = d.draw (3); d.editor->setCurrentTab (page); return page; } },
        { "drag", [] (UserDesk& d) {
              const int i = d.draw ((int) d.knobs.size());
              if (d.knobs.empty())
                  return -1;
              auto* knob = d.knobs[(size_t) i];
              const double from = knob->getValue(), to = knob->proportionOfLengthToValue (std::uniform_real_distribution<double> (0.0, 1.0) (d.random));
              if (knob->onDragStart) knob->onDragStart();
              for (int step = 1; step <= 8; ++step)
                  knob->setValue (from + (to - from) * step / 8.0, juce::sendNotificationSync);
              if (knob->onDragEnd) knob->onDragEnd();
              return i; } },
    };
    return actions;
}

struct DoneAction
{
    double at;
    int action, detail;
};

/** range(0): seconds of audio; range(1): the seed. Counters: `worst_ms` (the costliest block by
    the audio thread's CPU clock) and `worst_faults` (its minor page faults), `most_faults` (the
    most faults of any block), `blocks_faulting` (blocks with any fault), `mean_ms`,
    `worst_excess_ms` (the most a block over 3 ms cost beyond the median of the 32 blocks around
    it) and `blocks_standing_out` (blocks over 3 ms and twice that median, or with a fault). Each
    block standing out is printed to stderr with its faults, the changes the host made in it and
    in the three blocks before it, and the values (after the block) of the parameters named in
    the environment variable STORM_WATCH ("psEnabled,psAlgorithm", at most eight). */
void storm (benchmark::State& state, bool withUser)
{
    const double seconds = (double) state.range (0);
    const auto seed = (std::uint32_t) state.range (1);
    const int blocks = (int) (seconds * bench::sampleRate / blockSize);
    constexpr double reportAboveMs = 3.0;
    constexpr int blocksBefore = 3;

    QsEffectAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, bench::sampleRate, blockSize);
    processor.prepareToPlay (bench::sampleRate, blockSize);

    std::vector<juce::RangedAudioParameter*> automated;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! qs::core::DSPChain::isTransportTrigger (ranged->paramID))
                automated.push_back (ranged);

    // STORM_WATCH="id,id,...": values printed with each block that stands out (at most 8).
    std::vector<juce::RangedAudioParameter*> watch;
    if (const char* ids = std::getenv ("STORM_WATCH"))
        for (const auto& id : juce::StringArray::fromTokens (ids, ",", ""))
            for (auto* candidate : automated)
                if (candidate->paramID == id && watch.size() < Block {}.watched.size())
                    watch.push_back (candidate);

    std::mt19937 random (seed);
    std::uniform_int_distribution<int> howMany (4, 8);
    std::uniform_int_distribution<int> which (0, (int) automated.size() - 1);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    std::vector<Change> changes;
    changes.reserve ((size_t) blocks * 8);
    std::vector<Block> record ((size_t) blocks);
    for (auto& block : record)
    {
        block.firstChange = changes.size();
        for (int n = howMany (random); n > 0; --n)
            changes.push_back ({ which (random), unit (random) });
        block.endChange = changes.size();
    }

    // With the user at the editor the audio plays in real time, as a live host's does, so the
    // actions land among the blocks as often as they would there.
    std::unique_ptr<UserDesk> desk;
    std::vector<DoneAction> done;
    done.reserve (100000);
    if (withUser)
        desk = std::make_unique<UserDesk> (processor, seed);
    constexpr double actionEveryMs = 40.0, paintEveryMs = 33.0;
    constexpr long logFaultsAbove = 100;

    for (auto _ : state)
    {
        std::atomic<bool> finished { false };
        const double startedAt = monotonicSeconds();
        std::thread audio ([&] {
            pthread_setname_np (pthread_self(), "stormAudio"); // for perf's --comm
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                bench::fillTestSignal (buffer, b * blockSize);
                auto& block = record[(size_t) b];
                if (withUser)
                    while (monotonicSeconds() < startedAt + b * blockSize / bench::sampleRate)
                        std::this_thread::sleep_for (std::chrono::microseconds (500));
                block.startedAt = monotonicSeconds();
                const long faultsBefore = threadMinorFaults();
                const double start = testsupport::threadCpuSeconds();
                for (size_t c = block.firstChange; c < block.endChange; ++c)
                    automated[(size_t) changes[c].parameter]->setValueNotifyingHost (changes[c].value);
                processor.processBlock (buffer, midi);
                block.ms = 1.0e3 * (testsupport::threadCpuSeconds() - start);
                block.faults = threadMinorFaults() - faultsBefore;
                for (size_t w = 0; w < watch.size(); ++w)
                    block.watched[w] = watch[w]->getValue();
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }
            finished.store (true);
            juce::MessageManager::callAsync ([] {});
        });

        double nextAction = startedAt, nextPaint = startedAt;
        while (! finished.load())
        {
            if (desk != nullptr)
            {
                const double now = monotonicSeconds();
                if (now >= nextPaint)
                {
                    desk->paint();
                    nextPaint = now + paintEveryMs * 1.0e-3;
                }
                if (now >= nextAction)
                {
                    const int action = desk->draw ((int) userActions().size());
                    done.push_back ({ now, action, userActions()[(size_t) action].run (*desk) });
                    nextAction = now + actionEveryMs * 1.0e-3;
                }
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            }
            else
                juce::dispatchNextMessageOnSystemQueue (false);
        }
        audio.join();
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    // A block stands out when it costs more than the threshold and several times the blocks
    // around it: with many effects on at costly settings every block may cost a few ms.
    const auto neighbours = [&] (int b) {
        std::vector<double> around;
        for (int n = std::max (0, b - 16); n < std::min (blocks, b + 17); ++n)
            if (n != b)
                around.push_back (record[(size_t) n].ms);
        std::nth_element (around.begin(), around.begin() + (long) around.size() / 2, around.end());
        return around.empty() ? 0.0 : around[around.size() / 2];
    };

    double worst = 0.0, sum = 0.0, worstExcess = 0.0;
    long worstFaults = 0, mostFaults = 0;
    int over = 0, faulting = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const auto& block = record[(size_t) b];
        sum += block.ms;
        if (block.ms > worst)
        {
            worst = block.ms;
            worstFaults = block.faults;
        }
        mostFaults = std::max (mostFaults, block.faults);
        faulting += block.faults > 0 ? 1 : 0;
        const bool manyFaults = block.faults > logFaultsAbove;
        if (block.ms <= reportAboveMs && block.faults == 0)
            continue;

        const double usual = neighbours (b);
        worstExcess = std::max (worstExcess, block.ms - usual);
        if (block.ms < 2.0 * usual && block.faults == 0)
            continue;
        if (withUser && ! manyFaults && block.ms < 2.0 * usual)
            continue;

        ++over;
        std::fprintf (stderr, "block %d (%.1f s, started at %.6f): %.2f ms (blocks around %.2f), %ld faults\n", b,
                      b * blockSize / bench::sampleRate, block.startedAt, block.ms, usual, block.faults);
        if (! watch.empty())
        {
            std::fprintf (stderr, "   watched:");
            for (size_t w = 0; w < watch.size(); ++w)
                std::fprintf (stderr, " %s=%s", watch[w]->paramID.toRawUTF8(), watch[w]->getText (block.watched[w], 32).toRawUTF8());
            std::fprintf (stderr, "\n");
        }
        for (int before = std::max (0, b - blocksBefore); before <= b; ++before)
        {
            const auto& earlier = record[(size_t) before];
            std::fprintf (stderr, "   %+d:", before - b);
            for (size_t c = earlier.firstChange; c < earlier.endChange; ++c)
            {
                const auto* parameter = automated[(size_t) changes[c].parameter];
                std::fprintf (stderr, " %s=%s", parameter->paramID.toRawUTF8(),
                              parameter->getText (changes[c].value, 32).toRawUTF8());
            }
            std::fprintf (stderr, "\n");
        }
        // The user's actions in the half second before the block, and during it.
        for (const auto& action : done)
            if (action.at > block.startedAt - 0.5 && action.at < block.startedAt + block.ms * 1.0e-3 + 0.005)
                std::fprintf (stderr, "   user %+.1f ms: %s %d\n", 1.0e3 * (action.at - block.startedAt),
                              userActions()[(size_t) action.action].name, action.detail);
    }
    if (withUser)
    {
        std::fprintf (stderr, "user actions:");
        for (size_t a = 0; a < userActions().size(); ++a)
            std::fprintf (stderr, " %s %ld", userActions()[a].name,
                          (long) std::count_if (done.begin(), done.end(), [a] (const DoneAction& d) { return d.action == (int) a; }));
        std::fprintf (stderr, "\n");
    }

    state.counters["worst_ms"] = worst;
    state.counters["worst_faults"] = (double) worstFaults;
    state.counters["most_faults"] = (double) mostFaults;
    state.counters["mean_ms"] = sum / std::max (1, blocks);
    state.counters["worst_excess_ms"] = worstExcess;
    state.counters["blocks_standing_out"] = over;
    state.counters["blocks_faulting"] = faulting;
}

void automationStorm (benchmark::State& state) { storm (state, false); }

/** The same storm in real time with the editor open (painted into an image every 33 ms, so no
    display is needed) and the user acting on it every 40 ms: slot switches, randomisations,
    preset loads, undo, redo, looper-mode changes, page switches and drags of knobs. Blocks
    with faults or standing out print the user's actions of the half second before them. */
void automationStormWithEditor (benchmark::State& state) { storm (state, true); }
} // namespace

BENCHMARK (automationStormWithEditor)->Args ({ 120, 1 })->Args ({ 120, 2 })->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (automationStorm)->Args ({ 300, 1 })->Args ({ 300, 2 })->Iterations (1)->Unit (benchmark::kMillisecond);
