#pragma once

// Comparison-slot switches a host automates, rendered the ways hosts render: one table of cases
// for the processor run directly, the LV2 bundle in our lilv host and the CLAP plug-in in our
// CLAP host, in real time and offline. Each host's suite runs the rows of its own host and
// checks them here alike: a state whose six slots differ only in output gain, a 220 Hz sine in,
// the host asking from 2.0 s on for the slots of the row (select lanes, next presses); the level
// must land on the slot asked for last where it was asked (within the switches' fades: a
// fade-out, a few silent blocks, a fade-in, one switch after another), and the state the host
// saves afterwards names one current slot, that one, with its select parameter alone on.
// Offline, no switch clicks and none leaves the output silent for longer than its own fade's
// silent blocks, however long the host pauses between blocks or holds its main thread.

#include "core/QsEffectAudioProcessor.h"
#include "support/CaseNames.h"
#include "support/HangGuard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace slotswitch
{

enum class Host
{
    processor,
    lv2,
    clap
};

/** Who renders: the host's main (message) thread, or a thread of its own while the main thread
    runs its loop (answering request_callback, firing timers where it offers them). */
enum class Renderer
{
    mainThread,
    ownThread
};

inline constexpr double sampleRate = 48000.0;
inline constexpr int blockSize = 512;
inline constexpr double askedAt = 2.0;
inline constexpr double frequency = 220.0;
inline constexpr float amplitude = 0.25f;
/** Each slot's output gain: A the defaults, the others the same sound at these levels. */
inline constexpr float slotGainDb[] = { 0.0f, -12.0f, -6.0f, -18.0f, -3.0f, -9.0f };

struct Case
{
    const char* name;
    Host host;
    bool offline;
    Renderer renderer;
    bool hostTimers; // CLAP: the host offers timer support (always answering request_callback)
    /** What the host asks for, one character an ask, from `askedAt` on, `apart` seconds after
        each other: a slot's letter turns that slot's select parameter on and the one it turned on
        before off (as a host's select lanes do), '+' presses `snapshotSlotNext` (on, and off again
        halfway to the next ask). Two letters at once turn both on in one frame. */
    const char* asks = "B";
    double apart = 0.0;
    int block = blockSize;
    /** A thread of its own renders; its host's main thread, once it has started the switch, is
        busy for `heldSeconds` (no turn of its loop, no callback), while the render goes on for a
        second; then the rest is rendered once the main thread is back and has turned once. */
    bool holdsMainThread = false;
    /** A thread of its own renders, waiting `pauseMs` after each block that starts within 0.02 s
        before the first ask to 0.18 s after it (a host taking its time: a slow disk, a heavy track). */
    bool pausesAroundTheSwitch = false;
};

inline constexpr double heldSeconds = 3.0;
inline constexpr double renderedWhileHeld = 1.0;
inline constexpr int pauseMs = 150;

inline constexpr Case cases[] = {
    { "processor real time", Host::processor, false, Renderer::mainThread, true },
    { "processor offline on the message thread", Host::processor, true, Renderer::mainThread, true },
    { "processor offline on a thread of its own", Host::processor, true, Renderer::ownThread, true },
    { "lv2 real time", Host::lv2, false, Renderer::ownThread, true },
    { "lv2 free wheeling", Host::lv2, true, Renderer::ownThread, true },
    { "clap real time with timers", Host::clap, false, Renderer::mainThread, true },
    { "clap real time callbacks only", Host::clap, false, Renderer::mainThread, false },
    { "clap offline on the main thread", Host::clap, true, Renderer::mainThread, true },
    { "clap offline on the main thread callbacks only", Host::clap, true, Renderer::mainThread, false },
    { "clap offline on a thread of its own", Host::clap, true, Renderer::ownThread, true },
    { "clap offline on a thread of its own callbacks only", Host::clap, true, Renderer::ownThread, false },
    // Two select parameters in one block: the last one asked for is the slot the render ends on.
    { "processor offline two in one block", Host::processor, true, Renderer::mainThread, true, "CB" },
    { "processor offline on a thread of its own two in one block", Host::processor, true, Renderer::ownThread, true, "CB" },
    { "lv2 free wheeling two in one block", Host::lv2, true, Renderer::ownThread, true, "CB" },
    { "clap offline on the main thread two in one block", Host::clap, true, Renderer::mainThread, true, "CB" },
    // Back to the slot being left while the switch away from it runs: the render ends on it.
    { "processor offline back to the slot left", Host::processor, true, Renderer::mainThread, true, "BA", 0.02 },
    { "processor real time back to the slot left", Host::processor, false, Renderer::mainThread, true, "BA", 0.02 },
    { "lv2 free wheeling back to the slot left", Host::lv2, true, Renderer::ownThread, true, "BA", 0.02 },
    { "lv2 free wheeling back to the slot left block 1024", Host::lv2, true, Renderer::ownThread, true, "BA", 0.05, 1024 },
    { "lv2 free wheeling back to the slot left block 4096", Host::lv2, true, Renderer::ownThread, true, "BA", 0.05, 4096 },
    { "lv2 real time back to the slot left", Host::lv2, false, Renderer::ownThread, true, "BA", 0.02 },
    { "clap offline on a thread of its own back to the slot left", Host::clap, true, Renderer::ownThread, true, "BA", 0.02, 1024 },
    { "clap offline on the main thread back to the slot left", Host::clap, true, Renderer::mainThread, true, "BA", 0.05, 4096 },
    // Three asks within one switch's fade (a host block of 4,096 holds all three), or one after another.
    { "processor offline three asks within one switch", Host::processor, true, Renderer::ownThread, true, "BCA", 0.05, 4096 },
    { "lv2 free wheeling three asks within one switch", Host::lv2, true, Renderer::ownThread, true, "BCA", 0.05, 4096 },
    { "lv2 real time three asks", Host::lv2, false, Renderer::ownThread, true, "BCA", 0.02 },
    { "clap offline three asks within one switch", Host::clap, true, Renderer::ownThread, true, "BCA", 0.05, 4096 },
    { "clap real time three asks within one switch callbacks only", Host::clap, false, Renderer::mainThread, false, "BCA", 0.005 },
    // Next pressed three times: each press counts from the slot the sound goes to.
    { "processor offline next three times", Host::processor, true, Renderer::mainThread, true, "+++", 0.05, 4096 },
    { "lv2 free wheeling next three times", Host::lv2, true, Renderer::ownThread, true, "+++", 0.05, 4096 },
    { "clap offline next three times", Host::clap, true, Renderer::ownThread, true, "+++", 0.05, 4096 },
    // The host's main thread busy for seconds right after it started the switch.
    { "processor offline main thread held", Host::processor, true, Renderer::ownThread, true, "B", 0.0, blockSize, true },
    { "clap offline main thread held", Host::clap, true, Renderer::ownThread, true, "B", 0.0, blockSize, true },
    { "clap offline main thread held callbacks only", Host::clap, true, Renderer::ownThread, false, "B", 0.0, blockSize, true },
    // A host pausing between blocks while the switch runs.
    { "processor offline pausing between blocks", Host::processor, true, Renderer::ownThread, true, "B", 0.0, 1024, false, true },
    { "lv2 free wheeling pausing between blocks", Host::lv2, true, Renderer::ownThread, true, "B", 0.0, 1024, false, true },
    { "clap offline pausing between blocks", Host::clap, true, Renderer::ownThread, true, "B", 0.0, 1024, false, true },
};

inline void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

inline std::vector<Case> casesFor (Host host)
{
    std::vector<Case> rows;
    for (const auto& c : cases)
        if (c.host == host)
            rows.push_back (c);
    return rows;
}

inline std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return casenames::words (info.param.name);
}

inline constexpr const char* selectIds[] = { "selectSlotA", "selectSlotB", "selectSlotC", "selectSlotD", "selectSlotE", "selectSlotF" };

/** One value the host sets, at a frame of the render. */
struct Ask
{
    long long frame;
    const char* parameter;
    float value;
};

inline long long frameAt (double seconds) { return (long long) std::llround (seconds * sampleRate); }
inline int countAsks (const Case& c) { return (int) std::char_traits<char>::length (c.asks); }
inline double lastAskAt (const Case& c) { return askedAt + c.apart * (countAsks (c) - 1); }

/** The values the host sets for the row's asks, in the order it sets them. */
inline std::vector<Ask> asksOf (const Case& c)
{
    std::vector<Ask> asks;
    int selected = 0; // the select parameter the host turned on last (A, as the state has it)
    for (int i = 0; i < countAsks (c); ++i)
    {
        const auto at = askedAt + c.apart * i;
        const char ask = c.asks[i];
        if (ask == '+')
        {
            asks.push_back ({ frameAt (at), "snapshotSlotNext", 1.0f });
            asks.push_back ({ frameAt (at + c.apart / 2.0), "snapshotSlotNext", 0.0f });
            continue;
        }
        const int slot = ask - 'A';
        if (c.apart > 0.0 && slot != selected)
            asks.push_back ({ frameAt (at), selectIds[selected], 0.0f });
        asks.push_back ({ frameAt (at), selectIds[slot], 1.0f });
        selected = slot;
    }
    std::stable_sort (asks.begin(), asks.end(), [] (const Ask& a, const Ask& b) { return a.frame < b.frame; });
    return asks;
}

/** The slot the row asks for last. */
inline int lastSlotAskedFor (const Case& c)
{
    int slot = 0;
    for (int i = 0; i < countAsks (c); ++i)
        slot = c.asks[i] == '+' ? (slot + 1) % qs::core::SlotManager::numSlots : c.asks[i] - 'A';
    return slot;
}

/** Offline, a whole switch (a 256-sample fade-out, two silent blocks, the load, two silent
    blocks, a 256-sample fade-in) comes within this of its start. Asks that come one after another
    take one switch after another, the last starting once the one that runs when it comes is over;
    a main thread held until the switch has sounded the slot being left for a second starts it then. */
inline double switchWithin (const Case& c) { return std::max (0.1, 7.0 * c.block / sampleRate); }
inline double offlineLandsBy (const Case& c)
{
    if (c.holdsMainThread)
        return askedAt + renderedWhileHeld + switchWithin (c);
    return lastAskAt (c) + (countAsks (c) > 1 ? 2.0 : 1.0) * switchWithin (c);
}
/** In real time the message thread's timers take the switch up, as fast as the machine lets
    them: the render runs on long enough for any of them. */
inline double renderSeconds (const Case& c) { return c.offline ? offlineLandsBy (c) + 0.4 : lastAskAt (c) + 1.0; }

/** Which blocks a pausing host waits after. */
inline bool pausesAfter (const Case& c, long long blockStart)
{
    return c.pausesAroundTheSwitch && blockStart >= frameAt (askedAt - 0.02) && blockStart < frameAt (askedAt + 0.18);
}

/** A host's timing for a row rendered on a thread of its own: the pauses between blocks and the
    hold of its main thread. The rendering thread calls afterBlock, the main thread turns its loop
    through serve. */
class HostTiming
{
public:
    explicit HostTiming (const Case& c) : row (c) {}

    /** Rendering thread, after the block that starts at `blockStart`. */
    void afterBlock (long long blockStart)
    {
        if (pausesAfter (row, blockStart))
            std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));

        if (! row.holdsMainThread)
            return;

        const auto end = blockStart + row.block;
        // The main thread started the switch within the block that held the ask; it is busy from here.
        if (stage.load() == rendering && end > frameAt (askedAt))
        {
            stage.store (holdAsked);
            waitFor (holding);
        }
        if (stage.load() == holding && end >= frameAt (askedAt + renderedWhileHeld))
            waitFor (back);
    }

    /** Main thread: turns the loop (`pumpUntil`, `turnOnce`) until the render is `done`, busy for
        heldSeconds when the rendering thread says the switch has started. False on a hang. */
    bool serve (const std::atomic<bool>& done, const std::function<bool (const std::function<bool()>&)>& pumpUntil,
                const std::function<void()>& turnOnce)
    {
        for (;;)
        {
            if (! pumpUntil ([&] { return done.load() || stage.load() == holdAsked; }))
                return false;
            if (done.load())
                return true;
            stage.store (holding);
            std::this_thread::sleep_for (std::chrono::milliseconds ((int) (1000.0 * heldSeconds)));
            turnOnce();
            stage.store (back);
        }
    }

private:
    enum Stage
    {
        rendering,
        holdAsked,
        holding,
        back
    };

    void waitFor (Stage awaited)
    {
        testsupport::waitUntil ([&] { return stage.load() == awaited; });
    }

    const Case& row;
    std::atomic<int> stage { rendering };
};

/** The input: the sine on both channels. */
inline float inputSample (long long frame)
{
    return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) frame / sampleRate);
}

/** A document whose current slot A has the defaults and whose other slots are the same sound at
    the output gains of slotGainDb. */
inline juce::MemoryBlock stateWithSlotsOfTheirOwnLevel()
{
    QsEffectAudioProcessor source;
    source.prepareToPlay (sampleRate, blockSize);
    auto* gain = source.apvts.getParameter ("outputGain");
    for (int slot = 1; slot < qs::core::SlotManager::numSlots; ++slot)
    {
        gain->setValueNotifyingHost (gain->convertTo0to1 (slotGainDb[slot]));
        source.slotManager.copyCurrentStateToSlot (slot);
    }
    gain->setValueNotifyingHost (gain->convertTo0to1 (0.0f));
    source.slotManager.copyCurrentStateToSlot (0);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

/** Where the level changed, from the peak of each 10 ms window of one output channel. */
struct Landing
{
    double before = 0.0;      // slot A's level (peak), the second before the asked time
    double after = 0.0;       // the level over the render's last 0.2 s
    double departs = -1.0;    // start of the first window after 1 s off slot A's level by over 1 dB
    double landed = -1.0;     // start of the first window from which every one is at the last level
    double changeDb = 0.0;    // after against before
    float stepOfSlotA = 0.0f; // the largest step from one sample to the next, the second before the asked time
    float largestStep = 0.0f; // the same from 1 s to the end
    double longestSilence = 0.0; // seconds: the longest run of samples at 0 from 1 s to the end

    std::string describe() const
    {
        std::ostringstream s;
        s << "level " << changeDb << " dB, leaves slot A's at " << departs << " s, settles at " << landed
          << " s; largest step " << largestStep << " (slot A's own " << stepOfSlotA << "), longest silence " << longestSilence << " s";
        return s.str();
    }
};

inline Landing findLanding (const std::vector<float>& out)
{
    const auto window = (size_t) (0.01 * sampleRate);
    std::vector<double> peaks;
    for (size_t start = 0; start + window <= out.size(); start += window)
    {
        double peak = 0.0;
        for (size_t i = start; i < start + window; ++i)
            peak = std::max (peak, (double) std::abs (out[i]));
        peaks.push_back (peak);
    }

    const auto at = [] (size_t w) { return (double) w * 0.01; };
    const auto dbBetween = [] (double a, double b) { return 20.0 * std::log10 (std::max (a, 1.0e-9) / std::max (b, 1.0e-9)); };
    const auto mean = [&peaks] (size_t from, size_t to) {
        double sum = 0.0;
        for (size_t w = from; w < to; ++w)
            sum += peaks[w];
        return to > from ? sum / (double) (to - from) : 0.0;
    };

    Landing l;
    const auto asked = (size_t) std::lround (askedAt / 0.01);
    l.before = mean (asked - 100, asked - 1);
    l.after = mean (peaks.size() - 20, peaks.size());
    l.changeDb = dbBetween (l.after, l.before);

    for (size_t w = 100; w < peaks.size() && l.departs < 0.0; ++w)
        if (std::abs (dbBetween (peaks[w], l.before)) > 1.0)
            l.departs = at (w);

    size_t settled = peaks.size();
    while (settled > 0 && std::abs (dbBetween (peaks[settled - 1], l.after)) <= 1.0)
        --settled;
    l.landed = at (settled);

    const auto largestStep = [&out] (size_t from, size_t to) {
        float step = 0.0f;
        for (size_t i = from + 1; i < to; ++i)
            step = std::max (step, std::abs (out[i] - out[i - 1]));
        return step;
    };
    const auto second = (size_t) sampleRate;
    l.stepOfSlotA = largestStep ((asked - 100) * window, (asked - 1) * window);
    l.largestStep = largestStep (second, out.size());

    size_t run = 0, longest = 0;
    for (size_t i = second; i < out.size(); ++i)
    {
        run = out[i] == 0.0f ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    l.longestSilence = (double) longest / sampleRate;
    return l;
}

/** The slot the saved document names current, and whether its select parameters agree (that one
    on, every other off). */
struct SavedSlots
{
    int current = -1;
    std::vector<int> selectedOn;

    bool namesOne (int slot) const { return current == slot && selectedOn == std::vector<int> { slot }; }

    std::string describe() const
    {
        std::ostringstream s;
        s << "current slot " << current << ", select parameters on:";
        for (const int i : selectedOn)
            s << ' ' << (char) ('A' + i);
        return s.str();
    }
};

inline SavedSlots savedSlotsOf (const void* data, size_t size)
{
    SavedSlots saved;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    if (xml == nullptr)
        return saved;

    if (const auto* slots = xml->getChildByName ("ComparisonSlots"))
        saved.current = slots->getIntAttribute ("currentSlot", -1);

    for (int i = 0; i < qs::core::SlotManager::numSlots; ++i)
        for (const auto* p : xml->getChildIterator())
            if (p->getStringAttribute ("id") == qs::core::SlotManager::getSlotParamId (i) && p->getDoubleAttribute ("value") > 0.5)
                saved.selectedOn.push_back (i);
    return saved;
}

/** The checks every row makes. */
inline void expectSwitchLanded (const Case& c, const std::vector<float>& out, const SavedSlots& saved)
{
    const auto l = findLanding (out);
    SCOPED_TRACE (l.describe());
    const int slot = lastSlotAskedFor (c);
    EXPECT_NEAR (l.changeDb, (double) slotGainDb[slot], 1.0) << "slot " << (char) ('A' + slot) << "'s level by the end of the render";
    // The host's block may start up to a block before the asked frame (LV2 applies its messages at
    // the block start), and the peak windows are 10 ms long. A return to slot A asked for before
    // the switch away from it started leaves the level as it was.
    if (l.departs >= 0.0)
    {
        EXPECT_GE (l.departs, askedAt - (double) c.block / sampleRate - 0.01) << "nothing changes before the switch is asked for";
    }
    if (c.offline)
    {
        EXPECT_LE (l.landed, offlineLandsBy (c)) << "the switch lands where it was asked";
        // A fade's own steps, down and up, add less than half the sine's to it.
        EXPECT_LE (l.largestStep, 2.0f * l.stepOfSlotA) << "no switch clicks";
        // Each switch is silent from the end of its fade-out to the start of its fade-in, for
        // less than four blocks.
        EXPECT_LE (l.longestSilence, 4.0 * c.block / sampleRate) << "no switch leaves the output silent longer than its own fade";
    }
    else
    {
        EXPECT_LE (l.landed, renderSeconds (c) - 0.3) << "the switch lands";
    }
    EXPECT_TRUE (saved.namesOne (slot)) << saved.describe();
}

} // namespace slotswitch
