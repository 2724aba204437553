#pragma once

// Small helpers shared by the processor, fade and settings tests.

#include "core/QsEffectAudioProcessor.h"
#include "support/HangGuard.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

namespace testhelpers
{

using testsupport::hangGuardMs;

/** Runs the message loop until `done` returns true; false only once the hang guard has passed. */
inline bool pumpUntil (const std::function<bool()>& done)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) hangGuardMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        mm->runDispatchLoopUntil (2);
    }

    return true;
}

/** Posts a message that posts itself again `turnsLeft` times before it sets `delivered`: each
    time it goes behind whatever the messages before it posted meanwhile. */
inline void postPassingMarker (std::shared_ptr<std::atomic<bool>> delivered, int turnsLeft)
{
    juce::MessageManager::callAsync ([delivered, turnsLeft] {
        if (turnsLeft > 0)
            postPassingMarker (delivered, turnsLeft - 1);
        else
            delivered->store (true);
    });
}

/** Runs the message loop for at least `ms`, and until everything posted before the call has been
    delivered, with what that posted in turn, three generations deep: a turn of the loop runs what
    was queued when it began and leaves what it posts to the next, and on a busy machine a few
    milliseconds may not reach the last of them. Timers fire only as their thread comes round:
    wait for what a timer does with pumpUntil. */
inline void pumpMessages (int ms = 20)
{
    auto* mm = juce::MessageManager::getInstance();
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    postPassingMarker (delivered, 3);
    mm->runDispatchLoopUntil (ms);
    if (! delivered->load())
        pumpUntil ([&delivered] { return delivered->load(); });
}

/** Sets a parameter to a plain (unnormalised) value the way a host or the editor does. */
inline void setParam (QsEffectAudioProcessor& proc, const juce::String& id, float plainValue)
{
    auto* p = proc.apvts.getParameter (id);
    if (p == nullptr)
    {
        ADD_FAILURE() << "no parameter " << id;
        return;
    }
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

/** The parameter's plain value; a failure and NaN for an unknown ID. */
inline float paramValue (QsEffectAudioProcessor& proc, const juce::String& id)
{
    if (const auto* raw = proc.apvts.getRawParameterValue (id))
        return raw->load();
    ADD_FAILURE() << "no parameter " << id;
    return std::numeric_limits<float>::quiet_NaN();
}

inline juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    if (! in.isDisabled())
        layout.inputBuses.add (in);
    if (! out.isDisabled())
        layout.outputBuses.add (out);
    return layout;
}

/** A processor set up for exact sample checks: the chosen channel count, the limiter off (it
    would delay and shape the signal), no oversampling (it delays the path), prepared for `blockSize` samples. Parameters that should
    start without a ramp can be given in `beforePrepare`. */
inline std::unique_ptr<QsEffectAudioProcessor> makeProcessor (double sampleRate, int blockSize, int channels = 2,
                                                              std::function<void (QsEffectAudioProcessor&)> beforePrepare = {})
{
    auto proc = std::make_unique<QsEffectAudioProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    const bool layoutApplied = proc->setBusesLayout (layoutOf (set, set));
    jassert (layoutApplied);
    juce::ignoreUnused (layoutApplied);

    setParam (*proc, "limiterEnabled", 0.0f);
    // The saturator's oversampling delays the whole path (on or off); sample checks run without it.
    proc->setOversamplingFactor (0);
    if (beforePrepare)
        beforePrepare (*proc);

    proc->setRateAndBufferSizeDetails (sampleRate, blockSize);
    proc->prepareToPlay (sampleRate, blockSize);
    return proc;
}

inline void process (juce::AudioProcessor& proc, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);
}

/** Linear magnitude at `hz` of an impulse response (its discrete-time Fourier transform). */
inline double magnitudeOfResponse (const std::vector<float>& response, double hz, double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < response.size(); ++i)
    {
        re += (double) response[i] * std::cos (w * (double) i);
        im -= (double) response[i] * std::sin (w * (double) i);
    }
    return std::sqrt (re * re + im * im);
}

/** Deterministic noise in -amplitude..amplitude, a different sequence per channel. */
inline juce::AudioBuffer<float> noise (int channels, int numSamples, juce::int64 seed, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * amplitude);
    return b;
}

inline juce::AudioBuffer<float> constant (int channels, int numSamples, float value)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, numSamples);
    return b;
}

/** A sine of `period` samples whose sample at a quarter period hits `peak` exactly. */
inline juce::AudioBuffer<float> sine (int channels, int numSamples, float peak, int period, juce::int64 startSample = 0)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto phase = (double) ((startSample + i) % period) / (double) period;
        const auto v = (float) (peak * std::sin (juce::MathConstants<double>::twoPi * phase));
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, v);
    }
    return b;
}

inline bool isAllZero (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (b.getSample (ch, i) != 0.0f)
                return false;
    return true;
}

/** Points the user's home (and so the framework's "~/.config") at a fresh temporary folder for
    the life of the object, restoring the previous environment afterwards. The framework
    resolves its application-data folder from "~/.config" on Linux, so HOME is what moves it. */
class ScopedTempHome
{
public:
    ScopedTempHome()
        : previousHome (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : ""),
          previousXdg (std::getenv ("XDG_CONFIG_HOME") != nullptr ? std::getenv ("XDG_CONFIG_HOME") : ""),
          hadXdg (std::getenv ("XDG_CONFIG_HOME") != nullptr)
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("tolvesca2-home", {}, false);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", configDir().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTempHome()
    {
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        if (hadXdg)
            setenv ("XDG_CONFIG_HOME", previousXdg.toRawUTF8(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
        home.deleteRecursively();
    }

    juce::File configDir() const { return home.getChildFile (".config"); }
    juce::File storeFolder() const { return configDir().getChildFile (".quorvath_selbrix"); }
    juce::File settingsFile() const { return storeFolder().getChildFile ("tolvesca2_settings.json"); }

    juce::File home;

private:
    juce::String previousHome, previousXdg;
    bool hadXdg;
};

/** The class of `object` as written in the source ("qs::dsp::Tremolo"), for failure messages. */
template <typename T>
juce::String typeName (const T& object)
{
    int status = 0;
    std::unique_ptr<char, void (*) (void*)> name (abi::__cxa_demangle (typeid (object).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name != nullptr ? juce::String (name.get()) : juce::String (typeid (object).name());
}

} // namespace testhelpers
