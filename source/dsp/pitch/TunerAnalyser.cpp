/*
 * Collects pushed samples into windows of 4096, analyses each accepted one on a worker thread and
 * publishes the latest reading under a lock. pendingIndex hands a full buffer to the worker and,
 * set back to -1, returns it. prepare has to come before any result can appear, since the
 * constructor starts no worker.
 */
#include "dsp/pitch/TunerAnalyser.h"

#include <chrono>

namespace qs::dsp
{

TunerAnalyser::TunerAnalyser()
{
    for (auto& buffer : capture)
        buffer.assign ((size_t) windowSize, 0.0f);
}

TunerAnalyser::~TunerAnalyser()
{
    stop();
}

void TunerAnalyser::stop()
{
    stopRequested.store (true);
    if (worker.joinable())
        worker.join();
    // Cleared after the join, or the worker that prepare starts next would leave its loop at once.
    stopRequested.store (false);
}

void TunerAnalyser::prepare (double sampleRate)
{
    // The worker uses the detector without a lock, so it has to be gone before the detector is
    // resized.
    stop();

    detector.prepare (sampleRate, windowSize);
    captureIndex = 0;
    writeIndex = 0;
    pendingIndex.store (-1);
    analysisCount.store (0);
    {
        const std::lock_guard<std::mutex> hold (readingLock);
        latest = {};
    }

    worker = std::thread ([this] { run(); });
}

void TunerAnalyser::pushSamples (const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        capture[(size_t) captureIndex][(size_t) writeIndex++] = samples[i];

        if (writeIndex < windowSize)
            continue;

        writeIndex = 0;

        // The worker owns a buffer only while it is pending; when it still works on the other
        // one, this window is dropped and refilled.
        if (pendingIndex.load (std::memory_order_acquire) < 0)
        {
            pendingIndex.store (captureIndex, std::memory_order_release);
            captureIndex = 1 - captureIndex;
        }
    }
}

TunerReading TunerAnalyser::analyse (const float* window) noexcept
{
    const float frequency = detector.detectPitch (window, windowSize);
    return tuner.analyse (frequency, detector.getProbability());
}

TunerReading TunerAnalyser::getLatestReading() const
{
    const std::lock_guard<std::mutex> hold (readingLock);
    return latest;
}

void TunerAnalyser::run()
{
    while (! stopRequested.load())
    {
        const int index = pendingIndex.load (std::memory_order_acquire);

        // A window fills in 85 ms at 48 kHz; a 10 ms poll keeps the idle worker cheap.
        if (index < 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            continue;
        }

        const auto reading = analyse (capture[(size_t) index].data());
        {
            const std::lock_guard<std::mutex> hold (readingLock);
            latest = reading;
        }
        analysisCount.fetch_add (1);
        // Stored last: from here the audio thread may hand over its other buffer and start
        // overwriting this one, so the analysis must have finished reading it.
        pendingIndex.store (-1, std::memory_order_release);
    }
}

} // namespace qs::dsp
