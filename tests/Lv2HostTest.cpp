// The built LV2 bundle as a real host sees it: the stock lilv tools must find and describe it,
// and our own lilv host (tests/lv2/Lv2TestHost.cpp, no JUCE inside) must render through it
// exactly what the processor renders when run in-process.

#include "core/DocumentLimits.h"
#include "core/QsEffectAudioProcessor.h"
#include "support/AudioFiles.h"
#include "support/HostileDocuments.h"
#include "support/SlotSwitchCases.h"
#include "validation/SlotWholeness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const juce::String pluginUri { TOLVESCA2_LV2_URI };
const juce::File bundleDir { TOLVESCA2_LV2_BUNDLE_DIR };
const juce::File hostExe { TOLVESCA2_LV2_HOST };

struct ProcessResult
{
    bool finished = false;
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** This process's environment for a program that opens no window (the lilv host and tools): with
    no display, so that a shared X server that answers slowly cannot hold up the plug-in's start
    (the framework's message thread in the plug-in connects to the display before it runs). The
    name given opens nothing at once; a missing or empty one would send the framework to ":0". */
std::vector<std::string> environmentWithoutADisplay()
{
    std::vector<std::string> variables;
    for (auto** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp (*variable, "DISPLAY=", 8) != 0)
            variables.emplace_back (*variable);
    variables.emplace_back ("DISPLAY=none");
    return variables;
}

/** Runs a program, without a display, and collects its output. The output is echoed to the test log so that a JUCE
    assertion printed by the plug-in inside the host also trips ctest's failure pattern. Spawned
    here rather than through juce::ChildProcess, which answers exit code 0 for a program that a
    signal ended: a host that crashed must not pass for one that finished. A signal gives
    128 + its number, as a shell tells it, and the output says which. */
ProcessResult run (const juce::StringArray& args, int timeoutMs = 120000)
{
    ProcessResult r;
    std::vector<std::string> words;
    for (const auto& arg : args)
        words.push_back (arg.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    auto variables = environmentWithoutADisplay();
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back (variable.data());
    envp.push_back (nullptr);

    int out[2] = { -1, -1 };
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    const bool started = ! words.empty() && ::pipe2 (out, O_CLOEXEC) == 0
                         && posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO) == 0
                         && posix_spawn_file_actions_adddup2 (&actions, out[1], STDERR_FILENO) == 0
                         && posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);

    if (out[1] >= 0)
        ::close (out[1]);

    if (! started)
    {
        if (out[0] >= 0)
            ::close (out[0]);
        r.output = "could not start " + args.joinIntoString (" ");
        return r;
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    juce::MemoryOutputStream output;
    char buffer[65536];

    for (;;)
    {
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        pollfd readable { out[0], POLLIN, 0 };

        if (left <= 0 || ::poll (&readable, 1, (int) left) <= 0)
            break;

        const auto got = ::read (out[0], buffer, sizeof (buffer));
        if (got <= 0)
            break;
        output.write (buffer, (size_t) got);
    }

    ::close (out[0]);

    int status = 0;
    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            status = -1;
            break;
        }
        juce::Thread::sleep (5);
    }

    r.output = output.toString();
    r.finished = status != -1;

    if (r.finished && WIFEXITED (status))
        r.exitCode = WEXITSTATUS (status);
    else if (r.finished && WIFSIGNALED (status))
    {
        r.exitCode = 128 + WTERMSIG (status);
        r.output << "\n(killed by signal " << WTERMSIG (status) << ")";
    }

    std::cout << "$ " << args.joinIntoString (" ") << "\n" << r.output << std::flush;
    return r;
}

/** Restores `stateText` in the lilv host (given `extraArgs` too, a rate say), which must finish
    well, and expects the restore's peak resident growth, as the host reports it, to be no more
    than a state's largest size. */
void expectRestoreCostsNoMoreThanAState (const juce::File& folder, const juce::String& stateText, const juce::StringArray& extraArgs = {})
{
    const auto stateFile = folder.getChildFile ("state.txt");
    ASSERT_TRUE (stateFile.replaceWithText (stateText));

    juce::StringArray args { hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--frames", "4800",
                             "--state", stateFile.getFullPathName(), "--out", folder.getChildFile ("out.f32").getFullPathName() };
    args.addArray (extraArgs);
    const auto hosted = run (args);
    ASSERT_TRUE (hosted.finished) << "host timed out";
    ASSERT_EQ (hosted.exitCode, 0) << hosted.output;

    const auto reported = hosted.output.fromFirstOccurrenceOf ("state restore: peak resident +", false, false);
    ASSERT_TRUE (reported.isNotEmpty()) << hosted.output;
    const auto growthKiB = reported.getLargeIntValue();
    ASSERT_GE (growthKiB, 0) << "the kernel reports no peak resident size";
    EXPECT_LE (growthKiB * 1024, (juce::int64) qs::core::DocumentLimits::maxStateBytes);
}

/** The processor's default state as the LV2 wrapper carries it (base64), naming `file` as the audio
    player's; empty when the state holds no player. */
juce::String defaultStateNamingThePlayersFile (const juce::File& file)
{
    QsEffectAudioProcessor source;
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr || xml->getChildByName ("AudioPlayer") == nullptr)
        return {};
    xml->getChildByName ("AudioPlayer")->setAttribute ("path", file.getFullPathName());
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    return state.toBase64Encoding();
}

/** Sets an environment variable for the lifetime of the object (child processes inherit it). */
class ScopedEnv
{
public:
    ScopedEnv (const char* nameIn, const juce::String& value) : name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = juce::String (old);
        setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnv()
    {
        if (previous)
            setenv (name, previous->toRawUTF8(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::optional<juce::String> previous;
};

/** A fresh folder under the system temp directory, removed afterwards. */
struct TempDir
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tolvesca2-lv2host-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};

std::vector<float> readFloats (const juce::File& f)
{
    juce::MemoryBlock block;
    if (! f.loadFileAsData (block))
        return {};

    std::vector<float> data (block.getSize() / sizeof (float));
    std::memcpy (data.data(), block.getData(), data.size() * sizeof (float));
    return data;
}

bool writeFloats (const juce::File& f, const std::vector<float>& data)
{
    return f.replaceWithData (data.data(), data.size() * sizeof (float));
}

/** Two sines at unrelated frequencies and levels, so a swapped, mixed or shifted channel shows. */
std::vector<float> makeStereoInput (int frames, double rate)
{
    std::vector<float> data ((size_t) frames * 2);

    for (int n = 0; n < frames; ++n)
    {
        const double t = (double) n / rate;
        data[(size_t) n * 2] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * t));
        data[(size_t) n * 2 + 1] = (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 1250.0 * t + 0.7));
    }

    return data;
}

using Settings = std::vector<std::pair<juce::String, float>>;

/** The processor run the way JUCE's LV2 wrapper runs it, without the wrapper:
    - instantiate() creates the processor and calls setRateAndBufferSizeDetails() and
      prepareToPlay (rate, maxBlockLength) while every parameter still has its default;
    - activate() does nothing;
    - each run() first applies the patch:Set events of the block (plain value through
      convertTo0to1, then setValueNotifyingHost) and then calls processBlock().
    Setting the values after prepareToPlay and before the first block reproduces that timeline
    exactly, so the output gain/pan ramps (20 ms from the defaults) and the right-delay
    crossfade happen at the same samples in both runs and the comparison can start at frame 0. */
std::vector<float> renderInProcess (const std::vector<float>& input, int frames, double rate, int block, const Settings& settings)
{
    QsEffectAudioProcessor proc;
    proc.enableAllBuses();
    proc.setRateAndBufferSizeDetails (rate, block);
    proc.prepareToPlay (rate, block);

    for (const auto& [id, value] : settings)
    {
        auto* p = proc.apvts.getParameter (id);
        if (p == nullptr)
        {
            ADD_FAILURE() << "no parameter " << id;
            continue;
        }
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    std::vector<float> output ((size_t) frames * 2, 0.0f);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    for (int start = 0; start < frames; start += block)
    {
        const int n = juce::jmin (block, frames - start);
        buffer.setSize (2, n, false, false, true);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, input[(size_t) (start + i) * 2 + (size_t) c]);

        proc.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                output[(size_t) (start + i) * 2 + (size_t) c] = buffer.getSample (c, i);
    }

    proc.releaseResources();
    return output;
}

juce::String idOf (const juce::AudioProcessorParameter* p)
{
    return dynamic_cast<const juce::AudioProcessorParameterWithID*> (p)->paramID;
}

/** What the lilv host renders (4800 frames of silence) after restoring `stateText` (none when
    empty), with what it printed; the files go into `folder` under `name`. */
std::pair<std::vector<float>, juce::String> renderWithState (const juce::File& folder, const juce::String& stateText, const juce::String& name)
{
    juce::StringArray args { hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--frames", "4800",
                             "--out", folder.getChildFile (name + ".f32").getFullPathName() };
    if (stateText.isNotEmpty())
    {
        const auto stateFile = folder.getChildFile (name + ".txt");
        EXPECT_TRUE (stateFile.replaceWithText (stateText));
        args.addArray ({ "--state", stateFile.getFullPathName() });
    }
    const auto hosted = run (args);
    EXPECT_TRUE (hosted.finished && hosted.exitCode == 0) << name << ": " << hosted.output;
    return { readFloats (folder.getChildFile (name + ".f32")), hosted.output };
}
} // namespace

//==============================================================================
// Every check of a host's exit code below relies on this: a host that a signal ended (a crash in
// the plug-in, an abort) is no host that finished well.
TEST (Lv2Host, AProgramEndedByASignalIsToldFromOneThatFinished)
{
    const auto crashed = run ({ "/bin/sh", "-c", "kill -SEGV $$" });
    EXPECT_TRUE (crashed.finished);
    EXPECT_EQ (crashed.exitCode, 128 + SIGSEGV) << crashed.output;

    const auto finished = run ({ "/bin/sh", "-c", "exit 3" });
    EXPECT_EQ (finished.exitCode, 3);
}

TEST (Lv2Host, StockToolsFindAndDescribeTheBundle)
{
    ASSERT_TRUE (bundleDir.getChildFile ("manifest.ttl").existsAsFile()) << bundleDir.getFullPathName();
    ASSERT_NE (juce::String (TOLVESCA2_LV2LS), juce::String()) << "lv2ls not found at configure time (package lilv-utils)";
    ASSERT_NE (juce::String (TOLVESCA2_LV2INFO), juce::String()) << "lv2info not found at configure time (package lilv-utils)";

    // Only the folder holding our bundle, so an installed copy elsewhere cannot answer instead.
    const ScopedEnv lv2Path ("LV2_PATH", bundleDir.getParentDirectory().getFullPathName());

    const auto ls = run ({ TOLVESCA2_LV2LS });
    ASSERT_TRUE (ls.finished);
    EXPECT_EQ (ls.exitCode, 0);
    EXPECT_TRUE (juce::StringArray::fromLines (ls.output).contains (pluginUri)) << ls.output;

    const auto info = run ({ TOLVESCA2_LV2INFO, pluginUri });
    ASSERT_TRUE (info.finished);
    EXPECT_EQ (info.exitCode, 0);
    EXPECT_TRUE (info.output.contains ("Name:              tolvesca2")) << info.output;
    EXPECT_TRUE (info.output.contains ("http://lv2plug.in/ns/ext/urid#map"));
    EXPECT_TRUE (info.output.contains ("http://lv2plug.in/ns/ext/options#options"));
    EXPECT_TRUE (info.output.contains ("http://lv2plug.in/ns/ext/buf-size#boundedBlockLength"));
    EXPECT_TRUE (info.output.contains ("Symbol:      audio_in_2"));
    EXPECT_TRUE (info.output.contains ("Symbol:      audio_out_2"));
    EXPECT_TRUE (info.output.contains ("Symbol:      in"));

    // lv2info lists ports only, not patch parameters: count those in the generated description.
    const auto dspTtl = bundleDir.getChildFile ("dsp.ttl").loadFileAsString();
    int declared = 0;
    for (int at = dspTtl.indexOf ("\ta lv2:Parameter ;"); at >= 0; at = dspTtl.indexOf (at + 1, "\ta lv2:Parameter ;"))
        ++declared;
    EXPECT_EQ (declared, 621);
}

TEST (Lv2Host, ParametersSeenThroughLilvMatchTheProcessor)
{
    // What lilv parses out of the bundle: every patch:writable property typed lv2:Parameter.
    const auto listed = run ({ hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--list-parameters" });
    ASSERT_TRUE (listed.finished);
    ASSERT_EQ (listed.exitCode, 0);

    struct Declared
    {
        float def, lo, hi;
    };
    std::map<juce::String, Declared> byId;

    for (const auto& line : juce::StringArray::fromLines (listed.output.trimEnd()))
    {
        const auto cols = juce::StringArray::fromTokens (line, "\t", "");
        ASSERT_EQ (cols.size(), 5) << line;
        ASSERT_TRUE (cols[0].startsWith (pluginUri + ":")) << line;
        byId[cols[0].fromFirstOccurrenceOf (pluginUri + ":", false, false)] = { cols[2].getFloatValue(), cols[3].getFloatValue(), cols[4].getFloatValue() };
    }

    EXPECT_EQ (byId.size(), 621u);

    // Same IDs as the processor, with the plain (unnormalised) default and range: patch:Set
    // carries plain values, so a host needs these to send anything meaningful.
    QsEffectAudioProcessor proc;
    for (const auto* p : proc.getParameters())
    {
        const auto id = idOf (p);
        const auto it = byId.find (id);
        if (it == byId.end())
        {
            ADD_FAILURE() << id << " is not declared in the bundle";
            continue;
        }

        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr) << id;
        const auto& range = ranged->getNormalisableRange();
        const auto close = [] (float a, float b) { return std::abs (a - b) <= 1.0e-5f * juce::jmax (1.0f, std::abs (b)); };

        EXPECT_TRUE (close (it->second.lo, range.start)) << id << ": " << it->second.lo << " vs " << range.start;
        EXPECT_TRUE (close (it->second.hi, range.end)) << id << ": " << it->second.hi << " vs " << range.end;
        EXPECT_TRUE (close (it->second.def, ranged->convertFrom0to1 (ranged->getDefaultValue())))
            << id << ": " << it->second.def << " vs " << ranged->convertFrom0to1 (ranged->getDefaultValue());
    }
}

TEST (Lv2Host, RejectsUnknownPluginAndParameter)
{
    TempDir tmp;
    const auto out = tmp.dir.getChildFile ("out.f32").getFullPathName();

    const auto wrongUri = run ({ hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri + "-missing", "--out", out });
    ASSERT_TRUE (wrongUri.finished);
    EXPECT_NE (wrongUri.exitCode, 0);
    EXPECT_TRUE (wrongUri.output.contains ("not found")) << wrongUri.output;

    const auto wrongId = run ({ hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--out", out, "--set", "noSuchParameter=1" });
    ASSERT_TRUE (wrongId.finished);
    EXPECT_NE (wrongId.exitCode, 0);
    EXPECT_TRUE (wrongId.output.contains ("noSuchParameter")) << wrongId.output;
}

//==============================================================================
struct RenderCase
{
    const char* name;
    double rate;
    int block, frames;
    Settings settings;
};

// Keeps ctest's test names readable instead of a byte dump of the case.
void PrintTo (const RenderCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2HostRender : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P (Lv2HostRender, MatchesTheProcessorRunInProcess)
{
    const auto& c = GetParam();
    TempDir tmp;
    const auto inFile = tmp.dir.getChildFile ("in.f32");
    const auto outFile = tmp.dir.getChildFile ("out.f32");

    // The host reads the very same float32 samples the in-process run gets.
    const auto input = makeStereoInput (c.frames, c.rate);
    ASSERT_TRUE (writeFloats (inFile, input));

    juce::StringArray args { hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri,
                             "--rate", juce::String (c.rate), "--block", juce::String (c.block),
                             "--frames", juce::String (c.frames),
                             "--in", inFile.getFullPathName(), "--out", outFile.getFullPathName() };
    for (const auto& [id, value] : c.settings)
        args.addArray ({ "--set", id + "=" + juce::String (value) });

    const auto hosted = run (args);
    ASSERT_TRUE (hosted.finished) << "host timed out";
    ASSERT_EQ (hosted.exitCode, 0) << hosted.output;

    const auto lv2 = readFloats (outFile);
    ASSERT_EQ (lv2.size(), (size_t) c.frames * 2);

    const auto local = renderInProcess (input, c.frames, c.rate, c.block, c.settings);

    // The plug-in binary links the same compiled processor code as this test, gets bit-identical
    // input in the same block partition and the same parameter timeline, and JUCE's wrapper
    // only copies the audio in and out; so the outputs should agree exactly. 1e-6 (-120 dBFS)
    // leaves room for nothing but rounding, while any real fault is orders of magnitude
    // larger: a parameter read as normalised instead of plain, a one-sample shift of the 440 Hz
    // channel (~0.03), a missed patch:Set or a 0.01 dB gain error (~6e-4 at this level).
    constexpr float tolerance = 1.0e-6f;
    float worst = 0.0f;
    size_t worstAt = 0;

    for (size_t i = 0; i < lv2.size(); ++i)
    {
        const float d = std::abs (lv2[i] - local[i]);
        if (! (d <= worst)) // also catches NaN
        {
            worst = d;
            worstAt = i;
        }
    }

    std::cout << c.name << ": largest LV2/in-process difference " << worst << " at frame " << worstAt / 2
              << " channel " << worstAt % 2 << "\n";
    EXPECT_LE (worst, tolerance) << "frame " << worstAt / 2 << " channel " << worstAt % 2 << ": LV2 " << lv2[worstAt]
                                 << ", in-process " << local[worstAt];

    // A second check that does not take the processor's word for the output stage: render the
    // same settings in-process but with the output stage left at its defaults (gain 0 dB, centre,
    // no polarity flip, no delay), which is the signal arriving at the output stage. Once the 20 ms
    // ramps are over (2000 frames is more than that at both rates used here) the LV2 output must
    // be that signal scaled, panned, flipped and delayed as the values ask, read as plain values.
    // Everything after the output stage has to stay linear for this, so the cases that use it
    // switch the limiter off and keep the levels far below the hard clip.
    const std::set<juce::String> outputStageIds { "outputGain", "outputPan", "invertRight", "delayRightSamples" };
    std::map<juce::String, float> v { { "outputGain", 0.0f }, { "outputPan", 0.0f }, { "invertRight", 0.0f }, { "delayRightSamples", 0.0f } };
    Settings upstreamOnly;
    for (const auto& [id, value] : c.settings)
    {
        if (outputStageIds.count (id) != 0)
            v[id] = value;
        else
            upstreamOnly.emplace_back (id, value);
    }

    const auto atOutputStage = renderInProcess (input, c.frames, c.rate, c.block, upstreamOnly);

    const float g = std::pow (10.0f, v["outputGain"] / 20.0f);
    const float pan = v["outputPan"];
    const float gl = g * (1.0f - juce::jmax (pan, 0.0f));
    const float gr = g * (1.0f + juce::jmin (pan, 0.0f)) * (v["invertRight"] > 0.5f ? -1.0f : 1.0f);
    const int d = (int) std::lround (v["delayRightSamples"]);

    for (int n = 2000; n < c.frames; ++n)
    {
        const float expectedL = gl * atOutputStage[(size_t) n * 2];
        const float expectedR = gr * atOutputStage[(size_t) (n - d) * 2 + 1];
        ASSERT_NEAR (lv2[(size_t) n * 2], expectedL, 1.0e-5f) << "left, frame " << n;
        ASSERT_NEAR (lv2[(size_t) n * 2 + 1], expectedR, 1.0e-5f) << "right, frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Lv2Host,
    Lv2HostRender,
    ::testing::Values (
        RenderCase { "outputStage48k", 48000.0, 256, 48000,
                     { { "outputGain", -6.0f }, { "outputPan", 0.5f }, { "invertRight", 1.0f }, { "delayRightSamples", 10.0f },
                       { "limiterEnabled", 0.0f } } },
        // A block length that does not divide the run (a short last block) and the other pan side.
        RenderCase { "oddBlocks44k", 44100.0, 100, 22050,
                     { { "outputGain", 3.5f }, { "outputPan", -0.25f }, { "delayRightSamples", 999.0f }, { "limiterEnabled", 0.0f } } },
        RenderCase { "defaults", 48000.0, 512, 12000, {} }),
    [] (const ::testing::TestParamInfo<RenderCase>& p) { return std::string (p.param.name); });

//==============================================================================
namespace
{
/** Per parameter ID, the values a host run received as patch:Set, with their block. */
using PatchLog = std::map<juce::String, std::vector<std::pair<int, float>>>;

PatchLog readPatchLog (const juce::File& f)
{
    PatchLog log;
    for (const auto& line : juce::StringArray::fromLines (f.loadFileAsString().trimEnd()))
    {
        const auto cols = juce::StringArray::fromTokens (line, "\t", "");
        if (cols.size() == 3)
            log[cols[1]].emplace_back (cols[0].getIntValue(), cols[2].getFloatValue());
    }
    return log;
}

std::map<juce::String, float> plainValues (juce::AudioProcessor& proc)
{
    std::map<juce::String, float> values;
    for (auto* p : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

/** The last value each parameter was given at or after `fromBlock` must be `expected`'s. */
void expectHostHeard (const PatchLog& log, const std::map<juce::String, float>& expected, int fromBlock, const char* when)
{
    int missing = 0, wrong = 0;
    for (const auto& [id, value] : expected)
    {
        const auto it = log.find (id);
        const std::pair<int, float>* last = nullptr;
        if (it != log.end())
            for (const auto& entry : it->second)
                if (entry.first >= fromBlock)
                    last = &entry;

        if (last == nullptr)
        {
            if (++missing <= 5)
                ADD_FAILURE() << when << ": the host never heard " << id;
            continue;
        }

        if (std::abs (last->second - value) > 1.0e-5f * juce::jmax (1.0f, std::abs (value)) && ++wrong <= 5)
            ADD_FAILURE() << when << ": the host heard " << id << " = " << last->second << ", the plug-in has " << value;
    }

    EXPECT_EQ (missing, 0) << when;
    EXPECT_EQ (wrong, 0) << when;
}
} // namespace

TEST (Lv2Host, TheHostLearnsEveryValueAfterInstantiationAndAfterARestore)
{
    // A state with 20 values away from their defaults, spread over the layout.
    QsEffectAudioProcessor source;
    std::vector<juce::AudioProcessorParameter*> floats;
    for (auto* p : source.getParameters())
        if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr && p->isAutomatable())
            floats.push_back (p);
    ASSERT_GE (floats.size(), 20u);

    for (size_t k = 0; k < 20; ++k)
    {
        auto* p = floats[k * floats.size() / 20];
        p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 0.8f : 0.2f);
    }

    juce::MemoryBlock state;
    source.getStateInformation (state);

    // What the plug-in holds after that restore, and before it.
    QsEffectAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    const auto afterRestore = plainValues (restored);
    QsEffectAudioProcessor fresh;
    const auto atInstantiation = plainValues (fresh);
    ASSERT_EQ (afterRestore.size(), 621u);

    TempDir tmp;
    const auto stateFile = tmp.dir.getChildFile ("state.txt");
    const auto logFile = tmp.dir.getChildFile ("patch.log");
    ASSERT_TRUE (stateFile.replaceWithText (state.toBase64Encoding()));

    // A live host at 128-sample blocks whose notify buffer holds 8 KiB: 621 values at once would
    // need 44 KiB, so they have to come spread over the blocks (about 0.4 s for all of them).
    constexpr int restoreAt = 500;
    const auto hosted = run ({ hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--rate", "48000",
                               "--block", "128", "--frames", juce::String (128 * (restoreAt + 700)), "--realtime",
                               "--notify-capacity", "8192", "--state", stateFile.getFullPathName(), "--restore-at",
                               juce::String (restoreAt), "--patch-log", logFile.getFullPathName(), "--out",
                               tmp.dir.getChildFile ("out.f32").getFullPathName() });
    ASSERT_TRUE (hosted.finished);
    ASSERT_EQ (hosted.exitCode, 0) << hosted.output;
    EXPECT_TRUE (hosted.output.contains (", incomplete 0,")) << "a message was cut off: " << hosted.output;

    const auto log = readPatchLog (logFile);

    PatchLog beforeRestore;
    for (const auto& [id, entries] : log)
        for (const auto& entry : entries)
            if (entry.first < restoreAt)
                beforeRestore[id].push_back (entry);

    expectHostHeard (beforeRestore, atInstantiation, 0, "after instantiation");
    expectHostHeard (log, afterRestore, restoreAt, "after the restore");
}

//==============================================================================
// A host rendering offline runs block after block with no message-thread tick in between: the
// latency port must say each block's delay all the same, the first block's included.
struct OfflineLatencyCase
{
    const char* name;
    Settings settings;
};

void PrintTo (const OfflineLatencyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2HostOfflineLatency : public ::testing::TestWithParam<OfflineLatencyCase>
{
};

TEST_P (Lv2HostOfflineLatency, ThePortSaysTheMeasuredDelayFromTheFirstBlock)
{
    constexpr int frames = 4096, impulseAt = 1000, renders = 20;
    TempDir tmp;
    const auto inFile = tmp.dir.getChildFile ("impulse.f32");
    std::vector<float> input ((size_t) frames * 2, 0.0f);
    input[(size_t) impulseAt * 2] = input[(size_t) impulseAt * 2 + 1] = 0.5f;
    ASSERT_TRUE (writeFloats (inFile, input));

    juce::StringArray args { hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--freewheel",
                             "--rate", "48000", "--block", "256", "--frames", juce::String (frames),
                             "--in", inFile.getFullPathName() };
    for (const auto& [id, value] : GetParam().settings)
        args.addArray ({ "--set", id + "=" + juce::String (value) });

    for (int r = 0; r < renders; ++r)
    {
        const auto outFile = tmp.dir.getChildFile ("out" + juce::String (r) + ".f32");
        auto withOut = args;
        withOut.addArray ({ "--out", outFile.getFullPathName() });
        const auto hosted = run (withOut);
        ASSERT_TRUE (hosted.finished);
        ASSERT_EQ (hosted.exitCode, 0);

        const auto output = readFloats (outFile);
        ASSERT_EQ (output.size(), input.size());
        int peakAt = -1;
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i)
            if (const float a = std::abs (output[(size_t) i * 2]); a > peak)
            {
                peak = a;
                peakAt = i;
            }
        ASSERT_GT (peak, 0.1f) << "the impulse must come through";
        const int delay = peakAt - impulseAt;

        // The host logs the port after the first block and whenever it changes.
        const auto lines = juce::StringArray::fromLines (hosted.output);
        int logged = 0;
        for (const auto& line : lines)
            if (line.startsWith ("latency after block "))
            {
                ++logged;
                EXPECT_EQ (line.fromFirstOccurrenceOf (": ", false, false).getIntValue(), delay) << "render " << r << ": " << line;
            }
        EXPECT_GE (logged, 1) << "render " << r;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Lv2Host,
    Lv2HostOfflineLatency,
    ::testing::Values (OfflineLatencyCase { "limiterOffFromTheFirstBlock", { { "limiterEnabled", 0.0f } } },
                       // The octaver's dry path, delayed by the shifter's delay, carries the impulse.
                       OfflineLatencyCase { "octaverOctaveUp",
                                            { { "psEnabled", 1.0f },
                                              { "psSemitones", 12.0f },
                                              { "psOctBase", 0.0f },
                                              { "psSignalsmithDry", 1.0f },
                                              { "psSignalsmithDelayDry", 1.0f } } }),
    [] (const ::testing::TestParamInfo<OfflineLatencyCase>& p) { return std::string (p.param.name); });

//==============================================================================
// The bundle in our lilv host, live (a block's duration between blocks) and free-wheeling (the
// port at 1, as a host marks an export): the host sets `selectSlotB` at 2.0 s and saves the state
// once the render is over (support/SlotSwitchCases.h).
class Lv2HostSlotSwitch : public ::testing::TestWithParam<slotswitch::Case>
{
};

TEST_P (Lv2HostSlotSwitch, AnAutomatedSwitchLandsWhereItWasAskedAndTheStateNamesOneSlot)
{
    namespace sw = slotswitch;
    const auto& c = GetParam();
    const auto frames = (long long) (sw::renderSeconds (c) * sw::sampleRate);

    TempDir tmp;
    const auto inFile = tmp.dir.getChildFile ("in.f32");
    const auto outFile = tmp.dir.getChildFile ("out.f32");
    const auto stateFile = tmp.dir.getChildFile ("state.txt");
    const auto savedFile = tmp.dir.getChildFile ("saved.txt");
    std::vector<float> input ((size_t) frames * 2);
    for (long long i = 0; i < frames; ++i)
        input[(size_t) i * 2] = input[(size_t) i * 2 + 1] = sw::inputSample (i);
    ASSERT_TRUE (writeFloats (inFile, input));
    ASSERT_TRUE (stateFile.replaceWithText (sw::stateWithSlotsOfTheirOwnLevel().toBase64Encoding()));

    juce::StringArray args { hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, c.offline ? "--freewheel" : "--realtime",
                             "--rate", juce::String (sw::sampleRate), "--block", juce::String (c.block), "--frames", juce::String (frames),
                             "--in", inFile.getFullPathName(), "--out", outFile.getFullPathName(), "--state", stateFile.getFullPathName(),
                             "--save-to", savedFile.getFullPathName() };
    for (const auto& ask : sw::asksOf (c))
        args.addArray ({ "--set-at", juce::String (ask.frame) + ":" + ask.parameter + "=" + juce::String (ask.value) });
    if (c.pausesAroundTheSwitch)
        args.addArray ({ "--pause-after", juce::String (sw::frameAt (sw::askedAt - 0.02)) + ":" + juce::String (sw::frameAt (sw::askedAt + 0.18)) + ":"
                                              + juce::String (sw::pauseMs) });
    const auto hosted = run (args);
    ASSERT_TRUE (hosted.finished);
    ASSERT_EQ (hosted.exitCode, 0) << hosted.output;

    const auto output = readFloats (outFile);
    ASSERT_EQ (output.size(), input.size());
    std::vector<float> left ((size_t) frames);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = output[i * 2];

    juce::MemoryBlock saved;
    ASSERT_TRUE (saved.fromBase64Encoding (savedFile.loadFileAsString().trim()));
    sw::expectSwitchLanded (c, left, sw::savedSlotsOf (saved.getData(), saved.getSize()));
}

INSTANTIATE_TEST_SUITE_P (Lv2Host, Lv2HostSlotSwitch, ::testing::ValuesIn (slotswitch::casesFor (slotswitch::Host::lv2)), slotswitch::caseName);

//==============================================================================
// Sixteen instances, each made and freed by a host thread of its own, while the comparison slots
// are switched under automation: each life ends either right after a switch was asked for, or
// after a pause with no block, in which the plug-in's own message thread takes the switch over
// and loads the slot. Freeing must wait for that work and keep every later one away; under
// scripts/sanitize.sh (ThreadSanitizer, AddressSanitizer) the host exits non-zero on any report.
TEST (Lv2Host, InstancesFreedWhileTheirSlotsSwitch)
{
    juce::StringArray args { hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--instances", "16",
                             "--lives", "4", "--block", "256", "--seed", "44" };
    for (int slot = 0; slot < 6; ++slot)
        args.addArray ({ "--hop", "selectSlot" + juce::String::charToString ((juce::juce_wchar) ('A' + slot)) });
    for (const auto* id : { "reverbMix", "compThreshold", "delayMix", "inputGain" })
        args.addArray ({ "--vary", id });

    const auto hosted = run (args, 600000);
    ASSERT_TRUE (hosted.finished) << "host timed out";
    ASSERT_EQ (hosted.exitCode, 0) << hosted.output;
    EXPECT_TRUE (hosted.output.contains ("16 instance(s) x 4 lives")) << hosted.output;
}

// A saved state string whose byte count no text can carry (a damaged session file, or one written
// by hand) is refused: the host runs on and the plug-in keeps its defaults.
TEST (Lv2Host, AStateStringWithAnImpossibleByteCountIsRefusedAndThePlugInKeepsItsDefaults)
{
    // A real state, louder and panned: had any of it been applied, the rendering would show it.
    QsEffectAudioProcessor source;
    for (const auto& [id, value] : Settings { { "outputGain", -12.0f }, { "outputPan", 0.6f }, { "inputGain", 6.0f } })
        source.apvts.getParameter (id)->setValueNotifyingHost (source.apvts.getParameter (id)->convertTo0to1 (value));
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto body = state.toBase64Encoding().fromFirstOccurrenceOf (".", true, false);

    TempDir tmp;
    const auto render = [&] (const juce::String& stateText, const juce::String& name) { return renderWithState (tmp.dir, stateText, name).first; };

    const auto defaults = render ({}, "defaults");
    ASSERT_EQ (defaults.size(), 4800u * 2);
    ASSERT_NE (render (state.toBase64Encoding(), "intact"), defaults) << "the intact state changes the sound";

    for (const auto* count : { "-1", "-2147483648", "3000000000", "4294967295" })
    {
        SCOPED_TRACE (count);
        EXPECT_EQ (render (count + body, "count" + juce::String (count)), defaults);
    }
}

// A state string whose own byte count, or whose document's "base64:..." attributes, claim more
// bytes than their text carries costs the host no more memory than a state may take.
TEST (Lv2Host, ByteCountsLargerThanTheirTextCostNoMoreMemoryThanAState)
{
    QsEffectAudioProcessor source;
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto body = state.toBase64Encoding().fromFirstOccurrenceOf (".", true, false);

    const auto stateStringOf = [] (const juce::String& xmlText) {
        const auto xml = juce::parseXML (xmlText);
        juce::MemoryBlock block;
        if (xml != nullptr)
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block.toBase64Encoding();
    };

    TempDir tmp;
    for (const int count : { 1 << 20, 100 << 20, std::numeric_limits<int>::max() })
    {
        const auto attribute = [count] (const char* name) { return juce::String (" base64:") + name + "=\"" + juce::String (count) + ".\""; };
        const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";

        const std::pair<const char*, juce::String> rows[] = {
            { "one attribute", stateStringOf ("<Parameters formatVersion=\"1\"" + attribute ("a") + ">" + change + "</Parameters>") },
            { "two attributes", stateStringOf ("<Parameters formatVersion=\"1\"" + attribute ("a") + attribute ("b") + ">" + change + "</Parameters>") },
            { "the state string's own count", juce::String (count) + body },
        };

        for (const auto& [name, text] : rows)
        {
            SCOPED_TRACE (juce::String (count) + " bytes, " + name);
            expectRestoreCostsNoMoreThanAState (tmp.dir, text);
        }
    }
}

// The host hears whether the plug-in took a saved state: a string that holds no document the
// processor takes is answered with an error, and the plug-in keeps what it had.
TEST (Lv2Host, AStateTheProcessorRefusesIsAnsweredWithAnError)
{
    const auto stateStringOf = [] (const juce::String& xmlText) { return testsupport::wrappedDocument (xmlText).toBase64Encoding(); };

    const juce::String change = "<PARAM id=\"outputGain\" value=\"-12\"/>";
    const juce::String document = "<Parameters formatVersion=\"1\">" + change + "</Parameters>";

    struct Row { juce::String name; juce::String state; bool loads; };
    std::vector<Row> rows = {
        { "another root", stateStringOf ("<NotParameters formatVersion=\"1\">" + change + "</NotParameters>"), false },
        { "XML cut off", stateStringOf (document.dropLastCharacters (8)), false },
        { "no document at all", juce::MemoryBlock ("not a wrapped document", 22).toBase64Encoding(), false },
        { "an empty block", "0.", false },
        { "not base64", "no byte count here", false },
        { "a count larger than its text", "2147483647.AAAA", false },
        { "a document", stateStringOf (document), true },
    };
    // Nested past what the parser's stack holds, behind a quote that opens no value: before,
    // the check let these through and the parser took the host down with it.
    for (const auto& [name, text] : testsupport::documentsNestedBehindAQuote ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, stateStringOf (text), false });
    for (const auto& [name, bytes] : testsupport::documentsDefiningEntities ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, testsupport::wrappedDocument (bytes).toBase64Encoding(), false });
    // An instruction before text held the host for ever; markup behind overlong UTF-8 and an
    // attribute given twice went past the check.
    for (const auto& [name, bytes] : testsupport::documentsTheCheckOnceReadOtherwise ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, testsupport::wrappedDocument (bytes).toBase64Encoding(), false });

    TempDir tmp;
    const auto render = [&] (const juce::String& stateText, const juce::String& name) { return renderWithState (tmp.dir, stateText, name); };

    const auto defaults = render ({}, "defaults").first;
    ASSERT_EQ (defaults.size(), 4800u * 2);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto [rendered, output] = render (row.state, "row");
        const auto answer = output.fromFirstOccurrenceOf ("state restore: answered ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        ASSERT_TRUE (answer.isNotEmpty()) << output;

        if (row.loads)
        {
            EXPECT_EQ (answer.getIntValue(), 0); // LV2_STATE_SUCCESS
            EXPECT_NE (rendered, defaults) << "the document's output gain is heard";
        }
        else
        {
            EXPECT_NE (answer.getIntValue(), 0);
            EXPECT_EQ (rendered, defaults);
        }
    }
}

// The per-user settings file is read as the host instantiates the plug-in. One the JSON parser
// would read otherwise than its check (a minus sign that took a bracket for a digit, an overlong
// bracket) is refused: before, each ended the host at every load. The log says so, and the file
// stays for the next folder change to keep aside, as every refused settings file.
TEST (Lv2Host, ASettingsFileTheParserWouldReadOtherwiseIsRefusedAsTheHostInstantiatesThePlugIn)
{
    TempDir tmp;
    const ScopedEnv home ("HOME", tmp.dir.getFullPathName());
    const ScopedEnv config ("XDG_CONFIG_HOME", tmp.dir.getChildFile (".config").getFullPathName());
    const auto settings = tmp.dir.getChildFile (".config/.quorvath_selbrix/tolvesca2_settings.json");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory().wasOk());

    const auto bytesOf = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const auto folderText = "{\"lastPresetDirectory\": \"" + testsupport::repeatedPiece ("/.", 128 * 1024) + "\"}";

    struct Row { const char* name; juce::MemoryBlock bytes; juce::String reason; };
    const Row rows[] = {
        { "[-], 60,000 times (240 KB)", testsupport::repeatedBytes ("[-],", 60000), "holds a minus sign before something other than a number's digits" },
        { "'[' in two bytes, 60,000 times (120 KB)", testsupport::repeatedBytes ("\xc1\x9b", 60000), "is not UTF-8 text" },
        // Each of these cost seconds, the folder the square of its length (92.7 s for 1 MB).
        { "small arrays (1 MB)", bytesOf (testsupport::jsonOfManyValues (1).front().second), "holds more than 4096 values" },
        { "a folder of 256 KB of /.", bytesOf (folderText), "names a folder of " + juce::String (256 * 1024) + " bytes, longer than any path" },
    };

    for (const auto& [name, bytes, reason] : rows)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (settings.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto [rendered, output] = renderWithState (tmp.dir, {}, "settings");
        EXPECT_EQ (rendered.size(), 4800u * 2) << "the host ended before it rendered";
        EXPECT_TRUE (output.contains ("the settings file " + settings.getFullPathName() + " " + reason)) << output;

        juce::MemoryBlock kept;
        EXPECT_TRUE (settings.loadFileAsData (kept) && kept == bytes) << "loading never writes";
    }
}

//==============================================================================
// A host that saves the state on a thread of its own while automation hops between the
// comparison slots, as hosts do when they save a session during playback. The six slots come
// with values of their own from a state restored first; every state the host saved must be one
// slot's sound whole (validation/SlotWholeness.h). Under scripts/sanitize.sh (ThreadSanitizer)
// the host exits non-zero on any report, and the save must not race the slot load.
TEST (Lv2Host, StatesSavedOnAHostThreadWhileTheSlotsSwitchAreEachOneSlotWhole)
{
    auto created = validation::createProcessor (2);
    auto* source = dynamic_cast<QsEffectAudioProcessor*> (created.get());
    ASSERT_NE (source, nullptr);
    validation::prepare (*source, 48000.0, 256);
    const auto expected = validation::giveEachSlotItsOwnValues (*source);
    for (const auto& slot : expected)
        ASSERT_GT (slot.size(), 100u);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    const auto byId = validation::parametersById (*source);

    TempDir tmp;
    const auto stateFile = tmp.dir.getChildFile ("state.txt");
    const auto savesFile = tmp.dir.getChildFile ("saves.txt");
    ASSERT_TRUE (stateFile.replaceWithText (state.toBase64Encoding()));

    // Two seconds at the pace of a live host: the plug-in's message thread takes each switch over
    // within a few hundred milliseconds, so several of them run while the saves go on.
    juce::StringArray args { hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--rate", "48000", "--block", "256",
                             "--frames", juce::String (48000 * 2), "--realtime", "--state", stateFile.getFullPathName(),
                             "--saves", savesFile.getFullPathName(), "--seed", "51",
                             "--out", tmp.dir.getChildFile ("out.f32").getFullPathName() };
    for (int slot = 0; slot < validation::numSlots; ++slot)
        args.addArray ({ "--hop", qs::core::SlotManager::getSlotParamId (slot) });

    const auto hosted = run (args, 600000);
    ASSERT_TRUE (hosted.finished) << "host timed out";
    ASSERT_EQ (hosted.exitCode, 0) << hosted.output;

    int saves = 0, torn = 0;
    std::set<int> currentSlots;
    juce::StringArray tears;
    for (const auto& line : juce::StringArray::fromLines (savesFile.loadFileAsString().trimEnd()))
    {
        juce::MemoryBlock saved;
        ASSERT_TRUE (saved.fromBase64Encoding (line)) << "save " << saves;
        ++saves;

        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()))
            if (const auto* slots = xml->getChildByName ("ComparisonSlots"))
                currentSlots.insert (slots->getIntAttribute ("currentSlot", -1));

        // The hops are automation of the select parameters: a save may come between one and its switch.
        if (const auto tear = validation::slotTear (saved, expected, byId, false); tear.isNotEmpty() && ++torn <= 3)
            tears.add (tear);
    }

    EXPECT_GE (saves, 8);
    EXPECT_GE (currentSlots.size(), 3u) << "the slots must have switched while the host saved";
    EXPECT_EQ (torn, 0) << saves << " saves; the first torn ones: " << tears.joinIntoString (" | ");
}

// A state naming the player's file loads it on the restore itself, inside the host: a file of a
// few hundred bytes whose header claims 65,535 channels, two billion samples a second or chunks
// beyond its end is refused there, at a host rate that converts it, and the host runs on at its
// size. Files whose streams are not what their first header says took the host down: FLAC frames
// of fewer channels than the stream states (refused), and a chained Ogg file whose second stream
// has fewer (loaded).
TEST (Lv2Host, AStateNamingAnAudioFileWithAnImpossibleHeaderLeavesTheHostRunning)
{
    TempDir tmp;
    const std::pair<const char*, juce::File> files[] = { { "65,535 channels", tmp.dir.getChildFile ("channels.wav") },
                                                         { "2,147,483,647 Hz", tmp.dir.getChildFile ("rate.wav") },
                                                         // WAV chunks claiming more than the file holds
                                                         { "a cue-label list past the end", tmp.dir.getChildFile ("list.wav") },
                                                         { "an inst chunk claiming 2 GB", tmp.dir.getChildFile ("inst.wav") },
                                                         { "FLAC frames of 2 channels stated as 8", tmp.dir.getChildFile ("frames.flac") },
                                                         { "a chained Ogg, stereo then mono", tmp.dir.getChildFile ("chained.ogg") } };
    ASSERT_TRUE (testaudio::writeWavClaiming (files[0].second, 65535, 48000));
    ASSERT_TRUE (testaudio::writeWavClaiming (files[1].second, 2, 2147483647u));
    ASSERT_TRUE (testaudio::writeHex (files[2].second, testaudio::wavCueListPastItsEnd));
    ASSERT_TRUE (testaudio::writeHex (files[3].second, testaudio::wavInstClaiming2GB));
    ASSERT_TRUE (testaudio::writeFlacOfFramesTheStreamInfoDoesNotDescribe (files[4].second));
    ASSERT_TRUE (testaudio::writeChainedOgg (files[5].second));

    for (const auto& [name, file] : files)
    {
        const auto state = defaultStateNamingThePlayersFile (file);
        ASSERT_TRUE (state.isNotEmpty());
        for (const auto* rate : { "22050", "48000" })
        {
            SCOPED_TRACE (juce::String (name) + " at " + rate + " Hz");
            expectRestoreCostsNoMoreThanAState (tmp.dir, state, { "--rate", rate });
        }
    }
}

// A state naming a FLAC file whose seek table points petabytes past its end (found by fuzzing: the
// restore never returned at 48 kHz) returns within seconds at common host rates, the host alive.
TEST (Lv2Host, AStateNamingAFlacWhoseSeekTablePointsPastItsEndReturnsAtEveryRate)
{
    TempDir tmp;
    const auto file = juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-point-past-the-end.flac");
    ASSERT_TRUE (file.existsAsFile());

    const auto state = defaultStateNamingThePlayersFile (file);
    ASSERT_TRUE (state.isNotEmpty());
    const auto stateFile = tmp.dir.getChildFile ("state.txt");
    ASSERT_TRUE (stateFile.replaceWithText (state));

    for (const auto* rate : { "16000", "22050", "44100", "48000", "96000", "192000" })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        const auto hosted = run ({ hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--rate", rate, "--frames", "4800", "--state",
                                   stateFile.getFullPathName(), "--out", tmp.dir.getChildFile ("out.f32").getFullPathName() },
                                 30000);
        ASSERT_TRUE (hosted.finished) << "the restore never returned";
        EXPECT_EQ (hosted.exitCode, 0) << hosted.output;
        EXPECT_TRUE (hosted.output.contains ("state restore: answered 0")) << hosted.output;
    }
}

// The host deactivates and activates the plug-in after two seconds of sound (the user changed the
// device or the buffer size; the framework's wrapper releases and prepares the processor again),
// then plays silence: bit for bit what a fresh processor gives for that silence, from the first
// sample on.
TEST (Lv2Host, AReactivationLeavesNothingOfTheStreamBefore)
{
    struct Row
    {
        double rate;
        int block;
        Settings settings;
    };
    const Row rows[] = {
        { 48000.0, 512, {} },
        { 44100.0, 128, { { "delayEnabled", 1.0f }, { "delayMix", 1.0f }, { "delayFeedback", 0.5f } } },
        { 96000.0, 1024, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.rate) + " Hz, blocks of " + juce::String (row.block) + ", " + juce::String ((int) row.settings.size())
                      + " settings");
        TempDir tmp;
        const int soundBlocks = (int) std::ceil (2.0 * row.rate / row.block);
        const int silentFrames = (int) row.rate;
        const int frames = soundBlocks * row.block + silentFrames;

        auto input = makeStereoInput (frames, row.rate);
        std::fill (input.begin() + (std::ptrdiff_t) soundBlocks * row.block * 2, input.end(), 0.0f);
        const auto inFile = tmp.dir.getChildFile ("in.f32");
        const auto outFile = tmp.dir.getChildFile ("out.f32");
        ASSERT_TRUE (writeFloats (inFile, input));

        juce::StringArray args { hostExe.getFullPathName(), bundleDir.getFullPathName(), pluginUri, "--rate", juce::String (row.rate),
                                 "--block", juce::String (row.block), "--frames", juce::String (frames), "--in", inFile.getFullPathName(),
                                 "--out", outFile.getFullPathName(), "--reactivate-at", juce::String (soundBlocks) };
        for (const auto& [id, value] : row.settings)
            args.addArray ({ "--set", id + "=" + juce::String (value) });

        const auto hosted = run (args);
        ASSERT_TRUE (hosted.finished) << "host timed out";
        ASSERT_EQ (hosted.exitCode, 0) << hosted.output;
        const auto lv2 = readFloats (outFile);
        ASSERT_EQ (lv2.size(), (size_t) frames * 2);

        const std::vector<float> silence ((size_t) silentFrames * 2, 0.0f);
        const auto fresh = renderInProcess (silence, silentFrames, row.rate, row.block, row.settings);
        const size_t from = (size_t) soundBlocks * (size_t) row.block * 2;
        for (size_t i = 0; i < fresh.size(); ++i)
            ASSERT_EQ (lv2[from + i], fresh[i]) << "frame " << i / 2 << " after the reactivation, channel " << i % 2;
    }
}
