// tolvesca2.clap as a CLAP host sees it: our headless test host (tests/clap/ClapTestHost.*) loads
// the built binary and drives it through the CLAP ABI only. The processor is also built
// in-process where a test needs to know what the plug-in should report (parameters, latency).

#include "TestHelpers.h"
#include "clap/ClapTestHost.h"
#include "core/DocumentLimits.h"
#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/AudioFiles.h"
#include "support/CaseNames.h"
#include "support/HostileDocuments.h"
#include "support/PostedMessages.h"
#include "support/TestAccess.h"
#include "validation/GoldenSessions.h"
#include "wrappers/clap/ClapMessageLoop.h"
#include "wrappers/clap/ClapParameterIds.h"
#include "wrappers/clap/ClapParameterQueue.h"
#include "wrappers/clap/ClapTransport.h"

#include "support/SlotSwitchCases.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using clapTest::EventList;
using clapTest::Instance;
using clapTest::OutputEventList;
using clapTest::PluginModule;
using clapTest::TestHost;

const std::string pluginFile { TOLVESCA2_CLAP_FILE };
const char* const pluginId = TOLVESCA2_CLAP_ID;

constexpr clap_id outputGainId = qs::clap::parameterIdFor ("outputGain");
constexpr clap_id outputPanId = qs::clap::parameterIdFor ("outputPan");
constexpr clap_id invertRightId = qs::clap::parameterIdFor ("invertRight");
constexpr clap_id delayRightSamplesId = qs::clap::parameterIdFor ("delayRightSamples");

/** Two channels of audio with the pointers process() wants. */
struct StereoBuffers
{
    explicit StereoBuffers (size_t frames) : inL (frames), inR (frames), outL (frames), outR (frames) {}

    std::vector<const float*> inputs() const { return { inL.data(), inR.data() }; }
    std::vector<float*> outputs() { return { outL.data(), outR.data() }; }

    void fillSine (double& phase, double frequency, double sampleRate, float amplitude, size_t frames)
    {
        for (size_t i = 0; i < frames; ++i)
        {
            inL[i] = inR[i] = amplitude * (float) std::sin (phase);
            phase += 2.0 * M_PI * frequency / sampleRate;
        }
        phase = std::fmod (phase, 2.0 * M_PI);
    }

    void fillConstant (float value)
    {
        std::fill (inL.begin(), inL.end(), value);
        std::fill (inR.begin(), inR.end(), value);
    }

    bool outputFinite (size_t frames, float limit = 2.0f) const
    {
        for (size_t i = 0; i < frames; ++i)
            if (! std::isfinite (outL[i]) || ! std::isfinite (outR[i]) || std::abs (outL[i]) > limit || std::abs (outR[i]) > limit)
                return false;
        return true;
    }

    std::vector<float> inL, inR, outL, outR;
};

/** The processor of every build, run in-process for reference values. */
std::unique_ptr<QsEffectAudioProcessor> makeReferenceProcessor()
{
    return std::make_unique<QsEffectAudioProcessor>();
}

juce::String parameterIdOf (juce::AudioProcessorParameter* p)
{
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
    return withId != nullptr ? withId->getParameterID() : juce::String();
}

//==============================================================================
class ClapPluginTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = std::make_unique<PluginModule> (pluginFile);
        ASSERT_TRUE (module->isLoaded()) << module->getError();
        factory = module->initAndGetFactory();
        ASSERT_NE (factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        factory = nullptr;
        module.reset();
    }

    std::unique_ptr<Instance> makeInstance (TestHost& host)
    {
        auto instance = std::make_unique<Instance> (*factory, host, pluginId);
        EXPECT_TRUE (instance->isValid());
        return instance;
    }

    /** All parameter ids with their info, in the plug-in's order. */
    static std::vector<clap_param_info_t> parameterInfos (const Instance& instance)
    {
        std::vector<clap_param_info_t> infos;
        const auto* params = instance.params();
        const auto count = params->count (instance.get());

        for (uint32_t i = 0; i < count; ++i)
        {
            clap_param_info_t info {};
            EXPECT_TRUE (params->get_info (instance.get(), i, &info));
            infos.push_back (info);
        }

        return infos;
    }

    static inline std::unique_ptr<PluginModule> module;
    static inline const clap_plugin_factory_t* factory = nullptr;
};

//==============================================================================
TEST (ClapParameterIds, AreStableAndUniqueAcrossTheLayout)
{
    // The ids are part of every saved session: these values must never change.
    EXPECT_EQ (qs::clap::parameterIdFor ("inputGain"), 0xb64adeb4u);
    EXPECT_EQ (qs::clap::parameterIdFor ("outputGain"), 0x5878a3a7u);
    EXPECT_EQ (qs::clap::parameterIdFor ("outputPan"), 0x2cdb2d2bu);
    EXPECT_EQ (qs::clap::parameterIdFor ("invertRight"), 0x9f922e99u);
    EXPECT_EQ (qs::clap::parameterIdFor ("delayRightSamples"), 0xbd9f1f29u);

    auto processor = makeReferenceProcessor();
    const auto& params = processor->getParameters();
    ASSERT_EQ (params.size(), 621);

    std::map<clap_id, juce::String> seen;

    for (auto* p : params)
    {
        const auto id = parameterIdOf (p);
        ASSERT_TRUE (id.isNotEmpty());

        const auto clapId = qs::clap::parameterIdFor (id.toStdString());
        EXPECT_NE (clapId, CLAP_INVALID_ID) << id;

        const auto [it, inserted] = seen.emplace (clapId, id);
        EXPECT_TRUE (inserted) << id << " and " << it->second << " share the CLAP id " << clapId;
    }

    EXPECT_EQ (seen.size(), 621u);
}

//==============================================================================
TEST_F (ClapPluginTest, EntryInitsDeinitsAndGivesTheFactory)
{
    PluginModule second (pluginFile);
    ASSERT_TRUE (second.isLoaded()) << second.getError();

    const auto* entry = second.getEntry();
    EXPECT_EQ (entry->clap_version.major, 1u);
    EXPECT_TRUE (clap_version_is_compatible (entry->clap_version));

    // init is reference-counted: two inits, two deinits.
    ASSERT_TRUE (entry->init (pluginFile.c_str()));
    ASSERT_TRUE (entry->init (pluginFile.c_str()));
    EXPECT_EQ (entry->get_factory ("clap.no-such-factory"), nullptr);

    const auto* f = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE (f, nullptr);

    {
        TestHost host;
        EXPECT_EQ (f->create_plugin (f, host.getClapHost(), "audio.quorvathselbrix.other"), nullptr);

        Instance instance (*f, host, pluginId);
        EXPECT_TRUE (instance.isValid());
    }

    entry->deinit();
    entry->deinit();
}

TEST_F (ClapPluginTest, DescribesOnePluginWithItsIdentity)
{
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);

    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->id, "audio.quorvathselbrix.tolvesca2");
    EXPECT_STREQ (d->name, "tolvesca2");
    EXPECT_STREQ (d->vendor, "quorvath selbrix");
    EXPECT_STREQ (d->version, "2.02");
    EXPECT_STREQ (d->url, "https://quorvathselbrix.audio");
    ASSERT_NE (d->description, nullptr);
    ASSERT_NE (d->manual_url, nullptr);
    ASSERT_NE (d->support_url, nullptr);

    std::vector<std::string> features;
    for (auto* const* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);

    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "distortion", "delay", "reverb", "pitch-shifter", "equalizer" }));
}

TEST_F (ClapPluginTest, ExportsOnlyItsEntryPoint)
{
    // Everything else (JUCE, our code, inlined library templates) stays inside the binary, so
    // that it cannot clash with another plug-in or the host.
    std::unique_ptr<FILE, int (*) (FILE*)> nm (popen (("nm -D --defined-only '" + pluginFile + "' 2>/dev/null").c_str(), "r"), pclose);

    if (nm == nullptr)
        GTEST_SKIP() << "nm is not available";

    std::vector<std::string> symbols;
    char line[4096];
    while (std::fgets (line, sizeof (line), nm.get()) != nullptr)
    {
        std::string text (line);
        const auto name = text.substr (text.find_last_of (' ') + 1);
        symbols.push_back (name.substr (0, name.find_first_of ("\r\n@")));
    }

    if (symbols.empty())
        GTEST_SKIP() << "nm gave no output";

    EXPECT_EQ (symbols, std::vector<std::string> { "clap_entry" });
}

TEST_F (ClapPluginTest, OffersTheExtensionsItImplements)
{
    TestHost host;
    auto instance = makeInstance (host);

    for (const char* id : { CLAP_EXT_AUDIO_PORTS, CLAP_EXT_AUDIO_PORTS_CONFIG, CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_LATENCY,
                            CLAP_EXT_TAIL, CLAP_EXT_RENDER, CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT })
        EXPECT_NE (instance->get()->get_extension (instance->get(), id), nullptr) << id;

    EXPECT_EQ (instance->get()->get_extension (instance->get(), "clap.note-ports"), nullptr);
    EXPECT_EQ (instance->get()->get_extension (instance->get(), "clap.no-such-extension"), nullptr);

    // JUCE's message loop is put on the host's loop: a timer, and JUCE's descriptors.
    EXPECT_GE (host.getNumTimers(), 1u);
    EXPECT_GE (host.getNumFds(), 1u);
}

TEST_F (ClapPluginTest, EditorIsDiscoverableWithoutAHostTimer)
{
    // A scanner grants nothing and still sees the editor; the editor then runs from whichever of
    // timers and fd watching the host offers, and creating it fails cleanly with neither.
    struct Case
    {
        bool timers, fds, canCreate;
    };

    for (const auto& c : { Case { true, true, true }, Case { false, true, true }, Case { true, false, true }, Case { false, false, false } })
    {
        SCOPED_TRACE (::testing::Message() << "timers " << c.timers << ", fds " << c.fds);

        TestHost::Options options;
        options.timers = c.timers;
        options.fds = c.fds;
        TestHost host (options);
        auto instance = makeInstance (host);

        const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        EXPECT_NE (instance->params(), nullptr);
        EXPECT_TRUE (gui->is_api_supported (instance->get(), CLAP_WINDOW_API_X11, false));

        if (std::getenv ("DISPLAY") == nullptr)
            continue; // creating an editor needs an X display (run under xvfb-run)

        EXPECT_EQ (gui->create (instance->get(), CLAP_WINDOW_API_X11, false), c.canCreate);
        if (c.canCreate)
            gui->destroy (instance->get());
    }
}

//==============================================================================
TEST_F (ClapPluginTest, AudioPortsAreOneStereoPairWithAMonoConfiguration)
{
    TestHost host;
    auto instance = makeInstance (host);
    const auto* ports = instance->extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    const auto* configs = instance->extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    ASSERT_NE (ports, nullptr);
    ASSERT_NE (configs, nullptr);

    for (const bool isInput : { true, false })
    {
        ASSERT_EQ (ports->count (instance->get(), isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports->get (instance->get(), 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        EXPECT_FALSE (ports->get (instance->get(), 1, isInput, &info));
    }

    ASSERT_EQ (configs->count (instance->get()), 2u);
    clap_audio_ports_config_t mono {};
    ASSERT_TRUE (configs->get (instance->get(), 1, &mono));
    EXPECT_EQ (mono.main_input_channel_count, 1u);
    EXPECT_EQ (mono.main_output_channel_count, 1u);
    EXPECT_STREQ (mono.main_output_port_type, CLAP_PORT_MONO);

    // Mono: the ports follow, and mono audio runs.
    ASSERT_TRUE (configs->select (instance->get(), mono.id));
    clap_audio_port_info_t info {};
    ASSERT_TRUE (ports->get (instance->get(), 0, false, &info));
    EXPECT_EQ (info.channel_count, 1u);
    EXPECT_STREQ (info.port_type, CLAP_PORT_MONO);

    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    EXPECT_FALSE (configs->select (instance->get(), 0)) << "no configuration change while active";
    ASSERT_TRUE (instance->startProcessing());

    std::vector<float> in (256), out (256);
    double phase = 0.0;
    for (int block = 0; block < 50; ++block)
    {
        for (auto& s : in)
        {
            s = 0.3f * (float) std::sin (phase);
            phase += 0.05;
        }

        ASSERT_EQ (instance->process ({ in.data() }, { out.data() }, 256), CLAP_PROCESS_CONTINUE);
        for (const float s : out)
            ASSERT_TRUE (std::isfinite (s));
    }

    instance->stopProcessing();
    instance->deactivate();
    EXPECT_TRUE (configs->select (instance->get(), 0));
    ASSERT_TRUE (ports->get (instance->get(), 0, true, &info));
    EXPECT_EQ (info.channel_count, 2u);
}

//==============================================================================
TEST_F (ClapPluginTest, ParametersMatchTheProcessor)
{
    TestHost host;
    auto instance = makeInstance (host);
    auto reference = makeReferenceProcessor();
    const auto& refParams = reference->getParameters();

    const auto infos = parameterInfos (*instance);
    ASSERT_EQ (infos.size(), 621u);

    const auto* params = instance->params();
    std::mt19937 random (2024);

    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& info = infos[i];
        auto* ref = refParams[(int) i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (ref);
        ASSERT_NE (ranged, nullptr);
        const auto stringId = parameterIdOf (ref);
        SCOPED_TRACE (stringId.toStdString());

        EXPECT_EQ (info.id, qs::clap::parameterIdFor (stringId.toStdString()));
        EXPECT_EQ (juce::String::fromUTF8 (info.name), ref->getName (255));
        EXPECT_NE (info.cookie, nullptr);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_DOUBLE_EQ (info.min_value, (double) range.start);
        EXPECT_DOUBLE_EQ (info.max_value, (double) range.end);
        EXPECT_DOUBLE_EQ (info.default_value, (double) ranged->convertFrom0to1 (ref->getDefaultValue()));

        const bool isChoiceOrBool = dynamic_cast<juce::AudioParameterChoice*> (ref) != nullptr
                                    || dynamic_cast<juce::AudioParameterBool*> (ref) != nullptr;
        const bool isInt = dynamic_cast<juce::AudioParameterInt*> (ref) != nullptr;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, isChoiceOrBool || isInt);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_ENUM) != 0, isChoiceOrBool);
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ (info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_BYPASS), 0u);

        double value = -1.0;
        ASSERT_TRUE (params->get_value (instance->get(), info.id, &value));
        EXPECT_DOUBLE_EQ (value, info.default_value);

        // Text comes from the processor's parameter, and reads back to the same value.
        const double somewhere = ranged->convertFrom0to1 (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
        for (const double plain : { info.min_value, info.default_value, info.max_value, somewhere })
        {
            char text[256] {};
            ASSERT_TRUE (params->value_to_text (instance->get(), info.id, plain, text, sizeof (text)));
            EXPECT_EQ (juce::String::fromUTF8 (text), ref->getText (ranged->convertTo0to1 ((float) plain), 255));

            double back = 0.0;
            ASSERT_TRUE (params->text_to_value (instance->get(), info.id, text, &back)) << text;
            const double tolerance = (info.flags & CLAP_PARAM_IS_STEPPED) != 0 ? 0.0 : 0.01 * (info.max_value - info.min_value) + 1.0e-6;
            EXPECT_NEAR (back, plain, tolerance) << text;
        }
    }

    // Unknown ids and unreadable text are refused.
    double value = 0.0;
    char text[64] {};
    EXPECT_FALSE (params->get_value (instance->get(), 0x12345678u, &value));
    EXPECT_FALSE (params->value_to_text (instance->get(), 0x12345678u, 0.0, text, sizeof (text)));
    EXPECT_FALSE (params->text_to_value (instance->get(), outputGainId, "loud", &value));
    EXPECT_FALSE (params->text_to_value (instance->get(), outputGainId, "", &value));
}

TEST_F (ClapPluginTest, FlushSetsParametersOutsideProcessing)
{
    TestHost host;
    auto instance = makeInstance (host);

    instance->setParam (outputGainId, -6.5);
    instance->setParam (invertRightId, 1.0);
    instance->setParam (delayRightSamplesId, 12.4);
    instance->setParam (outputPanId, 7.0); // outside the range: clamped

    EXPECT_NEAR (instance->getParam (outputGainId), -6.5, 1.0e-4);
    EXPECT_EQ (instance->getParam (invertRightId), 1.0);
    EXPECT_EQ (instance->getParam (delayRightSamplesId), 12.0);
    EXPECT_EQ (instance->getParam (outputPanId), 1.0);

    // The host's own changes are not echoed back to it.
    EXPECT_EQ (host.flushRequests.load(), 0);
}

TEST_F (ClapPluginTest, ChangesTheProcessorMakesInResponseReachTheHost)
{
    // The slot buttons are a radio group: when the host selects slot B, the processor clears
    // slot A. The host's own value is not sent back; the processor's follow-up change is.
    TestHost host;
    auto instance = makeInstance (host);
    const auto slotA = qs::clap::parameterIdFor ("selectSlotA");
    const auto slotB = qs::clap::parameterIdFor ("selectSlotB");
    ASSERT_EQ (instance->getParam (slotA), 1.0);

    std::vector<OutputEventList::Event> received;
    const auto slotACleared = [&] {
        return std::any_of (received.begin(), received.end(), [&] (const auto& e) {
            return e.type == CLAP_EVENT_PARAM_VALUE && e.paramId == slotA && e.value == 0.0;
        });
    };

    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    ASSERT_TRUE (instance->startProcessing());
    StereoBuffers buffers (256);
    double phase = 0.0;

    // The switch fades the audio out first, then the processor updates the buttons on its
    // message thread: the change comes with a later block.
    for (int block = 0; block < 400 && ! slotACleared(); ++block)
    {
        EventList events;
        if (block == 0)
            events.addParamValue (0, slotB, 1.0);

        OutputEventList out;
        buffers.fillSine (phase, 440.0, 48000.0, 0.3f, 256);
        ASSERT_EQ (instance->process (buffers.inputs(), buffers.outputs(), 256, &events, &out), CLAP_PROCESS_CONTINUE);
        received.insert (received.end(), out.events.begin(), out.events.end());
        host.pump (1);
    }

    instance->stopProcessing();
    instance->deactivate();

    EXPECT_TRUE (slotACleared());
    EXPECT_EQ (instance->getParam (slotA), 0.0);
    EXPECT_EQ (instance->getParam (slotB), 1.0);
    EXPECT_FALSE (std::any_of (received.begin(), received.end(), [&] (const auto& e) { return e.paramId == slotB; }));
}

//==============================================================================
TEST_F (ClapPluginTest, ProcessesAtEveryRateAndBlockSize)
{
    TestHost host;
    auto instance = makeInstance (host);
    std::mt19937 random (1234);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const uint32_t blockSize : { 1u, 17u, 64u, 512u, 4096u })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (blockSize));
            ASSERT_TRUE (instance->activate (rate, 1, blockSize));
            ASSERT_TRUE (instance->startProcessing());

            StereoBuffers buffers (blockSize);
            double phase = 0.0;
            const auto total = (uint32_t) juce::jmax ((double) blockSize * 8.0, rate * 0.1);

            for (uint32_t done = 0; done < total; done += blockSize)
            {
                buffers.fillSine (phase, 440.0, rate, 0.5f, blockSize);
                ASSERT_EQ (instance->process (buffers.inputs(), buffers.outputs(), blockSize), CLAP_PROCESS_CONTINUE);
                ASSERT_TRUE (buffers.outputFinite (blockSize));
            }

            instance->stopProcessing();
            instance->deactivate();
        }

        // A random size for every block, up to the maximum.
        ASSERT_TRUE (instance->activate (rate, 1, 4096));
        ASSERT_TRUE (instance->startProcessing());
        StereoBuffers buffers (4096);
        double phase = 0.0;
        std::uniform_int_distribution<uint32_t> size (1, 4096);

        for (int block = 0; block < 200; ++block)
        {
            const auto frames = size (random);
            buffers.fillSine (phase, 1000.0, rate, 0.8f, frames);
            ASSERT_EQ (instance->process (buffers.inputs(), buffers.outputs(), frames), CLAP_PROCESS_CONTINUE);
            ASSERT_TRUE (buffers.outputFinite (frames));
        }

        instance->stopProcessing();
        instance->deactivate();
    }
}

TEST_F (ClapPluginTest, ProcessesInPlaceAndWithTheTransport)
{
    TestHost host;
    auto instance = makeInstance (host);
    ASSERT_TRUE (instance->activate (48000.0, 1, 512));
    ASSERT_TRUE (instance->startProcessing());

    clap_event_transport_t transport {};
    transport.header = { (uint32_t) sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = 128.0;

    std::vector<float> left (512), right (512);
    double phase = 0.0;

    for (int block = 0; block < 100; ++block)
    {
        for (size_t i = 0; i < 512; ++i)
        {
            left[i] = right[i] = 0.4f * (float) std::sin (phase);
            phase += 0.03;
        }

        // Tempo changes inside the block too.
        EventList events;
        events.addTransport (100, 90.0 + block, true, block * 2.0);
        events.addTransport (400, 140.0, true, block * 2.0 + 1.0);

        ASSERT_EQ (instance->process ({ left.data(), right.data() }, { left.data(), right.data() }, 512, &events, nullptr, &transport),
                   CLAP_PROCESS_CONTINUE);

        for (size_t i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i]));
    }
}

TEST (ClapTransport, TheHostTransportReachesThePlayHead)
{
    qs::clap::TransportPlayHead head;
    EXPECT_FALSE (head.getPosition().hasValue()) << "no transport, no position";

    clap_event_transport_t t {};
    t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE
              | CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_IS_LOOP_ACTIVE;
    t.tempo = 133.5;
    t.song_pos_beats = 10 * CLAP_BEATTIME_FACTOR + CLAP_BEATTIME_FACTOR / 2;
    t.song_pos_seconds = 3 * CLAP_SECTIME_FACTOR;
    t.bar_start = 8 * CLAP_BEATTIME_FACTOR;
    t.bar_number = 2;
    t.loop_start_beats = 4 * CLAP_BEATTIME_FACTOR;
    t.loop_end_beats = 12 * CLAP_BEATTIME_FACTOR;
    t.tsig_num = 7;
    t.tsig_denom = 8;

    head.update (&t, 48000.0);
    const auto position = head.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position->getBpm(), 133.5);
    EXPECT_EQ (*position->getPpqPosition(), 10.5);
    EXPECT_EQ (*position->getPpqPositionOfLastBarStart(), 8.0);
    EXPECT_EQ (*position->getBarCount(), 2);
    EXPECT_EQ (*position->getTimeInSeconds(), 3.0);
    EXPECT_EQ (*position->getTimeInSamples(), 144000);
    EXPECT_EQ (position->getTimeSignature()->numerator, 7);
    EXPECT_EQ (position->getTimeSignature()->denominator, 8);
    EXPECT_EQ (position->getLoopPoints()->ppqStart, 4.0);
    EXPECT_EQ (position->getLoopPoints()->ppqEnd, 12.0);
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_TRUE (position->getIsLooping());
    EXPECT_FALSE (position->getIsRecording());

    // Only what the host says it has.
    t.flags = CLAP_TRANSPORT_HAS_TEMPO;
    head.update (&t, 48000.0);
    EXPECT_EQ (*head.getPosition()->getBpm(), 133.5);
    EXPECT_FALSE (head.getPosition()->getPpqPosition().hasValue());
    EXPECT_FALSE (head.getPosition()->getIsPlaying());

    head.update (nullptr, 48000.0);
    EXPECT_FALSE (head.getPosition().hasValue());
}

//==============================================================================
constexpr clap_id limiterEnabledId = qs::clap::parameterIdFor ("limiterEnabled");

/** Runs `blocks` blocks of a constant input through an instance (warm-up). */
void runConstant (Instance& instance, StereoBuffers& buffers, float value, uint32_t frames, int blocks)
{
    buffers.fillConstant (value);
    for (int i = 0; i < blocks; ++i)
        ASSERT_EQ (instance.process (buffers.inputs(), buffers.outputs(), frames), CLAP_PROCESS_CONTINUE);
}

/** Processes one block with `events`, then `extraBlocks` more without, and returns the output
    of all of them in one line per channel (so that a delay inside the processor can be seen). */
std::pair<std::vector<float>, std::vector<float>> runWithEvents (Instance& instance, StereoBuffers& buffers, uint32_t frames,
                                                                   EventList& events, int extraBlocks)
{
    std::vector<float> left, right;

    for (int block = 0; block <= extraBlocks; ++block)
    {
        EXPECT_EQ (instance.process (buffers.inputs(), buffers.outputs(), frames, block == 0 ? &events : nullptr), CLAP_PROCESS_CONTINUE);
        left.insert (left.end(), buffers.outL.begin(), buffers.outL.begin() + frames);
        right.insert (right.end(), buffers.outR.begin(), buffers.outR.begin() + frames);
    }

    return { left, right };
}

/** An instance set up for probing with parameter events: the output limiter off (its look-ahead
    delays the output while it runs), active, processing, warmed up on a constant input. Returns
    the delay from the output stage to the output, measured with a polarity flip: the right
    channel leaves the left one on the flip's own sample (its ramp through silence starts there). */
int prepareProbe (Instance& instance, StereoBuffers& buffers, double rate, uint32_t frames, float level)
{
    instance.setParam (limiterEnabledId, 0.0);
    EXPECT_TRUE (instance.activate (rate, 1, frames));
    EXPECT_TRUE (instance.startProcessing());
    runConstant (instance, buffers, level, frames, 40);

    EventList flip;
    flip.addParamValue (0, invertRightId, 1.0);
    const auto [left, right] = runWithEvents (instance, buffers, frames, flip, 3);
    const auto firstMoved = std::mismatch (right.begin(), right.end(), left.begin()).first;

    EventList back;
    back.addParamValue (0, invertRightId, 0.0);
    runWithEvents (instance, buffers, frames, back, 3);

    return firstMoved == right.end() ? -1 : (int) (firstMoved - right.begin());
}

TEST_F (ClapPluginTest, ParameterEventsTakeEffectAtTheirSample)
{
    // invertRight ramps the right channel's polarity through silence: the ramp must turn on the
    // event's sample, in both directions, several times in one block.
    TestHost host;
    auto instance = makeInstance (host);
    constexpr uint32_t frames = 512;
    StereoBuffers buffers (frames);

    const int delay = prepareProbe (*instance, buffers, 48000.0, frames, 0.25f);
    ASSERT_GE (delay, 0);
    // The output stage follows the effects: its switches land on their own sample, whatever
    // latency the effects before it report.
    EXPECT_EQ (delay, 0);

    EventList events;
    events.addParamValue (100, invertRightId, 1.0);
    events.addParamValue (300, invertRightId, 0.0);
    events.addParamValue (511, invertRightId, 1.0);
    const auto [left, right] = runWithEvents (*instance, buffers, frames, events, 1 + delay / (int) frames);

    // The right channel as a share of the left: exactly 1 until the first event, then falling
    // from the event at 100, rising from the one at 300, falling again from the one at 511.
    float previous = 1.0f;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const auto at = i + (uint32_t) delay;
        ASSERT_GT (std::abs (left[at]), 0.1f) << i;
        const float share = right[at] / left[at];

        if (i < 100)
            ASSERT_EQ (right[at], left[at]) << "sample " << i;
        else if (i < 300 || i >= 511)
            ASSERT_LT (share, previous) << "falling towards the inverted right channel, sample " << i;
        else
            ASSERT_GT (share, previous) << "rising back to the upright right channel, sample " << i;

        previous = share;
    }

    // The event's value stays after the block.
    EXPECT_EQ (instance->getParam (invertRightId), 1.0);
}

TEST_F (ClapPluginTest, SmoothedParametersStartMovingAtTheirSample)
{
    // Output pan and gain glide over 20 ms: the glide must start exactly at the event.
    TestHost host;
    auto instance = makeInstance (host);
    auto reference = makeInstance (host);
    constexpr uint32_t frames = 512;
    constexpr double rate = 48000.0;

    StereoBuffers buffers (frames), referenceBuffers (frames);
    const int delay = prepareProbe (*instance, buffers, rate, frames, 0.5f);
    ASSERT_EQ (prepareProbe (*reference, referenceBuffers, rate, frames, 0.5f), delay);
    ASSERT_GE (delay, 0);
    const int extraBlocks = 1 + delay / (int) frames;

    // Pan hard right at sample 200: left starts to fall at 200, right stays as it was.
    {
        EventList events, none;
        events.addParamValue (200, outputPanId, 1.0);
        const auto [left, right] = runWithEvents (*instance, buffers, frames, events, extraBlocks);
        const auto [refLeft, refRight] = runWithEvents (*reference, referenceBuffers, frames, none, extraBlocks);

        for (int i = 0; i < 200; ++i)
            ASSERT_EQ (left[(size_t) (i + delay)], right[(size_t) (i + delay)]) << i;

        EXPECT_LT (left[(size_t) (200 + delay)], right[(size_t) (200 + delay)]);
        for (int i = 201; i < (int) frames; ++i)
            ASSERT_LT (left[(size_t) (i + delay)], left[(size_t) (i - 1 + delay)]) << "a steady glide down, sample " << i;

        EXPECT_EQ (right, refRight);

        // 20 ms later the left channel is silent.
        runConstant (*instance, buffers, 0.5f, frames, 3);
        runConstant (*reference, referenceBuffers, 0.5f, frames, 3);
        EXPECT_LT (std::abs (buffers.outL[frames - 1]), 1.0e-6f);
    }

    // Output gain -24 dB at sample 321, against the instance that gets no event.
    {
        EventList reset, none;
        reset.addParamValue (0, outputPanId, 0.0);
        runWithEvents (*instance, buffers, frames, reset, 10);
        runWithEvents (*reference, referenceBuffers, frames, none, 10);

        EventList events;
        events.addParamValue (321, outputGainId, -24.0);
        const auto [left, right] = runWithEvents (*instance, buffers, frames, events, extraBlocks);
        const auto [refLeft, refRight] = runWithEvents (*reference, referenceBuffers, frames, none, extraBlocks);

        for (int i = 0; i < 321; ++i)
            ASSERT_EQ (left[(size_t) (i + delay)], refLeft[(size_t) (i + delay)]) << i;

        EXPECT_LT (left[(size_t) (321 + delay)], refLeft[(size_t) (321 + delay)]);

        runConstant (*instance, buffers, 0.5f, frames, 3);
        runConstant (*reference, referenceBuffers, 0.5f, frames, 3);
        EXPECT_NEAR (buffers.outL[frames - 1] / referenceBuffers.outL[frames - 1], std::pow (10.0f, -24.0f / 20.0f), 1.0e-4f);
    }
}

//==============================================================================
/** The string IDs of the parameters the processor itself keeps in its state: each set away
    from its default in one processor, saved, and loaded into a fresh one. (A few are left out
    on purpose, like the slot selectors, which follow the restored slot; the CLAP state restores
    what the processor does.) */
std::set<std::string> parametersTheProcessorRestores()
{
    auto source = makeReferenceProcessor();

    for (auto* p : source->getParameters())
        p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 1.0f : 0.0f);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto restored = makeReferenceProcessor();
    restored->setStateInformation (state.getData(), (int) state.getSize());

    std::set<std::string> ids;
    const auto& from = source->getParameters();
    const auto& to = restored->getParameters();

    for (int i = 0; i < from.size(); ++i)
        if (to[i]->getValue() == from[i]->getValue())
            ids.insert (parameterIdOf (from[i]).toStdString());

    return ids;
}

TEST_F (ClapPluginTest, StateRoundTripRestoresEveryParameter)
{
    const auto persisted = parametersTheProcessorRestores();
    EXPECT_GT (persisted.size(), 600u);

    TestHost hostA, hostB;
    auto a = makeInstance (hostA);
    const auto infos = parameterInfos (*a);

    auto reference = makeReferenceProcessor();
    std::map<clap_id, std::string> stringIds;
    for (auto* p : reference->getParameters())
        stringIds[qs::clap::parameterIdFor (parameterIdOf (p).toStdString())] = parameterIdOf (p).toStdString();

    // Every parameter the state keeps somewhere other than its default, as a host would set it.
    // Each value is drawn from the parameter's own id, so a parameter added anywhere in the host
    // order leaves every other draw as it was. The slot steps are left out: a press of one in the
    // batch switches the whole sound to the next slot (a fresh one: defaults) once the switch
    // completes, after the save, by design; slot switches have tests of their own.
    size_t randomised = 0;
    {
        EventList events;
        for (const auto& info : infos)
        {
            const auto& id = stringIds[info.id];
            if (persisted.count (id) == 0 || juce::String (id).startsWith ("snapshotSlot"))
                continue;

            std::mt19937 random (info.id ^ 99u);
            double value = std::uniform_real_distribution<double> (info.min_value, info.max_value) (random);
            if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
                value = std::round (value);
            events.addParamValue (0, info.id, value);
            ++randomised;
        }

        OutputEventList out;
        a->params()->flush (a->get(), events.input(), out.output());
        EXPECT_TRUE (out.events.empty()) << "the host's own values are not sent back";
    }

    EXPECT_GT (randomised, 600u);
    hostA.pump (50);

    std::vector<uint8_t> savedA, savedAgain;
    ASSERT_TRUE (a->save (savedA, 1000)); // the host takes at most 1000 bytes a write
    ASSERT_TRUE (a->save (savedAgain, 1 << 20));
    EXPECT_EQ (savedA, savedAgain);
    ASSERT_GT (savedA.size(), 1000u);

    auto b = makeInstance (hostB);
    const int rescansBefore = hostB.rescans.load();
    ASSERT_TRUE (b->load (savedA, 777)); // and gives at most 777 bytes a read
    hostB.pump (50);
    EXPECT_GT (hostB.rescans.load(), rescansBefore);
    EXPECT_NE (hostB.rescanFlags.load() & CLAP_PARAM_RESCAN_VALUES, 0u);
    EXPECT_EQ (hostB.flushRequests.load(), 0) << "values loaded by the host are not reported back as edits";

    for (const auto& info : infos)
        EXPECT_EQ (b->getParam (info.id), a->getParam (info.id)) << info.name;

    std::vector<uint8_t> savedB;
    ASSERT_TRUE (b->save (savedB));
    EXPECT_EQ (savedB, savedA) << "a second save is byte-identical";
}

// A host opening a saved session loads the state into a running instance and then compares the
// values with the ones it saved: anything the load reports beyond "values rescanned" (text or
// info to rescan, which makes a host rebuild its parameters and their automation; state marked
// dirty; a value sent back as the plug-in's own edit; a value that differs) opens the session
// as modified.
TEST_F (ClapPluginTest, ARestoreReportsNoChangeAndGivesBackTheSavedValues)
{
    StereoBuffers buffers (256);
    double phase = 0.0;
    const auto runBlocks = [&] (Instance& instance, TestHost& host, int blocks, std::vector<OutputEventList::Event>* received,
                                EventList* firstEvents = nullptr) {
        for (int block = 0; block < blocks; ++block)
        {
            OutputEventList out;
            buffers.fillSine (phase, 440.0, 48000.0, 0.3f, 256);
            ASSERT_EQ (instance.process (buffers.inputs(), buffers.outputs(), 256, block == 0 ? firstEvents : nullptr, &out),
                       CLAP_PROCESS_CONTINUE);
            if (received != nullptr)
                received->insert (received->end(), out.events.begin(), out.events.end());
            host.pump (1);
        }
    };

    // The session as saved: some values away from their defaults and the second slot selected.
    TestHost hostA;
    auto a = makeInstance (hostA);
    const auto infos = parameterInfos (*a);
    ASSERT_TRUE (a->activate (48000.0, 1, 256));
    ASSERT_TRUE (a->startProcessing());
    {
        EventList events;
        events.addParamValue (0, outputGainId, -4.5);
        events.addParamValue (0, outputPanId, 0.25);
        events.addParamValue (0, qs::clap::parameterIdFor ("inputGain"), 2.0);
        events.addParamValue (0, qs::clap::parameterIdFor ("selectSlotB"), 1.0);
        runBlocks (*a, hostA, 300, nullptr, &events);
    }
    hostA.pump (100);
    std::vector<uint8_t> saved;
    ASSERT_TRUE (a->save (saved));
    std::map<clap_id, double> savedValues;
    for (const auto& info : infos)
        savedValues[info.id] = a->getParam (info.id);
    a->stopProcessing();
    a->deactivate();

    // Opening it: a fresh instance, running, loads the state.
    TestHost hostB;
    auto b = makeInstance (hostB);
    ASSERT_TRUE (b->activate (48000.0, 1, 256));
    ASSERT_TRUE (b->startProcessing());
    runBlocks (*b, hostB, 10, nullptr);
    hostB.pump (50);

    hostB.rescanFlags = 0;
    const int dirtyBefore = hostB.dirtyMarks.load(), flushesBefore = hostB.flushRequests.load();
    ASSERT_TRUE (b->load (saved));

    std::vector<OutputEventList::Event> received;
    runBlocks (*b, hostB, 300, &received);
    hostB.pump (200);
    b->stopProcessing();
    b->deactivate();

    EXPECT_EQ (hostB.dirtyMarks.load(), dirtyBefore) << "mark_dirty";
    EXPECT_EQ (hostB.rescanFlags.load(), (uint32_t) CLAP_PARAM_RESCAN_VALUES) << "only the values are rescanned";
    EXPECT_EQ (hostB.flushRequests.load(), flushesBefore) << "request_flush";
    for (const auto& e : received)
        ADD_FAILURE() << "event " << e.type << " for parameter " << e.paramId << " = " << e.value;

    int different = 0;
    for (const auto& info : infos)
        if (b->getParam (info.id) != savedValues[info.id] && ++different <= 5)
            ADD_FAILURE() << info.name << ": saved " << savedValues[info.id] << ", loaded " << b->getParam (info.id);
    EXPECT_EQ (different, 0);
}

namespace
{
/** A stream of `total` bytes that starts with `head` and goes on with zeros, made as it is read;
    it counts the bytes it hands out. */
struct GeneratedStream
{
    GeneratedStream (std::vector<uint8_t> headIn, uint64_t totalIn) : head (std::move (headIn)), total (totalIn)
    {
        stream.ctx = this;
        stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
            auto& self = *static_cast<GeneratedStream*> (s->ctx);
            const auto n = std::min (size, self.total - self.handedOut);
            auto* bytes = static_cast<uint8_t*> (buffer);
            for (uint64_t i = 0; i < n; ++i)
                bytes[i] = self.handedOut + i < self.head.size() ? self.head[(size_t) (self.handedOut + i)] : 0;
            self.handedOut += n;
            return (int64_t) n;
        };
    }

    std::vector<uint8_t> head;
    uint64_t total, handedOut = 0;
    clap_istream_t stream {};
};
} // namespace

TEST_F (ClapPluginTest, EmptyOrInvalidStateIsRefusedAndChangesNothing)
{
    TestHost host;
    auto instance = makeInstance (host);
    instance->setParam (outputGainId, 3.0);

    std::vector<uint8_t> before;
    ASSERT_TRUE (instance->save (before));

    EXPECT_FALSE (instance->load ({}));

    std::mt19937 random (7);
    for (const size_t size : { 1u, 19u, 20u, 21u, 1000u, 100000u })
    {
        std::vector<uint8_t> noise (size);
        for (auto& byte : noise)
            byte = (uint8_t) random();
        EXPECT_FALSE (instance->load (noise)) << size << " random bytes";
    }

    // Our own state, cut short, with one byte changed, or read with an error.
    auto truncated = before;
    truncated.resize (before.size() - 1);
    EXPECT_FALSE (instance->load (truncated));

    auto corrupted = before;
    corrupted[before.size() / 2] ^= 0x20;
    EXPECT_FALSE (instance->load (corrupted));

    EXPECT_FALSE (instance->load (before, 777, true));

    // Our frame claiming more than a state can hold: refused after reading no further than the
    // frame and the largest state, and one byte to see the end.
    constexpr uint64_t limit = qs::core::DocumentLimits::maxStateBytes;
    constexpr uint64_t megabytes200 = 200ull * 1000 * 1000;
    const auto frameClaiming = [&] (uint64_t payloadSize) {
        std::vector<uint8_t> head (before.begin(), before.begin() + 20);
        for (int i = 0; i < 8; ++i)
            head[(size_t) (8 + i)] = (uint8_t) (payloadSize >> (8 * i));
        return head;
    };

    struct Row { const char* name; uint64_t claimed, total; };
    const Row oversized[] = {
        { "200 MB, said so in the frame", megabytes200, 20 + megabytes200 },
        { "one byte more than a state can hold", limit + 1, 20 + limit + 1 },
        { "the largest size a frame can claim", ~uint64_t (0), 20 + megabytes200 },
        { "claiming the limit, 200 MB long", limit, 20 + megabytes200 },
    };

    for (const auto& row : oversized)
    {
        GeneratedStream source (frameClaiming (row.claimed), row.total);
        EXPECT_FALSE (instance->state()->load (instance->get(), &source.stream)) << row.name;
        EXPECT_LE (source.handedOut, 20 + limit + 1) << row.name;
    }

    std::vector<uint8_t> after;
    ASSERT_TRUE (instance->save (after));
    EXPECT_EQ (after, before);
    EXPECT_NEAR (instance->getParam (outputGainId), 3.0, 1.0e-4);
}

namespace
{
using testsupport::wrappedDocument;

/** A whole, well-formed state frame (magic, version, size, checksum) around any payload. */
std::vector<uint8_t> framed (const juce::MemoryBlock& payload)
{
    std::vector<uint8_t> bytes (20 + payload.getSize());
    const auto put = [&] (size_t at, uint64_t value, int numBytes) {
        for (int i = 0; i < numBytes; ++i)
            bytes[at + (size_t) i] = (uint8_t) (value >> (8 * i));
    };
    std::memcpy (bytes.data(), "QSCP", 4);
    put (4, 1, 4);
    put (8, payload.getSize(), 8);
    put (16, qs::clap::fnv1a32 ({ static_cast<const char*> (payload.getData()), payload.getSize() }), 4);
    if (payload.getSize() > 0)
        std::memcpy (bytes.data() + 20, payload.getData(), payload.getSize());
    return bytes;
}
} // namespace

// A whole frame around a payload the processor refuses loads nothing and says so; the same frame
// around a document it takes loads it.
TEST_F (ClapPluginTest, AFramedDocumentTheProcessorRefusesIsAnsweredFalse)
{
    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";
    const juce::String document = "<Parameters formatVersion=\"1\">" + change + "</Parameters>";

    struct Row { juce::String name; juce::MemoryBlock payload; bool loads; };
    std::vector<Row> rows = {
        { "another root", wrappedDocument ("<NotParameters formatVersion=\"1\">" + change + "</NotParameters>"), false },
        { "XML cut off", wrappedDocument (document.dropLastCharacters (8)), false },
        { "XML cut off inside a tag", wrappedDocument (document.upToFirstOccurrenceOf ("value", false, false)), false },
        { "no document at all", juce::MemoryBlock ("not a wrapped document", 22), false },
        { "empty payload", {}, false },
        { "a document", wrappedDocument (document), true },
    };
    // Nested past what the parser's stack holds, behind a quote that opens no value: before,
    // the check let these through and the parser took the host down with it.
    for (const auto& [name, text] : testsupport::documentsNestedBehindAQuote ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, wrappedDocument (text), false });
    for (const auto& [name, bytes] : testsupport::documentsDefiningEntities ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, wrappedDocument (bytes), false });
    // An instruction before text held the parser for ever; markup behind overlong UTF-8 and an
    // attribute given twice went past the check.
    for (const auto& [name, bytes] : testsupport::documentsTheCheckOnceReadOtherwise ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, wrappedDocument (bytes), false });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TestHost host;
        auto instance = makeInstance (host);
        instance->setParam (outputGainId, 3.0);
        std::vector<uint8_t> before;
        ASSERT_TRUE (instance->save (before));

        EXPECT_EQ (instance->load (framed (row.payload)), row.loads);

        if (row.loads)
        {
            EXPECT_NEAR (instance->getParam (outputGainId), 7.0, 1.0e-4);
        }
        else
        {
            std::vector<uint8_t> after;
            ASSERT_TRUE (instance->save (after));
            EXPECT_EQ (after, before) << "a refused document changes nothing";
            EXPECT_NEAR (instance->getParam (outputGainId), 3.0, 1.0e-4);
        }
    }
}

// A state's cost grows with its size, not with its square: one whose value or text is dense with
// references loads in about the time a plain state of the same size takes (1 MB took 80 s).
TEST_F (ClapPluginTest, StatesDenseWithReferencesLoadInAboutTheTimeOfPlainOnes)
{
    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";
    TestHost host;
    auto instance = makeInstance (host);

    for (const auto& document : testsupport::bulkyDocuments)
    {
        SCOPED_TRACE (document.name());
        std::vector<uint8_t> frames[2];

        for (const bool references : { false, true })
        {
            instance->setParam (outputGainId, 3.0);
            frames[references] = framed (wrappedDocument (document.text ("Parameters formatVersion=\"1\"", change, references)));
            const bool loaded = instance->load (frames[references]);

            // Text in a state is refused once read; a value is taken with the rest of the document.
            EXPECT_EQ (loaded, ! document.inText);
            EXPECT_NEAR (instance->getParam (outputGainId), document.inText ? 3.0 : 7.0, 1.0e-4);
        }

        // The load runs on the calling thread: its CPU time, beside the plain twin's, is what a busy
        // machine does not inflate.
        const auto [plainSeconds, seconds] = testsupport::fewestThreadSecondsBeside (
            2, [&] { instance->load (frames[0]); }, [&] { instance->load (frames[1]); });
        EXPECT_TRUE (testsupport::costsAboutAsMuch (seconds, plainSeconds)) << seconds << " s against " << plainSeconds << " s";
        if (HasFailure())
            return;
    }
}

// A state of names repeated on one element, of distinct names or of elements by the million loads
// or is refused in about the time a plain state of the same size takes (4 MB of one name repeated
// in a slot took 23 s).
TEST_F (ClapPluginTest, StatesOfManyNamesOrElementsLoadInAboutTheTimeOfPlainOnes)
{
    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";
    const juce::String root = "Parameters formatVersion=\"1\"";
    TestHost host;
    auto instance = makeInstance (host);

    for (const auto& document : testsupport::costlyDocuments())
    {
        SCOPED_TRACE (document.name());
        const auto plain = framed (wrappedDocument (document.plainText (root, change)));
        const auto costly = framed (wrappedDocument (document.text (root, change)));

        instance->setParam (outputGainId, 3.0);
        EXPECT_TRUE (instance->load (plain));
        EXPECT_NEAR (instance->getParam (outputGainId), 7.0, 1.0e-4);

        // The load runs on the calling thread: its CPU time, beside the plain twin's, is what a busy
        // machine does not inflate.
        const auto [plainSeconds, costlySeconds] = testsupport::fewestThreadSecondsBeside (
            2, [&] { EXPECT_TRUE (instance->load (plain)); }, [&] { instance->load (costly); });

        EXPECT_TRUE (testsupport::costsAboutAsMuch (costlySeconds, plainSeconds)) << costlySeconds << " s against " << plainSeconds << " s";
        if (HasFailure())
            return;
    }
}

//==============================================================================
TEST_F (ClapPluginTest, LatencyAndTailAreTheProcessors)
{
    TestHost host;
    auto instance = makeInstance (host);
    const auto* latency = instance->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    const auto* tail = instance->extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    ASSERT_NE (latency, nullptr);
    ASSERT_NE (tail, nullptr);

    for (const double rate : { 44100.0, 96000.0 })
    {
        ASSERT_TRUE (instance->activate (rate, 1, 512));

        auto reference = makeReferenceProcessor();
        reference->prepareToPlay (rate, 512);
        EXPECT_EQ ((int) latency->get (instance->get()), reference->getLatencySamples());
        EXPECT_EQ (tail->get (instance->get()), (uint32_t) std::ceil (reference->getTailLengthSeconds() * rate));

        instance->deactivate();
    }
}

// The host's stop_processing, reset and start_processing after a second of noise: what follows
// silence is silence at once, bit for bit as a fresh instance's, for each effect that rings on.
TEST_F (ClapPluginTest, AResetBetweenStopAndStartLeavesNothingOfTheStreamBefore)
{
    constexpr double rate = 48000.0;
    constexpr uint32_t block = 512;
    using Settings = std::vector<std::pair<const char*, double>>;
    const std::pair<const char*, Settings> rows[] = {
        { "the delay fully wet with feedback", { { "delayEnabled", 1.0 }, { "delayMix", 1.0 }, { "delayFeedback", 0.5 } } },
        { "the reverb fully wet", { { "reverbEnabled", 1.0 }, { "reverbMix", 1.0 } } },
        { "the flanger with feedback", { { "flangerEnabled", 1.0 }, { "flangerFeedback", 0.9 } } },
        { "the phaser with feedback", { { "phaserEnabled", 1.0 }, { "phaserFeedback", 0.9 } } },
    };

    for (const auto& [name, settings] : rows)
    {
        SCOPED_TRACE (name);
        std::vector<float> outputs[2];

        for (const bool fresh : { false, true })
        {
            TestHost host;
            auto instance = makeInstance (host);
            ASSERT_TRUE (instance->activate (rate, 1, block));
            for (const auto& [id, value] : settings)
                instance->setParam (qs::clap::parameterIdFor (id), value);
            ASSERT_TRUE (instance->startProcessing());

            StereoBuffers buffers (block);
            if (! fresh)
            {
                std::mt19937 random (5);
                std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
                for (uint32_t done = 0; done < (uint32_t) rate; done += block)
                {
                    for (uint32_t i = 0; i < block; ++i)
                    {
                        buffers.inL[i] = noise (random);
                        buffers.inR[i] = noise (random);
                    }
                    ASSERT_EQ (instance->process (buffers.inputs(), buffers.outputs(), block), CLAP_PROCESS_CONTINUE);
                }

                instance->stopProcessing();
                instance->reset();
                ASSERT_TRUE (instance->startProcessing());
            }

            buffers.fillConstant (0.0f);
            auto& out = outputs[fresh ? 1 : 0];
            for (uint32_t done = 0; done < (uint32_t) (3.0 * rate); done += block)
            {
                ASSERT_EQ (instance->process (buffers.inputs(), buffers.outputs(), block), CLAP_PROCESS_CONTINUE);
                out.insert (out.end(), buffers.outL.begin(), buffers.outL.end());
                out.insert (out.end(), buffers.outR.begin(), buffers.outR.end());
            }

            instance->stopProcessing();
            instance->deactivate();
        }

        float peak = 0.0f;
        for (const float v : outputs[0])
            peak = std::max (peak, std::abs (v));
        EXPECT_EQ (peak, 0.0f) << "the silence after the reset";
        EXPECT_TRUE (outputs[0] == outputs[1]) << "differs from a fresh instance's silence";
    }
}

TEST_F (ClapPluginTest, ALatencyChangeWhileActiveAsksForARestart)
{
    TestHost host;
    auto instance = makeInstance (host);
    const auto* latency = instance->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);

    ASSERT_TRUE (instance->activate (48000.0, 1, 512));
    const auto withLimiter = latency->get (instance->get());
    EXPECT_GE (withLimiter, 72u) << "the limiter's look-ahead, on by default";

    // Switched off while active: the host is asked to restart, and the restart reports it.
    const int restartsBefore = host.restartRequests.load();
    instance->setParam (limiterEnabledId, 0.0);
    EXPECT_TRUE (host.pumpUntil ([&] { return host.restartRequests.load() > restartsBefore; }));

    instance->deactivate();
    ASSERT_TRUE (instance->activate (48000.0, 1, 512));
    EXPECT_EQ (withLimiter - latency->get (instance->get()), 72u);
    instance->deactivate();
}

TEST_F (ClapPluginTest, RenderingOfflineTheRestartIsAskedForByTheBlockThatChangedTheLatency)
{
    // A host rendering offline may not run its main thread between blocks: the block that
    // switches the limiter off asks for the restart itself.
    TestHost host;
    auto instance = makeInstance (host);
    const auto* render = instance->extension<clap_plugin_render_t> (CLAP_EXT_RENDER);
    const auto* latency = instance->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (render, nullptr);
    ASSERT_NE (latency, nullptr);
    EXPECT_FALSE (render->has_hard_realtime_requirement (instance->get()));
    EXPECT_FALSE (render->set (instance->get(), 7));
    ASSERT_TRUE (render->set (instance->get(), CLAP_RENDER_OFFLINE));

    ASSERT_TRUE (instance->activate (48000.0, 1, 512));
    ASSERT_TRUE (instance->startProcessing());
    const auto withLimiter = latency->get (instance->get());

    std::vector<float> silence (512, 0.0f), left (512), right (512);
    EventList events;
    events.addParamValue (0, qs::clap::parameterIdFor ("limiterEnabled"), 0.0);
    const int restartsBefore = host.restartRequests.load();
    instance->process ({ silence.data(), silence.data() }, { left.data(), right.data() }, 512, &events);
    EXPECT_GT (host.restartRequests.load(), restartsBefore);
    EXPECT_EQ (withLimiter - latency->get (instance->get()), 72u) << "what the host reads after the block";

    instance->stopProcessing();
    instance->deactivate();
    ASSERT_TRUE (instance->activate (48000.0, 1, 512));
    EXPECT_EQ (withLimiter - latency->get (instance->get()), 72u);
    instance->deactivate();
}

//==============================================================================
TEST_F (ClapPluginTest, TwoInstancesRunTogetherAndOneGoesAway)
{
    TestHost hostA, hostB;
    auto a = makeInstance (hostA);
    auto b = makeInstance (hostB);
    ASSERT_TRUE (a->activate (48000.0, 1, 256));
    ASSERT_TRUE (b->activate (44100.0, 1, 256));

    std::atomic<bool> stopA { false }, stopB { false };
    std::atomic<int> blocksA { 0 }, blocksB { 0 }, failures { 0 };

    const auto audioThread = [&failures] (Instance& instance, std::atomic<bool>& stop, std::atomic<int>& blocks, double frequency) {
        if (! instance.startProcessing())
        {
            ++failures;
            return;
        }

        StereoBuffers buffers (256);
        double phase = 0.0;

        while (! stop.load())
        {
            buffers.fillSine (phase, frequency, 48000.0, 0.5f, 256);

            if (instance.process (buffers.inputs(), buffers.outputs(), 256) != CLAP_PROCESS_CONTINUE || ! buffers.outputFinite (256))
                ++failures;

            ++blocks;
        }

        instance.stopProcessing();
    };

    std::thread threadA (audioThread, std::ref (*a), std::ref (stopA), std::ref (blocksA), 220.0);
    std::thread threadB (audioThread, std::ref (*b), std::ref (stopB), std::ref (blocksB), 330.0);

    for (int i = 0; i < 20; ++i)
    {
        hostA.pump (5);
        hostB.pump (5);
    }

    stopA = true;
    threadA.join();
    a.reset(); // deactivate and destroy while B keeps processing

    const int blocksBefore = blocksB.load();
    hostB.pump (200);
    EXPECT_GT (blocksB.load(), blocksBefore) << "B goes on after A is gone";

    stopB = true;
    threadB.join();

    EXPECT_EQ (failures.load(), 0);
    EXPECT_GT (blocksA.load(), 0);
}

//==============================================================================
TEST (ClapOutgoingChanges, CollapseValuesAndKeepGestureOrder)
{
    using Kind = qs::clap::OutgoingParameterChanges::Kind;
    qs::clap::OutgoingParameterChanges changes;
    changes.resize (4);

    std::vector<std::tuple<Kind, size_t, float>> events;
    const auto collect = [&events] (Kind kind, size_t index, float value) {
        events.emplace_back (kind, index, value);
        return true;
    };

    EXPECT_FALSE (changes.hasPending());
    EXPECT_TRUE (changes.pushGesture (2, true)) << "the first change makes the queue non-empty";
    EXPECT_FALSE (changes.pushValue (2, 0.1f));
    EXPECT_FALSE (changes.pushValue (2, 0.3f));
    EXPECT_FALSE (changes.pushValue (1, 0.7f));
    EXPECT_FALSE (changes.pushGesture (2, false));
    EXPECT_FALSE (changes.pushValue (9, 0.5f)) << "out of range: ignored";

    changes.drain (collect);
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0], std::make_tuple (Kind::value, size_t (1), 0.7f));
    EXPECT_EQ (events[1], std::make_tuple (Kind::gestureBegin, size_t (2), 0.3f));
    EXPECT_EQ (events[2], std::make_tuple (Kind::value, size_t (2), 0.3f));
    EXPECT_EQ (events[3], std::make_tuple (Kind::gestureEnd, size_t (2), 0.3f));
    EXPECT_FALSE (changes.hasPending());

    // A gesture that ended and began again between two drains stays open at the host.
    events.clear();
    changes.pushGesture (0, true);
    changes.drain (collect);
    changes.pushGesture (0, false);
    changes.pushValue (0, 0.4f);
    changes.pushGesture (0, true);
    changes.drain (collect);
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (std::get<0> (events[0]), Kind::gestureBegin);
    EXPECT_EQ (std::get<0> (events[1]), Kind::value);
    EXPECT_EQ (std::get<0> (events[2]), Kind::gestureEnd);
    EXPECT_EQ (std::get<0> (events[3]), Kind::gestureBegin);

    // A full host queue: what was not delivered comes next time.
    events.clear();
    changes.pushValue (3, 0.9f);
    changes.drain ([] (Kind, size_t, float) { return false; });
    EXPECT_TRUE (changes.hasPending());
    changes.drain (collect);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0], std::make_tuple (Kind::value, size_t (3), 0.9f));
}

//==============================================================================
// The layer's message loop, run on the test's own framework: a host's timer call is one turn of
// its thread, bounded however the messages behave, and ordinary messages all run across turns.
struct SelfPostingTurn
{
    const char* name;
    int costMs; // what each run of the message takes at least
    int leftBehind = 0; // messages of 5 ms an earlier case left in the queue
};

void PrintTo (const SelfPostingTurn& c, std::ostream* os)
{
    *os << c.name;
}

class ClapMessageLoopTurns : public ::testing::TestWithParam<SelfPostingTurn>
{
};

TEST_P (ClapMessageLoopTurns, AMessageThatPostsItselfRunsWithinOneTurnsBudget)
{
    using qs::clap::HostMessageLoop;
    const auto& row = GetParam();
    HostMessageLoop loop;

    // Runs are counted per host call. A cap ends the message where a call would never return.
    const int cap = row.costMs == 0 ? 100000 : 600;
    const int bound = row.costMs == 0 ? HostMessageLoop::maxDispatchesPerTurn
                                      : std::min (HostMessageLoop::maxDispatchesPerTurn, (int) (HostMessageLoop::turnBudgetMs / row.costMs) + 1);
    for (int i = 0; i < row.leftBehind; ++i)
        juce::MessageManager::callAsync ([] { juce::Thread::sleep (5); });

    // The turns counted are the message's own: what was queued before it (by an earlier case, say)
    // runs first, or it would take the first turn's budget.
    testhelpers::pumpMessages (0);

    int runs = 0, total = 0;
    bool again = true;
    juce::ReferenceCountedObjectPtr<testsupport::SelfPostingMessage> message (new testsupport::SelfPostingMessage ([&] {
        ++runs;
        ++total;
        if (row.costMs > 0)
            juce::Thread::sleep (row.costMs);
        return again && total < cap;
    }));
    message->post();

    for (int turn = 0; turn < 8; ++turn)
    {
        runs = 0;
        loop.dispatchPending();
        EXPECT_GE (runs, 1) << "turn " << turn << ": the message goes on in every turn";
        EXPECT_LE (runs, bound) << "turn " << turn << ": one call of the host ran it " << runs << " times";
    }

    again = false;
    for (int turn = 0; message->isPending() && turn < 1000; ++turn)
        loop.dispatchPending();
    EXPECT_FALSE (message->isPending());
}

INSTANTIATE_TEST_SUITE_P (Table, ClapMessageLoopTurns,
                          ::testing::Values (SelfPostingTurn { "a message that posts itself at once", 0 },
                                             SelfPostingTurn { "a message that posts itself and takes 5 ms", 5 },
                                             SelfPostingTurn { "a message that posts itself at once after 50 ms of messages an earlier case left", 0, 10 }),
                          casenames::ByName());

TEST (ClapMessageLoopTurns, OrdinaryMessagesAllRunInTheOrderPostedAcrossTurns)
{
    qs::clap::HostMessageLoop loop;
    testsupport::OrderedMessages messages (2000);
    int turns = 0;
    for (; ! messages.allRan() && turns < 100000; ++turns)
        loop.dispatchPending();
    EXPECT_EQ (messages.ran, messages.expected());
    EXPECT_GT (turns, 1) << "500 ms of messages in one call of the host";
}

//==============================================================================
/** Where the editor's ">" button sits, from the same editor laid out in-process (same code, same
    display, so the same scale and place). */
juce::Rectangle<int> nextSlotButtonArea()
{
    auto processor = makeReferenceProcessor();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    auto* ours = dynamic_cast<QsEffectAudioProcessorEditor*> (editor.get());
    return ours != nullptr ? editor->getLocalArea (&TestAccess::nextSlotButton (*ours), TestAccess::nextSlotButton (*ours).getLocalBounds()) : juce::Rectangle<int>();
}

TEST_F (ClapPluginTest, EditorEmbedsInAHostWindowResizesAndReportsEdits)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    clapTest::X11ParentWindow parent (1500, 1000);
    ASSERT_TRUE (parent.isOpen());

    TestHost host;
    auto instance = makeInstance (host);
    const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);

    const auto* plugin = instance->get();
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);
    EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WAYLAND, false));

    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_X11, false)) << "one editor at a time";
    EXPECT_TRUE (gui->set_scale (plugin, 1.0));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_GT (width, 50u);
    EXPECT_GT (height, 50u);

    // Sizes are in pixels: at twice the scale the editor needs twice the room.
    {
        ASSERT_TRUE (gui->set_scale (plugin, 2.0));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE (gui->get_size (plugin, &w, &h));
        EXPECT_NEAR ((double) w, 2.0 * width, 1.0);
        EXPECT_NEAR ((double) h, 2.0 * height, 1.0);

        ASSERT_TRUE (gui->set_scale (plugin, 1.0));
        ASSERT_TRUE (gui->get_size (plugin, &w, &h));
        EXPECT_EQ (w, width);
        EXPECT_EQ (h, height);
        EXPECT_FALSE (gui->set_scale (plugin, 0.0));
    }

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.getWindow();
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    ASSERT_TRUE (gui->show (plugin));

    // The editor's window appears inside ours, mapped, at the size get_size gave.
    const auto embedded = [&] {
        const auto children = parent.getChildren();
        return children.size() == 1 && children[0].mapped && children[0].width == (int) width && children[0].height == (int) height;
    };
    ASSERT_TRUE (host.pumpUntil (embedded));
    const auto editorWindow = parent.getChildren()[0].window;

    // Resizing, when the editor allows it; otherwise only its own size is accepted.
    if (gui->can_resize (plugin))
    {
        uint32_t newWidth = width + 60, newHeight = height + 40;
        ASSERT_TRUE (gui->adjust_size (plugin, &newWidth, &newHeight));
        ASSERT_TRUE (gui->set_size (plugin, newWidth, newHeight));

        uint32_t w = 0, h = 0;
        ASSERT_TRUE (gui->get_size (plugin, &w, &h));
        EXPECT_EQ (w, newWidth);
        EXPECT_EQ (h, newHeight);

        ASSERT_TRUE (host.pumpUntil ([&] {
            const auto children = parent.getChildren();
            return children.size() == 1 && children[0].width == (int) newWidth && children[0].height == (int) newHeight;
        }));

        ASSERT_TRUE (gui->set_size (plugin, width, height));
        ASSERT_TRUE (host.pumpUntil (embedded));
    }
    else
    {
        EXPECT_FALSE (gui->set_size (plugin, width + 60, height + 40));
        EXPECT_TRUE (gui->set_size (plugin, width, height));
    }

    // The editor asks for the 1400:930 shape.
    {
        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
        EXPECT_TRUE (hints.preserve_aspect_ratio);
        EXPECT_EQ ((uint64_t) hints.aspect_ratio_width * 930u, (uint64_t) hints.aspect_ratio_height * 1400u);
    }

    // A click on ">" is the plug-in's own edit: it pulses "snapshotSlotNext", so the host is
    // asked to flush and hears 1.0 and then 0.0.
    const auto next = nextSlotButtonArea();
    ASSERT_FALSE (next.isEmpty());
    const auto nextId = qs::clap::parameterIdFor ("snapshotSlotNext");

    const auto nextValues = [nextId] (const std::vector<OutputEventList::Event>& events) {
        std::vector<double> values;
        for (const auto& e : events)
            if (e.paramId == nextId && e.type == CLAP_EVENT_PARAM_VALUE)
                values.push_back (e.value);
        return values;
    };

    std::vector<OutputEventList::Event> flushed;
    host.flushWhenRequested = [&] {
        OutputEventList out;
        EventList none;
        instance->params()->flush (plugin, none.input(), out.output());
        flushed.insert (flushed.end(), out.events.begin(), out.events.end());
    };
    host.flushRequests = 0;
    parent.click (editorWindow, next.getCentreX(), next.getCentreY());
    ASSERT_TRUE (host.pumpUntil ([&] { return nextValues (flushed).size() >= 2; })) << "no pulse after clicking the editor";
    host.flushWhenRequested = nullptr;
    EXPECT_EQ (nextValues (flushed), (std::vector<double> { 1.0, 0.0 }));
    EXPECT_EQ (instance->getParam (nextId), 0.0);

    // While the host processes, the pulse arrives as output events of process(). Changes between
    // two blocks collapse into the newest value, so the host may hear only the final 0.0.
    {
        ASSERT_TRUE (instance->activate (48000.0, 1, 256));
        std::atomic<bool> stop { false };
        std::mutex lock;
        std::vector<OutputEventList::Event> processed;

        std::thread audio ([&] {
            instance->startProcessing();
            StereoBuffers buffers (256);
            OutputEventList events;

            while (! stop.load())
            {
                events.clear();
                instance->process (buffers.inputs(), buffers.outputs(), 256, nullptr, &events);

                if (! events.events.empty())
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    processed.insert (processed.end(), events.events.begin(), events.events.end());
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            instance->stopProcessing();
        });

        // Far enough from the first click never to count as a double click.
        host.pump (600);
        parent.click (editorWindow, next.getCentreX(), next.getCentreY());
        const bool pulsed = host.pumpUntil ([&] {
            const std::lock_guard<std::mutex> guard (lock);
            const auto values = nextValues (processed);
            return ! values.empty() && values.back() == 0.0;
        });
        host.pump (100);
        stop = true;
        audio.join();
        instance->deactivate();

        ASSERT_TRUE (pulsed) << "no value events from process() after clicking the editor";
        const std::lock_guard<std::mutex> guard (lock);
        const auto values = nextValues (processed);
        EXPECT_LE (values.size(), 2u);
        EXPECT_EQ (values.back(), 0.0);
    }

    // Hidden, then gone: our window is empty again.
    ASSERT_TRUE (gui->hide (plugin));
    ASSERT_TRUE (host.pumpUntil ([&] {
        const auto children = parent.getChildren();
        return children.size() == 1 && ! children[0].mapped;
    }));

    gui->destroy (plugin);
    ASSERT_TRUE (host.pumpUntil ([&] { return parent.getChildren().empty(); }));

    // A second editor after the first.
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    ASSERT_TRUE (gui->show (plugin));
    ASSERT_TRUE (host.pumpUntil ([&] { return parent.getChildren().size() == 1; }));
    gui->destroy (plugin);
    ASSERT_TRUE (host.pumpUntil ([&] { return parent.getChildren().empty(); }));

    instance.reset();
}

// The framework looks the window manager's atoms up only if they exist. On a server where no
// window manager made them, the editor's windows made the server answer BadAtom: as each window
// was made (WM_PROTOCOLS) and whenever the framework asked whether one was minimised (WM_STATE).
// Runs on an X server of its own (tests/AddTestCases.cmake): on a shared one another test may
// have made the atoms already.
TEST_F (ClapPluginTest, TheEditorWithoutAWindowManagerMakesTheServerAnswerNoErrors)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    clapTest::X11ParentWindow parent (1500, 1000, false);
    ASSERT_TRUE (parent.isOpen());
    if (parent.windowManagerAtomsExisted())
        GTEST_SKIP() << "the server has a window manager's atoms already";

    TestHost host;
    auto instance = makeInstance (host);
    const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    const auto* plugin = instance->get();
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));

    {
        const clapTest::XErrorCount errors;
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.getWindow();
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        ASSERT_TRUE (host.pumpUntil ([&] { return parent.getChildren().size() == 1 && parent.getChildren()[0].mapped; }));
        host.pump (500);
        gui->destroy (plugin);
        ASSERT_TRUE (host.pumpUntil ([&] { return parent.getChildren().empty(); }));
        EXPECT_EQ (errors.badAtoms(), 0);
    }
}

//==============================================================================
namespace
{
/** Two sines at unrelated frequencies and levels on the two channels, interleaved. */
std::vector<float> twoSines (int frames, double rate)
{
    std::vector<float> data ((size_t) frames * 2);
    for (int n = 0; n < frames; ++n)
    {
        const double t = (double) n / rate;
        data[(size_t) n * 2] = (float) (0.5 * std::sin (2.0 * M_PI * 440.0 * t));
        data[(size_t) n * 2 + 1] = (float) (0.3 * std::sin (2.0 * M_PI * 1250.0 * t + 0.7));
    }
    return data;
}

/** What the LV2 test host renders of `input` (interleaved stereo) after restoring `state` before
    its first block, the way every LV2 host opens a session; empty when the host failed. */
std::vector<float> renderThroughLv2 (const juce::File& folder, const juce::MemoryBlock& state, const std::vector<float>& input,
                                     int frames, int block)
{
    const auto stateFile = folder.getChildFile ("state.txt"), inFile = folder.getChildFile ("in.f32"),
               outFile = folder.getChildFile ("out.f32");
    outFile.deleteFile();
    if (! stateFile.replaceWithText (state.toBase64Encoding()) || ! inFile.replaceWithData (input.data(), input.size() * sizeof (float)))
        return {};

    juce::ChildProcess host;
    const juce::StringArray args { TOLVESCA2_LV2_HOST, TOLVESCA2_LV2_BUNDLE_DIR, TOLVESCA2_LV2_URI, "--block", juce::String (block),
                                   "--frames", juce::String (frames), "--in", inFile.getFullPathName(), "--out", outFile.getFullPathName(),
                                   "--state", stateFile.getFullPathName() };
    if (! host.start (args))
        return {};
    const auto printed = host.readAllProcessOutput();
    if (host.getExitCode() != 0)
    {
        ADD_FAILURE() << printed;
        return {};
    }

    juce::MemoryBlock bytes;
    outFile.loadFileAsData (bytes);
    std::vector<float> out (bytes.getSize() / sizeof (float));
    std::memcpy (out.data(), bytes.getData(), out.size() * sizeof (float));
    return out;
}
} // namespace

// A saved session sounds the same in both plug-in formats, from its first sample. An LV2 host
// restores it into the instance the framework prepared as the host instantiated it; a CLAP host
// loads it before it activates, or into the active instance before its first block. Same input,
// same blocks: the outputs agree (the LV2 instance used to ramp every restored value from its
// default: the right channel's pan for 20 ms, the effects the session switches on).
TEST_F (ClapPluginTest, ASessionSoundsAsInLv2FromItsFirstSample)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256, frames = 188 * block; // about a second
    const auto input = twoSines (frames, rate);
    const testaudio::TempFolder folder;

    for (const auto* session : { "legacy-state.xml", "state-v2.02-default.xml", "state-v2.02-custom.xml" })
    {
        const auto document = juce::parseXML (validation::fixtureFile (session));
        ASSERT_NE (document, nullptr) << session;
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*document, state);

        const auto lv2 = renderThroughLv2 (folder.dir, state, input, frames, block);
        ASSERT_EQ (lv2.size(), input.size()) << session;

        for (const bool loadBeforeActivating : { true, false })
        {
            SCOPED_TRACE (::testing::Message() << session << (loadBeforeActivating ? ", loaded before activating" : ", loaded once active"));
            TestHost host;
            auto instance = makeInstance (host);
            if (loadBeforeActivating)
            {
                ASSERT_TRUE (instance->load (framed (state)));
            }
            ASSERT_TRUE (instance->activate (rate, 1, (uint32_t) block));
            if (! loadBeforeActivating)
            {
                ASSERT_TRUE (instance->load (framed (state)));
            }
            ASSERT_TRUE (instance->startProcessing());

            StereoBuffers buffers ((size_t) block);
            float worst = 0.0f;
            int firstApart = -1, worstAt = 0;
            for (int start = 0; start < frames; start += block)
            {
                for (int i = 0; i < block; ++i)
                {
                    buffers.inL[(size_t) i] = input[(size_t) (start + i) * 2];
                    buffers.inR[(size_t) i] = input[(size_t) (start + i) * 2 + 1];
                }
                ASSERT_EQ (instance->process (buffers.inputs(), buffers.outputs(), (uint32_t) block), CLAP_PROCESS_CONTINUE);
                for (int i = 0; i < block * 2; ++i)
                {
                    const float clap = (i % 2 == 0 ? buffers.outL : buffers.outR)[(size_t) (i / 2)];
                    const float d = std::abs (clap - lv2[(size_t) start * 2 + (size_t) i]);
                    if (d > 1.0e-6f && firstApart < 0)
                        firstApart = start * 2 + i;
                    if (! (d <= worst))
                    {
                        worst = d;
                        worstAt = start * 2 + i;
                    }
                }
            }

            EXPECT_LE (worst, 1.0e-6f) << "largest difference at frame " << worstAt / 2 << " (" << (worstAt % 2 == 0 ? "left" : "right")
                                       << "), the first at frame " << firstApart / 2 << " (" << (firstApart % 2 == 0 ? "left" : "right") << ")";
            instance->stopProcessing();
            instance->deactivate();
        }
    }
}

//==============================================================================
// The plug-in in our CLAP host, in real time (the main thread turning a block's duration between
// blocks) and in offline render mode; on the main thread, or on a thread of its own while the
// main thread turns; with timer support, or with none but request_callback answered. The host
// sets `selectSlotB` at 2.0 s and saves the state once the render is over
// (support/SlotSwitchCases.h).
class ClapSlotSwitch : public ClapPluginTest, public ::testing::WithParamInterface<slotswitch::Case>
{
};

TEST_P (ClapSlotSwitch, AnAutomatedSwitchLandsWhereItWasAskedAndTheStateNamesOneSlot)
{
    namespace sw = slotswitch;
    const auto& c = GetParam();
    TestHost::Options options;
    options.timers = options.fds = c.hostTimers;
    TestHost host (options);
    auto instance = makeInstance (host);
    ASSERT_TRUE (instance->load (framed (sw::stateWithSlotsOfTheirOwnLevel())));
    const auto* render = instance->extension<clap_plugin_render_t> (CLAP_EXT_RENDER);
    ASSERT_NE (render, nullptr);
    ASSERT_TRUE (render->set (instance->get(), c.offline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME));
    ASSERT_TRUE (instance->activate (sw::sampleRate, 1, (uint32_t) c.block));
    ASSERT_TRUE (instance->startProcessing());

    const auto frames = (long long) (sw::renderSeconds (c) * sw::sampleRate);
    const auto asks = sw::asksOf (c);
    std::vector<float> out;
    out.reserve ((size_t) frames);
    const auto blockMs = (int) std::ceil (1000.0 * c.block / sw::sampleRate);
    sw::HostTiming timing (c);

    const auto renderAll = [&] {
        StereoBuffers buffers ((size_t) c.block);
        size_t next = 0;
        for (long long start = 0; start + c.block <= frames; start += c.block)
        {
            for (size_t i = 0; i < (size_t) c.block; ++i)
                buffers.inL[i] = buffers.inR[i] = sw::inputSample (start + (long long) i);
            EventList events;
            for (; next < asks.size() && asks[next].frame < start + c.block; ++next)
                events.addParamValue ((uint32_t) (asks[next].frame - start), qs::clap::parameterIdFor (asks[next].parameter), asks[next].value);
            instance->process (buffers.inputs(), buffers.outputs(), (uint32_t) c.block, &events);
            out.insert (out.end(), buffers.outL.begin(), buffers.outL.end());
            if (! c.offline)
                host.pump (blockMs);
            timing.afterBlock (start);
        }
    };

    if (c.renderer == sw::Renderer::mainThread)
    {
        renderAll();
    }
    else
    {
        std::atomic<bool> done { false };
        std::thread renderer ([&] { renderAll(); done.store (true); });
        const bool finished = timing.serve (done, [&host] (const std::function<bool()>& until) { return host.pumpUntil (until); },
                                            [&host] { host.pump (5); });
        renderer.join();
        ASSERT_TRUE (finished);
    }

    instance->stopProcessing();
    std::vector<uint8_t> saved;
    ASSERT_TRUE (instance->save (saved));
    ASSERT_GT (saved.size(), 20u);
    sw::expectSwitchLanded (c, out, sw::savedSlotsOf (saved.data() + 20, saved.size() - 20));
    instance->deactivate();
}

INSTANTIATE_TEST_SUITE_P (Table, ClapSlotSwitch, ::testing::ValuesIn (slotswitch::casesFor (slotswitch::Host::clap)), slotswitch::caseName);

} // namespace
