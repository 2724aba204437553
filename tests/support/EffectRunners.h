#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace testsupport
{

/** Runs a mono signal through an effect's one-channel form in blocks; returns the output. */
template <typename Effect>
std::vector<float> runMono (Effect& effect, std::vector<float> samples, int blockSize)
{
    for (size_t start = 0; start < samples.size(); start += (size_t) blockSize)
        effect.processBlock (samples.data() + start, (int) std::min ((size_t) blockSize, samples.size() - start));
    return samples;
}

/** Runs two channels through an effect's stereo form in blocks, in place. */
template <typename Effect>
void runStereo (Effect& effect, std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        effect.processBlock (left.data() + start, right.data() + start, (int) std::min ((size_t) blockSize, left.size() - start));
}

inline std::vector<float> sineOf (int numSamples, float peak, double frequency, double sampleRate)
{
    std::vector<float> v ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        v[(size_t) i] = peak * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
    return v;
}

} // namespace testsupport
