/*
 * Draws two channels of audio as waveform, spectrum or scrolling spectrogram and turns mouse
 * gestures into display settings. setAudioData copies each block twice: into display buffers that
 * paint reads for the waveform, and into input buffers from which a render thread computes spectra
 * and spectrogram columns. Each renderPass publishes its results under displayMutex and then asks
 * the message thread for a repaint. Settings reach the render thread as relaxed atomics, while
 * blocks, FFT objects and published results each have their own mutex. Where two are held,
 * displayMutex is taken before fftMutex, and that order must be kept.
 */
#include "VisualizerComponent.h"

#include "BinaryData.h"
#include "core/SettingsManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <pthread.h>

namespace qs::gui
{

namespace
{
// The low end of the logarithmic axis, 20 Hz. With three decades above it the axis ends at 20 kHz,
// and every conversion between frequency and position must use the same two numbers.
constexpr float log10Of20 = 1.30103f;
constexpr auto relaxed = std::memory_order_relaxed;

// Describes the gestures that mouseDown, mouseDrag and mouseUp carry out, so a change there needs
// a change here.
const juce::String tooltipText = "Left-click: pause/resume display\n"
                                 "Right-click: cycle modes (waveform/spectrum/spectrogram)\n"
                                 "Drag horizontal: buffer size (waveform) or FFT size (spectrum/spectrogram)\n"
                                 "Drag vertical: dB ceiling (spectrum/spectrogram)\n"
                                 "Shift+drag horizontal: history length (spectrogram)\n"
                                 "Shift+drag vertical: dB floor (spectrum/spectrogram)\n"
                                 "Shift+right-click: cycle color scheme (spectrogram)\n"
                                 "Ctrl+right-click: toggle log/linear frequency (spectrogram)";

/** The grid frequencies of the spectrum and the logarithmic spectrogram, with their labels. */
struct GridFrequency
{
    float hz;
    const char* label;
};
constexpr GridFrequency gridFrequencies[] = { { 100.0f, "100" }, { 500.0f, "500" }, { 1000.0f, "1k" }, { 5000.0f, "5k" }, { 10000.0f, "10k" } };

/** One channel's trace over the columns x .. x + w - 1, `traceY (i)` giving its height at column
    x + i: the area between it and `baseline` filled in the colour at 30 %, the line drawn over it. */
template <typename TraceY>
void drawFilledTrace (juce::Graphics& g, int x, int w, float baseline, juce::Colour colour, TraceY traceY)
{
    // Needs w of at least 1, otherwise the fill path would get its baseline points without a
    // starting point; the callers return early for an empty width.
    juce::Path fill, line;
    for (int i = 0; i < w; ++i)
    {
        const juce::Point<float> point ((float) (x + i), traceY (i));
        if (i == 0)
        {
            fill.startNewSubPath (point);
            line.startNewSubPath (point);
        }
        else
        {
            fill.lineTo (point);
            line.lineTo (point);
        }
    }
    // Drops to the baseline and runs back along it, which closes the trace into an area. The
    // outline path stays open, so no line is drawn along the baseline.
    fill.lineTo ((float) (x + w), baseline);
    fill.lineTo ((float) x, baseline);
    fill.closeSubPath();

    g.setColour (colour.withAlpha (0.3f));
    g.fillPath (fill);
    g.setColour (colour);
    g.strokePath (line, juce::PathStrokeType (1.5f));
}

/** Fraction of a three-decade axis from 20 Hz at which `hz` lies. */
float logAxisFraction (float hz) noexcept
{
    // 1 kHz gives (3 - 1.30103) / 3, about 0.566, so it lies a little right of the middle.
    // Frequencies below 20 Hz come out negative, and callers have to drop them.
    return (std::log10 (hz) - log10Of20) / 3.0f;
}

/** A float bin position as an index in 0..maxBin (not a number counts as 0). */
int clampBin (float b, int maxBin) noexcept
{
    // Written as a negated comparison because each comparison with NaN is false. The two tests
    // also keep infinities and huge values away from the cast to int, which is undefined for them.
    if (! (b > 0.0f))
        return 0;
    if (! (b < (float) maxBin))
        return maxBin;
    return (int) b;
}

/** Rounds to the nearest multiple of `step`, halves away from zero. */
float snapTo (float v, float step) noexcept
{
    // With a step of 5, -48 becomes -50; with a step of 3, -4 becomes -3.
    return std::round (v / step) * step;
}

double millisecondsNow() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

//==============================================================================
VisualizerComponent::BackgroundRenderThread::BackgroundRenderThread (VisualizerComponent& o)
    : juce::Thread ("VisualizerRenderThread"), owner (o)
{
}

VisualizerComponent::BackgroundRenderThread::~BackgroundRenderThread()
{
    // Waits however long the pass takes: a thread killed mid-pass would leave a mutex held.
    stopThread (-1);
}

void VisualizerComponent::BackgroundRenderThread::run()
{
    // Linux keeps 15 characters of a thread name and refuses longer ones.
    pthread_setname_np (pthread_self(), "VisualizerRende");

    // Allocated once for the life of the thread, so that a pass only copies into them while it
    // holds inputMutex.
    std::vector<float> localLeft ((size_t) maxSamples, 0.0f), localRight ((size_t) maxSamples, 0.0f);

    while (! threadShouldExit())
    {
        // A feed sets the flag before it notifies, so a feed between this test and the wait
        // leaves the event signalled and the wait returns at once.
        if (! owner.newDataAvailable.exchange (false))
        {
            // Sleeps without a timeout until a feed or stopThread wakes it, then goes back to the
            // loop condition, so an exit request is noticed before another pass starts.
            wait (-1);
            continue;
        }

        // The flag was cleared before the pass, so a block fed during the pass sets it again and
        // gets a pass of its own. Several blocks fed meanwhile collapse into one pass over the
        // newest.
        owner.renderPass (localLeft, localRight);
    }
}

void VisualizerComponent::RepaintRequest::handleAsyncUpdate()
{
    // Runs on the message thread, where repaint belongs. Requests made before delivery are merged,
    // so this count can stay behind the number of passes.
    ++delivered;
    owner.repaint();
}

//==============================================================================
VisualizerComponent::VisualizerComponent (qsCustomLookAndFeel& lf)
    : lookAndFeel (lf),
      displayBufferLeft ((size_t) maxSamples, 0.0f),
      displayBufferRight ((size_t) maxSamples, 0.0f),
      renderInputLeft ((size_t) maxSamples, 0.0f),
      renderInputRight ((size_t) maxSamples, 0.0f)
{
    // Redrawn at the feed rate: a cached image would only be thrown away, and its bookkeeping
    // allocates on each repaint.
    setBufferedToImage (false);
    setLookAndFeel (&lookAndFeel);
    copyChannelColours();

    recreateFftObjects();
    setupMaximizeButton();
    setupTriggerButton();
    setTooltip (tooltipText);

    // Comes last, because the thread may start a pass at once and that pass uses the buffers,
    // colours and FFT objects set up above.
    renderThread = std::make_unique<BackgroundRenderThread> (*this);
    renderThread->startThread (juce::Thread::Priority::normal);
}

VisualizerComponent::~VisualizerComponent()
{
    // Everything a pass uses must outlive it: stop with a wait first.
    if (renderThread != nullptr)
        renderThread->stopThread (-1);
    renderThread.reset();
    // Must follow the stop of the thread, since a pass still running could trigger a new update
    // after the cancel.
    repaintRequest.cancelPendingUpdate();

    // Takes back the pointers set during construction, so that no component still refers to the
    // look-and-feel while it is being destroyed.
    maximizeButton.setLookAndFeel (nullptr);
    triggerButton.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
void VisualizerComponent::setAudioData (const float* left, const float* right, int numSamples)
{
    // A missing channel shows the other one; with neither there is nothing to show.
    if (left == nullptr)
        left = right;
    if (right == nullptr)
        right = left;
    // A longer block is cut to its first maxSamples samples. A negative count passes through here
    // and is stored as 0 further down.
    const int n = left != nullptr ? juce::jmin (numSamples, maxSamples) : 0;

    if (n > 0)
    {
        // Written without a lock, and paint reads these buffers without one too, so feeding and
        // painting must happen on the same thread.
        std::copy (left, left + n, displayBufferLeft.begin());
        std::copy (right, right + n, displayBufferRight.begin());
    }
    // Storing 0 for an empty feed matters: the waveform then draws nothing instead of repeating
    // the previous block.
    displaySampleCount = juce::jmax (n, 0);

    {
        // Held just for the copy. The render thread takes the same mutex only to copy the block
        // out, so a feed does not wait for an FFT.
        const std::lock_guard<std::mutex> lock (inputMutex);
        if (n > 0)
        {
            std::copy (left, left + n, renderInputLeft.begin());
            std::copy (right, right + n, renderInputRight.begin());
        }
        renderInputCount.store (juce::jmax (n, 0), relaxed);
    }

    // The render thread must not query the component, so size and colours are handed over with
    // each feed. A resize therefore reaches the spectrogram with the next block.
    componentWidth.store (getWidth(), relaxed);
    componentHeight.store (getHeight(), relaxed);
    copyChannelColours();

    newDataAvailable.store (true);
    if (renderThread != nullptr)
        renderThread->notify();
}

void VisualizerComponent::setCurrentSampleRate (double rate) noexcept
{
    // A rate that is not a positive finite number leaves the previous one in place; the bin width
    // is derived from it.
    if (std::isfinite (rate) && rate > 0.0)
        currentSampleRate.store ((float) rate, relaxed);
}

int VisualizerComponent::samplesWanted() const noexcept
{
    // With sync on, three windows are requested: findTriggerPoint needs a full window after the
    // trigger and so has two windows to search in. A window of 1024 samples asks for 3072, as far
    // as maxSamples allows.
    int n = displayMode.load (relaxed) != waveformMode ? fftSize.load (relaxed) : bufferSize * (triggerSync ? 3 : 1);
    return juce::jlimit (0, maxSamples, n);
}

void VisualizerComponent::copyChannelColours() noexcept
{
    // Packed into single integers, so the render thread reads whole colours without a lock.
    leftColourArgb.store (lookAndFeel.visualizerLeftColour.getARGB(), relaxed);
    rightColourArgb.store (lookAndFeel.visualizerRightColour.getARGB(), relaxed);
}

//==============================================================================
void VisualizerComponent::recreateFftObjects()
{
    recreateFftObjects (fftOrder);
}

void VisualizerComponent::recreateFftObjects (int newOrder)
{
    // Order, size, window and transform change together under fftMutex, so computeSpectrum finds a
    // size that fits its objects. The smoothed spectra are zeroed because a bin stands for another
    // frequency once the size changes.
    newOrder = juce::jlimit (minFftOrder, maxFftOrder, newOrder);
    const std::lock_guard<std::mutex> lock (fftMutex);
    fftOrder = newOrder;
    fftSize.store (1 << newOrder, relaxed);
    spectrumLeft.fill (0.0f);
    spectrumRight.fill (0.0f);
    fft = std::make_unique<juce::dsp::FFT> (newOrder);
    // The window is normalised to an average of 1, so windowing does not lower the overall level
    // in a way that depends on the size.
    window = std::make_unique<juce::dsp::WindowingFunction<float>> ((size_t) (1 << newOrder),
                                                                    juce::dsp::WindowingFunction<float>::hann, true, 0.0f);
}

void VisualizerComponent::renderPass (std::vector<float>& localLeft, std::vector<float>& localRight)
{
    const double start = millisecondsNow();

    int count = 0;
    {
        const std::lock_guard<std::mutex> lock (inputMutex);
        // The count is limited to both the input buffers and the caller's vectors before anything
        // is copied.
        count = juce::jlimit (0, maxSamples, renderInputCount.load (relaxed));
        count = juce::jmin (count, (int) localLeft.size(), (int) localRight.size());
        if (count > 0)
        {
            std::copy (renderInputLeft.begin(), renderInputLeft.begin() + count, localLeft.begin());
            std::copy (renderInputRight.begin(), renderInputRight.begin() + count, localRight.begin());
        }
    }

    // Read once, so a mode switch by mouse during the pass takes effect with the next pass instead
    // of splitting this one.
    const int mode = displayMode.load (relaxed);

    if (mode != waveformMode)
    {
        // Each call takes and releases fftMutex by itself, so a change of the FFT order can slip
        // in between and zero the left spectrum. The copy below is still consistent, because it
        // reads the size again.
        computeSpectrum (localLeft, count, fftWorkLeft, spectrumLeft);
        computeSpectrum (localRight, count, fftWorkRight, spectrumRight);

        // Held from the copy of the spectra to the end of the spectrogram update, so paint sees
        // either the previous pass or this one complete.
        const std::lock_guard<std::mutex> displayLock (displayMutex);
        {
            const std::lock_guard<std::mutex> lock (fftMutex);
            const int size = fftSize.load (relaxed);
            if (size > 1)
            {
                // A transform of size n has n / 2 bins in use. They are copied together with the
                // size, without which the bins could not be mapped to frequencies.
                std::copy (spectrumLeft.begin(), spectrumLeft.begin() + size / 2, displaySpectrumLeft.begin());
                std::copy (spectrumRight.begin(), spectrumRight.begin() + size / 2, displaySpectrumRight.begin());
                displayFftSize = size;
            }
        }

        const int width = componentWidth.load (relaxed), height = componentHeight.load (relaxed);
        if (mode == spectrogramMode && width > 0 && height > 0)
        {
            // The image is as wide as the history is long, whatever the component's width, and
            // gets stretched when drawn. Its height does follow the component, one image row per
            // pixel. The width test above just skips passes before the component has a size.
            ensureSpectrogramImageSize (historyColumns.load (relaxed), height);
            // The columns come from the display copies: the smoothed spectra may be zeroed and
            // resized by an order change as soon as fftMutex is released.
            updateSpectrogramImage (spectrogramLeft, displaySpectrumLeft, displayFftSize, true);
            updateSpectrogramImage (spectrogramRight, displaySpectrumRight, displayFftSize, false);
        }

        if (onRenderPassForTest)
            onRenderPassForTest();
    }
    else if (onRenderPassForTest)
    {
        // Gives the hook the same condition as in the spectral modes: it is called with
        // displayMutex held.
        const std::lock_guard<std::mutex> displayLock (displayMutex);
        onRenderPassForTest();
    }

    const double elapsed = millisecondsNow() - start;
    // A running average that takes a tenth of each new time: 2 ms followed by a pass of 7 ms gives
    // 2.5 ms.
    renderTimeMs.store (0.9 * renderTimeMs.load (relaxed) + (1.0 - 0.9) * elapsed, relaxed);
    renderPasses.fetch_add (1);
    repaintRequest.triggerAsyncUpdate();
}

void VisualizerComponent::computeSpectrum (const std::vector<float>& input, int numSamples, FftWork& work, Spectrum& spectrum)
{
    const std::lock_guard<std::mutex> lock (fftMutex);
    if (fft == nullptr || window == nullptr)
        return;

    const int n = fftSize.load (relaxed);
    // The transform works in place and needs 2 * n floats. Clearing them all also pads a block
    // shorter than n with zeros; of a longer block the first n samples are used.
    std::fill (work.begin(), work.begin() + 2 * n, 0.0f);
    const int m = juce::jmin (numSamples, n, (int) input.size());
    if (m > 0)
        std::copy (input.begin(), input.begin() + m, work.begin());

    window->multiplyWithWindowingTable (work.data(), (size_t) n);
    // Leaves magnitudes in the first half of the work buffer. They are not divided by n, so the
    // decibel values below grow with the FFT size and are not relative to full scale.
    fft->performFrequencyOnlyForwardTransform (work.data(), false);

    // Read once, so all bins of this spectrum are scaled against the same range even while a drag
    // moves the limits.
    const float floor = dbFloor.load (relaxed), ceiling = dbCeiling.load (relaxed);
    const float range = ceiling - floor;
    constexpr float keep = 0.8f, take = 1.0f - 0.8f;

    for (int j = 0; j < n / 2; ++j)
    {
        const float magnitude = work[(size_t) j];
        // Silence and NaN fail the comparison and get -100 dB, which avoids the logarithm of 0.
        float d = magnitude > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (magnitude)) : -100.0f;
        // Catches an infinite magnitude. Once inside the smoothing below, a non-finite value would
        // stay in that bin until the spectra are cleared.
        if (! std::isfinite (d))
            d = -100.0f;
        d = juce::jlimit (floor, ceiling, d);
        // Maps the range to 0..1: with limits of -60 and 0, a level of -30 becomes 0.5. An empty
        // range gives 0 instead of a division by zero.
        const float v = range > 0.0f ? (d - floor) / range : 0.0f;
        // Each pass moves a bin a fifth of the way to its new value: a jump from 0 to 1 shows as
        // 0.2, 0.36, 0.488. The speed thus depends on the rate of the passes.
        spectrum[(size_t) j] = keep * spectrum[(size_t) j] + take * v;
    }
}

void VisualizerComponent::ensureSpectrogramImageSize (int width, int height)
{
    // An unchanged size keeps the images, and with them the history drawn so far.
    if (width == spectrogramWidth && height == spectrogramHeight)
        return;

    for (auto* image : { &spectrogramLeft, &spectrogramRight })
    {
        *image = juce::Image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true, juce::SoftwareImageType());
        // Both channels start again in black. The software image type keeps the pixels in ordinary
        // memory, which the render thread can write directly.
        image->clear (image->getBounds(), juce::Colours::black);
    }
    // Records the size asked for, not the one raised to at least 1, because the next call compares
    // against the request.
    spectrogramWidth = width;
    spectrogramHeight = height;
}

int VisualizerComponent::spectrogramBinForRow (int y, int height, int size, float sampleRate, bool linear) noexcept
{
    const int maxBin = juce::jmax (0, size / 2 - 1);
    if (height <= 0 || size <= 1)
        return 0;

    // The bottom row has t = 0 and the top row stays just below 1. In an image 100 high, row 49
    // gives 0.5; with a size of 1024 the linear axis puts bin 256 there.
    const float t = (float) (height - 1 - y) / (float) height;
    if (linear)
        return clampBin (t * (float) size / 2.0f, maxBin);

    // At 48 kHz and a size of 1024 a bin covers 46.875 Hz. Half way up the logarithmic axis lies
    // at about 632 Hz, which is bin 13.
    const float binWidth = sampleRate / (float) size;
    return clampBin (std::pow (10.0f, 3.0f * t + log10Of20) / binWidth, maxBin);
}

void VisualizerComponent::updateSpectrogramImage (juce::Image& image, const Spectrum& spectrum, int size, bool isLeft)
{
    // The caller must hold displayMutex, since paint draws the same image. An image one column
    // wide has no history to scroll and is left alone.
    if (! image.isValid() || image.getWidth() <= 1)
        return;

    const int w = image.getWidth(), h = image.getHeight();
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < h; ++y)
    {
        auto* row = pixels.getLinePointer (y);
        // Moves the row one pixel to the left, which frees the last column for the new spectrum.
        // Source and target overlap, so memcpy would not do. One column per pass means the time
        // axis counts passes, not seconds.
        std::memmove (row, row + pixels.pixelStride, (size_t) ((w - 1) * pixels.pixelStride));
    }

    // Keeps the bins computed from the size inside the spectrum array, and gives a size of 0 a
    // harmless minimum.
    size = juce::jlimit (2, maxSamples, size);
    const float rate = currentSampleRate.load (relaxed);
    const bool linear = linearFrequency.load (relaxed);

    for (int y = h - 1; y >= 0; --y)
        pixels.setPixelColour (w - 1, y, getSpectrogramColor (spectrum[(size_t) spectrogramBinForRow (y, h, size, rate, linear)], isLeft));
}

juce::Colour VisualizerComponent::getSpectrogramColor (float value, bool isLeft) const
{
    // Negative values and NaN end here, so the code below can rely on a number from 0 up.
    if (! (value >= 0.0f))
        return juce::Colours::black;

    const float t = juce::jmin (value, 1.0f);
    const int scheme = colorScheme.load (relaxed);

    // Fades from black to the channel's colour. It comes from the atomic copies because this runs
    // on the render thread.
    if (scheme == channelScheme)
        return juce::Colours::black.interpolatedWith (juce::Colour (isLeft ? leftColourArgb.load (relaxed) : rightColourArgb.load (relaxed)), t);

    if (scheme != heatScheme)
        return juce::Colours::black.interpolatedWith (juce::Colours::white, t);

    const auto rgb = [] (float r, float g, float b) { return juce::Colour::fromFloatRGBA (r, g, b, 1.0f); };
    if (t < 0.15f)
        return juce::Colours::black.interpolatedWith (juce::Colours::darkblue, t / 0.15f);
    if (t < 0.30f)
        return rgb (0.0f, 0.0f, (t - 0.15f) / 0.15f);
    // From here each step moves one colour component while the others stand still: 0.375 is half
    // way through this one and gives full blue with half green.
    if (t < 0.45f)
        return rgb (0.0f, (t - 0.30f) / 0.15f, 1.0f);
    if (t < 0.60f)
        return rgb (0.0f, 1.0f, 1.0f - (t - 0.45f) / 0.15f);
    if (t < 0.75f)
        return rgb ((t - 0.60f) / 0.15f, 1.0f, 0.0f);
    if (t < 0.90f)
        return rgb (1.0f, 1.0f - (t - 0.75f) / 0.15f, 0.0f);
    // The last step is shorter, 0.10 instead of 0.15, and raises green and blue together from red
    // to white at 1.
    return rgb (1.0f, (t - 0.90f) / 0.10f, (t - 0.90f) / 0.10f);
}

int VisualizerComponent::findTriggerPoint (const std::vector<float>& samples, int numSamples) const
{
    numSamples = juce::jmin (numSamples, (int) samples.size());
    // A result of 0 means drawing from the start of the block. That covers sync being off, a block
    // with too little room to search, and a search without a hit.
    if (! triggerSync || numSamples < bufferSize + 100)
        return 0;

    // A trigger before this limit still has a full window of bufferSize samples behind it.
    const int limit = numSamples - bufferSize;
    int j = 1;
    // First waits for a sample clearly below the level, so that noise around the level does not
    // trigger. With a level of 0 and a hysteresis of 0.05, the values 0.02, -0.01, 0.01, -0.1,
    // 0.03 pass over the crossing at index 2 and trigger at index 4.
    while (j < limit && ! (samples[(size_t) j] < triggerLevel - triggerHysteresis))
        ++j;

    for (; j < limit; ++j)
        if (samples[(size_t) j - 1] < triggerLevel && samples[(size_t) j] >= triggerLevel)
            return j;

    return 0;
}

//==============================================================================
void VisualizerComponent::init()
{
    bufferSize = defaultBufferSize;
    // Rebuilding clears the smoothed spectra, so it is skipped when the order is already right.
    // Display mode and pause state are not touched by the reset.
    if (fftOrder != maxFftOrder)
        recreateFftObjects (maxFftOrder);

    triggerSync = false;
    colorScheme.store (channelScheme, relaxed);
    linearFrequency.store (false, relaxed);
    dbFloor.store (defaultDbFloor, relaxed);
    dbCeiling.store (defaultDbCeiling, relaxed);
    historyColumns.store (defaultHistoryColumns, relaxed);
    // Sent without notification, as triggerSync is already set and onClick need not run.
    triggerButton.setToggleState (false, juce::dontSendNotification);
    // Comes after the new scheme, axis and history length are stored, so the images built next are
    // filled with the reset settings.
    restartSpectrogram();
    repaint();
}

void VisualizerComponent::restartSpectrogram()
{
    // Waits for a running spectrogram update or paint to finish. The zeroed size then makes
    // ensureSpectrogramImageSize create black images in the next spectrogram pass; until then
    // nothing is drawn over the black background.
    const std::lock_guard<std::mutex> lock (displayMutex);
    spectrogramLeft = {};
    spectrogramRight = {};
    spectrogramWidth = 0;
    spectrogramHeight = 0;
}

void VisualizerComponent::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    randomizationManager = manager;
    randomizationController = controller;
}

//==============================================================================
void VisualizerComponent::setupMaximizeButton()
{
    maximizeButton.setIconFromSvg (BinaryData::maximize2_svg, (size_t) BinaryData::maximize2_svgSize);
    maximizeButton.setLookAndFeel (&lookAndFeel);
    maximizeButton.setNormalColour (lookAndFeel.textColour);
    maximizeButton.setOverColour (lookAndFeel.randomizableColour);
    maximizeButton.setRotateWhenOn (true);
    maximizeButton.setSize (12, 12);
    maximizeButton.onClick = [this] {
        // State and icon change before the callback, so whoever listens already finds the new
        // state.
        isMaximized = ! isMaximized;
        updateMaximizeButtonIcon();
        if (onMaximizeToggle)
            onMaximizeToggle();
    };
    maximizeButton.setTooltip ("Maximize visualizer");
    addAndMakeVisible (maximizeButton);
}

void VisualizerComponent::setupTriggerButton()
{
    triggerButton.setIconFromSvg (BinaryData::hysteresis_svg, (size_t) BinaryData::hysteresis_svgSize);
    triggerButton.setLookAndFeel (&lookAndFeel);
    triggerButton.setNormalColour (lookAndFeel.textColour);
    triggerButton.setOverColour (lookAndFeel.randomizableColour);
    triggerButton.setOnColour (lookAndFeel.fillColour);
    // The button flips its own state before onClick runs, which is why the handler reads the state
    // instead of inverting triggerSync.
    triggerButton.setClickingTogglesState (true);
    triggerButton.setSize (12, 12);
    triggerButton.onClick = [this] {
        triggerSync = triggerButton.getToggleState();
        repaint();
    };
    triggerButton.setTooltip ("Waveform sync - stabilizes display for periodic signals");
    addAndMakeVisible (triggerButton);
}

void VisualizerComponent::updateMaximizeButtonIcon()
{
    // Turns the icon through the toggle state. No notification, since this is called from the
    // click handler itself.
    maximizeButton.setToggleState (isMaximized, juce::dontSendNotification);
}

void VisualizerComponent::lookAndFeelChanged()
{
    // The new colours apply to spectrogram columns drawn from now on; those already in the images
    // keep the old ones.
    copyChannelColours();
    repaint();
}

//==============================================================================
void VisualizerComponent::layOutAreas()
{
    const auto bounds = getLocalBounds();
    const int w = bounds.getWidth();
    // The right area takes whatever the left one and the gap leave, so an odd pixel goes to it: a
    // width of 401 with a gap of 10 gives 195 and 196. A component narrower than the gap leaves
    // both areas empty.
    const int a = juce::jmax (0, juce::jmin (w, (w - areaGap) / 2));
    const int gap = juce::jmin (w - a, areaGap);
    leftArea = { bounds.getX(), bounds.getY(), a, bounds.getHeight() };
    rightArea = { bounds.getX() + a + gap, bounds.getY(), juce::jmax (0, w - a - gap), bounds.getHeight() };
}

void VisualizerComponent::resized()
{
    layOutAreas();

    const int w = getWidth(), h = getHeight();
    const int d = lookAndFeel.scaled (12.0f);
    // Centres the button on the gap between the channels, while the trigger button below is
    // centred on the whole width.
    maximizeButton.setBounds ((w - areaGap) / 2 + areaGap / 2 - d / 2, lookAndFeel.scaled (2.0f), d, d);
    triggerButton.setBounds (w / 2 - d / 2, h - d - lookAndFeel.scaled (6.0f), d, d);
    // Sync affects the waveform alone, so the button is hidden in the other modes. mouseDown
    // repeats this when it switches the mode.
    triggerButton.setVisible (displayMode.load (relaxed) == waveformMode);
}

bool VisualizerComponent::isPointInWaveformArea (juce::Point<int> p) const
{
    return leftArea.contains (p) || rightArea.contains (p);
}

juce::String VisualizerComponent::modeName (int mode)
{
    switch (mode)
    {
        case spectrumMode: return "spectrum";
        case spectrogramMode: return "spectrogram";
        default: return "waveform";
    }
}

juce::String VisualizerComponent::infoText (int channel) const
{
    const int mode = displayMode.load (relaxed);

    if (mode == waveformMode)
    {
        juce::String text = juce::String (bufferSize) + " samples";
        // Runs the same search as the drawing, so the number shown is the offset at which this
        // channel's trace starts.
        if (triggerSync && qs::SettingsManager::getInstance().performanceDisplay)
            text << "  sync:" << findTriggerPoint (channel == 0 ? displayBufferLeft : displayBufferRight, displaySampleCount);
        return text;
    }

    if (mode == spectrumMode)
    {
        const float ceiling = dbCeiling.load (relaxed);
        // Zero gets a plus sign too, so limits of -60 and 0 read "-60/+0dB".
        const juce::String ceilingText = ceiling >= 0.0f ? "+" + juce::String ((int) ceiling) : juce::String ((int) ceiling);
        return juce::String (fftSize.load (relaxed)) + " FFT  " + juce::String ((int) dbFloor.load (relaxed)) + "/" + ceilingText + "dB";
    }

    // Indexed by the scheme number, so the order of the names must follow the scheme constants.
    static const char* const schemeNames[] = { "heat", "gray", "channel" };
    const int scheme = juce::jlimit (0, 2, colorScheme.load (relaxed));
    return juce::String (fftSize.load (relaxed)) + " FFT  " + juce::String (historyColumns.load (relaxed)) + "h  " + schemeNames[scheme] + "  "
           + (linearFrequency.load (relaxed) ? "lin" : "log");
}

void VisualizerComponent::paint (juce::Graphics& g)
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const float s = lookAndFeel.uiScale;
    const auto& lf = lookAndFeel;
    const int mode = displayMode.load (relaxed);

    // Worked out again for each paint, so the areas match the current bounds even if resized has
    // not run.
    layOutAreas();
    const juce::Rectangle<int> areas[] = { leftArea, rightArea };
    const juce::Colour channelColours[] = { lf.visualizerLeftColour, lf.visualizerRightColour };

    for (const auto& area : areas)
    {
        g.setColour (mode == spectrogramMode ? juce::Colours::black : lf.visualizerBackgroundColour);
        g.fillRect (area);
        if (lf.visualizerOutline)
        {
            g.setColour (lf.graphGridColour.withMultipliedAlpha (lf.graphGridAlpha));
            g.drawRect (area, 1);
        }
    }

    if (mode == waveformMode)
    {
        drawWaveformGrid (g, leftArea);
        drawSingleChannelWaveform (g, leftArea, displayBufferLeft, displaySampleCount, channelColours[0]);
        drawWaveformGrid (g, rightArea);
        drawSingleChannelWaveform (g, rightArea, displayBufferRight, displaySampleCount, channelColours[1]);
    }
    else if (mode == spectrumMode)
    {
        Spectrum left, right;
        int size = 0;
        {
            // Copies under the lock and draws after releasing it, so the render thread does not
            // wait for the path drawing.
            const std::lock_guard<std::mutex> lock (displayMutex);
            left = displaySpectrumLeft;
            right = displaySpectrumRight;
            size = displayFftSize;
        }
        drawSpectrumGrid (g, leftArea);
        drawSingleChannelSpectrum (g, leftArea, left, size, channelColours[0]);
        drawSpectrumGrid (g, rightArea);
        drawSingleChannelSpectrum (g, rightArea, right, size, channelColours[1]);
    }
    else
    {
        {
            // Here the lock is held while drawing, because a pass scrolls the images in place. The
            // grid follows afterwards: it needs no lock, and the opaque image would cover it.
            const std::lock_guard<std::mutex> lock (displayMutex);
            drawSingleChannelSpectrogram (g, leftArea, true);
            drawSingleChannelSpectrogram (g, rightArea, false);
        }
        drawSpectrogramGrid (g, leftArea);
        drawSpectrogramGrid (g, rightArea);
    }

    const int strip = lf.scaled (16.0f), inset = lf.scaled (5.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto& area = areas[channel];
        g.setColour (juce::Colours::white.withAlpha (0.75f));
        g.setFont (11.0f * s);
        g.drawText (infoText (channel), area.getX(), area.getBottom() - strip, area.getWidth(), strip, juce::Justification::centred, true);

        const auto labelBox = juce::Rectangle<int> (area.getX() + inset, area.getY() + inset, juce::jmax (0, area.getWidth() - 2 * inset),
                                                    juce::jmax (0, area.getHeight() - 2 * inset));
        g.setColour (channelColours[channel].withAlpha (0.85f));
        g.setFont (14.0f * s);
        g.drawText (channel == 0 ? "L" : "R", labelBox, juce::Justification::topLeft, false);

        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.setFont (12.0f * s);
        g.drawText (modeName (mode), labelBox, juce::Justification::topRight, false);

        if (isPaused)
        {
            g.setColour (juce::Colours::white.withAlpha (0.85f));
            g.setFont (11.0f * s);
            g.drawText ("||", labelBox, juce::Justification::bottomRight, false);
        }
    }

    const auto nowTicks = juce::Time::getHighResolutionTicks();
    paintTimeMs.store (0.9 * paintTimeMs.load (relaxed) + (1.0 - 0.9) * juce::Time::highResolutionTicksToSeconds (nowTicks - startTicks) * 1000.0,
                       relaxed);
    // The first paint has no predecessor to measure an interval from.
    if (firstPaint)
        firstPaint = false;
    else
    {
        // Measured from start to start, so the rate includes idle time between paints. An interval
        // of 40 ms counts as 25 fps and moves an average of 30 to 29.5.
        const double dt = juce::Time::highResolutionTicksToSeconds (startTicks - lastPaintTime) * 1000.0;
        if (dt > 0.0)
            fps.store ((1.0 - 0.9) * (1000.0 / dt) + 0.9 * fps.load (relaxed), relaxed);
    }
    lastPaintTime = startTicks;

    if (qs::SettingsManager::getInstance().performanceDisplay)
    {
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.setFont (10.0f * s);
        const auto text = juce::String ((int) fps.load (relaxed)) + " fps  paint: " + juce::String (paintTimeMs.load (relaxed), 2) + "ms  render: "
                          + juce::String (renderTimeMs.load (relaxed), 2) + "ms";
        g.drawText (text, getLocalBounds().getX() + 5, getLocalBounds().getY() + 2, 250, 14, juce::Justification::centredLeft, true);
    }
}

void VisualizerComponent::drawWaveformGrid (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto& lf = lookAndFeel;
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setColour (lf.graphGridColour.withMultipliedAlpha (lf.graphGridAlpha));
    for (int row : { h / 4, 3 * h / 4 })
        g.drawHorizontalLine (y + row, (float) x, (float) (x + w));
    for (int k = 1; k < 8; ++k)
        g.drawVerticalLine (x + k * w / 8, (float) y, (float) (y + h));
    // The zero line gets the full grid colour and the same y + h / 2 as the centre of the trace;
    // both have to stay equal.
    g.setColour (lf.graphGridColour);
    g.drawHorizontalLine (y + h / 2, (float) x, (float) (x + w));
}

void VisualizerComponent::drawSpectrumGrid (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto& lf = lookAndFeel;
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto gridColour = lf.graphGridColour.withMultipliedAlpha (lf.graphGridAlpha);
    g.setColour (gridColour);
    for (int k = 1; k < 4; ++k)
        g.drawHorizontalLine (y + k * h / 4, (float) x, (float) (x + w));

    g.setFont (9.0f * lookAndFeel.uiScale);
    for (const auto& f : gridFrequencies)
    {
        // In an area 300 wide the 1 kHz line falls on column 169. Lines on or outside the edges
        // are skipped together with their labels.
        const int offset = (int) (logAxisFraction (f.hz) * (float) w);
        if (offset >= w || offset <= 0)
            continue;
        g.setColour (gridColour);
        g.drawVerticalLine (x + offset, (float) y, (float) (y + h));
        g.setColour (lf.graphGridColour);
        g.drawText (f.label, x + offset - 15, y + h - 12, 30, 12, juce::Justification::centred, false);
    }
}

void VisualizerComponent::drawSpectrogramGrid (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto& lf = lookAndFeel;
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setColour (lf.graphGridColour.withMultipliedAlpha (lf.graphGridAlpha));
    for (int k = 1; k < 4; ++k)
        g.drawVerticalLine (x + k * w / 4, (float) y, (float) (y + h));

    if (linearFrequency.load (relaxed))
    {
        // On the linear axis the lines mark quarters of the range up to half the sample rate and
        // have no fixed frequency.
        for (int k = 1; k < 4; ++k)
            g.drawHorizontalLine (y + k * h / 4, (float) x, (float) (x + w));
        return;
    }

    for (const auto& f : gridFrequencies)
    {
        // Measured up from the bottom, like spectrogramBinForRow, so a line lies on the row that
        // shows its frequency.
        const int row = (y + h) - (int) (logAxisFraction (f.hz) * (float) h);
        if (row > y && row < y + h)
            g.drawHorizontalLine (row, (float) x, (float) (x + w));
    }
}

void VisualizerComponent::drawSingleChannelWaveform (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<float>& samples, int count,
                                                     juce::Colour colour)
{
    count = juce::jmin (count, (int) samples.size());
    if (count <= 0 || area.getWidth() <= 0)
        return;

    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const int t = findTriggerPoint (samples, count);
    // Fewer samples than a full window are stretched over the whole width.
    const int shown = juce::jmin (bufferSize, count - t);
    const float step = (float) shown / (float) w;
    const float centre = (float) (y + h / 2);
    // A sample of 1 reaches 45 % of the height from the centre, which leaves a margin of 5 % above
    // and below.
    const float scale = (float) h * 0.45f;

    const auto at = [&] (int index) {
        // The interpolation asks for one sample beyond the current one, so the index is held at
        // the last. Non-finite samples are drawn as 0 to keep them out of the path.
        const float v = samples[(size_t) juce::jmin (index, count - 1)];
        return std::isfinite (v) ? v : 0.0f;
    };

    drawFilledTrace (g, x, w, centre, colour, [&] (int i) {
        // 1024 samples over 256 columns give a step of 4, so column 10 shows sample 40. With more
        // columns than samples the fraction blends neighbours: position 1.5 is the mean of samples
        // 1 and 2.
        const float p = (float) i * step;
        const int k = (int) p;
        const float f = p - (float) k;
        float v = (1.0f - f) * at (t + k) + f * at (t + k + 1);
        if (! std::isfinite (v))
            v = 0.0f;
        return centre - v * scale;
    });
}

void VisualizerComponent::drawSingleChannelSpectrum (juce::Graphics& g, juce::Rectangle<int> area, const Spectrum& spectrum, int size,
                                                     juce::Colour colour)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (w <= 0 || size <= 1)
        return;

    const float binWidth = currentSampleRate.load (relaxed) / (float) size;
    const int maxBin = juce::jlimit (0, maxBins - 1, size / 2 - 1);
    const float bottom = (float) (y + h);

    drawFilledTrace (g, x, w, bottom, colour, [&] (int i) {
        // Goes from a column back to a frequency, the inverse of logAxisFraction. The middle
        // column is about 632 Hz, which at 48 kHz and a size of 2048 is bin position 26.98, almost
        // entirely bin 27.
        const float frequency = std::pow (10.0f, 3.0f * (float) i / (float) w + log10Of20);
        const float b = binWidth > 0.0f ? frequency / binWidth : 0.0f;
        const int lo = clampBin (b, maxBin);
        const int hi = juce::jmin (lo + 1, maxBin);
        // Beyond the last bin the position runs ahead of lo, which clampBin holds at maxBin. The
        // limit keeps the weights within 0..1 there, so the curve stays at the last bin's value.
        const float f = juce::jlimit (0.0f, 1.0f, b - (float) lo);
        const float v = (1.0f - f) * spectrum[(size_t) lo] + f * spectrum[(size_t) hi];
        // A value of 1 reaches 90 % of the height, below the upper edge.
        return bottom - v * (float) h * 0.9f;
    });
}

void VisualizerComponent::drawSingleChannelSpectrogram (juce::Graphics& g, juce::Rectangle<int> area, bool isLeft)
{
    // The caller must hold displayMutex until the image is drawn. After a restart the image is
    // invalid and the black background stays visible.
    const auto& image = isLeft ? spectrogramLeft : spectrogramRight;
    if (image.isValid() && ! area.isEmpty())
    {
        // Each column becomes a block of whole pixels: the rows already match the height, and
        // smoothing between columns would cost several times the rest of the paint.
        const juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (1.0f);
        g.drawImageWithin (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::RectanglePlacement::stretchToFit);
    }
}

//==============================================================================
void VisualizerComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    // A press in the gap leaves isDragging false, so the drag and release that follow do nothing.
    if (! isPointInWaveformArea (position))
        return;

    const int mode = displayMode.load (relaxed);

    if (e.mods.isRightButtonDown())
    {
        // Shift is tested before Ctrl, so with both held the colour scheme changes.
        if (e.mods.isShiftDown())
        {
            if (mode == spectrogramMode)
            {
                colorScheme.store ((colorScheme.load (relaxed) + 1) % 3, relaxed);
                // Old columns keep the colours and axis they were drawn with, so the history is
                // dropped rather than shown mixed with new columns.
                restartSpectrogram();
            }
        }
        else if (e.mods.isCtrlDown())
        {
            if (mode == spectrogramMode)
            {
                linearFrequency.store (! linearFrequency.load (relaxed), relaxed);
                restartSpectrogram();
            }
        }
        else
        {
            // Goes round waveform, spectrum and spectrogram; the modulo needs the three modes to
            // be numbered 0 to 2.
            const int next = (mode + 1) % 3;
            displayMode.store (next, relaxed);
            triggerButton.setVisible (next == waveformMode);
        }
        repaint();
        return;
    }

    // Remembers where the drag began and the settings at that moment. mouseDrag works from these,
    // not from the previous event, so rounding does not add up and moving back restores the
    // starting values.
    isDragging = true;
    dragMoved = false;
    dragStartX = position.x;
    dragStartY = position.y;
    if (mode == waveformMode)
        dragStartBufferSize = bufferSize;
    else
    {
        dragStartFftOrder = fftOrder;
        dragStartFloor = dbFloor.load (relaxed);
        dragStartCeiling = dbCeiling.load (relaxed);
        dragStartHistory = historyColumns.load (relaxed);
    }
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

void VisualizerComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! isDragging)
        return;

    const auto position = e.getPosition();
    const int dx = position.x - dragStartX, dy = position.y - dragStartY;
    // Up to 3 pixels of movement still count as a click. Once exceeded the flag stays set, so
    // returning to the start does not turn the drag into a click.
    if (std::abs (dx) > 3 || std::abs (dy) > 3)
        dragMoved = true;

    const int mode = displayMode.load (relaxed);
    bool changed = false;

    if (mode == waveformMode)
    {
        // Every full 10 pixels add or remove 128 samples: from 1024, a drag of 25 to the right
        // gives 1280. The last division rounds down to a multiple of 128, with 128 as the least.
        const int size = juce::jlimit (128, maxSamples, dragStartBufferSize + (dx / 10) * 128) / 128 * 128;
        changed = size != bufferSize;
        bufferSize = size;
    }
    else if (! e.mods.isShiftDown())
    {
        // Each full 30 pixels change the order by one, which doubles or halves the FFT size. The
        // test below matters because rebuilding clears the spectra and must not happen on each
        // mouse move.
        const int order = juce::jlimit (minFftOrder, maxFftOrder, dragStartFftOrder + dx / 30);
        if (order != fftOrder)
        {
            recreateFftObjects (order);
            changed = true;
        }

        // Half a decibel per pixel; dragging up makes dy negative and raises the ceiling. Below
        // the cap, 8 pixels down from 0 gives -4, which is stored as -3.
        float ceiling = dragStartCeiling - 0.5f * (float) dy;
        ceiling = ceiling < -6.0f ? -6.0f : snapTo (juce::jmin (ceiling, defaultDbCeiling), 3.0f);
        changed = changed || ceiling != dbCeiling.load (relaxed);
        dbCeiling.store (ceiling, relaxed);
    }
    else
    {
        if (mode == spectrogramMode)
        {
            // Five pixels per column, between 64 and 256 columns. The history length is the image
            // width, so a change has to start new images.
            const int history = juce::jlimit (64, 256, dragStartHistory + dx / 5);
            if (history != historyColumns.load (relaxed))
            {
                historyColumns.store (history, relaxed);
                restartSpectrogram();
                changed = true;
            }
        }

        float floor = dragStartFloor - 0.5f * (float) dy;
        // The floor moves in steps of 5 dB between -120 and -20: 24 pixels up from -60 gives -48,
        // stored as -50.
        floor = floor < -120.0f ? -120.0f : snapTo (juce::jmin (floor, -20.0f), 5.0f);
        changed = changed || floor != dbFloor.load (relaxed);
        dbFloor.store (floor, relaxed);
    }

    if (changed)
        repaint();
}

void VisualizerComponent::mouseUp (const juce::MouseEvent&)
{
    if (! isDragging)
        return;

    // A press that was not a drag toggles the pause. It is decided on release because a press
    // alone could still become a drag.
    if (! dragMoved)
    {
        isPaused = ! isPaused;
        repaint();
    }
    isDragging = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

} // namespace qs::gui
