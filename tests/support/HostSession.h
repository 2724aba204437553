#pragma once

// A host around one processor for tests of what the user, the host and a restore do at once: the
// message loop runs on the test's own thread, an audio thread applies the host's values before
// each block (as the LV2 and CLAP wrappers do), and the host restores its sessions from a thread
// of its own.

#include "TestHelpers.h"
#include "support/AudioFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace hostrig
{
using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;
/** About one second of blocks. */
constexpr int secondOfBlocks = (int) (rate / blockSize);

/** A host around one processor: an audio thread runs blocks at about real time and, before each
    one, applies the values the host has for it (automation lanes and single changes), while the
    test's own thread is the message thread. */
class HostSession
{
public:
    explicit HostSession (std::vector<const char*> automatedLanes = {})
        : lanes (std::move (automatedLanes))
    {
        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        audio = std::thread ([this] { runAudio(); });
        pumpUntil ([this] { return blocks.load() > 4; });
    }

    ~HostSession()
    {
        quit.store (true);
        audio.join();
        processor.releaseResources();
    }

    /** A value the host sets (its automation, or its own control) before the next block. */
    void hostSets (const char* id, float plainValue)
    {
        auto* p = processor.apvts.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        const std::lock_guard<std::mutex> lock (hostLock);
        hostChanges.emplace_back (p, p->convertTo0to1 (plainValue));
    }

    /** Runs the message loop until the audio thread has run `n` more blocks. */
    void waitBlocks (int n)
    {
        const int until = blocks.load() + n;
        ASSERT_TRUE (pumpUntil ([&] { return blocks.load() >= until; }));
    }

    /** A knob dragged in the editor from where it is to `toPlain` over `ms`, as the framework's
        attachment sends it: a transaction when the undo manager is given, then the gesture. */
    void drag (const char* id, float toPlain, int ms = 200)
    {
        auto* p = processor.apvts.getParameter (id);
        const float from = p->convertFrom0to1 (p->getValue());
        if (auto* history = processor.apvts.undoManager)
            history->beginNewTransaction();
        p->beginChangeGesture();
        constexpr int steps = 20;
        for (int i = 1; i <= steps; ++i)
        {
            p->setValueNotifyingHost (p->convertTo0to1 (from + (toPlain - from) * (float) i / (float) steps));
            pumpMessages (ms / steps);
        }
        p->endChangeGesture();
    }

    /** What the header's undo and redo buttons do. */
    bool undo()
    {
        const qs::core::SlotManager::ScopedWholeState whole (&processor.slotManager);
        return processor.undoManager.canUndo() && processor.undoManager.undo();
    }

    bool redo()
    {
        const qs::core::SlotManager::ScopedWholeState whole (&processor.slotManager);
        return processor.undoManager.canRedo() && processor.undoManager.redo();
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    /** The host restores `state` from a thread of its own while the message loop runs. */
    void restoreOnHostThread (const juce::MemoryBlock& state)
    {
        std::atomic<bool> done { false };
        std::thread host ([&] {
            processor.setStateInformation (state.getData(), (int) state.getSize());
            done.store (true);
        });
        while (! done.load())
            pumpMessages (1);
        host.join();
        pumpMessages (50);
    }

    /** The user's click on a slot button: the switch runs with the audio to its end. */
    void userSwitchesTo (int slot)
    {
        processor.slotManager.switchToSlot (slot);
        settleSlots (slot);
    }

    void settleSlots (int slot)
    {
        ASSERT_TRUE (pumpUntil ([&] {
            return processor.slotManager.currentSlot.load() == slot && processor.slotManager.getFadeState() == 0
                   && ! processor.slotManager.hasPendingWork();
        }));
        pumpMessages (50);
    }

    float value (const char* id) { return paramValue (processor, id); }

    /** The plain value of `id` that slot `slot` stores (NaN when it stores none). */
    float storedInSlot (int slot, const char* id)
    {
        const auto tree = processor.slotManager.getSlotState (slot);
        if (! tree.hasProperty (id))
            return std::nanf ("");
        return processor.apvts.getParameter (id)->convertFrom0to1 ((float) (double) tree[id]);
    }

    QsEffectAudioProcessor processor;
    std::atomic<int> blocks { 0 };

private:
    void runAudio()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        int block = 0;

        while (! quit.load())
        {
            // The host's values for this block first, then the block.
            {
                const std::lock_guard<std::mutex> lock (hostLock);
                for (auto& [p, v] : hostChanges)
                    p->setValueNotifyingHost (v);
                hostChanges.clear();
            }
            for (size_t lane = 0; lane < lanes.size(); ++lane)
                if (auto* p = processor.apvts.getParameter (lanes[lane]))
                    p->setValueNotifyingHost (0.5f + 0.4f * (float) std::sin (0.05 * block + (double) lane));

            // A 220-Hz tone at the input, for anything that records it.
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = 0.25f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 220.0 / rate;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor.processBlock (buffer, midi);
            ++block;
            blocks.store (block);
            std::this_thread::sleep_for (std::chrono::microseconds ((int) (1.0e6 * blockSize / rate)));
        }
    }

    std::vector<const char*> lanes;
    std::mutex hostLock;
    std::vector<std::pair<juce::RangedAudioParameter*, float>> hostChanges;
    std::atomic<bool> quit { false };
    std::thread audio;
};

/** A saved session of its own: a processor with these plain values and settings. */
inline juce::MemoryBlock sessionWith (std::initializer_list<std::pair<const char*, float>> values, int looperMode = -1)
{
    QsEffectAudioProcessor source;
    for (const auto& [id, v] : values)
        testhelpers::setParam (source, id, v);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    if (looperMode < 0)
        return state;

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->getChildByName ("Settings")->setAttribute ("looperMode", looperMode);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

/** A preset of this system's own, saved from a processor with these plain values. */
inline juce::MemoryBlock presetWith (std::initializer_list<std::pair<const char*, float>> values)
{
    QsEffectAudioProcessor source;
    for (const auto& [id, v] : values)
        testhelpers::setParam (source, id, v);
    juce::MemoryBlock preset;
    source.savePresetToMemory (preset);
    return preset;
}

/** A one-second stereo WAV of a 440-Hz tone in `folder`. */
inline juce::File toneFile (const testaudio::TempFolder& folder)
{
    const auto file = folder.dir.getChildFile ("tone440.wav");
    testaudio::writeWav (file, 2, (int) rate, rate,
                           [] (int, int i) { return 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate); });
    return file;
}

} // namespace hostrig
