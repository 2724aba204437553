#pragma once

// What the two floor programs of the benchmarks share (bench/wrapper-floor, bench/idle-floor): a
// stereo processor that processes nothing and has one unnamed program. Each floor adds what it
// measures (a parameter tree, an editor) and its state.

#include <juce_audio_processors/juce_audio_processors.h>

namespace bench
{

class FloorProcessor : public juce::AudioProcessor
{
public:
    FloorProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return JucePlugin_Name; }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // Nothing processed: the wrapper copies the input into the buffer and the buffer to the output.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

private:
    JUCE_DECLARE_NON_COPYABLE (FloorProcessor)
};

} // namespace bench
