/*
 * Draws a waveform strip from the last snapshot it was given and turns bracket drags into
 * callbacks. `updateState` compares the new snapshot with the stored one, copies it and says
 * whether a repaint is worth it; `paint` then works from that copy and asks the owner for peaks
 * when they are dirty or don't match the width. The mouse handlers find a bracket with `bracketAt`
 * and report the wanted region. They leave the snapshot alone, so a bracket moves on screen once
 * the owner sends the new region back.
 */
#include "LooperWaveformComponent.h"

namespace qs::gui
{

LooperWaveformComponent::LooperWaveformComponent (qsCustomLookAndFeel& theme) : lf (theme) {}

LooperWaveformComponent::~LooperWaveformComponent() = default;

juce::String LooperWaveformComponent::formatTime (double seconds) const
{
    const double t = seconds > 0.0 ? seconds : 0.0;
    const int whole = (int) t;
    // Truncated, not rounded, so 59.999 s gives 99 centiseconds and can't spill into a hundredth
    // that the seconds have not counted. 75.5 s gives whole 75 and centis 50, shown as "1:15.50".
    const int centis = (int) ((t - whole) * 100.0);
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2) + "." + juce::String (centis).paddedLeft ('0', 2);
}

int LooperWaveformComponent::bracketAt (int mouseX) const noexcept
{
    const int w = getWidth();
    // The same truncation as in `paint`, so the grab zones sit on the pixels where the brackets
    // are drawn.
    const int startPx = (int) ((float) w * state.loopStart), endPx = (int) ((float) w * state.loopEnd);
    // The start bracket wins where the reaches overlap. At width 160 with the region 0.5 to 0.5625
    // the brackets are at 80 and 90: x = 89 takes the start, x = 90 the end.
    if (std::abs (mouseX - startPx) <= grabReach)
        return 1;
    if (std::abs (mouseX - endPx) <= grabReach)
        return 2;
    return 0;
}

float LooperWaveformComponent::fractionAt (float mouseX) const noexcept
{
    return getWidth() > 0 ? juce::jlimit (0.0f, 1.0f, mouseX / (float) getWidth()) : 0.0f;
}

bool LooperWaveformComponent::updateState (const WaveformState& n)
{
    const auto& o = state;
    // Dirty peaks count only with content, because `paint` returns before asking for peaks when
    // there is none.
    const bool changed = (n.peaksDirty && n.hasContent) || n.isRecording || n.minPeaks != o.minPeaks || n.maxPeaks != o.maxPeaks
                         || n.numPeaks != o.numPeaks || n.loopStart != o.loopStart || n.loopEnd != o.loopEnd
                         || n.playPosition != o.playPosition || n.recordPosition != o.recordPosition || n.isPlaying != o.isPlaying
                         || n.isRecording != o.isRecording || n.isReversed != o.isReversed || n.hasContent != o.hasContent
                         || n.lengthSeconds != o.lengthSeconds || n.loadProgress != o.loadProgress;
    state = n;
    return changed;
}

void LooperWaveformComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    const float s = lf.uiScale;
    g.setColour (state.isRecording ? lf.graphBackgroundColour.interpolatedWith (juce::Colours::red, 0.5f) : lf.graphBackgroundColour);
    g.fillRect (0, 0, w, h);

    if (! state.hasContent)
        return;

    // `state` keeps its old peak count until the next `updateState`, so after a width change the
    // columns are skipped in this pass while the brackets and cursors are still drawn.
    if ((state.peaksDirty || state.numPeaks != w) && onPeaksNeeded)
        onPeaksNeeded (w);

    const int startPx = (int) ((float) w * state.loopStart), endPx = (int) ((float) w * state.loopEnd);

    if (state.minPeaks != nullptr && state.maxPeaks != nullptr && state.numPeaks == w && ! state.minPeaks->empty()
        && (int) state.minPeaks->size() >= w && (int) state.maxPeaks->size() >= w)
    {
        const int centre = h / 2;
        const float half = (float) h * 0.5f;
        const auto inside = lf.graphLineColour.withAlpha (0.7f), outside = lf.graphLineColour.withAlpha (0.15f);
        const auto& mins = *state.minPeaks;
        const auto& maxs = *state.maxPeaks;

        // One colour at a time: the columns of each run share one fill call each.
        for (int j = 0; j < w; ++j)
        {
            // Peaks of ±0.5 at height 100 span rows 25 to 75. Silence gives an empty span, widened
            // below to one pixel so that it shows as a line.
            const int top = (int) ((float) centre - maxs[(size_t) j] * half);
            int bottom = (int) ((float) centre - mins[(size_t) j] * half);
            if (bottom <= top)
                bottom = top + 1;
            g.setColour (j >= startPx && j < endPx ? inside : outside);
            g.fillRect (j, top, 1, bottom - top);
        }
    }

    if (state.isPlaying || state.isReversed)
    {
        // The position runs inside the region: with brackets at 100 and 300, 0.25 is drawn at 150,
        // or at 250 when reversed.
        const float u = state.isReversed ? 1.0f - state.playPosition : state.playPosition;
        g.setColour (lf.fillColour);
        g.fillRect (startPx + (int) ((float) (endPx - startPx) * u), 0, 2, h);
    }
    else if (state.isRecording)
    {
        g.setColour (juce::Colours::red);
        g.fillRect ((int) ((float) w * state.recordPosition), 0, 2, h);
    }

    g.setColour (lf.fillColour);
    g.fillRect (startPx, 0, 2, h);
    g.fillRect (startPx, 0, 8, 3);
    g.fillRect (startPx, h - 3, 8, 3);
    // Drawn to the left of `endPx`, so the end bracket stays visible when the region ends at the
    // right edge.
    g.fillRect (endPx - 2, 0, 2, h);
    g.fillRect (endPx - 8, 0, 8, 3);
    g.fillRect (endPx - 8, h - 3, 8, 3);

    if (state.loadProgress < 1.0f)
    {
        const int lp = (int) (state.loadProgress * (float) w);
        g.setColour (lf.fillColour.withAlpha (0.3f));
        g.fillRect (lp, h - 2, w - lp, 2);
        g.setColour (lf.fillColour.withAlpha (0.6f));
        g.fillRect (0, h - 2, lp, 2);
    }

    if (isDragging && state.lengthSeconds > 0.0)
    {
        const auto text = formatTime ((double) dragPosition * state.lengthSeconds);
        const auto font = lf.getCustomFont (11.0f * s);
        const int boxW = (int) font.getStringWidthFloat (text) + 8, boxH = (int) (16.0f * s);
        int x = (int) ((float) w * dragPosition);
        // The right edge is corrected first and the left last, so a label wider than the strip
        // begins at 0.
        if (x + boxW > w)
            x = w - boxW;
        if (x < 0)
            x = 0;
        g.setFont (font);
        g.setColour (lf.textColour);
        g.drawText (text, x, (int) (4.0f * s), boxW, boxH, juce::Justification::centred, false);
    }
}

void LooperWaveformComponent::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (state.hasContent && bracketAt (e.x) != 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void LooperWaveformComponent::mouseDown (const juce::MouseEvent& e)
{
    if (! state.hasContent)
        return;

    dragHandle = bracketAt (e.x);
    if (dragHandle == 0)
        return;

    isDragging = true;
    dragPosition = fractionAt ((float) e.x);
    repaint();
}

void LooperWaveformComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (dragHandle == 0 || ! state.hasContent)
        return;

    const float p = fractionAt ((float) e.x);
    isDragging = true;
    dragPosition = p;

    if (dragHandle == 1)
    {
        // Limited against the snapshot's other bracket: with the end at 0.5 the start goes no
        // further than 0.49.
        if (onLoopStartChanged)
            onLoopStartChanged (juce::jmin (state.loopEnd - minimumRegion, p));
    }
    else if (onLoopEndChanged)
    {
        onLoopEndChanged (juce::jmax (state.loopStart + minimumRegion, p));
    }
    repaint();
}

void LooperWaveformComponent::mouseUp (const juce::MouseEvent&)
{
    dragHandle = 0;
    isDragging = false;
    repaint();
}

} // namespace qs::gui
