/*
 * Mixes a test signal (noise, tone, sweep, impulse or step) into one or two channels, sample by
 * sample. processBlock settles type, gain and frequency, then for each sample moves the two
 * smoothers, lets generate() pick the source and adds the scaled result to what the buffers hold.
 * The additive tones sum harmonics from tables that prepare() sizes for the sample rate; prepare()
 * ends in reset(), which clears the running state. Tones and sweeps share one phase, and blue and
 * violet noise one previous white value. prepare() resizes the tables, so it must not overlap
 * processBlock.
 */
#include "dsp/loopers/TestAudioGenerator.h"


#include <cmath>
#include <complex>
#include <cstring>

namespace qs
{

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double pi = juce::MathConstants<double>::pi;

// Independent sine recurrences summed side by side, so the additive tones run in parallel lanes.
constexpr int lanes = 16;

// Null when the tree has no parameter of that id; the code that reads these pointers checks for
// null and falls back.
std::atomic<float>* rawValue (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    return tree.getRawParameterValue (id);
}

float loadOr (const std::atomic<float>* raw, float fallback) noexcept
{
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : fallback;
}
} // namespace

TestAudioGenerator::TestAudioGenerator()
{
    // Fills the tables at the default rate, so the tones have coefficients before anyone else
    // calls prepare().
    prepare (sampleRate, 512);
}

// Keeps pointers into the tree, so that processBlock reads atomics without looking up ids; the
// tree must outlive their use. A null tree leaves the earlier pointers in place.
void TestAudioGenerator::setAPVTS (juce::AudioProcessorValueTreeState* tree) noexcept
{
    if (tree == nullptr)
        return;

    typeValue = rawValue (*tree, "testGenType");
    frequencyValue = rawValue (*tree, "testGenFrequency");
    gainValue = rawValue (*tree, "testGenGain");
    sweepTimeValue = rawValue (*tree, "testGenSweepTime");
    sweepDirValue = rawValue (*tree, "testGenSweepDir");
    vinylWearValue = rawValue (*tree, "testGenVinylWear");
}

void TestAudioGenerator::prepare (double newSampleRate, int)
{
    // Zero, negative, infinite and NaN rates become 44100, since phase and sweep steps divide by
    // this value.
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;

    // The ramps are the single-precision values nearest 0.02 s and 0.01 s: 959 and 479 steps at 48 kHz.
    gainSmoother.reset (sampleRate, 0.02f);
    frequencySmoother.reset (sampleRate, 0.01f);

    // Room for every harmonic of the lowest tone (20 Hz) below half the sample rate.
    const auto maxTerms = (size_t) (sampleRate / 40.0) + 16;
    // At 48 kHz that is 1200 + 16 = 1216 terms, against the 1199 harmonics of 20 Hz below 24 kHz.
    // countHarmonics clamps to the size of the saw table for all shapes, so the three tables must
    // stay equally long.
    sawCoefficients.resize (maxTerms);
    squareCoefficients.resize (maxTerms);
    triangleCoefficients.resize (maxTerms);

    for (size_t m = 0; m < maxTerms; ++m)
    {
        const auto sawK = (double) (m + 1);
        // Signs alternate (+1, -1/2, +1/3, ... times 2/pi), which sums to a ramp rising through
        // zero at phase 0.
        sawCoefficients[m] = (2.0 / pi) * ((m + 1) % 2 == 1 ? 1.0 : -1.0) / sawK;

        const auto oddK = (double) (2 * m + 1);
        squareCoefficients[m] = (4.0 / pi) / oddK;
        // Bit 1 of the odd harmonic number gives the alternating sign: clear for 1 and 5, set for
        // 3 and 7.
        const bool negative = ((2 * m + 1) & 2) != 0;
        triangleCoefficients[m] = (8.0 / (pi * pi)) * (negative ? -1.0 : 1.0) / (oddK * oddK);
    }

    reset();
}

void TestAudioGenerator::reset() noexcept
{
    // This is the gain of gainDb, zero at -100 dB or below. Setting current value and target
    // together means no ramp runs after a reset.
    const auto unityGain = juce::Decibels::decibelsToGain (gainDb, -100.0f);
    gainTarget.store (unityGain);
    gainSmoother.setCurrentAndTargetValue (unityGain);

    const auto f = frequency.load();
    frequencyTarget.store (f);
    frequencySmoother.setCurrentAndTargetValue (f);

    phase = 0.0;
    sweepPosition = 0.0;
    sweepRising = true;
    sweepFade = 1.0;
    sweepFadingOut = false;

    // Rows and sum are cleared together because pinkSum must equal the total of the rows.
    pinkRows.fill (0.0f);
    pinkCounter = 0;
    pinkSum = 0.0f;
    previousWhite = brown = violetPreviousDifference = 0.0f;
    greyLow = greyFast = greyFollower = 0.0f;
    greenBand = greenLow = 0.0f;
    orangeRing.fill (0.0f);
    orangeIndex = 0;
    // With the next-click counts at zero, the first black or velvet sample after a reset is a
    // click.
    blackCounter = blackNext = velvetCounter = velvetNext = 0;
    vinylHiss = vinylRumble = 0.0f;
    clickLayers = {};
}

juce::StringArray TestAudioGenerator::getGeneratorTypeNames()
{
    return { "Off", "White Noise", "Pink Noise", "Blue Noise", "Brown Noise", "Violet Noise", "Grey Noise",
             "Green Noise", "Orange Noise", "Black Noise", "Velvet Noise", "Vinyl Noise", "Sine", "Triangle",
             "Saw", "Square", "Sweep (Linear)", "Sweep (Log)", "Impulse", "Step" };
}

juce::StringArray TestAudioGenerator::getSweepDirectionNames() { return { "Up", "Down", "Ping-Pong" }; }

void TestAudioGenerator::processBlock (float* left, float* right, int numSamples, float gainDbArg, float frequencyArg) noexcept
{
    // A bound parameter wins over the stored type.
    int type = typeValue != nullptr ? (int) typeValue->load() : currentType.load();
    if (sweepTimeValue != nullptr)
        sweepTime.store (sweepTimeValue->load());
    if (sweepDirValue != nullptr)
        sweepDirection.store ((int) sweepDirValue->load());

    // An argument above -100 dB wins, then the parameter, then gainDb. The frequency follows the
    // same order, with any argument above 0 Hz winning.
    const float dB = gainDbArg > -100.0f ? gainDbArg : loadOr (gainValue, gainDb);
    float hz = frequencyArg > 0.0f ? frequencyArg : loadOr (frequencyValue, frequency.load());
    // NaN is the one value unequal to itself; it becomes 20 Hz instead of slipping through the
    // limits.
    hz = hz == hz ? juce::jlimit (20.0f, 20000.0f, hz) : 20.0f;
    frequency.store (hz);
    currentType.store (type);

    // Type and frequency are already stored here, but the smoothers, the generator state and the
    // meter stay as they were.
    if (type == off || left == nullptr)
        return;

    gainTarget.store (dB > -100.0f ? juce::Decibels::decibelsToGain (dB, -100.0f) : 0.0f);
    frequencyTarget.store (hz);

    // With both pointers on one buffer the signal would be added twice, so the second is dropped.
    if (right == left)
        right = nullptr;

    if (numSamples <= 0)
    {
        if (meter.showLevels.load())
            meter.outputPeak.store (0.0f);
        return;
    }

    gainSmoother.setTargetValue (gainTarget.load());
    frequencySmoother.setTargetValue (frequencyTarget.load());

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = gainSmoother.getNextValue();
        // generateTone reads the smoothed frequency back from this atomic, so it must be stored
        // before generate() runs.
        frequency.store (frequencySmoother.getNextValue(), std::memory_order_relaxed);
        const float s = g * generate (type);
        left[i] += s;
        if (right != nullptr)
            right[i] += s;
    }

    // Measured after the mix, so the peak includes what the buffers held before.
    if (meter.showLevels.load())
        dsp::LevelMeterTap::storeIfFinite (meter.outputPeak, dsp::LevelMeterTap::peakOf (left, right, numSamples));
}

float TestAudioGenerator::generate (int type) noexcept
{
    switch (type)
    {
        case whiteNoise: return white();
        case pinkNoise: return generatePinkNoise();
        case blueNoise: return generateBlueNoise();
        case brownNoise: return generateBrownNoise();
        case violetNoise: return generateVioletNoise();
        case greyNoise: return generateGreyNoise();
        case greenNoise: return generateGreenNoise();
        case orangeNoise: return generateOrangeNoise();
        case blackNoise: return generateBlackNoise();
        case velvetNoise: return generateVelvetNoise();
        case vinylNoise: return generateVinylNoise();
        case sineTone:
        case triangleTone:
        case sawTone:
        case squareTone: return generateTone (type);
        case linearSweep: return generateSweep (false);
        case logSweep: return generateSweep (true);
        // The exchange clears the request as it reads it, so each one yields a single sample of 1.
        case impulse: return impulsePending.exchange (false) ? 1.0f : 0.0f;
        case step: return stepOn.load() ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

// Sums seven held random rows that change at different rates, plus one fresh white value, and
// divides by the eight values. The lowest set bit of the counter picks the row to renew: 12
// (binary 1100) picks row 2. Row 0 changes every 2nd sample, row 1 every 4th, and so on to row 5
// every 64th; row 6 takes counts 0 and 64.
float TestAudioGenerator::generatePinkNoise() noexcept
{
    int k = 6;
    for (int bit = 0; bit < 6; ++bit)
        if ((pinkCounter & (1 << bit)) != 0)
        {
            k = bit;
            break;
        }

    // Taking out the old row and adding the new one keeps the sum current without adding up all
    // rows.
    pinkSum -= pinkRows[(size_t) k];
    pinkRows[(size_t) k] = white();
    pinkCounter = (pinkCounter + 1) & 127;
    pinkSum += pinkRows[(size_t) k];
    return (white() + pinkSum) * 0.125f;
}

float TestAudioGenerator::generateBlueNoise() noexcept
{
    const float w = white();
    // The difference of neighbouring samples favours high frequencies; halving it undoes the worst
    // case of two opposite extremes.
    const float out = 0.5f * (w - previousWhite);
    previousWhite = w;
    return out;
}

float TestAudioGenerator::generateBrownNoise() noexcept
{
    // The 0.998 leak pulls the running sum back towards zero. A steady input of 1 would still
    // settle at 0.02 / 0.002 = 10, hence the limit, which also bounds the stored state.
    brown = juce::jlimit (-1.0f, 1.0f, 0.998f * brown + 0.02f * white());
    return brown;
}

float TestAudioGenerator::generateVioletNoise() noexcept
{
    const float w = white();
    const float d = w - previousWhite;
    previousWhite = w;
    // A difference of differences, w - 2 * w1 + w2, can reach four times the input's peak, hence
    // the 0.25.
    const float out = 0.25f * (d - violetPreviousDifference);
    violetPreviousDifference = d;
    return out;
}

float TestAudioGenerator::generateGreyNoise() noexcept
{
    const float w = white();
    greyLow += 0.03f * (w - greyLow);
    greyFast += 0.15f * (w - greyFast);
    // Taken before the follower moves, so e is the fast-changing part of the noise. The result
    // raises this and the slow part, and subtracts some of the band between the two averages.
    const float e = w - greyFollower;
    greyFollower += 0.7f * e;
    return 0.6f * (1.2f * e + 1.5f * greyLow - 0.4f * (greyFast - greyLow));
}

float TestAudioGenerator::generateGreenNoise() noexcept
{
    const float w = white();
    // A resonant filter of two states; the low state must take the band value just updated. The
    // band centres near 0.071 / (2 pi) of the sample rate, about 542 Hz at 48 kHz, and so moves
    // with the rate.
    greenBand += 0.071f * (w - greenLow - 0.5f * greenBand);
    greenLow += 0.071f * greenBand;
    return 3.0f * greenBand;
}

float TestAudioGenerator::generateOrangeNoise() noexcept
{
    const float w = white();
    // In a ring of 512, the slot 111 ahead was written 512 - 111 = 401 samples ago. Subtracting it
    // puts dips at multiples of sampleRate / 401, about 120 Hz at 48 kHz.
    const float delayed = orangeRing[(size_t) ((orangeIndex + 111) & 511)];
    orangeRing[(size_t) orangeIndex] = w;
    orangeIndex = (orangeIndex + 1) & 511;
    return 0.6f * (w - 0.7f * delayed);
}

float TestAudioGenerator::generateBlackNoise() noexcept
{
    if (++blackCounter < blackNext)
        return 0.002f * random.nextFloat() - 0.001f;

    // The next click follows after 11025 to 44099 samples, a quarter to nearly one second at 44.1
    // kHz. The gap is counted in samples, so it shortens at higher rates.
    blackNext = random.nextInt (33075) + 11025;
    blackCounter = 0;
    const float click = 0.3f + 0.7f * random.nextFloat();
    return random.nextBool() ? click : -click;
}

float TestAudioGenerator::generateVelvetNoise() noexcept
{
    if (++velvetCounter < velvetNext)
        return 0.0f;

    // Gaps of 7 to 21 samples between unit clicks of random sign, with silence between.
    velvetNext = random.nextInt (15) + 7;
    velvetCounter = 0;
    return random.nextBool() ? 1.0f : -1.0f;
}

float TestAudioGenerator::generateVinylNoise() noexcept
{
    float amplitude = 1.0f, intervalScale = 1.0f;
    if (vinylWearValue != nullptr)
    {
        const float x = vinylWearValue->load() / 100.0f;
        // Wear 50 gives amplitude 1 and interval scale 1, the same as with no parameter. Wear 100
        // doubles the amplitude and halves the gaps; at 1 and below the scale stays at 50, which
        // avoids dividing by zero.
        amplitude = 2.0f * x;
        intervalScale = x > 0.01f ? 0.5f / x : 50.0f;
    }

    const float w = white();
    vinylHiss += 0.4f * (w - vinylHiss);
    vinylRumble += 0.005f * (w - vinylRumble);

    struct LayerShape { float spread, minimum, base, span, decay; };
    static constexpr LayerShape shapes[3] = { { 1650.0f, 550.0f, 0.15f, 0.25f, 0.85f },
                                              { 16500.0f, 5500.0f, 0.3f, 0.4f, 0.92f },
                                              { 118000.0f, 29000.0f, 0.5f, 0.5f, 0.97f } };
    float values[3];

    for (size_t i = 0; i < 3; ++i)
    {
        auto& layer = clickLayers[i];
        const auto& shape = shapes[i];
        float value = layer.value;

        if (++layer.counter >= layer.next)
        {
            // nextInt needs a positive range, hence the floor of 1. At scale 1 the first layer
            // clicks every 550 to 2199 samples.
            layer.next = random.nextInt (juce::jmax (1, (int) (intervalScale * shape.spread))) + (int) (intervalScale * shape.minimum);
            layer.counter = 0;
            const float click = (shape.base + shape.span * random.nextFloat()) * amplitude;
            value = random.nextBool() ? click : -click;
        }

        // The value is output before it decays, so a click sounds at full height first. A new
        // click replaces what is left of the old tail.
        values[i] = value;
        layer.value = value * shape.decay;
    }

    return values[2] + (0.08f * amplitude * vinylHiss + 0.15f * amplitude * vinylRumble + values[0] + values[1]);
}

// Counts the harmonics 1, 1 + stride, ... of f that lie strictly below half the sample rate, so
// that additiveSum does not alias. Zero, negative or NaN f gives 0.
int TestAudioGenerator::countHarmonics (float f, int stride) const noexcept
{
    const double nyquist = sampleRate * 0.5;
    const auto below = [f, nyquist] (int k) { return (double) ((float) k * f) < nyquist; };

    if (! (f > 0.0f) || ! below (1))
        return 0;

    auto terms = (int) (((nyquist / f) - 1.0) / stride) + 1;
    terms = juce::jlimit (1, (int) sawCoefficients.size(), terms);

    // The division is only an estimate, and these loops settle the edge. For 1000 Hz at 48 kHz
    // with stride 1 it gives 24, but harmonic 24 sits exactly on 24000 Hz, so 23 remain.
    while (terms > 1 && ! below (1 + (terms - 1) * stride))
        --terms;
    while (terms < (int) sawCoefficients.size() && below (1 + terms * stride))
        ++terms;

    return terms;
}

// Precondition: numTerms is at most the size of the table, as countHarmonics ensures; 0 terms give
// 0. The recurrence starts afresh for each sample, so its rounding errors do not build up over
// time.
double TestAudioGenerator::additiveSum (const std::vector<double>& coefficients, int stride, double theta, int numTerms) const noexcept
{
    // Lane j (0..lanes-1) carries harmonics 1 + (j + b * lanes) * stride, b = 0, 1, ...; each lane
    // steps by the recurrence sin(x + d) = 2 cos(d) sin(x) - sin(x - d), d = lanes * stride * theta.
    // Lanes run two to a vector; their start values come from rotations of e^(i theta), so a sample
    // costs two sines and one cosine whatever the number of harmonics.
    using Double2 = double __attribute__ ((vector_size (16)));
    constexpr int vectors = lanes / 2;

    const std::complex<double> unit (std::cos (theta), std::sin (theta));
    std::complex<double> stepRotation (1.0, 0.0);
    for (int i = 0; i < stride; ++i)
        stepRotation *= unit;

    // z = e^(i h theta) for h = 1, 1 + stride, ...; then e^(i d) = the rotation by `lanes` steps.
    std::complex<double> z = unit;
    double sines[lanes], cosines[lanes];
    for (int j = 0; j < lanes; ++j)
    {
        sines[j] = z.imag();
        cosines[j] = z.real();
        z *= stepRotation;
    }
    // After the loop z has turned by 1 + lanes * stride times theta; the conjugate takes the extra
    // 1 off.
    const std::complex<double> delta = z * std::conj (unit);
    const double twoCos = 2.0 * delta.real();

    Double2 current[vectors], previous[vectors], sum[vectors];
    for (int v = 0; v < vectors; ++v)
        for (int e = 0; e < 2; ++e)
        {
            const int j = 2 * v + e;
            current[v][e] = sines[j];
            // The recurrence needs the value one step back: sin(x - d) = sin(x) cos(d) - cos(x)
            // sin(d).
            previous[v][e] = sines[j] * delta.real() - cosines[j] * delta.imag();
            sum[v][e] = 0.0;
        }

    const Double2 twoCosVector = { twoCos, twoCos };
    const double* c = coefficients.data();
    const int fullBlocks = numTerms / lanes;

    for (int b = 0; b < fullBlocks; ++b, c += lanes)
        for (int v = 0; v < vectors; ++v)
        {
            Double2 k;
            // Copying makes no demand on the alignment of the table's memory.
            std::memcpy (&k, c + 2 * v, sizeof (k));
            sum[v] += k * current[v];
            const Double2 next = twoCosVector * current[v] - previous[v];
            previous[v] = current[v];
            current[v] = next;
        }

    double total = 0.0;
    // Both c and the lanes now stand at the first unused harmonic. With 23 terms, one block of 16
    // is done and lanes 0 to 6 supply the other 7.
    for (int j = 0; j < numTerms - fullBlocks * lanes; ++j)
        total += c[j] * current[j / 2][j % 2];
    for (int v = 0; v < vectors; ++v)
        total += sum[v][0] + sum[v][1];
    return total;
}

void TestAudioGenerator::advancePhase (double hz) noexcept
{
    phase += hz / sampleRate;
    // One subtraction keeps the phase in 0 to 1 as long as hz is below the sample rate.
    if (phase >= 1.0)
        phase -= 1.0;
}

float TestAudioGenerator::generateTone (int type) noexcept
{
    const float f = frequency.load (std::memory_order_relaxed);
    const double theta = twoPi * phase;
    double value = 0.0;

    switch (type)
    {
        // At or above half the sample rate there are no harmonics to play, so the sine falls
        // silent like the other shapes, while the phase runs on.
        case sineTone: value = countHarmonics (f, 1) > 0 ? std::sin (theta) : 0.0; break;
        case sawTone: value = additiveSum (sawCoefficients, 1, theta, countHarmonics (f, 1)); break;
        case squareTone: value = additiveSum (squareCoefficients, 2, theta, countHarmonics (f, 2)); break;
        case triangleTone: value = additiveSum (triangleCoefficients, 2, theta, countHarmonics (f, 2)); break;
        default: break;
    }

    advancePhase (f);
    return (float) value;
}

float TestAudioGenerator::generateSweep (bool logarithmic) noexcept
{
    const double s = std::sin (twoPi * phase);
    const auto p = (float) sweepPosition;
    // The constants are ln(1000) and ln(20), so both forms run from 20 to 20000 Hz. Halfway, the
    // logarithmic one is at about 632 Hz and the linear one at 10010 Hz.
    const float hz = logarithmic ? std::exp (6.907755f * p + 2.9957323f) : 20.0f + 19980.0f * p;
    // The sine above uses the phase before this step; updateSweepPhase may then set it to 0 for
    // the next sample, so it must come after.
    advancePhase (hz);
    updateSweepPhase();
    return (float) (getSweepFadeEnvelope() * s);
}

// A raised cosine: 0, 0.5 and 1 map to themselves, and the slope is flat at both ends, so fades
// start and stop without a corner.
double TestAudioGenerator::getSweepFadeEnvelope() const noexcept { return 0.5 - 0.5 * std::cos (pi * sweepFade); }

void TestAudioGenerator::updateSweepPhase() noexcept
{
    float seconds = sweepTime.load (std::memory_order_relaxed);
    if (! (seconds > 0.0f) || ! std::isfinite (seconds))
        seconds = 1.0f;

    // The position covers 0 to 1 in `seconds`. The edge is the share of the sweep that lasts 5 ms,
    // and a full fade also takes 5 ms: for 2 s at 48 kHz, an edge of 0.0025 is 240 steps, and
    // fadeStep is 1/240.
    const double stepSize = 1.0 / (seconds * sampleRate);
    const double edge = 0.005 / seconds;
    const double fadeStep = 1.0 / (0.005 * sampleRate);

    const auto fadeDown = [this, fadeStep] { sweepFade = juce::jmax (0.0, sweepFade - fadeStep); };
    const auto fadeUp = [this, fadeStep] {
        if (sweepFade < 1.0)
            sweepFade = juce::jmin (1.0, sweepFade + fadeStep);
    };
    // Jumps to the other end once the fade-out has brought the level down, which hides the leap in
    // frequency and phase, and takes the first step of the fade-in.
    const auto restart = [this, &fadeUp] (double position) {
        sweepPosition = position;
        phase = 0.0;
        sweepFadingOut = false;
        fadeUp();
    };

    switch (sweepDirection.load (std::memory_order_relaxed))
    {
        case sweepUp:
            sweepPosition += stepSize;
            if (sweepPosition >= 1.0 - edge)
            {
                sweepFadingOut = true;
                if (sweepPosition < 1.0)
                    fadeDown();
                else
                    restart (0.0);
                // Returns because the fade has already moved for this sample; the code after the
                // switch would move it again.
                return;
            }
            break;

        case sweepDown:
            sweepPosition -= stepSize;
            if (sweepPosition <= edge)
            {
                sweepFadingOut = true;
                if (sweepPosition > 0.0)
                    fadeDown();
                else
                    restart (1.0);
                return;
            }
            break;

        case sweepPingPong:
            // Ping-Pong never fades out: a switch during an Up/Down fade-out fades back in.
            sweepFadingOut = false;
            if (sweepRising)
            {
                sweepPosition += stepSize;
                if (sweepPosition >= 1.0)
                {
                    // Holding the position at the end and turning keeps the frequency continuous,
                    // so no fade is needed; up and back takes twice the sweep time.
                    sweepPosition = 1.0;
                    sweepRising = false;
                }
            }
            else
            {
                sweepPosition -= stepSize;
                if (sweepPosition <= 0.0)
                {
                    sweepPosition = 0.0;
                    sweepRising = true;
                }
            }
            break;

        // For any other direction the position stands still and only the fade goes on.
        default: break;
    }

    if (sweepFadingOut)
        fadeDown();
    else
        fadeUp();
}

} // namespace qs
