#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>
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

/** A sine block with NaN, +inf and -inf at the given positions (even positions NaN, the second
    of two neighbours -inf, the rest +inf), and the same block with zeros there instead. */
inline std::pair<std::vector<float>, std::vector<float>> poisonedSine (int numSamples, float peak, double frequency,
                                                                       double sampleRate, std::initializer_list<int> positions)
{
    auto poisoned = sineOf (numSamples, peak, frequency, sampleRate);
    auto cleaned = poisoned;
    int previous = -2;
    for (int i : positions)
    {
        const float inf = std::numeric_limits<float>::infinity();
        poisoned[(size_t) i] = (i % 2 == 0) ? std::numeric_limits<float>::quiet_NaN() : (i == previous + 1 ? -inf : inf);
        cleaned[(size_t) i] = 0.0f;
        previous = i;
    }
    return { poisoned, cleaned };
}

} // namespace testsupport
