#pragma once

#include "wrappers/clap/ClapAbi.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace qs::clap
{

/** The host's transport as JUCE's play head: set from the CLAP transport at the start of each
    block and by transport events inside it. Read and written on the audio thread only.
    Without a transport (the host is free-running) there is no position at all. */
class TransportPlayHead final : public juce::AudioPlayHead
{
public:
    void update (const clap_event_transport_t* transport, double sampleRate);
    juce::Optional<PositionInfo> getPosition() const override { return position; }

private:
    juce::Optional<PositionInfo> position;
};

inline void TransportPlayHead::update (const clap_event_transport_t* transport, double sampleRate)
{
    if (transport == nullptr)
    {
        position = {};
        return;
    }

    const auto flags = transport->flags;
    const auto beats = [] (clap_beattime t) { return (double) t / (double) CLAP_BEATTIME_FACTOR; };
    const auto seconds = [] (clap_sectime t) { return (double) t / (double) CLAP_SECTIME_FACTOR; };

    PositionInfo info;

    if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        info.setBpm (transport->tempo);

    if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
        info.setTimeSignature (TimeSignature { (int) transport->tsig_num, (int) transport->tsig_denom });

    if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
    {
        info.setPpqPosition (beats (transport->song_pos_beats));
        info.setPpqPositionOfLastBarStart (beats (transport->bar_start));
        info.setBarCount ((int64_t) transport->bar_number);

        if ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0)
            info.setLoopPoints (LoopPoints { beats (transport->loop_start_beats), beats (transport->loop_end_beats) });
    }

    if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
    {
        const auto time = seconds (transport->song_pos_seconds);
        info.setTimeInSeconds (time);
        info.setTimeInSamples ((int64_t) std::llround (time * sampleRate));
    }

    info.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
    info.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
    info.setIsLooping ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);

    position = info;
}

} // namespace qs::clap

