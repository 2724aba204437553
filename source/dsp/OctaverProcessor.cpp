#include "OctaverProcessor.h"

#include "SampleGuards.h"

#include <algorithm>

namespace qs::dsp::pitchshift
{

OctaverProcessor::OctaverProcessor()
{
    const float initial[numVoices] = { 0.0f, 0.0f, 0.5f, 0.0f, 0.0f };
    for (int v = 0; v < numVoices; ++v)
        voiceLevels[(size_t) v].store (initial[v]);
}

void OctaverProcessor::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = std::max (1, newBlockSize);

    for (auto& voice : voiceBuffers)
        for (auto& channel : voice)
            channel.assign ((size_t) blockSize, 0.0f);

    for (int v = 0; v < numVoices; ++v)
    {
        auto& smoother = levelSmoothers[(size_t) v];
        smoother.reset ((int) (5.0 * sampleRate / 1000.0));
        smoother.setCurrentAndTargetValue (voiceLevels[(size_t) v].load());
    }

    const auto hp = juce::IIRCoefficients::makeHighPass (sampleRate, 20.0);

    for (size_t c = 0; c < 2; ++c)
    {
        designERBFilterBank (octaveUpBanks[c], 2.0, 5.0, 4.5, sampleRate);
        designERBFilterBank (thirdHarmonicBanks[c], 3.0, 6.0, 2.75, sampleRate);

        for (auto [index, factor] : { std::pair<size_t, float> { c, 0.5f }, { c + 2, 0.25f } })
        {
            downShifters[index].prepare (sampleRate);
            downShifters[index].setPitchFactor (factor);
            downShifters[index].reset();
        }

        // A re-prepared octaver starts like a new one: the filter's state goes too.
        std::copy (hp.coefficients, hp.coefficients + 5, highPass[c].c);
        highPass[c].v1 = highPass[c].v2 = 0.0f;
    }
}

void OctaverProcessor::HighPass::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float in = samples[i];
        const float out = c[0] * in + v1;
        v1 = c[1] * in - c[3] * out + v2;
        v2 = c[2] * in - c[4] * out;
        samples[i] = out;
    }

    // A state driven non-finite would stay so; start over.
    if (! isFiniteSample (v1) || ! isFiniteSample (v2))
        v1 = v2 = 0.0f;
}

void OctaverProcessor::processBlock (float* left, float* right, int numSamples) noexcept
{
    numSamples = std::min (numSamples, blockSize);
    if (numSamples <= 0)
        return;

    bool active[numVoices] {};
    for (int v = 0; v < numVoices; ++v)
    {
        auto& smoother = levelSmoothers[(size_t) v];
        const float level = voiceLevels[(size_t) v].load (std::memory_order_relaxed);
        if (level != smoother.getTargetValue())
            smoother.setTargetValue (level);
        active[v] = level > activityThreshold || smoother.isSmoothing();
    }

    auto& baseL = voiceBuffers[base][0];
    auto& baseR = voiceBuffers[base][1];
    for (int i = 0; i < numSamples; ++i)
    {
        baseL[(size_t) i] = finiteOrZero (left[i]);
        baseR[(size_t) i] = finiteOrZero (right[i]);
    }

    for (int v : { minus2, minus1, plus1, plus2 })
        for (auto& channel : voiceBuffers[(size_t) v])
            std::fill (channel.begin(), channel.begin() + numSamples, 0.0f);

    auto runVoice = [&] (int v, auto&& perSample) {
        if (! active[v])
            return;
        auto& outL = voiceBuffers[(size_t) v][0];
        auto& outR = voiceBuffers[(size_t) v][1];
        for (int i = 0; i < numSamples; ++i)
        {
            outL[(size_t) i] = perSample (0, baseL[(size_t) i]);
            outR[(size_t) i] = perSample (1, baseR[(size_t) i]);
        }
    };

    runVoice (minus2, [this] (int c, float x) { return downShifters[(size_t) c + 2].processSample (x) * lowerVoiceGain; });
    runVoice (minus1, [this] (int c, float x) { return downShifters[(size_t) c].processSample (x) * lowerVoiceGain; });
    runVoice (plus1, [this] (int c, float x) { return processERBFilterBank (octaveUpBanks[(size_t) c], x, 1); });
    runVoice (plus2, [this] (int c, float x) { return processERBFilterBank (thirdHarmonicBanks[(size_t) c], x, 2); });

    for (int i = 0; i < numSamples; ++i)
    {
        float g[numVoices];
        for (int v = 0; v < numVoices; ++v)
            g[v] = levelSmoothers[(size_t) v].getNextValue();

        float l = baseL[(size_t) i] * g[base];
        float r = baseR[(size_t) i] * g[base];
        for (int v : { minus2, minus1, plus1, plus2 })
        {
            l += voiceBuffers[(size_t) v][0][(size_t) i] * g[v];
            r += voiceBuffers[(size_t) v][1][(size_t) i] * g[v];
        }
        left[i] = l;
        right[i] = r;
    }

    highPass[0].process (left, numSamples);
    highPass[1].process (right, numSamples);
}

} // namespace qs::dsp::pitchshift
