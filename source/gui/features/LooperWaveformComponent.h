#pragma once

#include "gui/kit/qsCustomLookAndFeel.h"

#include <functional>
#include <vector>

namespace qs::gui
{

/** The waveform strip of the looper panels and the test-audio player: one column of minimum and
    maximum per pixel, the loop region with its two brackets, the playhead or the record cursor, a
    load bar while a file still arrives and, during a bracket drag, the time under the mouse.

    It owns no audio. The owner pushes a `WaveformState` on every tick of its timer and repaints
    it; when the peaks do not fit the width the view asks for new ones through `onPeaksNeeded`,
    and they arrive with the owner's next snapshot. A bracket drag reports the new region through
    the two callbacks and never changes the view's own copy. Message thread only. */
class LooperWaveformComponent : public juce::Component
{
public:
    /** What the owner shows, copied whole on every tick. The peak vectors belong to the owner's
        audio object and must outlive the snapshot's use in `paint`. */
    struct WaveformState
    {
        const std::vector<float>* minPeaks = nullptr;
        const std::vector<float>* maxPeaks = nullptr;
        int numPeaks = 0;
        bool peaksDirty = false;
        float loopStart = 0.0f, loopEnd = 1.0f; // fractions of the content
        float playPosition = 0.0f;              // fraction of the loop region
        float recordPosition = 0.0f;            // fraction of the longest recording
        bool isPlaying = false, isRecording = false, isReversed = false;
        bool hasContent = false;
        double lengthSeconds = 0.0;
        float loadProgress = 1.0f; // 1 when nothing loads
    };

    /** Reach of a bracket on either side, in pixels (inclusive). */
    static constexpr int grabReach = 9;
    /** The least distance a drag keeps between the brackets, as a fraction of the content. */
    static constexpr float minimumRegion = 0.01f;

    explicit LooperWaveformComponent (qsCustomLookAndFeel& theme);
    ~LooperWaveformComponent() override;

    /** Copies the snapshot. True when the picture may differ from the last one drawn: anything
        paint reads changed, the peaks of some content are to be rebuilt, or a recording runs; the owner repaints
        only then, so an idle panel draws nothing. */
    bool updateState (const WaveformState& newState);
    const WaveformState& getState() const noexcept { return state; }

    /** "1:15.50": minutes, two-digit seconds, two-digit centiseconds; negative counts as 0. */
    juce::String formatTime (double seconds) const;

    /** 0 none, 1 the start bracket, 2 the end bracket, for a mouse at local x. */
    int bracketAt (int mouseX) const noexcept;

    std::function<void (int numColumns)> onPeaksNeeded;
    std::function<void (float newStart)> onLoopStartChanged;
    std::function<void (float newEnd)> onLoopEndChanged;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    int dragHandle = 0;
    float dragPosition = 0.0f;
    bool isDragging = false;

private:
    float fractionAt (float mouseX) const noexcept;

    qsCustomLookAndFeel& lf;
    WaveformState state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperWaveformComponent)
};

} // namespace qs::gui
