#pragma once

#include "dsp/pitch/ChromaticTuner.h"
#include "dsp/pitch/YinPitchDetector.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qs::dsp
{

/** The tuner's analysis, kept off the audio thread. The audio thread copies input into one of
    two capture buffers of `windowSize` samples; a full buffer is handed to a worker thread by an
    atomic flag (or dropped when the worker is still busy with the previous one) and capture
    goes on in the other buffer. The worker runs the pitch detector and the tuner and publishes a
    plain-data reading that the message thread fetches. The audio side never locks, allocates
    or waits. */
class TunerAnalyser
{
public:
    static constexpr int windowSize = 4096;

    TunerAnalyser();
    ~TunerAnalyser();

    TunerAnalyser (const TunerAnalyser&) = delete;
    TunerAnalyser& operator= (const TunerAnalyser&) = delete;

    /** Message thread, with no audio running: stops the worker, prepares the detector for the
        rate, clears capture and reading, starts the worker again. */
    void prepare (double sampleRate);

    /** Stops the worker thread (it is started again by prepare()). */
    void stop();

    /** Audio thread: appends the samples; every full window goes to the worker. */
    void pushSamples (const float* samples, int numSamples) noexcept;

    /** Audio thread: the next window starts empty (the tuner was switched on again). */
    void restartCapture() noexcept { writeIndex = 0; }

    /** Any thread but the audio thread: the newest reading. */
    TunerReading getLatestReading() const;
    TunerResult getLatestResult() const { return ChromaticTuner::toResult (getLatestReading()); }

    /** How many windows the worker has analysed since prepare() (for waiting on a result). */
    int getAnalysisCount() const noexcept { return analysisCount.load(); }

    /** Runs one analysis of a window on the calling thread (the worker's step; benchmarks). */
    TunerReading analyse (const float* window) noexcept;

private:
    void run();

    YinPitchDetector detector;
    ChromaticTuner tuner;

    std::array<std::vector<float>, 2> capture;
    int captureIndex = 0;
    int writeIndex = 0;

    std::atomic<int> pendingIndex { -1 };
    std::atomic<int> analysisCount { 0 };
    std::atomic<bool> stopRequested { false };

    mutable std::mutex readingLock; // worker and message thread only
    TunerReading latest;

    std::thread worker;
};

} // namespace qs::dsp
