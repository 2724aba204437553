/*
 * Feeds bin-centred sines and silence to the spectrum analyser and checks the smoothed dB levels,
 * the frame flags and the write index. It then compares the analysis windows of the two EQs, and
 * sends audio through a whole ParametricEQ to see which modes reach the analyser.
 */
#include "dsp/tone/EQSpectrumAnalyser.h"
#include "dsp/tone/GraphicEQ.h"
#include "dsp/tone/ParametricEQ.h"

#include <gtest/gtest.h>

#include <vector>

using qs::dsp::EQSpectrumAnalyser;

namespace
{
// The sine completes exactly `bin` cycles per frame, so successive frames hold the same signal and
// the level can settle.
std::vector<float> binSine (int bin, int n)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * bin * i / EQSpectrumAnalyser::frameSize);
    return v;
}
} // namespace

TEST (EQSpectrumAnalyser, LevelsFramesAndIndex)
{
    EQSpectrumAnalyser analyser (EQSpectrumAnalyser::frameSize);
    EQSpectrumAnalyser::Spectrum spectrum;

    analyser.getPre (spectrum);
    EXPECT_EQ (spectrum[100], -100.0f);

    // A full-scale sine on bin 100 reads about -6 dB once the smoothing has settled.
    const auto sine = binSine (100, EQSpectrumAnalyser::frameSize * 40);
    analyser.processPre (sine.data(), (int) sine.size());
    analyser.getPre (spectrum);
    EXPECT_NEAR (spectrum[100], -6.02f, 0.05f);
    // The exchange clears the pre flag as it reads it. The post flag is still false because only
    // processPre has run.
    EXPECT_TRUE (analyser.newFrameDataPre.exchange (false));
    EXPECT_FALSE (analyser.newFrameDataPost.load());

    // Silence settles towards -200 dB.
    const std::vector<float> silence ((size_t) EQSpectrumAnalyser::frameSize * 80, 0.0f);
    analyser.processPre (silence.data(), (int) silence.size());
    analyser.getPre (spectrum);
    EXPECT_LT (spectrum[100], -199.0f);
    EXPECT_GE (spectrum[100], -200.0f);

    // 5000 samples from index 0: two frames, index 904. The first frame after a reset gives
    // 0.7 x -100 + 0.3 x its own level.
    analyser.reset();
    // 5000 - 2 x 2048 = 904. The level goes from -100 to -130, then to 0.7 x -130 + 0.3 x -200 =
    // -151.
    const std::vector<float> block (5000, 0.0f);
    analyser.processPost (block.data(), 5000);
    EXPECT_EQ (analyser.getIndexPost(), 904);
    analyser.getPost (spectrum);
    EXPECT_NEAR (spectrum[10], 0.49f * -100.0f + 0.51f * -200.0f, 0.01f); // two frames of silence
}

TEST (EQSpectrumAnalyser, WindowsOfBothEQs)
{
    qs::dsp::ParametricEQ peq;
    qs::dsp::GraphicEQ geq;

    for (int j : { 0, 1, 512, 1024, 2047 })
    {
        // The divisor tells the windows apart: at j = 2047 the symmetric form is back at zero, the
        // periodic one still about 2.4e-6.
        const float periodic = j == 0 ? 0.0f : 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / 2048.0f));
        const float symmetric = j == 0 ? 0.0f : 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / 2047.0f));
        EXPECT_FLOAT_EQ (peq.analyser.getWindowValue (j), periodic) << j;
        EXPECT_FLOAT_EQ (geq.analyser.getWindowValue (j), symmetric) << j;
    }
}

TEST (EQSpectrumAnalyser, EveryModeAboveZeroFeedsBothSpectra)
{
    for (int mode : { 0, 1, 2, 3 })
    {
        qs::dsp::ParametricEQ eq;
        eq.crossfade.enabled = true;
        eq.fftMode = (float) mode;
        eq.prepare (48000.0, 2048, 2);
        // Cleared after prepare, so that a flag seen below comes from the one full frame processed
        // here.
        eq.analyser.newFrameDataPre = false;
        eq.analyser.newFrameDataPost = false;

        auto l = binSine (50, 2048), r = l;
        eq.processBlock (l.data(), r.data(), 2048);
        EXPECT_EQ (eq.analyser.newFrameDataPre.load(), mode > 0) << mode;
        EXPECT_EQ (eq.analyser.newFrameDataPost.load(), mode > 0) << mode;
        EXPECT_EQ (eq.isFFTEnabled(), mode > 0);
    }
}
