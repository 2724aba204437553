#pragma once

// Shared pieces of the validation tests (tests/Validation*.cpp): the processor is created and
// driven only through juce::AudioProcessor, the way a host sees it.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace validation
{

/** The output stage's hard clip: +6 dBFS. */
constexpr float outputCeiling = 1.9952623f;

constexpr double allSampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

/** A new instance with a mono or stereo main bus (input and output alike), not yet prepared. */
inline std::unique_ptr<juce::AudioProcessor> createProcessor (int channels = 2)
{
    // The plug-in's factory (declared by the framework), as every format wrapper calls it.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    if (processor == nullptr)
        return nullptr;

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor->setBusesLayout (layout))
        return nullptr;

    return processor;
}

/** What a host does before it starts streaming. */
inline void prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

inline void processBlock (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

inline void pumpMessages (int milliseconds = 1)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

//==============================================================================
/** Host parameters grouped the way the validation drives them. */
struct ParameterCatalogue
{
    std::vector<juce::RangedAudioParameter*> all;
    std::vector<juce::RangedAudioParameter*> enableSwitches;   // boolean "...Enabled"
    std::vector<juce::RangedAudioParameter*> triggers;         // momentary 0..1 transport floats
    std::vector<juce::RangedAudioParameter*> slotSelectors;    // comparison-slot radio group and steps

    explicit ParameterCatalogue (juce::AudioProcessor& processor)
    {
        static const juce::StringArray triggerWords { "Play", "Record", "Reverse", "Half Speed", "Double Speed", "Next", "Prev" };

        for (auto* p : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr)
                continue;

            all.push_back (ranged);
            const auto& id = ranged->paramID;
            const auto& range = ranged->getNormalisableRange();
            const bool isBool = dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr;
            const bool isFloat = dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr;

            if (id.startsWith ("selectSlot") || id.startsWith ("snapshotSlot"))
                slotSelectors.push_back (ranged);

            if (isBool && id.endsWith ("Enabled"))
                enableSwitches.push_back (ranged);

            const bool momentaryShape = isFloat && range.start == 0.0f && range.end == 1.0f && ranged->getDefaultValue() == 0.0f;
            const auto name = ranged->getName (128);
            if (momentaryShape && std::any_of (triggerWords.begin(), triggerWords.end(), [&] (const juce::String& w) { return name.contains (w); }))
                triggers.push_back (ranged);
        }
    }

    juce::RangedAudioParameter* find (const juce::String& id) const
    {
        for (auto* p : all)
            if (p->paramID == id)
                return p;
        return nullptr;
    }
};

/** Plain value of a parameter. */
inline float plainValue (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

/** Sets a plain value the way a host's automation does. */
inline void setPlain (juce::RangedAudioParameter& p, float plain)
{
    p.setValueNotifyingHost (p.convertTo0to1 (plain));
}

inline void setPlain (const ParameterCatalogue& parameters, const juce::String& id, float plain)
{
    auto* p = parameters.find (id);
    ASSERT_NE (p, nullptr) << id;
    setPlain (*p, plain);
}

/** Every parameter back to its default, except the slot radio group, which would start a switch. */
inline void resetToDefaults (const ParameterCatalogue& parameters)
{
    for (auto* p : parameters.all)
        if (std::find (parameters.slotSelectors.begin(), parameters.slotSelectors.end(), p) == parameters.slotSelectors.end())
            p->setValueNotifyingHost (p->getDefaultValue());
}

//==============================================================================
/** One modulated parameter of a state: an LFO of the given waveform (0..8: the periodic shapes,
    then the random kinds), an envelope follower on the input (source 0) or after the test player
    (source 1), or both. */
struct ModulationRecord
{
    const char* id;
    bool lfo;
    int waveform;
    bool envelope;
    int envelopeSource;
};

/** A set touching every kind of source and a spread of parameter kinds. */
inline const std::vector<ModulationRecord>& modulationMix()
{
    static const std::vector<ModulationRecord> records {
        { "outputGain", true, 0, false, 0 },     { "flt1LPFFreq", false, 0, true, 0 },
        { "compThreshold", true, 5, false, 0 },  { "inputGain", true, 7, true, 0 },
        { "delayLeftTime", true, 8, false, 0 },  { "limiterThreshold", true, 6, false, 0 },
        { "testGenFrequency", false, 0, true, 1 }, { "wahPosition", true, 4, true, 1 },
        { "outputPan", true, 1, false, 0 },      { "flt2HPFFreq", true, 3, false, 0 },
    };
    return records;
}

/** A state as the processor saves it, with modulation records added to its "Modulation" section;
    what a host restores when a session with modulation is loaded. */
inline juce::MemoryBlock withModulation (const juce::MemoryBlock& state, const std::vector<ModulationRecord>& records)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr)
        return state;

    auto* modulation = xml->getChildByName ("Modulation");
    if (modulation == nullptr)
        modulation = xml->createNewChildElement ("Modulation");

    for (const auto& r : records)
    {
        auto* parameter = modulation->createNewChildElement ("Parameter");
        parameter->setAttribute ("id", r.id);
        auto* settings = parameter->createNewChildElement ("ModulationSettings");
        settings->setAttribute ("lfoEnabled", r.lfo ? 1 : 0);
        settings->setAttribute ("envEnabled", r.envelope ? 1 : 0);
        settings->setAttribute ("lfoDepth", 0.4);
        settings->setAttribute ("waveform", r.waveform);
        settings->setAttribute ("rate", 1.5);
        settings->setAttribute ("smoothing", 0.5);
        settings->setAttribute ("envAmount", 2.0);
        settings->setAttribute ("envAttackMs", 2.0);
        settings->setAttribute ("envReleaseMs", 50.0);
        settings->setAttribute ("envSource", r.envelopeSource);
        settings->setAttribute ("envInvert", r.envelopeSource);
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

/** The processor's current state with modulationMix() added, restored into it. */
inline void addModulationMix (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto modulated = withModulation (state, modulationMix());
    processor.setStateInformation (modulated.getData(), (int) modulated.getSize());
}

//==============================================================================
/** Sample-level checks a host would care about, accumulated over a run. */
struct OutputCheck
{
    juce::int64 samples = 0, nonFinite = 0, subnormal = 0, beyondCeiling = 0;
    float peak = 0.0f;
    double sumSquares = 0.0;
    juce::String firstProblem;

    void add (const juce::AudioBuffer<float>& buffer, int numSamples = -1)
    {
        if (numSamples < 0)
            numSamples = buffer.getNumSamples();

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float* data = buffer.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                const float x = data[i];
                const char* problem = nullptr;

                if (! std::isfinite (x))
                {
                    problem = "not finite";
                    ++nonFinite;
                }
                else if (std::fpclassify (x) == FP_SUBNORMAL)
                {
                    problem = "subnormal";
                    ++subnormal;
                }
                else if (std::abs (x) > outputCeiling)
                {
                    problem = "beyond the ceiling";
                    ++beyondCeiling;
                }
                else
                {
                    peak = std::max (peak, std::abs (x));
                    sumSquares += (double) x * (double) x;
                }

                if (problem != nullptr && firstProblem.isEmpty())
                    firstProblem = juce::String (problem) + " (" + juce::String (x) + ") at channel " + juce::String (ch)
                                   + ", sample " + juce::String (samples + i);
            }
        }

        samples += numSamples;
    }

    bool clean() const noexcept { return nonFinite == 0 && subnormal == 0 && beyondCeiling == 0; }

    double rms (int numChannels) const noexcept
    {
        return samples > 0 ? std::sqrt (sumSquares / (double) (samples * numChannels)) : 0.0;
    }

    juce::String describe() const
    {
        return juce::String (samples) + " frames: " + juce::String (nonFinite) + " not finite, " + juce::String (subnormal)
               + " subnormal, " + juce::String (beyondCeiling) + " beyond +-" + juce::String (outputCeiling)
               + (firstProblem.isNotEmpty() ? "; first: " + firstProblem : juce::String());
    }
};

//==============================================================================
/** Deterministic input material: noise and a sine at a moderate level, with silent stretches when
    asked for, continued seamlessly from block to block. */
class SignalSource
{
public:
    explicit SignalSource (juce::int64 seed, float amplitude = 0.5f) : random (seed), level (amplitude) {}

    void fill (juce::AudioBuffer<float>& buffer, int numSamples, double sampleRate, bool silent = false)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float left = 0.0f, right = 0.0f;
            if (! silent)
            {
                const float tone = 0.5f * (float) std::sin (phase);
                left = level * (0.5f * (random.nextFloat() * 2.0f - 1.0f) + tone);
                right = level * (0.5f * (random.nextFloat() * 2.0f - 1.0f) + tone);
            }
            phase += juce::MathConstants<double>::twoPi * 220.0 / sampleRate;
            if (phase > juce::MathConstants<double>::twoPi)
                phase -= juce::MathConstants<double>::twoPi;

            buffer.setSample (0, i, left);
            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, right);
        }
    }

private:
    juce::Random random;
    float level;
    double phase = 0.0;
};

//==============================================================================
/** A thread that stands in for a host's audio thread: jobs run on it one at a time while the
    caller waits, so a test can alternate audio work with message-loop work deterministically,
    or hand it a long job and do something else meanwhile. */
class AudioThread
{
public:
    AudioThread() : thread ([this] { loop(); }) {}

    ~AudioThread()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    /** Runs `job` on the audio thread and returns when it has finished. */
    void run (std::function<void()> job)
    {
        start (std::move (job));
        wait();
    }

    /** Starts `job` on the audio thread and returns at once. */
    void start (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending = std::move (job);
            finished = false;
        }
        wake.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock (mutex);
        done.wait (lock, [this] { return finished; });
    }

    /** Waits while calling `meanwhile` until the started job has finished. */
    void waitWhile (const std::function<void()>& meanwhile)
    {
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (finished)
                    return;
            }
            meanwhile();
        }
    }

private:
    void loop()
    {
        for (;;)
        {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return quit || pending != nullptr; });
                if (quit)
                    return;
                job = std::move (pending);
                pending = nullptr;
            }

            job();

            {
                const std::lock_guard<std::mutex> lock (mutex);
                finished = true;
            }
            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::function<void()> pending;
    bool finished = true, quit = false;
    std::thread thread;
};

} // namespace validation
