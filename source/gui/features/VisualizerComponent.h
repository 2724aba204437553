#pragma once

#include "gui/kit/RandomizableEffectComponent.h"
#include "gui/kit/SvgIconButton.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qs::gui
{

/** The output under the loopers: the left channel in a left area, the right channel in a right
    area, as a waveform, a spectrum or a scrolling spectrogram.

    Threads:
    - message thread: construction, destruction, `setAudioData` (the editor's update timer is the
      only feeder), `setCurrentSampleRate`, `recreateFftObjects`, `init`, paint and the gestures;
    - render thread ("VisualizerRenderThread"): `renderPass`, `computeSpectrum`,
      `ensureSpectrogramImageSize`, `updateSpectrogramImage`, `getSpectrogramColor`. It sleeps
      until a feed wakes it, never touches a component and asks for a repaint through
      `repaintRequest` (an async updater: nothing allocated per pass).

    Locks: `inputMutex` guards the render input; `fftMutex` the FFT objects, `fftOrder`, `fftSize`
    writes and the smoothed spectra; `displayMutex` the display spectra, `displayFftSize` and the
    spectrogram images with their stored size. Order: `displayMutex` before `fftMutex`;
    `inputMutex` is never held with another. Settings the render thread reads are relaxed
    atomics written by the message thread. */
class VisualizerComponent : public RandomizableEffectComponent,
                            public juce::SettableTooltipClient
{
public:
    static constexpr int maxSamples = 16384;
    static constexpr int maxBins = maxSamples / 2;
    static constexpr int waveformMode = 0, spectrumMode = 1, spectrogramMode = 2;
    static constexpr int heatScheme = 0, grayScheme = 1, channelScheme = 2;
    static constexpr int minFftOrder = 7, maxFftOrder = 14;
    static constexpr int defaultBufferSize = 2048, defaultHistoryColumns = 96;
    static constexpr float defaultDbFloor = -40.0f, defaultDbCeiling = 48.0f;
    /** Pixels between the two areas (not scaled). */
    static constexpr int areaGap = 10;

    using Spectrum = std::array<float, maxBins>;
    using FftWork = std::array<float, 2 * maxSamples>;

    explicit VisualizerComponent (qsCustomLookAndFeel& lookAndFeel);
    ~VisualizerComponent() override;

    //==============================================================================
    // Data path
    /** Publishes the newest samples (oldest first; at most 16384 are taken) and wakes the render
        thread. Message thread; allocates nothing. */
    void setAudioData (const float* left, const float* right, int numSamples);

    /** The rate that maps frequencies to bins. A rate that is not finite or not above 0 (an
        unprepared processor reports 0) keeps the last good one. */
    void setCurrentSampleRate (double rate) noexcept;

    /** The feed length for the current settings: the FFT size in the spectrum modes, else the
        waveform buffer (three of them while the trigger is on), at most 16384. */
    int samplesWanted() const noexcept;

    void recreateFftObjects();
    void recreateFftObjects (int newOrder);

    /** One render pass over the render input: spectra, display copies, spectrogram columns,
        timing and a repaint request. Render thread (benchmarks call it directly). */
    void renderPass (std::vector<float>& scratchLeft, std::vector<float>& scratchRight);

    void computeSpectrum (const std::vector<float>& input, int numSamples, FftWork& work, Spectrum& spectrum);
    void ensureSpectrogramImageSize (int width, int height);
    /** Scrolls the image one column left and draws the newest column at its right edge from the
        first `size / 2` bins of `spectrum`. */
    void updateSpectrogramImage (juce::Image& image, const Spectrum& spectrum, int size, bool isLeft);
    juce::Colour getSpectrogramColor (float value, bool isLeft) const;

    /** The bin shown by row `y` of a spectrogram `height` rows high (row 0 at the top), always
        within 0 .. size / 2 - 1. */
    static int spectrogramBinForRow (int y, int height, int size, float sampleRate, bool linear) noexcept;

    /** Where the waveform of one channel starts: the first rising crossing of `triggerLevel` after
        a dip below it by `triggerHysteresis`; 0 when the trigger is off or finds none. */
    int findTriggerPoint (const std::vector<float>& samples, int numSamples) const;

    //==============================================================================
    // Panel operations
    void randomize() override {}
    void init() override;
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;

    //==============================================================================
    // Display and controls
    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    void setupMaximizeButton();
    void setupTriggerButton();
    void updateMaximizeButtonIcon();
    bool isPointInWaveformArea (juce::Point<int> p) const;

    /** The texts drawn at the bottom of each area for the current mode and settings. */
    juce::String infoText (int channel) const;
    static juce::String modeName (int mode);

    void drawWaveformGrid (juce::Graphics& g, juce::Rectangle<int> area);
    void drawSpectrumGrid (juce::Graphics& g, juce::Rectangle<int> area);
    void drawSpectrogramGrid (juce::Graphics& g, juce::Rectangle<int> area);
    void drawSingleChannelWaveform (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<float>& samples, int count,
                                    juce::Colour colour);
    void drawSingleChannelSpectrum (juce::Graphics& g, juce::Rectangle<int> area, const Spectrum& spectrum, int size, juce::Colour colour);
    void drawSingleChannelSpectrogram (juce::Graphics& g, juce::Rectangle<int> area, bool isLeft);

    //==============================================================================
    class BackgroundRenderThread : public juce::Thread
    {
    public:
        explicit BackgroundRenderThread (VisualizerComponent& owner);
        ~BackgroundRenderThread() override;
        void run() override;

        VisualizerComponent& owner;
    };

    /** Repaints the component on the message thread after a pass. */
    struct RepaintRequest : public juce::AsyncUpdater
    {
        explicit RepaintRequest (VisualizerComponent& c) : owner (c) {}
        ~RepaintRequest() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

        VisualizerComponent& owner;
        int delivered = 0;
    };

    //==============================================================================
    // Settings (written on the message thread; the render thread reads them)
    std::atomic<int> displayMode { waveformMode };
    int bufferSize = defaultBufferSize;
    int fftOrder = maxFftOrder;
    std::atomic<int> fftSize { 1 << maxFftOrder };
    std::atomic<float> dbFloor { defaultDbFloor }, dbCeiling { defaultDbCeiling };
    std::atomic<int> colorScheme { channelScheme };
    std::atomic<bool> linearFrequency { false };
    bool triggerSync = false;
    float triggerLevel = 0.0f;
    float triggerHysteresis = 0.05f;
    std::atomic<int> historyColumns { defaultHistoryColumns };
    std::atomic<float> currentSampleRate { 44100.0f };

    // Buffers and shared state
    std::unique_ptr<BackgroundRenderThread> renderThread;
    qsCustomLookAndFeel& lookAndFeel;
    std::vector<float> displayBufferLeft, displayBufferRight;
    int displaySampleCount = 0;
    juce::Image spectrogramLeft, spectrogramRight;
    int spectrogramWidth = 0, spectrogramHeight = 0;
    std::atomic<bool> newDataAvailable { false };
    std::atomic<int> componentWidth { 0 }, componentHeight { 0 };
    /** The channel colours of the "channel" scheme, copied for the render thread at each feed. */
    std::atomic<juce::uint32> leftColourArgb { 0 }, rightColourArgb { 0 };
    std::vector<float> renderInputLeft, renderInputRight;
    std::atomic<int> renderInputCount { 0 };
    std::mutex inputMutex;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::unique_ptr<juce::dsp::WindowingFunction<float>> window;
    FftWork fftWorkLeft {}, fftWorkRight {};
    Spectrum spectrumLeft {}, spectrumRight {};
    std::mutex fftMutex;
    Spectrum displaySpectrumLeft {}, displaySpectrumRight {};
    /** The FFT size the display spectra were computed at. */
    int displayFftSize = 1 << maxFftOrder;
    std::mutex displayMutex;
    std::atomic<double> renderTimeMs { 0.0 };
    std::atomic<int> renderPasses { 0 };
    /** Test hook: called by the render thread in the middle of a pass, `displayMutex` held. */
    std::function<void()> onRenderPassForTest;
    RepaintRequest repaintRequest { *this };

    // Gestures, layout, buttons, timing
    bool isDragging = false;
    int dragStartX = 0, dragStartY = 0;
    int dragStartBufferSize = 0;
    int dragStartFftOrder = maxFftOrder;
    float dragStartFloor = defaultDbFloor, dragStartCeiling = defaultDbCeiling;
    int dragStartHistory = defaultHistoryColumns;
    juce::Rectangle<int> leftArea, rightArea;
    SvgIconButton maximizeButton { "maximize" };
    std::function<void()> onMaximizeToggle;
    bool isMaximized = false;
    SvgIconButton triggerButton { "trigger" };
    std::atomic<double> paintTimeMs { 0.0 };
    std::atomic<double> fps { 0.0 };
    juce::int64 lastPaintTime = 0;
    bool firstPaint = true;
    bool isPaused = false;
    bool dragMoved = false;

private:
    void layOutAreas();
    /** Drops both spectrogram images and their stored size; the next pass starts black ones. */
    void restartSpectrogram();
    void copyChannelColours() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VisualizerComponent)
};

} // namespace qs::gui
