#pragma once

#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/RandomizableEffectComponent.h"

#include <functional>
#include <vector>

namespace qs::gui
{

/** The waveform and spectrum view under the loopers. It keeps the newest audio the editor
    hands it and traces the waveform; a click pauses and resumes it. */
class VisualizerComponent : public RandomizableEffectComponent,
                            public juce::SettableTooltipClient
{
public:
    static constexpr int maxSamples = 16384;
    static constexpr int waveformMode = 0;

    explicit VisualizerComponent (qsCustomLookAndFeel& lf)
        : customLookAndFeel (lf), left ((size_t) maxSamples, 0.0f), right ((size_t) maxSamples, 0.0f)
    {
        setTooltip ("Click to pause or resume the display");
        // Redrawn on every tick: a cached image would only be thrown away (and its bookkeeping
        // allocates on each repaint).
        setBufferedToImage (false);
    }

    void randomize() override {}
    void init() override {}

    /** Copies up to 16384 samples per channel; allocates nothing. */
    void setAudioData (const float* newLeft, const float* newRight, int numSamples)
    {
        numSamples = juce::jlimit (0, maxSamples, numSamples);
        if (newLeft != nullptr)
            std::copy (newLeft, newLeft + numSamples, left.begin());
        if (newRight != nullptr)
            std::copy (newRight, newRight + numSamples, right.begin());
        numValidSamples = numSamples;
        ++audioUpdates;
        repaint();
    }

    void mouseDown (const juce::MouseEvent&) override { paused = ! paused; }

    void paint (juce::Graphics& g) override
    {
        const auto& lf = customLookAndFeel;
        g.setColour (lf.outlineColour);
        g.drawRect (getLocalBounds(), 1);

        if (numValidSamples < 2 || getWidth() < 3)
            return;

        const float mid = (float) getHeight() * 0.5f, half = (float) getHeight() * 0.45f;
        const int w = getWidth() - 2;
        juce::Path trace;

        for (int x = 0; x < w; ++x)
        {
            const auto index = (size_t) ((juce::int64) x * (numValidSamples - 1) / juce::jmax (1, w - 1));
            const float y = mid - juce::jlimit (-1.0f, 1.0f, left[index]) * half;
            if (x == 0)
                trace.startNewSubPath (1.0f, y);
            else
                trace.lineTo ((float) (x + 1), y);
        }

        g.setColour (lf.fillColour);
        g.strokePath (trace, juce::PathStrokeType (1.0f));
    }

    qsCustomLookAndFeel& customLookAndFeel;
    std::function<void()> onMaximizeToggled;

    float sampleRate = 44100.0f;
    int displayMode = waveformMode;
    int fftSize = 4096;
    int waveformLength = 2048;
    bool triggerEnabled = false;
    bool paused = false;

    std::vector<float> left, right;
    int numValidSamples = 0;
    int audioUpdates = 0;
};

} // namespace qs::gui
