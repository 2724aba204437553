// Documents arriving while audio plays: a host's restores on a thread of its own and the user's
// preset loads on the message thread, every value of each document random. The audio thread's
// blocks meanwhile touch no heap and take no lock, and a block a document lands in costs about
// what a block of the same sound with nothing changing costs.

#include "support/RandomDocuments.h"
#include "support/ThreadCpuTime.h"
#include "validation/AllocationCounter.h"
#include "validation/ValidationSupport.h"

#include <atomic>
#include <thread>

using namespace validation;
namespace rt = validation::realtime;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
} // namespace

TEST (ValidationRestoreBlocks, RestoresAndPresetLoadsWhileAudioPlaysUseNoHeapOrLockOnTheAudioThread)
{
    if (! rt::interposerActive())
        GTEST_SKIP() << "built with a sanitizer, which owns malloc and the locks: nothing is counted";

    const auto sessions = testsupport::randomDocuments (false, 6, 5);
    const auto presets = testsupport::randomDocuments (true, 6, 6);

    QsEffectAudioProcessor processor;
    prepare (processor, rate, blockSize);

    AudioThread audio;
    OutputCheck check;
    SignalSource source (7);
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::atomic<bool> hostDone { false }, presetsDone { false };

    rt::reset();
    audio.start ([&] {
        for (int block = 0; ! (hostDone.load() && presetsDone.load()) || block < 200; ++block)
        {
            source.fill (buffer, blockSize, rate);
            {
                const rt::ScopedWatch watch; // the one thread watched: the counts are its blocks'
                processBlock (processor, buffer);
            }
            check.add (buffer);
            std::this_thread::sleep_for (std::chrono::microseconds (1000));
        }
    });

    // The host restores its sessions from its own thread while the message loop loads presets.
    std::thread host ([&] {
        for (const auto& session : sessions)
        {
            processor.setStateInformation (session.getData(), (int) session.getSize());
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
        }
        hostDone.store (true);
    });

    size_t nextPreset = 0;
    audio.waitWhile ([&] {
        pumpMessages (30);
        if (nextPreset < presets.size())
        {
            const auto& preset = presets[nextPreset++];
            EXPECT_EQ (processor.loadPreset (preset.getData(), (int) preset.getSize()), QsEffectAudioProcessor::PresetLoad::loaded);
        }
        presetsDone.store (nextPreset == presets.size());
    });
    host.join();
    const auto processing = rt::counts();

    EXPECT_TRUE (check.clean()) << check.describe();
    EXPECT_EQ (processing.heapOperations(), 0u) << processing.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (processing.locks(), 0u) << processing.describe() << "\n" << rt::describeRecordedEvents();
}

TEST (ValidationRestoreBlocks, ABlockARestoreLandsInCostsAboutWhatAPlainBlockOfTheSameSoundCosts)
{
    // Each sound restored, settled, then the next one restored: the blocks from its arrival on
    // against as many blocks of the same sound with nothing changing, each the fewest thread
    // seconds of a few runs (the restore itself is the host's work, off the timed blocks).
    const auto sessions = testsupport::randomDocuments (false, 5, 9);

    QsEffectAudioProcessor processor;
    prepare (processor, rate, blockSize);
    SignalSource source (8);
    juce::AudioBuffer<float> buffer (2, blockSize);

    const auto play = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            source.fill (buffer, blockSize, rate);
            processBlock (processor, buffer);
        }
    };
    const auto restore = [&] (size_t index) {
        processor.setStateInformation (sessions[index].getData(), (int) sessions[index].getSize());
    };

    constexpr int window = 4;
    for (size_t to = 1; to < sessions.size(); ++to)
    {
        double arrival = 1.0e9, plain = 1.0e9;
        for (int run = 0; run < 3; ++run)
        {
            restore (to - 1);
            play (16);
            restore (to);
            arrival = std::min (arrival, testsupport::threadSecondsFor ([&] { play (window); }));
            plain = std::min (plain, testsupport::threadSecondsFor ([&] { play (window); }));
        }

        EXPECT_TRUE (testsupport::costsWithin (arrival, plain, 4.0))
            << "restore " << to << ": " << arrival * 1.0e3 << " ms for " << window << " blocks from its arrival on, "
            << plain * 1.0e3 << " ms for as many with nothing changing";
    }
}
