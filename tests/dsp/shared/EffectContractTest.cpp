// The contract every effect of the chain keeps, checked once for all of them: NaN recovery,
// silence, bit-exact bypass, click-free and latency-compensated enable fades, odd block sizes,
// sample-rate changes, parameter binding and modulation, and that the chain runs it. An effect
// joins by a traits entry in the type list below (EffectContractCoverage fails for an effect of
// the chain without one); its own test file keeps only the tables of its DSP.

#include "TestHelpers.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace testhelpers;

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

//==============================================================================
// One entry per effect: where the chain holds it, its enable ID, and settings under which it
// audibly works on the test signals (applied before the processor is prepared). `fadeSettings`
// may differ where the audible settings shift the phase of the fade test's tone (a crossfade
// between phase-shifted tones dips whatever the latency handling).

struct NoiseGateEntry
{
    static constexpr const char* name = "noiseGate";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::NoiseGate>(); }
    static constexpr const char* enableId = "denoiseEnabled";
    static constexpr float signalPeak = 0.02f; // near the gate's starting floor, so it works
    static Settings audible() { return { { "denoiseFilterBandThreshold", 30.0f }, { "denoiseRatio", 4.0f } }; }
    // Open: below its threshold the gate's band gains keep moving under a steady tone.
    static Settings fadeSettings() { return { { "denoiseFilterBandThreshold", 0.0f } }; }
};

template <bool second>
struct CompressorEntry
{
    static constexpr const char* name = second ? "compressor2" : "compressor";
    static qs::dsp::Compressor& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::Compressor> (second ? "comp2" : "comp"); }
    static constexpr const char* enableId = second ? "comp2Enabled" : "compEnabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible()
    {
        if (second)
            return { { "comp2Threshold", -24.0f }, { "comp2Ratio", 4.0f }, { "comp2FeedforwardBackward", 0.5f } };
        return { { "compThreshold", -24.0f }, { "compRatio", 4.0f }, { "compFeedforwardBackward", 0.5f } };
    }
    static Settings fadeSettings() { return audible(); }
    static Settings glideSettings()
    {
        return { { second ? "comp2Makeup" : "compMakeup", 3.0f }, { second ? "comp2ParallelMix" : "compParallelMix", 0.8f } };
    }
};

template <bool second>
struct FilterEntry
{
    static constexpr const char* name = second ? "filter2" : "filter1";
    static qs::dsp::HpLpFilter& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::HpLpFilter> (second ? "flt2" : "flt1"); }
    static constexpr const char* enableId = second ? "flt2Enabled" : "flt1Enabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible()
    {
        if (second)
            return { { "flt2HPFFreq", 300.0f }, { "flt2LPFFreq", 3000.0f } };
        return { { "flt1HPFFreq", 300.0f }, { "flt1LPFFreq", 3000.0f } };
    }
    // A low-pass far above the tone: a level change with little phase shift.
    static Settings fadeSettings()
    {
        if (second)
            return { { "flt2LPFFreq", 9000.0f }, { "flt2FilterQ", 2.0f } };
        return { { "flt1LPFFreq", 9000.0f }, { "flt1FilterQ", 2.0f } };
    }
};

struct LimiterEntry
{
    static constexpr const char* name = "limiter";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::Limiter>(); }
    static constexpr const char* enableId = "limiterEnabled";
    static constexpr float signalPeak = 0.9f;
    static Settings audible() { return { { "limiterThreshold", -8.0f }, { "limiterAttack", 2.0f } }; }
    static Settings fadeSettings() { return audible(); }
    static Settings glideSettings() { return { { "limiterMakeup", 4.0f } }; }
};


template <bool second>
struct WahEntry
{
    static constexpr const char* name = second ? "wah2" : "wah";
    static qs::dsp::Wah& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::Wah> (second ? "wah2" : "wah"); }
    static constexpr const char* enableId = second ? "wah2Enabled" : "wahEnabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible()
    {
        if (second)
            return { { "wah2Position", 0.3f }, { "wah2Q", 3.0f } };
        return { { "wahPosition", 0.3f }, { "wahQ", 3.0f } };
    }
    // Centred on the fade test's 1 kHz tone: unity gain, no phase shift there.
    static Settings fadeSettings()
    {
        if (second)
            return { { "wah2MinFreq", 1000.0f }, { "wah2MaxFreq", 1000.0f }, { "wah2Q", 1.0f } };
        return { { "wahMinFreq", 1000.0f }, { "wahMaxFreq", 1000.0f }, { "wahQ", 1.0f } };
    }
};

/** The flanger and the phaser: unlinked rates, so each record acts on one channel at least; the
    fade runs at Mix 0 (the lines or chains keep running, the output is the input). */
template <typename Effect, bool second>
struct SweepEntry
{
    static constexpr bool isFlanger = std::is_same_v<Effect, qs::dsp::Flanger>;
    static constexpr const char* name = isFlanger ? (second ? "flanger2" : "flanger") : (second ? "phaser2" : "phaser");
    static Effect& get (QsEffectAudioProcessor& c)
    {
        if constexpr (isFlanger)
            return *c.findEffect<qs::dsp::Flanger> (second ? "flanger2" : "flanger");
        else
            return *c.findEffect<qs::dsp::Phaser> (second ? "phaser2" : "phaser");
    }
    static constexpr const char* enableId = isFlanger ? (second ? "flanger2Enabled" : "flangerEnabled")
                                                      : (second ? "phaser2Enabled" : "phaserEnabled");
    static constexpr float signalPeak = 0.5f;
    static Settings audible()
    {
        if constexpr (isFlanger)
            return { { second ? "flanger2Feedback" : "flangerFeedback", 0.5f }, { second ? "flanger2RateLinked" : "flangerRateLinked", 0.0f },
                     { second ? "flanger2RightRate" : "flangerRightRate", 2.0f } };
        else
            return { { second ? "phaser2Feedback" : "phaserFeedback", 0.5f }, { second ? "phaser2RateLinked" : "phaserRateLinked", 0.0f },
                     { second ? "phaser2RightRate" : "phaserRightRate", 2.0f } };
    }
    static Settings fadeSettings()
    {
        if constexpr (isFlanger)
            return { { second ? "flanger2Mix" : "flangerMix", 0.0f } };
        else
            return { { second ? "phaser2Mix" : "phaserMix", 0.0f } };
    }
};

struct TremoloEntry
{
    static constexpr const char* name = "tremolo";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::Tremolo>(); }
    static constexpr const char* enableId = "tremoloEnabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible() { return { { "tremoloDepth", 1.0f }, { "tremoloRateLinked", 0.0f }, { "tremoloRightRate", 3.0f } }; }
    static Settings fadeSettings() { return { { "tremoloDepth", 0.0f } }; }
};

struct DelayEntry
{
    static constexpr const char* name = "stereoDelay";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::StereoDelay>(); }
    static constexpr const char* enableId = "delayEnabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible()
    {
        return { { "delayLeftTime", 50.0f }, { "delayRightTime", 70.0f }, { "delayFeedback", 0.5f }, { "delayMix", 0.5f },
                 { "delayHPFFreq", 200.0f } };
    }
    static Settings fadeSettings() { return { { "delayMix", 0.0f } }; }
};

struct ReverbEntry
{
    static constexpr const char* name = "reverb";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::Reverb>(); }
    static constexpr const char* enableId = "reverbEnabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible() { return { { "reverbMix", 0.5f }, { "reverbHPFFreq", 200.0f }, { "reverbWidth", 0.5f } }; }
    static Settings fadeSettings() { return { { "reverbMix", 0.0f } }; }
};

struct PitchShifterEntry
{
    static constexpr const char* name = "pitchShifter";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::PitchShifter>(); }
    static constexpr const char* enableId = "psEnabled";
    static constexpr float signalPeak = 0.5f;
    // The octaver path at its latency D: the transposed base voice, an octave up and the dry path.
    static Settings audible()
    {
        return { { "psSemitones", 3.0f }, { "psOctBase", 0.7f }, { "psOctPlus1", 0.3f }, { "psSignalsmithDry", 0.3f },
                 { "psSignalsmithDelayDry", 1.0f } };
    }
    // Unity transposition: the base voice and the delayed dry path are the input delayed by D.
    static Settings fadeSettings() { return { { "psOctBase", 0.5f }, { "psSignalsmithDry", 0.2f }, { "psSignalsmithDelayDry", 1.0f } }; }
    // Its switch fade itself departs a little where a transposition was moved while it was off:
    // compared once the fade is over.
    static constexpr int comparedAfterTheSwitch = 256;
};

/** The same slot on its spectral path (a short block, so the stretch's latency stays small). */
struct SpectralPitchShifterEntry
{
    static constexpr const char* name = "pitchShifterSpectral";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::PitchShifter>(); }
    static constexpr const char* enableId = "psEnabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible()
    {
        return { { "psAlgorithm", 1.0f }, { "psSignalsmithBlockSamples", 1000.0f }, { "psSemitones", 3.0f }, { "psOctBase", 0.7f },
                 { "psOctPlus1", 0.3f }, { "psSignalsmithDry", 0.3f }, { "psSignalsmithDelayDry", 1.0f } };
    }
    // Unity transposition: the base voice and the delayed dry path are the input delayed by the latency.
    static Settings fadeSettings()
    {
        return { { "psAlgorithm", 1.0f }, { "psSignalsmithBlockSamples", 1000.0f }, { "psOctBase", 0.5f }, { "psSignalsmithDry", 0.2f },
                 { "psSignalsmithDelayDry", 1.0f } };
    }
    static constexpr int comparedAfterTheSwitch = PitchShifterEntry::comparedAfterTheSwitch;
};

template <bool second>
struct ParametricEQEntry
{
    static constexpr const char* name = second ? "parametricEQ2" : "parametricEQ1";
    static qs::dsp::ParametricEQ& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::ParametricEQ> (second ? "peq2" : "peq1"); }
    static constexpr const char* enableId = second ? "eq2Enabled" : "eq1Enabled";
    static constexpr float signalPeak = 0.5f;
    // Every slot in use with some gain, so each band's records act.
    static Settings audible()
    {
        const char* prefix = second ? "peq2" : "peq1";
        static std::vector<std::string> ids;
        ids.clear();
        for (int b = 0; b < 32; ++b)
            ids.push_back (std::string (prefix) + "Gain" + std::to_string (b));
        Settings s { { second ? "eq2Mode" : "eq1Mode", 1.0f }, { second ? "peq2NumBands" : "peq1NumBands", 32.0f } };
        for (int b = 0; b < 32; ++b)
            s.push_back ({ ids[(size_t) b].c_str(), (b % 2 == 0 ? 0.1f : -0.1f) });
        return s;
    }
    // One gentle high shelf well above the tone.
    static Settings fadeSettings()
    {
        return { { second ? "eq2Mode" : "eq1Mode", 1.0f }, { second ? "peq2NumBands" : "peq1NumBands", 1.0f },
                 { second ? "peq2Type0" : "peq1Type0", 9.0f }, { second ? "peq2Freq0" : "peq1Freq0", 12000.0f },
                 { second ? "peq2Gain0" : "peq1Gain0", 0.1f } };
    }
};

template <bool second>
struct GraphicEQEntry
{
    static constexpr const char* name = second ? "graphicEQ2" : "graphicEQ1";
    static qs::dsp::GraphicEQ& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::GraphicEQ> (second ? "geq2" : "geq1"); }
    static constexpr const char* enableId = second ? "eq2Enabled" : "eq1Enabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible() { return { { second ? "eq2Mode" : "eq1Mode", 0.0f } }; }
    static Settings fadeSettings() { return audible(); }
    // The curve is state, not a parameter: a few bands around the test tones.
    static void setUp (QsEffectAudioProcessor& p)
    {
        auto& eq = get (p);
        for (float hz : { 400.0f, 500.0f, 630.0f, 2000.0f })
            eq.setSeedsAtFrequency (hz, hz < 1000.0f ? 0.3f : -0.3f);
    }
};

struct SaturatorEntry
{
    static constexpr const char* name = "saturator";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::MultibandSaturator>(); }
    static constexpr const char* enableId = "ampEnabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible()
    {
        return { { "ampLowSaturation", 12.0f }, { "ampMidSaturation", 18.0f }, { "ampHighSaturation", 12.0f },
                 { "ampLowDry", 0.2f }, { "ampMidDry", 0.2f }, { "ampHighDry", 0.2f }, { "ampWsMix", 0.3f },
                 { "ampLowPreAsymmetry", 0.2f }, { "ampMidPreAsymmetry", -0.2f }, { "ampHighPreAsymmetry", 0.2f } };
    }
    static Settings fadeSettings() { return { { "ampMidSaturation", 3.0f } }; }
};

struct CabinetEntry
{
    static constexpr const char* name = "cabinet";
    static auto& get (QsEffectAudioProcessor& c) { return *c.findEffect<qs::dsp::CabSimulator2>(); }
    static constexpr const char* enableId = "cabEnabled";
    static constexpr float signalPeak = 0.5f;
    static Settings audible() { return {}; }
    // A flat voicing with the cutoffs far from the tone: a level change with little phase shift.
    static Settings fadeSettings()
    {
        Settings s { { "cabHPFreq", 20.0f }, { "cabLPFreq", 8000.0f }, { "cabLowShelfGain", 0.0f }, { "cabHighShelfGain", 0.0f },
                     { "cabHPCascade", 0.0f }, { "cabLPCascade", 0.0f } };
        static const char* gains[] = { "cabPeak1Gain", "cabPeak2Gain", "cabPeak3Gain", "cabPeak4Gain", "cabPeak5Gain",
                                       "cabPeak6Gain", "cabPeak7Gain", "cabPeak8Gain", "cabPeak9Gain" };
        for (const char* g : gains)
            s.push_back ({ g, 0.0f });
        s.push_back ({ "cabVolume", -3.0f });
        return s;
    }
};

template <typename E, typename = void>
struct HasSetUp : std::false_type {};
/** An entry's `comparedAfterTheSwitch`: samples after a switch-on its output may depart in. */
template <typename E, typename = void>
struct ComparedAfterTheSwitch : std::integral_constant<int, 0> {};
template <typename E>
struct ComparedAfterTheSwitch<E, std::void_t<decltype (E::comparedAfterTheSwitch)>> : std::integral_constant<int, E::comparedAfterTheSwitch> {};
/** An entry's `glideSettings()`: settings beside its audible ones that glide when moved. */
template <typename E, typename = void>
struct HasGlideSettings : std::false_type {};
template <typename E>
struct HasGlideSettings<E, std::void_t<decltype (E::glideSettings())>> : std::true_type {};
template <typename E>
struct HasSetUp<E, std::void_t<decltype (E::setUp (std::declval<QsEffectAudioProcessor&>()))>> : std::true_type {};

//==============================================================================
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Stereo test signal: a tone whose level swings slowly (so dynamics and time constants matter),
    left and right slightly apart. */
struct Signal
{
    std::vector<float> left, right;

    static Signal swinging (int numSamples, float peak, double sampleRate, juce::int64 start = 0)
    {
        Signal s;
        s.left.resize ((size_t) numSamples);
        s.right.resize ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = (double) (start + i) / sampleRate;
            const double envelope = 0.6 + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 7.0 * t);
            s.left[(size_t) i] = (float) (peak * envelope * std::sin (juce::MathConstants<double>::twoPi * 440.0 * t));
            s.right[(size_t) i] = (float) (peak * envelope * std::sin (juce::MathConstants<double>::twoPi * 550.0 * t));
        }
        return s;
    }

    /** A steady tone of `period` samples on both channels. */
    static Signal steady (int numSamples, float peak, int period, juce::int64 start = 0)
    {
        Signal s;
        s.left.resize ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
            s.left[(size_t) i] = (float) (peak * std::sin (juce::MathConstants<double>::twoPi * (double) ((start + i) % period) / period));
        s.right = s.left;
        return s;
    }
};

double rms (const std::vector<float>& x, size_t from, size_t length)
{
    double sum = 0.0;
    for (size_t i = from; i < from + length; ++i)
        sum += (double) x[i] * (double) x[i];
    return std::sqrt (sum / (double) length);
}

bool allFinite (const std::vector<float>& x)
{
    for (float v : x)
        if (! std::isfinite (v))
            return false;
    return true;
}

template <typename Entry>
class EffectContract : public ::testing::Test
{
protected:
    using Effect = std::decay_t<decltype (Entry::get (std::declval<QsEffectAudioProcessor&>()))>;

    /** A processor prepared at `sampleRate` with the effect's settings (and more) applied first;
        the saturator oversampled by 2^oversamplingOrder (none unless asked for). */
    std::unique_ptr<QsEffectAudioProcessor> makeRig (double sampleRate, bool enabled, Settings settings,
                                                     Settings extra = {}, int oversamplingOrder = 0)
    {
        return makeProcessor (sampleRate, blockSize, 2, [&] (QsEffectAudioProcessor& p) {
            p.setOversamplingFactor (oversamplingOrder);
            setParam (p, Entry::enableId, enabled ? 1.0f : 0.0f);
            for (const auto& [id, value] : settings)
                setParam (p, id, value);
            for (const auto& [id, value] : extra)
                setParam (p, id, value);
            if constexpr (HasSetUp<Entry>::value)
                Entry::setUp (p);
        });
    }

    static Effect& effectOf (QsEffectAudioProcessor& proc) { return Entry::get (proc); }

    /** Runs the effect alone on `signal` in blocks of the given sizes (cycled), stereo or mono,
        with the processor's modulation engine stepped before each block as the processor does. */
    static void run (QsEffectAudioProcessor& proc, Signal& signal, std::vector<int> blocks = { blockSize },
                     bool stereo = true)
    {
        auto& engine = proc.modulationManager.getEngine();
        const qs::dsp::ModulatedParam::ScopedEngine scope (&engine);
        auto& effect = effectOf (proc);

        const int total = (int) signal.left.size();
        size_t next = 0;
        for (int offset = 0; offset < total;)
        {
            const int n = std::min (blocks[next++ % blocks.size()], total - offset);
            for (int i = 0; i < n; ++i)
                engine.processOneSample();
            if (stereo)
                effect.processBlock (signal.left.data() + offset, signal.right.data() + offset, n);
            else
                effect.processBlock (signal.left.data() + offset, n);
            offset += n;
        }
    }

    /** A tone period that is a whole multiple or divisor of the effect's latency, so the delayed
        dry copy is in phase with the undelayed signal that went before the fade. */
    static int periodFor (int latency)
    {
        if (latency <= 0)
            return 48;
        for (int p = 96; p >= 16; --p)
            if (latency % p == 0)
                return p;
        if (latency < 96)
            return latency * ((48 + latency - 1) / latency);
        return 48;
    }
};

using Effects = ::testing::Types<NoiseGateEntry, CompressorEntry<false>, CompressorEntry<true>, FilterEntry<false>,
                                 FilterEntry<true>, LimiterEntry, WahEntry<false>, WahEntry<true>,
                                 SweepEntry<qs::dsp::Flanger, false>, SweepEntry<qs::dsp::Flanger, true>,
                                 SweepEntry<qs::dsp::Phaser, false>, SweepEntry<qs::dsp::Phaser, true>, TremoloEntry,
                                 DelayEntry, ReverbEntry,
                                 PitchShifterEntry, SpectralPitchShifterEntry, ParametricEQEntry<false>, ParametricEQEntry<true>,
                                 GraphicEQEntry<false>, GraphicEQEntry<true>, SaturatorEntry, CabinetEntry>;

struct EntryNames
{
    template <typename Entry>
    static std::string GetName (int) { return Entry::name; }
};

TYPED_TEST_SUITE (EffectContract, Effects, EntryNames);

//==============================================================================
TYPED_TEST (EffectContract, EveryParameterOfItsTableIsBound)
{
    auto proc = this->makeRig (rate, true, TypeParam::audible());
    const auto& params = this->effectOf (*proc).params;

    ASSERT_GT (params.size(), 0);
    EXPECT_TRUE (params.getMissingIds().isEmpty()) << params.getMissingIds().joinIntoString (", ").toStdString();
    EXPECT_NE (params.getTree(), nullptr);
}

// Before a tree is connected (and for a parameter the tree lacks) an effect works with its
// starting values: its rows' defaults, the values a tree at its defaults would hand over, field by
// field. Only the enable switch differs: an effect on its own is off until a tree switches it on.
TYPED_TEST (EffectContract, StartsAtItsRowsDefaultsBeforeATreeIsConnected)
{
    auto proc = makeProcessor (rate, blockSize); // names each binding's full ID and holds its row
    const auto& connected = this->effectOf (*proc).params;
    const typename TestFixture::Effect alone;
    const auto& own = alone.params;
    ASSERT_EQ (own.size(), connected.size());

    for (int i = 0; i < own.size(); ++i)
    {
        const auto& b = own.getBinding (i);
        const auto& id = connected.getFullId (i);
        const auto* parameter = proc->apvts.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        const float rowDefault = parameter->convertFrom0to1 (parameter->getDefaultValue());

        if (b.flag == &alone.crossfade.enabled)
            EXPECT_FALSE (b.flag->load()) << id;
        else if (b.plain != nullptr)
            EXPECT_FLOAT_EQ (b.plain->load(), rowDefault) << id;
        else if (b.flag != nullptr)
            EXPECT_EQ (b.flag->load(), rowDefault > 0.5f) << id;
        else
            EXPECT_FLOAT_EQ (b.record->value, rowDefault) << id;
    }
}

TYPED_TEST (EffectContract, NonFiniteInputGivesFiniteOutputAndTheEffectRecovers)
{
    for (const bool stereo : { true, false })
    {
        auto hit = this->makeRig (rate, true, TypeParam::audible());
        auto clean = this->makeRig (rate, true, TypeParam::audible());

        auto lead = Signal::swinging (12000, TypeParam::signalPeak, rate);
        auto leadCopy = lead;
        this->run (*hit, lead, { blockSize }, stereo);
        this->run (*clean, leadCopy, { blockSize }, stereo);

        auto poisoned = Signal::swinging (blockSize, TypeParam::signalPeak, rate, 12000);
        auto reference = poisoned;
        for (auto* channel : { &poisoned.left, &poisoned.right })
        {
            (*channel)[3] = std::numeric_limits<float>::quiet_NaN();
            (*channel)[100] = std::numeric_limits<float>::infinity();
            (*channel)[101] = -std::numeric_limits<float>::infinity();
        }
        this->run (*hit, poisoned, { blockSize }, stereo);
        this->run (*clean, reference, { blockSize }, stereo);
        EXPECT_TRUE (allFinite (poisoned.left)) << (stereo ? "stereo" : "mono");
        if (stereo)
        {
            EXPECT_TRUE (allFinite (poisoned.right));
        }

        // A second later it sounds as an instance that never saw the bad block.
        auto after = Signal::swinging (48000, TypeParam::signalPeak, rate, 12000 + blockSize);
        auto afterReference = after;
        this->run (*hit, after, { blockSize }, stereo);
        this->run (*clean, afterReference, { blockSize }, stereo);

        ASSERT_TRUE (allFinite (after.left));
        const double a = rms (after.left, 36000, 12000), b = rms (afterReference.left, 36000, 12000);
        EXPECT_GT (b, 1.0e-6) << "the effect must pass sound for this check";
        EXPECT_NEAR (juce::Decibels::gainToDecibels (a, -200.0), juce::Decibels::gainToDecibels (b, -200.0), 1.0)
            << (stereo ? "stereo" : "mono");
    }
}

TYPED_TEST (EffectContract, SilenceStaysSilentWithoutDenormals)
{
    auto proc = this->makeRig (rate, true, TypeParam::audible());
    Signal silence;
    silence.left.assign (96000, 0.0f);
    silence.right.assign (96000, 0.0f);
    this->run (*proc, silence);

    for (const auto* channel : { &silence.left, &silence.right })
    {
        for (float v : *channel)
            ASSERT_TRUE (v == 0.0f || std::fpclassify (v) == FP_NORMAL) << v;

        float peak = 0.0f;
        for (size_t i = channel->size() - (size_t) blockSize; i < channel->size(); ++i)
            peak = std::max (peak, std::abs ((*channel)[i]));
        EXPECT_LE (peak, 1.0e-6f);
    }
}

TYPED_TEST (EffectContract, DisabledPassesTheInputBitForBit)
{
    for (const bool stereo : { true, false })
    {
        auto proc = this->makeRig (rate, false, TypeParam::audible());
        const auto in = Signal::swinging (20000, TypeParam::signalPeak, rate);
        auto out = in;
        this->run (*proc, out, { blockSize, 17, 1 }, stereo);
        EXPECT_EQ (out.left, in.left);
        if (stereo)
        {
            EXPECT_EQ (out.right, in.right);
        }
    }
}

TYPED_TEST (EffectContract, EnableAndDisableFadesNeverDipBelowTheLowerLevel)
{
    // Under a steady tone the level of every window across a fade stays within 0.5 dB of the
    // lower of the on and off levels: no comb dip (the dry copy is delayed by the effect's
    // latency) and nothing stale replayed when switched back on.
    auto proc = this->makeRig (rate, true, TypeParam::fadeSettings());
    const int period = this->periodFor (this->effectOf (*proc).crossfade.getLatency());
    const int window = 4 * period;
    const float peak = TypeParam::signalPeak;

    juce::int64 position = 0;
    const auto play = [&] (int numSamples) {
        auto s = Signal::steady (numSamples, peak, period, position);
        position += numSamples;
        this->run (*proc, s);
        return s.left;
    };

    const auto settledOn = play (48000);
    const double onLevel = rms (settledOn, settledOn.size() - (size_t) window, (size_t) window);

    for (const bool enable : { false, true, false })
    {
        setParam (*proc, TypeParam::enableId, enable ? 1.0f : 0.0f);
        const auto across = play (4096);
        const auto settled = play (48000);
        const double endLevel = rms (settled, settled.size() - (size_t) window, (size_t) window);
        const double offLevel = peak / std::sqrt (2.0);
        const double lower = std::min (enable ? offLevel : onLevel, endLevel);
        ASSERT_GT (lower, 1.0e-4);

        for (size_t start = 0; start + (size_t) window <= across.size(); start += 8)
        {
            const double level = rms (across, start, (size_t) window);
            ASSERT_GE (juce::Decibels::gainToDecibels (level / lower), -0.5)
                << (enable ? "enabling" : "disabling") << ", window at " << start;
        }
    }
}

// Settings changed while the effect is off are what it plays with when switched on: its glides
// start at them, so what fades in sounds as the same effect given those settings before it
// started, switched on at the same moment (changed while off, a glide from the old settings
// would sweep in over its first 5 to 50 ms). At host blocks of 1, 64 and 4,096 samples.
TYPED_TEST (EffectContract, ASettingChangedWhileOffIsHeardAtOnceWhenSwitchedOn)
{
    Settings settings = TypeParam::audible();
    if constexpr (HasGlideSettings<TypeParam>::value)
        for (const auto& setting : TypeParam::glideSettings())
            settings.push_back (setting);

    const int changedAt = 4000, switchedOnAt = 24000, total = 42000; // a latency of up to 16,384 samples refills meanwhile
    for (const int block : { 1, 64, 4096 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (block));
        auto changedWhileOff = this->makeRig (rate, false, {});
        auto setFromTheStart = this->makeRig (rate, false, settings);
        auto out = Signal::swinging (total, TypeParam::signalPeak, rate);
        auto expected = out;

        const auto play = [&] (QsEffectAudioProcessor& proc, Signal& signal, int from, int to) {
            Signal piece;
            piece.left.assign (signal.left.begin() + from, signal.left.begin() + to);
            piece.right.assign (signal.right.begin() + from, signal.right.begin() + to);
            this->run (proc, piece, { block });
            std::copy (piece.left.begin(), piece.left.end(), signal.left.begin() + from);
            std::copy (piece.right.begin(), piece.right.end(), signal.right.begin() + from);
        };

        play (*changedWhileOff, out, 0, changedAt);
        play (*setFromTheStart, expected, 0, changedAt);
        for (const auto& [id, value] : settings)
            setParam (*changedWhileOff, id, value);
        TestAccess::pendingWorkWatch (*changedWhileOff).runPendingWork(); // the message thread's share of a change
        play (*changedWhileOff, out, changedAt, switchedOnAt);
        play (*setFromTheStart, expected, changedAt, switchedOnAt);

        setParam (*changedWhileOff, TypeParam::enableId, 1.0f);
        setParam (*setFromTheStart, TypeParam::enableId, 1.0f);
        play (*changedWhileOff, out, switchedOnAt, total);
        play (*setFromTheStart, expected, switchedOnAt, total);

        float largest = 0.0f;
        size_t at = 0;
        for (size_t i = (size_t) (switchedOnAt + ComparedAfterTheSwitch<TypeParam>::value); i < (size_t) total; ++i)
        {
            const float d = std::max (std::abs (out.left[i] - expected.left[i]), std::abs (out.right[i] - expected.right[i]));
            if (d > largest)
            {
                largest = d;
                at = i;
            }
        }
        EXPECT_LE (largest, 2.0e-5f * TypeParam::signalPeak)
            << "switched on after its settings changed it departs from the same effect set so from the start by " << largest
            << " at " << (double) ((int) at - switchedOnAt) / rate * 1000.0 << " ms after the switch";
    }
}

TYPED_TEST (EffectContract, BlocksOfAnySizeGiveTheSameOutput)
{
    const auto in = Signal::swinging (30000, TypeParam::signalPeak, rate);

    auto reference = in;
    {
        auto proc = this->makeRig (rate, true, TypeParam::audible());
        this->run (*proc, reference, { blockSize });
    }

    // Empty, single-sample, odd and longer-than-prepared blocks.
    for (const auto& blocks : std::vector<std::vector<int>> { { 1 }, { 17, 0, 1 }, { blockSize * 3 + 5, 0 } })
    {
        auto proc = this->makeRig (rate, true, TypeParam::audible());
        auto out = in;
        this->run (*proc, out, blocks);
        ASSERT_TRUE (allFinite (out.left));
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_NEAR (out.left[i], reference.left[i], 1.0e-4f) << "sample " << i << ", first block " << blocks[0];
            ASSERT_NEAR (out.right[i], reference.right[i], 1.0e-4f) << "sample " << i << ", first block " << blocks[0];
        }
    }
}

TYPED_TEST (EffectContract, AReprepareAtANewRateSoundsAsAFreshInstance)
{
    auto proc = this->makeRig (44100.0, true, TypeParam::audible());
    auto before = Signal::swinging (20000, TypeParam::signalPeak, 44100.0);
    this->run (*proc, before);

    proc->setRateAndBufferSizeDetails (96000.0, blockSize);
    proc->prepareToPlay (96000.0, blockSize);
    auto fresh = this->makeRig (96000.0, true, TypeParam::audible());

    auto out = Signal::swinging (40000, TypeParam::signalPeak, 96000.0);
    auto expected = out;
    this->run (*proc, out);
    this->run (*fresh, expected);

    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_NEAR (out.left[i], expected.left[i], 1.0e-5f) << "sample " << i;
}

// Nothing an effect heard before a prepare (a host re-activating the plug-in, at the same rate or
// another) or before the processor's reset (a host's reset) comes out after it, whether the effect
// is on or off: the silence that follows is a fresh instance's, bit for bit. The saturator runs at
// its default oversampling, so that its bypassed signal is delayed too.
TYPED_TEST (EffectContract, NothingHeardBeforeAPrepareOrAResetComesOutAfterIt)
{
    enum Restart { prepareAtTheSameRate, prepareAtAnotherRate, hostReset };
    static const int defaultOversampling = QsEffectAudioProcessor().getOversamplingFactor();
    const double otherRate = 96000.0;

    for (const bool enabled : { true, false })
    {
        for (const auto restart : { prepareAtTheSameRate, prepareAtAnotherRate, hostReset })
        {
            const char* const what[] = { "a prepare at the same rate", "a prepare at another rate", "a reset" };
            SCOPED_TRACE (std::string (what[restart]) + (enabled ? ", on" : ", off"));
            const double after = restart == prepareAtAnotherRate ? otherRate : rate;

            auto proc = this->makeRig (rate, enabled, TypeParam::audible(), {}, defaultOversampling);
            auto lead = Signal::swinging ((int) rate, TypeParam::signalPeak, rate);
            this->run (*proc, lead);

            if (restart == hostReset)
            {
                proc->reset();
            }
            else
            {
                proc->releaseResources();
                proc->setRateAndBufferSizeDetails (after, blockSize);
                proc->prepareToPlay (after, blockSize);
            }

            auto fresh = this->makeRig (after, enabled, TypeParam::audible(), {}, defaultOversampling);
            Signal out;
            out.left.assign ((size_t) after, 0.0f);
            out.right = out.left;
            auto expected = out;
            this->run (*proc, out);
            this->run (*fresh, expected);

            size_t i = 0;
            while (i < out.left.size() && out.left[i] == expected.left[i] && out.right[i] == expected.right[i])
                ++i;
            EXPECT_EQ (i, out.left.size()) << "sample " << i << " after it: " << out.left[i] << ", " << out.right[i]
                                           << " where a fresh instance gives " << expected.left[i] << ", " << expected.right[i];
        }
    }
}

TYPED_TEST (EffectContract, EveryContinuousParameterMovesTheOutputWhenModulated)
{
    // A full-depth 5 Hz sine on each record in turn must change what the effect outputs: the
    // offset reaches the values the effect works out from it.
    auto probe = this->makeRig (rate, true, TypeParam::audible());
    const auto& params = this->effectOf (*probe).params;

    const auto in = Signal::swinging (24000, TypeParam::signalPeak, rate);
    auto unmodulated = in;
    {
        auto proc = this->makeRig (rate, true, TypeParam::audible());
        this->run (*proc, unmodulated);
    }

    int records = 0;
    for (int i = 0; i < params.size(); ++i)
    {
        if (params.getBinding (i).record == nullptr)
            continue;
        ++records;

        const auto id = params.getFullId (i);
        auto proc = this->makeRig (rate, true, TypeParam::audible());
        qs::modulation::qsModulationSettings lfo;
        lfo.lfoEnabled = true;
        lfo.lfoDepth = 1.0f;
        lfo.waveform = 0;
        lfo.rate = 0.64f; // of the global 7.83 Hz
        proc->modulationManager.setSettings (id, lfo);
        ASSERT_TRUE (proc->modulationManager.getEngine().isParameterRegistered (id)) << id;

        auto out = in;
        this->run (*proc, out);

        // Either channel: a record may act on one side only (a right-channel rate).
        float largest = 0.0f;
        for (size_t k = 0; k < out.left.size(); ++k)
            largest = std::max ({ largest, std::abs (out.left[k] - unmodulated.left[k]),
                                  std::abs (out.right[k] - unmodulated.right[k]) });
        EXPECT_GT (largest, 1.0e-4f) << id << " is modulated but the output does not move";
    }
    EXPECT_GT (records, 0);
}

// The chain runs the effect: enabled at its audible settings it changes what the whole processor
// puts out. The checks above run the effect alone, so an effect listed in
// DSPChain::forEachEffect (connected, prepared, given this contract) but run by no section
// (processPreEffects, processToneSection, processPostEffects, processOutputSection) fails only here.
TYPED_TEST (EffectContract, ChangesTheProcessorsOutputWhenEnabled)
{
    const auto in = Signal::swinging (24000, TypeParam::signalPeak, rate);
    Signal outputs[2];

    for (const bool enabled : { false, true })
    {
        auto proc = this->makeRig (rate, enabled, TypeParam::audible());
        auto& out = outputs[enabled ? 1 : 0];
        out = in;
        juce::AudioBuffer<float> block (2, blockSize);
        for (int offset = 0; offset < (int) in.left.size(); offset += blockSize)
        {
            const int n = std::min (blockSize, (int) in.left.size() - offset);
            block.setSize (2, n, false, false, true);
            block.copyFrom (0, 0, out.left.data() + offset, n);
            block.copyFrom (1, 0, out.right.data() + offset, n);
            process (*proc, block);
            std::copy_n (block.getReadPointer (0), n, out.left.data() + offset);
            std::copy_n (block.getReadPointer (1), n, out.right.data() + offset);
        }
    }

    float largest = 0.0f;
    for (size_t i = 0; i < in.left.size(); ++i)
        largest = std::max ({ largest, std::abs (outputs[1].left[i] - outputs[0].left[i]),
                              std::abs (outputs[1].right[i] - outputs[0].right[i]) });
    // Not run, the effect leaves the output bit for bit as it was; run at its audible settings, it
    // moves it by more than 1e-5 (-100 dB; the parametric EQs' bands of +-0.1 dB by less than 1e-4).
    EXPECT_GT (largest, 1.0e-5f) << TypeParam::name << " is switched on but the processor's output does not change: "
                                 << "does its section of DSPChain run it?";
}


//==============================================================================
// The chain leaves out the call for a block that the effect's crossfade would leave untouched (off,
// nothing to fade, no latency history) for the effects listed here. Switched off, changed and
// modulated while off, and switched on again, such an effect gives bit for bit what calling it at
// every block gives.
template <typename Entry>
class UntouchedBlocks : public EffectContract<Entry>
{
};

using LeftOutWhileUntouched = ::testing::Types<CompressorEntry<false>, CompressorEntry<true>, FilterEntry<false>, FilterEntry<true>,
                                               WahEntry<false>, WahEntry<true>, SweepEntry<qs::dsp::Flanger, false>,
                                               SweepEntry<qs::dsp::Flanger, true>, SweepEntry<qs::dsp::Phaser, false>,
                                               SweepEntry<qs::dsp::Phaser, true>, TremoloEntry, ParametricEQEntry<false>,
                                               ParametricEQEntry<true>, GraphicEQEntry<false>, GraphicEQEntry<true>>;
TYPED_TEST_SUITE (UntouchedBlocks, LeftOutWhileUntouched, EntryNames);

TYPED_TEST (UntouchedBlocks, LeavingThemOutGivesWhatCallingEveryBlockGives)
{
    const auto in = Signal::swinging (60000, TypeParam::signalPeak, rate);
    Signal outputs[2];
    int leftOut = 0;

    for (const bool leaveOut : { false, true })
    {
        auto proc = this->makeRig (rate, true, TypeParam::fadeSettings());
        auto& effect = this->effectOf (*proc);

        // One record modulated throughout, so offsets move while the effect is off.
        for (int i = 0; i < effect.params.size(); ++i)
        {
            if (effect.params.getBinding (i).record == nullptr)
                continue;
            qs::modulation::qsModulationSettings lfo;
            lfo.lfoEnabled = true;
            lfo.lfoDepth = 0.5f;
            lfo.rate = 0.64f;
            proc->modulationManager.setSettings (effect.params.getFullId (i), lfo);
            break;
        }

        auto& engine = proc->modulationManager.getEngine();
        const qs::dsp::ModulatedParam::ScopedEngine scope (&engine);
        auto out = in;
        const int blocks[] = { 512, 17, 300 };
        size_t next = 0;

        const auto play = [&] (int from, int to) {
            for (int offset = from; offset < to;)
            {
                const int n = std::min (blocks[next++ % std::size (blocks)], to - offset);
                for (int i = 0; i < n; ++i)
                    engine.processOneSample();
                if (leaveOut && effect.crossfade.leavesNextBlockUntouched())
                    ++leftOut;
                else
                    effect.processBlock (out.left.data() + offset, out.right.data() + offset, n);
                offset += n;
            }
        };

        play (0, 10000);
        setParam (*proc, TypeParam::enableId, 0.0f);
        play (10000, 25000);
        for (const auto& [id, value] : TypeParam::audible())
            setParam (*proc, id, value);
        play (25000, 40000);
        setParam (*proc, TypeParam::enableId, 1.0f);
        play (40000, 60000);

        outputs[leaveOut ? 1 : 0] = out;
    }

    EXPECT_GT (leftOut, 0);
    ASSERT_EQ (std::memcmp (outputs[0].left.data(), outputs[1].left.data(), sizeof (float) * in.left.size()), 0);
    ASSERT_EQ (std::memcmp (outputs[0].right.data(), outputs[1].right.data(), sizeof (float) * in.right.size()), 0);
}

//==============================================================================
/** The effects the entries of a type list stand for, as the chain holds them. */
template <typename List>
struct EntriesOf;
template <typename... Entries>
struct EntriesOf<::testing::Types<Entries...>>
{
    static std::set<const void*> effects (QsEffectAudioProcessor& proc) { return { static_cast<const void*> (&Entries::get (proc))... }; }
};
} // namespace

// Every effect the chain lists (DSPChain::forEachEffect, the list connecting, preparing, tempo and
// slot switches go over) has an entry in `Effects`, so the contract above, and with it the check
// that the chain runs it, covers each of them.
TEST (EffectContractCoverage, EveryEffectOfTheChainHasAnEntry)
{
    auto proc = makeProcessor (rate, blockSize);
    const auto entered = EntriesOf<Effects>::effects (*proc);

    int listed = 0;
    TestAccess::chain (*proc).forEachEffect ([&] (auto& effect, const char* prefix, const char*) {
        ++listed;
        EXPECT_EQ (entered.count (&effect), 1u) << "effect " << listed << " of the chain (" << typeName (effect) << ", prefix \"" << prefix
                                                << "\") has no entry in the Effects type list of EffectContractTest.cpp";
    });
    EXPECT_GT (listed, 0);
}
