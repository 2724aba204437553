#pragma once

// A comparison-slot switch a host automates, rendered the ways hosts render: one table of cases
// for the processor run directly, the LV2 bundle in our lilv host and the CLAP plug-in in our
// CLAP host, in real time and offline. Each host's suite runs the rows of its own host and
// checks them here alike: a state whose slot B is slot A 12 dB quieter (output gain), a 220 Hz
// sine in, the host setting `selectSlotB` at 2.0 s; the level must fall 12 dB where it was asked
// (within the switch's fade: a fade-out, a few silent blocks, a fade-in), and the state the host
// saves afterwards names one current slot, B, with its select parameter alone on.

#include "core/QsEffectAudioProcessor.h"
#include "support/CaseNames.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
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

struct Case
{
    const char* name;
    Host host;
    bool offline;
    Renderer renderer;
    bool hostTimers; // CLAP: the host offers timer support (always answering request_callback)
    bool twoInOneBlock = false; // the host turns `selectSlotC` on just before `selectSlotB`, at the same frame
};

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
    { "processor offline two in one block", Host::processor, true, Renderer::mainThread, true, true },
    { "processor offline on a thread of its own two in one block", Host::processor, true, Renderer::ownThread, true, true },
    { "lv2 free wheeling two in one block", Host::lv2, true, Renderer::ownThread, true, true },
    { "clap offline on the main thread two in one block", Host::clap, true, Renderer::mainThread, true, true },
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

inline constexpr double sampleRate = 48000.0;
inline constexpr int blockSize = 512;
inline constexpr double askedAt = 2.0;
inline constexpr long long askedFrame = 96000;
inline constexpr double frequency = 220.0;
inline constexpr float amplitude = 0.25f;
inline constexpr float slotBGainDb = -12.0f;

/** Offline the whole switch (a 256-sample fade-out, two silent blocks, the load, two silent
    blocks, a 256-sample fade-in) comes within this of the asked time; two asked for in one block
    take two switches where the first had started before the second was asked for (a host setting
    them on the message thread). In real time the message thread's timers take the switch up, as
    fast as the machine lets them: the render runs on long enough for any of them. */
inline constexpr double offlineWithin = 0.1;
inline double renderSeconds (const Case& c) { return c.offline ? 2.5 : 3.0; }

/** The input: the sine on both channels. */
inline float inputSample (long long frame)
{
    return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) frame / sampleRate);
}

/** A document whose current slot A has the defaults and whose slot B is the same sound with the
    output gain 12 dB lower. */
inline juce::MemoryBlock stateWithQuieterSlotB()
{
    QsEffectAudioProcessor source;
    source.prepareToPlay (sampleRate, blockSize);
    auto* gain = source.apvts.getParameter ("outputGain");
    gain->setValueNotifyingHost (gain->convertTo0to1 (slotBGainDb));
    source.slotManager.copyCurrentStateToSlot (1);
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

    std::string describe() const
    {
        std::ostringstream s;
        s << "level " << changeDb << " dB, leaves slot A's at " << departs << " s, settles at " << landed << " s";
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
    EXPECT_NEAR (l.changeDb, (double) slotBGainDb, 1.0) << "slot B's level by the end of the render";
    // The host's block may start up to a block before the asked frame (LV2 applies its messages at
    // the block start), and the peak windows are 10 ms long.
    EXPECT_GE (l.departs, askedAt - (double) blockSize / sampleRate - 0.01) << "nothing changes before the switch is asked for";
    if (c.offline)
        EXPECT_LE (l.landed, askedAt + (c.twoInOneBlock ? 2.0 : 1.0) * offlineWithin) << "the switch lands where it was asked";
    else
        EXPECT_LE (l.landed, renderSeconds (c) - 0.3) << "the switch lands";
    EXPECT_TRUE (saved.namesOne (1)) << saved.describe();
}

} // namespace slotswitch
