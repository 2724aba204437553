#pragma once

#include "dsp/shared/LevelMeterTap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace qs
{

/** Test-signal generator of the input stage: eleven noises, four band-limited tones, two sweeps, an
    impulse and a DC step, added mono to the input. Audio thread: prepare, reset, processBlock; the
    panel fires impulses and toggles the step through the atomics, without locks. */
class TestAudioGenerator
{
public:
    enum GeneratorType
    {
        off = 0, whiteNoise, pinkNoise, blueNoise, brownNoise, violetNoise, greyNoise, greenNoise, orangeNoise,
        blackNoise, velvetNoise, vinylNoise, sineTone, triangleTone, sawTone, squareTone, linearSweep, logSweep,
        impulse, step
    };

    enum SweepDirection { sweepUp = 0, sweepDown, sweepPingPong };

    TestAudioGenerator();

    void setAPVTS (juce::AudioProcessorValueTreeState* tree) noexcept;
    void prepare (double newSampleRate, int newBlockSize);
    void reset() noexcept;

    /** Adds the selected signal times the smoothed gain to `left` and, when it is another channel,
        to `right` (a mono bus passes null or the same pointer and gets the signal once). `gainDb` not
        above -100 and `frequencyHz` not above 0 fall back to the raw parameter values. */
    void processBlock (float* left, float* right, int numSamples, float gainDb, float frequencyHz) noexcept;

    /** Sweep read-outs: position 0..1 in the range and the raised-cosine fade envelope. */
    double getSweepPosition() const noexcept { return sweepPosition; }
    double getSweepFadeEnvelope() const noexcept;

    static juce::StringArray getGeneratorTypeNames();
    static juce::StringArray getSweepDirectionNames();

    // Panel side (message thread), lock-free.
    std::atomic<bool> impulsePending { false };
    std::atomic<bool> stepOn { false };
    std::atomic<int> sweepDirection { sweepUp };
    std::atomic<int> currentType { off };
    dsp::LevelMeterTap meter;

    /** The random source of every noise; tests seed it to compare against the formulas. */
    juce::Random random;

    std::atomic<float> frequency { 440.0f };

private:
    double sampleRate = 44100.0;

    std::atomic<float>* typeValue = nullptr;
    std::atomic<float>* frequencyValue = nullptr;
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* sweepTimeValue = nullptr;
    std::atomic<float>* sweepDirValue = nullptr;
    std::atomic<float>* vinylWearValue = nullptr;

    std::atomic<float> frequencyTarget { 440.0f }, gainTarget { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> frequencySmoother, gainSmoother;
    const float gainDb = 0.0f;

    double phase = 0.0;
    std::atomic<float> sweepTime { 1.0f };
    double sweepPosition = 0.0, sweepFade = 1.0;
    bool sweepRising = true, sweepFadingOut = false;

    // Noise states.
    std::array<float, 7> pinkRows {};
    int pinkCounter = 0;
    float pinkSum = 0.0f;
    float previousWhite = 0.0f, brown = 0.0f, violetPreviousDifference = 0.0f;
    float greyLow = 0.0f, greyFast = 0.0f, greyFollower = 0.0f;
    float greenBand = 0.0f, greenLow = 0.0f;
    std::array<float, 512> orangeRing {};
    int orangeIndex = 0;
    int blackCounter = 0, blackNext = 0, velvetCounter = 0, velvetNext = 0;
    float vinylHiss = 0.0f, vinylRumble = 0.0f;

    struct ClickLayer
    {
        int counter = 0, next = 0;
        float value = 0.0f;
    };
    std::array<ClickLayer, 3> clickLayers {};

    // Additive tones: coefficient tables per harmonic (saw over every k, square and triangle over odd k).
    std::vector<double> sawCoefficients, squareCoefficients, triangleCoefficients;

    float white() noexcept { return 2.0f * random.nextFloat() - 1.0f; }
    float generate (int type) noexcept;
    float generatePinkNoise() noexcept;
    float generateBlueNoise() noexcept;
    float generateBrownNoise() noexcept;
    float generateVioletNoise() noexcept;
    float generateGreyNoise() noexcept;
    float generateGreenNoise() noexcept;
    float generateOrangeNoise() noexcept;
    float generateBlackNoise() noexcept;
    float generateVelvetNoise() noexcept;
    float generateVinylNoise() noexcept;
    float generateTone (int type) noexcept;
    float generateSweep (bool logarithmic) noexcept;
    void advancePhase (double hz) noexcept;
    void updateSweepPhase() noexcept;
    double additiveSum (const std::vector<double>& coefficients, int stride, double theta, int numTerms) const noexcept;
    int countHarmonics (float f, int stride) const noexcept;
};

} // namespace qs
