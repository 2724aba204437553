/*
 * Draws animated lines that follow a noise field steered by the values of the plugin's parameters.
 * On the message thread a timer tick condenses the parameters into six influences, eases the field
 * towards them, publishes a `ComputeState` under `stateMutex` and, when a frame is due, wakes the
 * worker. The worker traces the lines into the back frame, may also rasterise them, and swaps the
 * frame indices under `frameMutex`; `paint` shows the front frame. Manual seeds and the noise
 * views are computed in `paint` from the live state. The hash tables are filled before the worker
 * starts, and both threads then read them without a lock.
 */
#include "gui/features/ParameterArtComponent.h"

#include "gui/features/FlowSettingsWindow.h"
#include "gui/kit/ScreenPresence.h"
#include "gui/kit/ThemeManager.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace qs::gui
{

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float twoToMinus32 = 1.0f / 4294967296.0f;

float lerp (float a, float b, float t) noexcept { return a + (b - a) * t; }
// Its slope is zero at 0 and 1, so noise blended with it passes from one lattice cell to the next
// without a crease.
float smoothstep (float t) noexcept { return t * t * (3.0f - 2.0f * t); }

/** Floor as an int and the fractional part. */
int floorInt (float v) noexcept { return (int) std::floor (v); }

/** Wraps a phase that passed 1000 back by one period. */
float wrapPhase (float v) noexcept { return v > 1000.0f ? v - 1000.0f : v; }

// Points on the right and bottom edges count as inside, unlike with `juce::Rectangle::contains`.
bool insideBounds (juce::Rectangle<float> b, juce::Point<float> p) noexcept
{
    return p.x >= b.getX() && p.x <= b.getRight() && p.y >= b.getY() && p.y <= b.getBottom();
}

/** The closed diamond (x, y − s), (x + s, y), (x, y + s), (x − s, y). */
juce::Path diamond (float x, float y, float s)
{
    juce::Path p;
    p.startNewSubPath (x, y - s);
    p.lineTo (x + s, y);
    p.lineTo (x, y + s);
    p.lineTo (x - s, y);
    p.closeSubPath();
    return p;
}
} // namespace

//==============================================================================
ParameterArtComponent::ParameterArtComponent (qsCustomLookAndFeel& lf) : lookAndFeel (lf)
{
    servesDisplayOf (*this);
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    // `initializeLineRandoms` reads `seeds`, so the seeds come first, and the three tables must be
    // complete before the worker starts because it reads them without a lock.
    initializeSeeds();
    initializePermutationTable();
    initializeLineRandoms();
    // Between −1 and 1, and multiplied by pi in `flowAngleIn`: each instance starts with its field
    // turned by up to half a turn, although the tables are the same in every run.
    flowConfig.timeOffset = juce::Random().nextFloat() * 2.0f - 1.0f;
    startBackgroundThread();
}

ParameterArtComponent::~ParameterArtComponent()
{
    if (flowSettingsWindow != nullptr)
        delete flowSettingsWindow.getComponent();
    stopTimer();
    // The worker uses the frames, tables and mutexes through `this`, so it has to be joined before
    // the members are destroyed.
    stopBackgroundThread();
}

//==============================================================================
void ParameterArtComponent::setAPVTS (juce::AudioProcessorValueTreeState& tree)
{
    apvts = &tree;
    influences.clear();
    for (auto* p : tree.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            // The index counts just the ranged parameters kept so far. It fixes the six weights,
            // so the same parameters in the same order steer the field in the same way, and
            // reordering them changes the picture.
            const double k = (double) influences.size();
            influences.push_back ({ ranged,
                                    { std::sin (0.13 * k), std::sin (0.17 * k + 1.7), std::cos (0.11 * k + 3.1),
                                      std::sin (0.19 * k + 4.8), std::cos (0.23 * k + 6.2), std::sin (0.07 * k + 7.9) } });
        }
    updateParameterInfluences();
    updateTimerState();
}

void ParameterArtComponent::setStyle (ArtStyle newStyle)
{
    if (newStyle == style)
        return;
    style = newStyle;
    requestRepaint();
}

void ParameterArtComponent::setExcludedRegions (const std::vector<juce::Rectangle<int>>& regions)
{
    if (regions == excludedRegions)
        return;
    excludedRegions = regions;
    clipRegionDirty = true;
    // Makes the next tick on screen compute a frame even when the field has settled.
    sceneChanged = true;
    requestRepaint();
}

void ParameterArtComponent::clearExcludedRegions()
{
    if (excludedRegions.empty())
        return;
    excludedRegions.clear();
    clipRegionDirty = true;
    sceneChanged = true;
    requestRepaint();
}

void ParameterArtComponent::resized()
{
    clipRegionDirty = true;
    sceneChanged = true;
}

void ParameterArtComponent::visibilityChanged() { updateTimerState(); }
void ParameterArtComponent::parentHierarchyChanged() { updateTimerState(); }

void ParameterArtComponent::updateTimerState()
{
    if (apvts != nullptr && isShowing())
    {
        // `startTimer` on a running timer restarts its countdown, so a burst of hierarchy changes
        // would keep putting the next tick off.
        if (! isTimerRunning())
            startTimer (40);
    }
    else if (isTimerRunning())
    {
        stopTimer();
        lastTickMs = 0; // the first tick after a restart steps by 0.05 s
    }
}

void ParameterArtComponent::requestRepaint()
{
    ++repaintRequests;
    repaint();
}

void ParameterArtComponent::requestRepaint (juce::Rectangle<int> area)
{
    ++repaintRequests;
    repaint (area);
}

//==============================================================================
// Animation

void ParameterArtComponent::updateParameterInfluences()
{
    if (apvts == nullptr)
        return;

    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    for (const auto& influence : influences)
    {
        const double v = influence.parameter->getValue();
        const auto& w = influence.weights;
        a += v * w[0];
        b += v * w[1];
        c += v * w[2];
        d += v * w[3];
        e += v * w[4];
        f += v * w[5];
    }
    const int k = (int) influences.size();

    // Dividing by the square root of the count keeps the sums from growing in step with the number
    // of parameters: 100 parameters are scaled by 0.1. Without parameters the factor is 1, which
    // avoids a division by zero.
    const double g = k > 0 ? 1.0 / std::sqrt ((double) k) : 1.0;
    // Sums of zero give the neutral field: offset 0, scale 1.0, rotation 0, amplitude 0.75 and
    // frequency 0.95.
    influenceOffsetX = (float) (600.0 * g * a);
    influenceOffsetY = (float) (600.0 * g * b);
    influenceScale = (float) ((g * c + 1.0) * 0.65 + 0.35);
    influenceRotation = (float) (2.0 * g * d);
    influenceAmplitude = (float) ((g * e + 1.0) * 0.6 + 0.15);
    influenceFrequency = (float) ((g * f + 1.0) * 0.45 + 0.5);
}

void ParameterArtComponent::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    // 0 marks the first tick after a start, which has no earlier time to measure from. Because
    // `updateTimerState` resets it, time spent hidden doesn't make the phases jump.
    const float dt = lastTickMs == 0 ? 0.05f : (float) (now - lastTickMs) / 1000.0f;
    lastTickMs = now;
    tick (dt);
}

void ParameterArtComponent::tick (float dt)
{
    updateParameterInfluences();

    const auto& cfg = flowConfig;
    const float targetX = influenceOffsetX * cfg.positionInfluence + cfg.offsetX;
    const float targetY = cfg.offsetY + cfg.positionInfluence * influenceOffsetY;
    // The influence acts on the distance from 1 and the base scale multiplies the result: 1.4 with
    // influence 0.5 and base 2 gives (0.4 · 0.5 + 1) · 2 = 2.4.
    const float targetScale = ((influenceScale - 1.0f) * cfg.scaleInfluence + 1.0f) * cfg.baseScale;
    const float targetRotation = influenceRotation * cfg.rotationInfluence + cfg.baseRotation * pi / 180.0f;

    // Easing by a fraction comes ever closer to its target without quite landing on it, so small
    // tolerances decide when the field is at rest. They are checked before this tick's step.
    const bool settled = ! firstTick
                         && std::abs (targetX - fieldOffsetX) < 0.05f && std::abs (targetY - fieldOffsetY) < 0.05f
                         && std::abs (targetScale - fieldScale) < 1.0e-4f && std::abs (targetRotation - fieldRotation) < 1.0e-4f
                         && std::abs (influenceAmplitude - fieldAmplitude) < 1.0e-4f
                         && std::abs (influenceFrequency - fieldFrequency) < 1.0e-4f;

    if (firstTick)
    {
        // The first tick jumps to the targets, so the picture doesn't glide in from the members'
        // initial values.
        fieldOffsetX = targetX;
        fieldOffsetY = targetY;
        fieldScale = targetScale;
        fieldRotation = targetRotation;
        fieldAmplitude = influenceAmplitude;
        fieldFrequency = influenceFrequency;
        firstTick = false;
    }
    else
    {
        // A fixed share per tick, independent of `dt`. A difference halves in about 17 ticks
        // (0.96^17 ≈ 0.5), roughly 0.7 s at 40 ms a tick.
        constexpr float k = 0.04f;
        fieldOffsetX += (targetX - fieldOffsetX) * k;
        fieldOffsetY += (targetY - fieldOffsetY) * k;
        fieldScale += (targetScale - fieldScale) * k;
        fieldRotation += (targetRotation - fieldRotation) * k;
        fieldAmplitude += (influenceAmplitude - fieldAmplitude) * k;
        fieldFrequency += (influenceFrequency - fieldFrequency) * k;
    }

    // `flowAngleIn` needs both for every step of every line, so they are computed once per tick,
    // after the rotation has been eased.
    rotationCos = std::cos (fieldRotation);
    rotationSin = std::sin (fieldRotation);

    phase = wrapPhase (phase + dt * phaseSpeed * 30.0f);
    driftPhase = wrapPhase (driftPhase + dt * 0.003f * 60.0f);

    const auto r = tracingBounds();
    // Hashing the phase in whole hundredths holds a random pivot still until the next hundredth.
    // Phase 1.234 hashes 123 for x and 1123 for y, which gives two unrelated fractions.
    const float h1 = hashFloat ((std::uint32_t) (int) (100.0f * phase));
    const float h2 = hashFloat ((std::uint32_t) (int) (100.0f * phase + 1000.0f));
    switch ((int) cfg.pivotMode)
    {
        case pivotOrigin: pivot = {}; break;
        case pivotBoundsCentre: pivot = { r.getX() + r.getWidth() / 2.0f, r.getY() + r.getHeight() / 2.0f }; break;
        // Custom pivots count from the top left corner of the tracing bounds. A mode without a
        // case keeps the pivot of the tick before.
        case pivotCustom: pivot = { r.getX() + cfg.pivotX, r.getY() + cfg.pivotY }; break;
        case pivotRandomBounds: pivot = { r.getX() + h1 * r.getWidth(), r.getY() + h2 * r.getHeight() }; break;
        case pivotRandomScreen: pivot = { h1 * 1920.0f, h2 * 1080.0f }; break;
        default: break;
    }

    {
        // Published on every tick, even when no frame is due, so the worker finds the newest field
        // whenever it wakes. The lock covers the copy alone, so neither thread waits for the
        // other's work.
        const std::lock_guard<std::mutex> lock (stateMutex);
        pendingState = liveState();
    }

    ++ticksSinceFrame;
    // Returning here leaves the tick count and `sceneChanged` as they are, so a change made while
    // off screen still gets its frame on the first tick back on screen.
    if (! frameDue (settled) || ! ScreenPresence::isOnScreen (*this))
        return;
    ticksSinceFrame = 0;
    lastFrameLevel = outputLevel;
    sceneChanged = false;

    // The worker traces while this repaint is on its way, and it requests none itself. A paint
    // that comes before the swap shows the previous frame, and the new one appears with a later
    // repaint.
    requestRecompute();
    if (excludedRegions.empty())
    {
        requestRepaint();
        return;
    }
    // Repainting the uncovered parts alone spares whatever lies in the excluded regions from being
    // redrawn with each frame.
    for (const auto& area : uncoveredArea())
        requestRepaint (area);
}

bool ParameterArtComponent::frameDue (bool settled) const noexcept
{
    // A resting field still gets a frame after `restingFrameInterval` ticks, because the phases
    // keep advancing and move the lines slowly even when no parameter does.
    return sceneChanged || ! settled || std::abs (outputLevel - lastFrameLevel) > 1.0e-3f
           || ticksSinceFrame >= restingFrameInterval;
}

juce::RectangleList<int> ParameterArtComponent::uncoveredArea() const
{
    juce::RectangleList<int> list (getLocalBounds());
    for (const auto& r : excludedRegions)
    {
        // Once the regions cover the whole component nothing is left to subtract from, and the
        // caller then repaints nothing.
        if (list.isEmpty())
            break;
        list.subtract (r);
    }
    return list;
}

// Where flow lines may run, inset by fixed amounts. `drawingArea` has insets that grow with the UI
// scale; it bounds isolines, the noise views and the metrics box.
juce::Rectangle<float> ParameterArtComponent::tracingBounds() const
{
    const auto b = getLocalBounds().toFloat();
    return { b.getX() + 10.0f, b.getY(), b.getWidth() - 20.0f, b.getHeight() - 5.0f };
}

juce::Rectangle<float> ParameterArtComponent::drawingArea() const
{
    const float s = lookAndFeel.uiScale;
    const float m = 10.0f * s + 2.0f;
    const auto b = getLocalBounds().toFloat();
    // At UI scale 1 the insets are 12 on the left and right, 2 at the top and 7 at the bottom.
    // `updateCachedClipRegion` repeats them in whole pixels, so the two must change together.
    return { b.getX() + m, b.getY() + 2.0f, b.getWidth() - 2.0f * m, b.getHeight() - 2.0f - (5.0f * s + 2.0f) };
}

void ParameterArtComponent::updateCachedClipRegion()
{
    const float s = lookAndFeel.uiScale;
    const int m = (int) (s * 10.0f) + 2;
    const auto b = getLocalBounds();
    cachedClipRegion.clear();
    cachedClipRegion.add ({ b.getX() + m, b.getY() + 2, b.getWidth() - 2 * m, b.getHeight() - (int) (s * 5.0f) - 4 });
    for (const auto& r : excludedRegions)
        cachedClipRegion.subtract (r);
    clipRegionDirty = false;
}

// Gathers what the worker and the painting helpers need into one value, so a whole frame is traced
// through the same field even while ticks move the live one. It reads the component's bounds and
// the theme, so it belongs on the message thread; the worker gets its copy through `pendingState`.
ParameterArtComponent::ComputeState ParameterArtComponent::liveState() const
{
    ComputeState s;
    s.fieldOffsetX = fieldOffsetX;
    s.fieldOffsetY = fieldOffsetY;
    s.fieldScale = fieldScale;
    s.fieldRotation = fieldRotation;
    s.fieldAmplitude = fieldAmplitude;
    s.fieldFrequency = fieldFrequency;
    s.rotationCos = rotationCos;
    s.rotationSin = rotationSin;
    s.phase = phase;
    s.driftPhase = driftPhase;
    s.outputLevel = outputLevel;
    s.config = flowConfig;
    s.bounds = tracingBounds();
    s.pivot = pivot;
    s.drawingArea = drawingArea();
    s.localBounds = getLocalBounds();
    // Stored opaque, because the line opacities are applied while drawing and `paint` compares the
    // frame's colour with the theme's at alpha 1.
    s.colour = ThemeManager::getInstance().colours().parameterArtColour.withAlpha (1.0f);
    s.rasterise = rasteriseOnWorker;
    return s;
}

//==============================================================================
// Worker

void ParameterArtComponent::startBackgroundThread()
{
    // `exchange` makes a second start do nothing while a worker exists.
    if (threadRunning.exchange (true))
        return;
    shouldStop = false;
    workerThread = std::make_unique<std::thread> ([this] { backgroundThreadFunc(); });
}

void ParameterArtComponent::stopBackgroundThread()
{
    {
        // The flags change under the mutex the worker waits with. Otherwise they could be set
        // between its check and its going to sleep, the notification would be lost, and the join
        // below would wait for ever.
        const std::lock_guard<std::mutex> lock (wakeMutex);
        shouldStop = true;
        recomputeRequested = true;
    }
    wakeCondition.notify_all();
    if (workerThread != nullptr && workerThread->joinable())
        workerThread->join();
    workerThread.reset();
    threadRunning = false;
}

void ParameterArtComponent::requestRecompute()
{
    ++framesRequested;
    {
        // Requests made while the worker is busy merge into one further frame with the newest
        // state, so the frames completed may be fewer than those requested.
        const std::lock_guard<std::mutex> lock (wakeMutex);
        recomputeRequested = true;
    }
    wakeCondition.notify_one();
}

void ParameterArtComponent::backgroundThreadFunc()
{
    // Linux takes at most 15 characters here and refuses a longer name.
    pthread_setname_np (pthread_self(), "ParameterArt");
    ComputeState copy;

    for (;;)
    {
        {
            // The lock ends with this block, before any tracing, so `requestRecompute` on the
            // message thread isn't held up for the length of a frame.
            std::unique_lock<std::mutex> lock (wakeMutex);
            wakeCondition.wait (lock, [this] { return shouldStop.load() || recomputeRequested.load(); });
        }
        if (shouldStop)
            return;
        // Cleared before the state is copied. A request that arrives from here on sets it again
        // and gets its own frame; clearing it after the work would lose that request.
        recomputeRequested = false;

        {
            const std::lock_guard<std::mutex> lock (stateMutex);
            copy = pendingState;
        }
        // Nothing can be traced in empty bounds, so the front frame stays as it was until a later
        // request.
        if (copy.bounds.getWidth() <= 0.0f || copy.bounds.getHeight() <= 0.0f)
            continue;

        // The worker alone changes the indices, and `paint` touches just the front frame, so the
        // back frame can be written without holding `frameMutex`.
        const int back = backIndex.load();
        computeFrame (frames[(size_t) back], copy);
        // A stop can leave the frame half traced, and such a frame must not reach the front.
        if (shouldStop)
            return;
        // Without a new picture the old flag has to go, or `paint` would show the picture from an
        // earlier use of this frame instead of stroking the new lines.
        if (copy.rasterise)
            rasteriseFrame (frames[(size_t) back], copy);
        else
            frames[(size_t) back].rasterised = false;
        {
            // `paint` holds this mutex while it draws, so the swap waits for it. Without that the
            // worker could begin overwriting a frame that is still being drawn.
            const std::lock_guard<std::mutex> lock (frameMutex);
            const int front = frontIndex.exchange (back);
            backIndex = front;
        }
        ++framesCompleted;
    }
}

std::pair<bool, size_t> ParameterArtComponent::frontFrameInfo()
{
    const std::lock_guard<std::mutex> lock (frameMutex);
    const auto& f = frames[(size_t) frontIndex.load()];
    return { f.valid, f.lines.size() };
}

//==============================================================================
// Hashes and tables

void ParameterArtComponent::initializeSeeds()
{
    // A fixed start value, so the seeds, and the line properties derived from them, are the same
    // in every run.
    std::uint32_t x = 0x12345678u;
    for (auto& s : seeds)
    {
        x = x * 1103515245u + 12345u;
        s = x;
    }
}

std::uint32_t ParameterArtComponent::pcgHash (std::uint32_t x) noexcept
{
    const std::uint32_t s = x * 747796405u + 2891336453u;
    // The top four bits choose the first shift, which lies between 4 and 19 and so stays below the
    // width of the word.
    const std::uint32_t w = ((s >> ((s >> 28) + 4u)) ^ s) * 277803737u;
    return (w >> 22) ^ w;
}

float ParameterArtComponent::hashFloat (std::uint32_t x) noexcept
{
    return (float) pcgHash (x) * twoToMinus32;
}

float ParameterArtComponent::hashRange (std::uint32_t x, float min, float max) noexcept
{
    return hashFloat (x) * (max - min) + min;
}

int ParameterArtComponent::hashInt (std::uint32_t x, int min, int max) noexcept
{
    return min + (int) ((float) (max - min + 1) * hashFloat (x));
}

std::uint32_t ParameterArtComponent::combineHash (std::uint32_t a, std::uint32_t b) noexcept
{
    const std::uint32_t v = a ^ b;
    // The inputs meet in an xor, so swapping `a` and `b` gives the same result. The rotation then
    // carries high bits down to the low end.
    return ((v << 13) | (v >> 19)) * 5u + 0xE6546B64u;
}

void ParameterArtComponent::initializePermutationTable()
{
    for (int i = 0; i < 256; ++i)
        permutation[(size_t) i] = (std::uint8_t) i;

    std::uint32_t x = 0xDEADBEEFu;
    for (int i = 255; i >= 1; --i)
    {
        // A Fisher–Yates shuffle with a fixed start. The index comes from the upper 16 bits
        // because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        const auto j = (size_t) ((x >> 16) % (std::uint32_t) (i + 1));
        std::swap (permutation[(size_t) i], permutation[j]);
    }
    // The second half repeats the first, so sums of an index and an entry need no wrapping. The
    // largest, in `noiseSimplex`, is 255 + 1 + 255 = 511, the last entry.
    for (size_t i = 0; i < 256; ++i)
        permutation[i + 256] = permutation[i];

    x = 0xCAFEBABEu;
    for (auto& v : valueTable)
    {
        x = pcgHash (x);
        v = (float) x * twoToMinus32;
    }
}

void ParameterArtComponent::initializeLineRandoms()
{
    // The position in this list is the index that `lineParameters` and `lineStart` read: 0 and 1
    // place the line, 2 sets its steps, 3 its opacity, and so on to 10 for the step length.
    // Reordering the salts changes the look of the lines. The first salt is a placeholder, since
    // `r[0]` hashes the base alone.
    static constexpr std::uint32_t salts[randomsPerLine] = { 0, 1, 100, 101, 102, 103, 104, 105, 106, 200, 2 };
    for (std::uint32_t i = 0; i < (std::uint32_t) maxLines; ++i)
    {
        const std::uint32_t b = seeds[i % 32u] + 7331u * i;
        auto& r = lineRandoms[i];
        r[0] = hashFloat (b);
        for (size_t k = 1; k < (size_t) randomsPerLine; ++k)
            r[k] = hashFloat (combineHash (b, salts[k]));
    }
}

// A parabola through the zeros and peaks of the sine, pulled closer to it by the last line. For
// pi/6 the parabola gives 0.5556 and the correction brings it to 0.5. The angle is first wrapped
// into −pi to pi, outside which the parabola would run away.
float ParameterArtComponent::fastSin (float x) noexcept
{
    x = x - std::floor (x / twoPi + 0.5f) * twoPi;
    constexpr float b = 4.0f / pi, c = -4.0f / (pi * pi);
    const float y = b * x + c * x * std::abs (x);
    return 0.225f * (y * std::abs (y) - y) + y;
}

float ParameterArtComponent::fastCos (float x) noexcept
{
    return fastSin (x + pi * 0.5f);
}

// Pulls an angle towards the nearest multiple of 45°. `amount` 0 snaps fully; 1 lets angles
// halfway between two multiples through and flattens those close to one. For angle 1.0 the base is
// 0.785 and d is 0.215: amount 0.5 gives about 0.873, amount 1 about 0.908.
float ParameterArtComponent::quantizeAngle (float angle, float amount) noexcept
{
    float r = std::fmod (angle, twoPi);
    if (r < 0.0f)
        r += twoPi;
    constexpr float step = pi / 4.0f;
    const float base = std::round (r / step) * step;
    const float d = r - base;
    const float u = std::abs (d) / step * 2.0f;
    return base + d * (amount * smoothstep (u) + 0.5f * amount * (1.0f - amount));
}

//==============================================================================
// Noise

float ParameterArtComponent::noisePermutation (float x, float y, std::uint32_t seed) const noexcept
{
    // Value noise: the table values at the four corners of a cell, blended by the position inside
    // it. The seed shifts the lattice along both axes, and the pattern repeats every 256 cells.
    const int ix = floorInt (x), iy = floorInt (y);
    const float fx = x - (float) ix, fy = y - (float) iy;
    const std::uint32_t X = (seed + (std::uint32_t) ix) & 255u, Y = (seed + (std::uint32_t) iy) & 255u;
    const std::uint32_t X1 = (X + 1u) & 255u;
    // Rows are looked up first and the column is added to the entry, at most 255 + 255, which the
    // doubled table covers.
    const std::uint32_t A = permutation[Y], B = permutation[(Y + 1u) & 255u];
    const float c00 = valueTable[permutation[X + A]], c10 = valueTable[permutation[X1 + A]];
    const float c01 = valueTable[permutation[X + B]], c11 = valueTable[permutation[X1 + B]];
    const float sx = smoothstep (fx);
    return lerp (lerp (c00, c10, sx), lerp (c01, c11, sx), smoothstep (fy));
}

// The same blend as `noisePermutation`, but the corner values are hashed from the cell's
// coordinates instead of read from the tables, so the lattice doesn't repeat after 256 cells. It
// costs four double hashes for a sample.
float ParameterArtComponent::noiseHash (float x, float y, std::uint32_t seed) const noexcept
{
    const int ix = floorInt (x), iy = floorInt (y);
    const float fx = x - (float) ix, fy = y - (float) iy;
    auto v = [seed] (int i, int j) {
        return hashFloat (combineHash (seed, combineHash ((std::uint32_t) (i + 1000), (std::uint32_t) (j + 1000))));
    };
    const float sx = smoothstep (fx);
    return lerp (lerp (v (ix, iy), v (ix + 1, iy), sx), lerp (v (ix, iy + 1), v (ix + 1, iy + 1), sx), smoothstep (fy));
}

float ParameterArtComponent::noiseSimplex (float x, float y, std::uint32_t seed) const noexcept
{
    // F skews the plane so that pairs of triangles become square cells, and G takes a cell's
    // corner back. The larger of the two offsets tells which triangle holds the point, so three
    // corners are enough.
    const float F = 0.5f * (std::sqrt (3.0f) - 1.0f), G = (3.0f - std::sqrt (3.0f)) / 6.0f;
    const float t = (x + y) * F;
    const int i = floorInt (x + t), j = floorInt (y + t);
    const float u = (float) (i + j) * G;
    const float x0 = x - ((float) i - u), y0 = y - ((float) j - u);
    const int i1 = x0 > y0 ? 1 : 0, j1 = x0 > y0 ? 0 : 1;
    const float x1 = x0 - (float) i1 + G, y1 = y0 - (float) j1 + G;
    const float x2 = x0 - 1.0f + 2.0f * G, y2 = y0 - 1.0f + 2.0f * G;
    const std::uint32_t I = (seed + (std::uint32_t) i) & 255u, J = (seed + (std::uint32_t) j) & 255u;
    const int g0 = permutation[I + permutation[J]];
    const int g1 = permutation[I + (std::uint32_t) i1 + permutation[J + (std::uint32_t) j1]];
    const int g2 = permutation[I + 1u + permutation[J + 1u]];

    auto corner = [] (float xc, float yc, int g) {
        // A corner's share fades to zero at a squared distance of 0.5, so corners drop out without
        // a jump. The low three bits of `g` pick one of eight gradients.
        float q = 0.5f - xc * xc - yc * yc;
        if (q < 0.0f)
            return 0.0f;
        q *= q;
        const float a = (g & 4) != 0 ? yc : xc, b = (g & 4) != 0 ? xc : yc;
        const float grad = ((g & 1) != 0 ? -a : a) + ((g & 2) != 0 ? -2.0f * b : 2.0f * b);
        return q * q * grad;
    };
    // Scaled and moved to vary around 0.5 like the other noises, since `flowAngleIn` subtracts
    // 0.5. The result isn't clamped.
    return 35.0f * (corner (x0, y0, g0) + corner (x1, y1, g1) + corner (x2, y2, g2)) + 0.5f;
}

float ParameterArtComponent::noiseCellular (float x, float y, std::uint32_t seed) const noexcept
{
    // Finds the distance to the nearest feature point. Points lie within their own cells, so the
    // cell of the sample and its eight neighbours are searched. Squared distances are compared,
    // and one root is taken at the end.
    const int ix = floorInt (x), iy = floorInt (y);
    float best = 1.0e30f;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int cx = ix + dx, cy = iy + dy;
            const std::uint32_t X = (seed + (std::uint32_t) cx) & 255u, Y = (seed + (std::uint32_t) cy) & 255u;
            const float px = (float) cx + valueTable[permutation[X + permutation[Y]]];
            const float py = (float) cy + valueTable[permutation[(X + 37u) & ((std::uint32_t) permutation[(Y + 17u) & 255u] + 255u)]];
            const float ddx = x - px, ddy = y - py;
            best = std::min (best, ddx * ddx + ddy * ddy);
        }
    return std::min (1.0f, std::sqrt (best));
}

float ParameterArtComponent::noiseSpiral (float x, float y, std::uint32_t seed) const noexcept
{
    const float dx = x - 128.0f, dy = y - 128.0f;
    // The angle is multiplied by a whole number, which gives three arms and keeps the wave
    // continuous where `atan2` jumps from pi to −pi: the jump becomes three full turns.
    const float wave = std::sin (0.05f * std::sqrt (dx * dx + dy * dy) + 3.0f * std::atan2 (dy, dx) + 0.01f * (float) seed);
    return 0.6f * (0.5f + 0.5f * wave) + 0.4f * noisePermutation (x / 2.0f, y / 2.0f, seed);
}

float ParameterArtComponent::noise2DWith (int algorithm, float x, float y, std::uint32_t seed) const noexcept
{
    switch (algorithm)
    {
        case hashNoise: return noiseHash (x, y, seed);
        case simplexNoise: return noiseSimplex (x, y, seed);
        case ridgedNoise:
        {
            // Noise of 0.5 becomes a crest of 1 and noise of 0 or 1 becomes 0; squaring narrows
            // the crests. The turbulent case below is the unsquared opposite, with its valleys at
            // 0.5.
            const float r = 1.0f - std::abs (2.0f * noisePermutation (x, y, seed) - 1.0f);
            return r * r;
        }
        case turbulentNoise: return std::abs (2.0f * noisePermutation (x, y, seed) - 1.0f);
        case cellularNoise: return noiseCellular (x, y, seed);
        // Cuts the noise into flat steps of 0.2: 0.5 gives floor(3.0) / 5 = 0.6.
        case blockyNoise: return std::floor (6.0f * noisePermutation (x, y, seed)) / 5.0f;
        case spiralNoise: return noiseSpiral (x, y, seed);
        default: return noisePermutation (x, y, seed);
    }
}

// Reads the algorithm from the live `flowConfig`, which the message thread owns. Code that runs on
// the worker calls `noise2DWith` with the algorithm from its snapshot instead.
float ParameterArtComponent::noise2D (float x, float y, std::uint32_t seed) const noexcept
{
    return noise2DWith (flowConfig.noiseAlgorithm, x, y, seed);
}

void ParameterArtComponent::noise4 (const float* xs, const float* ys, std::uint32_t seed, float* out) const noexcept
{
    for (int k = 0; k < 4; ++k)
        out[k] = noise2D (xs[k], ys[k], seed);
}

//==============================================================================
// Field

float ParameterArtComponent::flowAngle (float x, float y, int octaves, bool disableSnapping) const
{
    return flowAngleIn (liveState(), x, y, octaves, disableSnapping);
}

float ParameterArtComponent::flowAngleIn (const ComputeState& st, float x, float y, int octaves, bool disableSnapping) const noexcept
{
    // The order is offset, rotation about the pivot, then scale. `sampleHeightFieldWithScale`
    // repeats it, so a change here has to be made there too for both to move alike.
    x += st.fieldOffsetX;
    y += st.fieldOffsetY;
    if (std::abs (st.fieldRotation) > 0.001f)
    {
        const float px = st.pivot.x, py = st.pivot.y;
        const float rx = st.rotationCos * (x - px) - st.rotationSin * (y - py) + px;
        const float ry = st.rotationSin * (x - px) + st.rotationCos * (y - py) + py;
        x = rx;
        y = ry;
    }
    const float X = x * st.fieldScale, Y = y * st.fieldScale;
    const int algorithm = st.config.noiseAlgorithm;

    // With a field frequency of 1 this is 0.006, so at scale 1 a cell of the first octave is about
    // 167 pixels wide.
    const float f0 = (0.6f * st.fieldFrequency + 0.6f) * 0.005f;
    float sum = 0.0f, weights = 0.0f, frequency = f0, weight = 1.0f;
    for (int j = 0; j < octaves; ++j)
    {
        const float n = noise2DWith (algorithm, X * frequency, Y * frequency, seeds[(size_t) (j % 32)]);
        // Centred on zero so that noise turns lines both ways. Dividing by the summed weights
        // (1.75 for three octaves) keeps the range independent of the octave count; zero octaves
        // leave the sum at 0.
        sum += (n - 0.5f) * weight;
        weights += weight;
        frequency *= 2.0f;
        weight *= 0.5f;
    }
    const float s = weights > 0.0f ? sum / weights : 0.0f;

    // The first three terms turn the whole field alike; the noise term makes it differ from place
    // to place. At amplitude 0.75 the factor is 1.6, so s = 0.25 turns a line by 0.4 of a circle.
    const float theta = 0.01f * st.phase + 0.2f * st.outputLevel + pi * st.config.timeOffset
                      + (0.8f * st.fieldAmplitude + 1.0f) * s * twoPi;
    if (disableSnapping)
        return theta;

    // A second, broader noise picks the curviness between the two limits, so some areas run in
    // straight 45° pieces while others bend freely.
    const float q = noise2DWith (algorithm, X * 0.002f, Y * 0.002f, seeds[10]);
    const float amount = st.config.curvinessMin + (st.config.curvinessMax - st.config.curvinessMin) * q;
    return quantizeAngle (theta, amount);
}

float ParameterArtComponent::sampleHeightField (float x, float y) const
{
    return sampleHeightFieldWithScale (x, y, 1.0f);
}

float ParameterArtComponent::sampleHeightFieldWithScale (float x, float y, float scale) const
{
    // The height uses the live field and configuration, not a snapshot, so it must be sampled on
    // the message thread.
    x += fieldOffsetX;
    y += fieldOffsetY;
    if (std::abs (fieldRotation) > 0.001f)
    {
        const float rx = rotationCos * (x - pivot.x) - rotationSin * (y - pivot.y) + pivot.x;
        const float ry = rotationSin * (x - pivot.x) + rotationCos * (y - pivot.y) + pivot.y;
        x = rx;
        y = ry;
    }
    const float X = x * fieldScale * scale, Y = y * fieldScale * scale;
    float sum = 0.0f, weights = 0.0f, frequency = flowConfig.isoNoiseScale, weight = 1.0f;
    for (int j = 0; j < flowConfig.isoOctaves; ++j)
    {
        sum += noise2D (X * frequency, Y * frequency, seeds[(size_t) (j % 32)]) * weight;
        weights += weight;
        frequency *= 2.0f;
        weight *= 0.5f;
    }
    return weights > 0.0f ? sum / weights : 0.0f;
}

//==============================================================================
// Lines

ParameterArtComponent::LineParameters ParameterArtComponent::lineParameters (const FlowConfig& c, int i, float drift) const noexcept
{
    // The table has `maxLines` rows. `computeFrame` limits its count to that, but `paintIsolines`
    // loops over the configured count, so higher indices wrap to rows already used.
    const auto& r = lineRandoms[(size_t) (i % maxLines)];
    LineParameters p;
    // Truncated: steps from 50 to 150 with a random of 0.5 give 100.
    p.steps = c.stepsMin + (int) ((float) (c.stepsMax - c.stepsMin) * r[2]);
    p.opacity = lerp (c.opacityMin, c.opacityMax, r[3]);
    p.width = lerp (c.widthMin, c.widthMax, r[4]);
    p.markerSize = lerp (c.markerSizeMin, c.markerSizeMax, r[5]);
    p.octaves = c.octavesMin + (int) ((float) (c.octavesMax - c.octavesMin) * r[6]);
    p.drift = lerp (c.driftMin, c.driftMax, r[7]);
    // Maps the fraction to types 1 to 7: 0.5 gives 3 + 1 = 4. The limit is needed because a hash
    // near the top of its range rounds to 1.0 as a float, which would give 8.
    p.markerType = c.markerType == randomMarker ? (MarkerType) juce::jlimit (1, 7, (int) (7.0f * r[8]) + 1) : c.markerType;
    // With a chance of 0.3, lines whose random is below 0.3 show their marker alone; a chance of 0
    // leaves every stroke visible.
    p.strokeVisible = c.markerOnlyChance <= r[9];
    p.stepLength = 2.0f + 2.0f * r[10];
    // The term in `i` puts neighbouring lines out of step, so they don't sway together.
    p.wobble = fastSin (p.drift * drift + 0.23f * (float) i);
    return p;
}

// The salts match those of the line table, but the base comes from the seed's index. Erasing a
// seed moves the later ones down by one, and each of those takes on the look of its new index.
// Drift, wobble and stroke visibility are left at their defaults, since `paintManualSeedLines`
// doesn't use them.
ParameterArtComponent::LineParameters ParameterArtComponent::seedLineParameters (int seedIndex) const noexcept
{
    const auto& c = flowConfig;
    const std::uint32_t b = (std::uint32_t) seedIndex * 9973u + 12345u;
    auto h = [b] (std::uint32_t salt) { return hashFloat (combineHash (b, salt)); };
    LineParameters p;
    p.steps = c.stepsMin + (int) ((float) (c.stepsMax - c.stepsMin) * h (100));
    p.markerType = c.markerType == randomMarker ? (MarkerType) juce::jlimit (1, 7, (int) (7.0f * h (106)) + 1) : c.markerType;
    p.stepLength = 2.5f + 1.5f * h (2);
    p.octaves = c.octavesMin + (int) (h (104) * (float) (c.octavesMax - c.octavesMin));
    p.opacity = c.opacityMin + h (101) * (c.opacityMax - c.opacityMin);
    p.width = c.widthMin + h (102) * (c.widthMax - c.widthMin);
    p.markerSize = c.markerSizeMin + h (103) * (c.markerSizeMax - c.markerSizeMin);
    return p;
}

juce::Point<float> ParameterArtComponent::lineStart (const ComputeState& st, const LineParameters& line, int i,
                                                     juce::Rectangle<float> B, bool withRotationTerms) const noexcept
{
    const auto& c = st.config;
    const auto& r = lineRandoms[(size_t) (i % maxLines)];
    const float N = (float) i, V = c.seedPositionInfluence, w = line.wobble;

    if (c.startZone == startInside)
    {
        // Isolines pass false, so their start points don't shift as the field rotates.
        const float R = withRotationTerms ? 0.02f * st.fieldRotation : 0.0f;
        // The random fractions place the line, and the sine terms shift it a little with the
        // drift, the rotation and the field offset. The sum isn't limited, so a start can lie just
        // outside `B`, which `traceRun` copes with.
        const float x = B.getX() + B.getWidth() * (0.02f * w + r[0] + fastSin (0.31f * N) * R * V + fastSin (0.008f * st.fieldOffsetX + 0.17f * N) * 0.05f * V);
        const float y = B.getY() + B.getHeight() * (fastCos (0.29f * N) * R * V + fastCos (0.008f * st.fieldOffsetY + 0.13f * N) * 0.05f * V
                                                    + 0.02f * fastCos (0.19f * N + 0.9f * line.drift * st.driftPhase) + r[1]);
        return { x, y };
    }

    const auto E = B.expanded (c.margin);
    const float P = 2.0f * (E.getWidth() + E.getHeight());
    const float L = (float) std::max (1, c.lineCount);
    // Lines are spread evenly along the perimeter and then jittered by a share of their spacing.
    // `fmod` keeps the sign of its argument, so P is added to lift the negative terms before
    // wrapping.
    const float s = fastSin (0.008f * st.fieldOffsetX + 0.17f * N) * 30.0f * V + (N / L) * P
                  + (r[0] - 0.5f) * 2.0f * c.randomness * (P / L) + 20.0f * w + P;
    const float t = P > 0.0f ? std::fmod (s, P) : 0.0f;
    const float W = E.getWidth(), H = E.getHeight();
    // The distance runs clockwise from the top left corner. For a 200 by 100 rectangle P is 600,
    // and four lines without jitter start at 0 (the corner), 150 (on top), 300 (bottom right
    // corner) and 450 (on the bottom edge, 150 from the right).
    if (t < W)
        return { E.getX() + t, E.getY() };
    if (t < W + H)
        return { E.getRight(), E.getY() + t - W };
    if (t < 2.0f * W + H)
        return { E.getRight() - (t - W - H), E.getBottom() };
    return { E.getX(), E.getBottom() - (t - 2.0f * W - H) };
}

void ParameterArtComponent::traceRun (const ComputeState& st, juce::Point<float> p, float direction, int steps, float stepLength,
                                      int octaves, bool disableSnapping, juce::Rectangle<float> B,
                                      std::vector<juce::Point<float>>& points) const
{
    points.clear();
    points.push_back (p);
    // A line that starts in the margin may take some steps to reach the bounds, so leaving them
    // ends the run only after it has been inside. The first point outside is kept, which lets the
    // stroke reach across the edge.
    bool entered = insideBounds (B, p);
    for (int n = 0; n < steps; ++n)
    {
        const float theta = flowAngleIn (st, p.x, p.y, octaves, disableSnapping) + direction;
        p = { p.x + fastCos (theta) * stepLength, p.y + fastSin (theta) * stepLength };
        points.push_back (p);
        if (insideBounds (B, p))
            entered = true;
        else if (entered)
            break;
    }
}

void ParameterArtComponent::traceLine (const ComputeState& st, juce::Point<float> start, int steps, float stepLength, int octaves,
                                       bool disableSnapping, juce::Rectangle<float> B, std::vector<juce::Point<float>>& points,
                                       std::vector<juce::Point<float>>& scratch) const
{
    switch ((int) st.config.traceDirection)
    {
        case traceBackward:
            traceRun (st, start, pi, steps, stepLength, octaves, disableSnapping, B, points);
            break;
        case traceBoth:
        {
            // Each direction gets half the steps, rounded down: 101 steps trace 50 each way.
            const int half = steps / 2;
            traceRun (st, start, pi, half, stepLength, octaves, disableSnapping, B, scratch);
            traceRun (st, start, 0.0f, half, stepLength, octaves, disableSnapping, B, points);
            // the backward list reversed (ending at the start), then the forward list after its start
            std::reverse (scratch.begin(), scratch.end());
            // Both runs begin with the start point, so the forward copy is skipped. `traceRun`
            // stores that point even for zero steps, so `begin() + 1` is valid.
            scratch.insert (scratch.end(), points.begin() + 1, points.end());
            points.swap (scratch);
            break;
        }
        default:
            traceRun (st, start, 0.0f, steps, stepLength, octaves, disableSnapping, B, points);
            break;
    }
}

bool ParameterArtComponent::assemblePath (const std::vector<juce::Point<float>>& points, juce::Rectangle<float> B, juce::Path& path)
{
    path.clear();
    // A line with no point inside the bounds is reported as nothing to draw, which spares stroking
    // it.
    if (points.size() < 2 || std::none_of (points.begin(), points.end(), [B] (auto p) { return insideBounds (B, p); }))
        return false;
    path.preallocateSpace ((int) points.size() * 3 + 3);
    path.startNewSubPath (points.front());
    for (size_t k = 1; k < points.size(); ++k)
        path.lineTo (points[k]);
    return true;
}

void ParameterArtComponent::computeLine (ComputedLine& line, const ComputeState& st, int i, std::vector<juce::Point<float>>& points,
                                         std::vector<juce::Point<float>>& scratch) const
{
    const auto& c = st.config;
    const bool iso = c.mode == isolines;
    const auto p = lineParameters (c, i, st.driftPhase);
    const auto bounds = iso ? st.drawingArea : st.bounds;

    line.opacity = p.opacity;
    line.width = p.width;
    line.markerSize = p.markerSize;
    line.markerType = iso ? noMarker : p.markerType;
    // Set before the early return below, because a line without a stroke still shows its marker.
    line.markerPosition = lineStart (st, p, i, bounds, ! iso);
    line.strokeVisible = iso || p.strokeVisible;

    // The line object is reused from an older frame, so its old path has to be cleared.
    if (! line.strokeVisible || p.steps < 1)
    {
        line.path.clear();
        return;
    }

    traceLine (st, line.markerPosition, p.steps, p.stepLength, p.octaves, iso ? c.isoDisableSnapping : c.disableSnapping, bounds,
               points, scratch);
    line.strokeVisible = assemblePath (points, bounds, line.path);
    // Smoothing of 0.5 gives (int) 1.5 + 1 = 2 passes; the smallest positive value gives one.
    if (iso && line.strokeVisible && c.isoSmoothing > 0.0f)
        line.path = smoothPath (line.path, (int) (c.isoSmoothing * 3.0f) + 1);
}

void ParameterArtComponent::computeFrame (ComputedFrame& frame, const ComputeState& state)
{
    const int count = juce::jlimit (0, maxLines, state.config.lineCount);
    // Resizing keeps the existing lines and the storage of their paths, so a steady line count
    // reuses most memory from frame to frame.
    frame.lines.resize ((size_t) count);
    frame.bounds = state.bounds;
    std::vector<juce::Point<float>> points, scratch;
    points.reserve (1024);
    scratch.reserve (1024);
    for (int i = 0; i < count; ++i)
    {
        if (shouldStop)
            return;
        computeLine (frame.lines[(size_t) i], state, i, points, scratch);
    }
    frame.valid = true;
}

void ParameterArtComponent::rasteriseFrame (ComputedFrame& frame, const ComputeState& state) const
{
    const int w = state.localBounds.getWidth(), h = state.localBounds.getHeight();
    // Cleared first, so that returning on an empty size leaves the frame marked as having no
    // picture and `paint` strokes its lines instead.
    frame.rasterised = false;
    if (w <= 0 || h <= 0)
        return;

    // A software image keeps its pixels in ordinary memory, so the worker can draw into it without
    // a native graphics context. It is allocated again just when the size changes; otherwise the
    // old pixels must be cleared, or frames would pile up on one another.
    if (! frame.picture.isValid() || frame.picture.getWidth() != w || frame.picture.getHeight() != h)
        frame.picture = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    else
        frame.picture.clear (frame.picture.getBounds());
    frame.colour = state.colour;

    juce::Graphics g (frame.picture);
    // Level 0 draws at half opacity and level 1 at full. The product is limited below because a
    // higher level could pass 1: level 2 with a line opacity of 0.8 gives 1.2.
    const float a = 0.5f * state.outputLevel + 0.5f;
    for (const auto& line : frame.lines)
    {
        if (shouldStop)
            return;
        const auto c = state.colour.withAlpha (juce::jlimit (0.0f, 1.0f, a * line.opacity));
        if (line.strokeVisible && ! line.path.isEmpty())
        {
            g.setColour (c);
            g.strokePath (line.path, juce::PathStrokeType (line.width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        drawMarker (g, line.markerPosition.x, line.markerPosition.y, line.markerSize, c, line.width, line.markerType);
    }
    frame.rasterised = true;
}

juce::Path ParameterArtComponent::smoothPath (const juce::Path& path, int passes)
{
    if (passes <= 0)
        return path;

    std::vector<juce::Point<float>> pts;
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            pts.emplace_back (it.x1, it.y1);

    // The filter needs two neighbours on both sides, so a path of four points or fewer has nothing
    // to smooth.
    if (pts.size() <= 4)
        return path;

    std::vector<juce::Point<float>> next (pts);
    for (int n = 0; n < passes; ++n)
    {
        // Weights 1, 2, 4, 2, 1 over 10: a lone spike of 10 among zeros drops to 4. Reading `pts`
        // and writing `next` keeps points already smoothed in this pass out of their neighbours'
        // averages. The first two and last two points stay in place, so the ends don't shrink.
        for (size_t k = 2; k + 2 < pts.size(); ++k)
            next[k] = (pts[k - 2] + pts[k - 1] * 2.0f + pts[k] * 4.0f + pts[k + 1] * 2.0f + pts[k + 2]) / 10.0f;
        pts.swap (next);
        next = pts;
    }

    juce::Path out;
    out.startNewSubPath (pts.front());
    for (size_t k = 1; k < pts.size(); ++k)
        out.lineTo (pts[k]);
    return out;
}

// An isoline with snapping on and no smoothing. Both walk the full number of steps with no bounds
// test, unlike the worker's lines.
juce::Path ParameterArtComponent::generateFlowPath (juce::Point<float> start, int steps, float stepLength, int octaves) const
{
    return generateIsolinePath (start, steps, stepLength, octaves, false, 0.0f);
}

juce::Path ParameterArtComponent::generateIsolinePath (juce::Point<float> start, int steps, float stepLength, int octaves,
                                                       bool disableSnapping, float smoothing) const
{
    const auto st = liveState();
    juce::Path path;
    path.startNewSubPath (start);
    float x = start.x, y = start.y;
    for (int n = 0; n < steps; ++n)
    {
        const float theta = flowAngleIn (st, x, y, octaves, disableSnapping);
        y += fastSin (theta) * stepLength;
        x += fastCos (theta) * stepLength;
        path.lineTo (x, y);
    }
    return smoothing > 0.0f ? smoothPath (path, (int) (smoothing * 3.0f) + 1) : path;
}

void ParameterArtComponent::paintIsolines (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    // Kept for callers that draw a frame themselves: the art's own paint strokes the frame the
    // worker traced with these rules.
    auto st = liveState();
    st.drawingArea = area;
    st.config.mode = isolines;
    const float a = 0.5f * outputLevel + 0.5f;
    ComputedLine line;
    std::vector<juce::Point<float>> points, scratch;
    for (int i = 0; i < st.config.lineCount; ++i)
    {
        const auto p = lineParameters (st.config, i, st.driftPhase);
        const auto start = lineStart (st, p, i, area, false);
        traceLine (st, start, p.steps, p.stepLength, p.octaves, st.config.isoDisableSnapping, area, points, scratch);
        if (! assemblePath (points, area, line.path))
            continue;
        if (st.config.isoSmoothing > 0.0f)
            line.path = smoothPath (line.path, (int) (st.config.isoSmoothing * 3.0f) + 1);
        g.setColour (colour.withAlpha (p.opacity * a));
        g.strokePath (line.path, juce::PathStrokeType (p.width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

//==============================================================================
// Noise views

void ParameterArtComponent::paintNoiseVisualization (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    switch ((int) flowConfig.noiseView)
    {
        case directionFieldView: paintDirectionField (g, area, colour); break;
        case grayscaleView: paintGrayscaleNoise (g, area); break;
        case colorCodedView: paintColorCodedNoise (g, area); break;
        default: break;
    }
}

void ParameterArtComponent::paintDirectionField (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto st = liveState();
    g.setColour (colour.withAlpha (0.4f));
    constexpr float head = 2.5132742f;
    for (float cy = area.getY() + 12.5f; cy < area.getBottom(); cy += 25.0f)
        for (float cx = area.getX() + 12.5f; cx < area.getRight(); cx += 25.0f)
        {
            // Four octaves with snapping, so the arrows show the field as a line with four octaves
            // would follow it.
            const float theta = flowAngleIn (st, cx, cy, 4, false);
            const juce::Point<float> d (std::cos (theta) * 5.0f, std::sin (theta) * 5.0f);
            const juce::Point<float> front (cx + d.x, cy + d.y);
            g.drawLine ({ cx - d.x, cy - d.y, front.x, front.y }, 1.0f);
            // The barbs turn 0.8 pi (144°) either way from the arrow's direction, so they point
            // back at 36° to the shaft.
            for (float side : { head, -head })
                g.drawLine ({ front.x, front.y, front.x + std::cos (theta + side) * 3.0f, front.y + std::sin (theta + side) * 3.0f }, 1.0f);
        }
}

void ParameterArtComponent::paintGrayscaleNoise (juce::Graphics& g, juce::Rectangle<float> area)
{
    for (float y0 = area.getY(); y0 < area.getBottom(); y0 += 8.0f)
        for (float x0 = area.getX(); x0 < area.getRight(); x0 += 8.0f)
        {
            float x = x0 + fieldOffsetX, y = y0 + fieldOffsetY;
            if (std::abs (fieldRotation) > 0.001f)
            {
                const float c = std::cos (fieldRotation), s = std::sin (fieldRotation);
                const float rx = x * c - y * s, ry = y * c + x * s;
                x = rx;
                y = ry;
            }
            // A single octave with the first seed, so this shows the raw noise and not the angles
            // the lines follow.
            const float n = noise2D (x * fieldScale * 0.005f, y * fieldScale * 0.005f, seeds[0]);
            const auto grey = (juce::uint8) (((int) (n * 255.0f)) % 256);
            g.setColour (juce::Colour (grey, grey, grey, (juce::uint8) 80));
            g.fillRect (x0, y0, 8.0f, 8.0f);
        }
}

void ParameterArtComponent::paintColorCodedNoise (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto st = liveState();
    for (float y = area.getY(); y < area.getBottom(); y += 8.0f)
        for (float x = area.getX(); x < area.getRight(); x += 8.0f)
        {
            const float theta = flowAngleIn (st, x, y, 4, false);
            // One full turn covers the hue circle once. `fmod` keeps the sign, so an angle of −1.5
            // pi gives −0.25, which is lifted to 0.75.
            float hue = std::fmod ((theta + pi) / twoPi, 1.0f);
            if (hue < 0.0f)
                hue += 1.0f;
            g.setColour (juce::Colour::fromHSV (hue, 0.7f, 0.8f, 0.3f));
            g.fillRect (x, y, 8.0f, 8.0f);
        }
}

//==============================================================================
// Paint

void ParameterArtComponent::paint (juce::Graphics& g)
{
    if (apvts == nullptr)
        return;

    const auto t0 = juce::Time::getHighResolutionTicks();
    const auto area = drawingArea();
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    const auto colour = ThemeManager::getInstance().colours().parameterArtColour;
    if (clipRegionDirty)
        updateCachedClipRegion();
    // Limits everything drawn below, the metrics box included, to the drawing area without the
    // excluded regions.
    g.reduceClipRegion (cachedClipRegion);

    if (flowConfig.noiseView != noNoiseView)
        paintNoiseVisualization (g, area, colour);

    {
        // Held until the frame is drawn, so the worker can't swap it to the back and start writing
        // into it.
        const std::lock_guard<std::mutex> lock (frameMutex);
        const auto& frame = frames[(size_t) frontIndex.load()];
        if (frame.valid && frame.rasterised)
        {
            if (frame.colour == colour.withAlpha (1.0f))
            {
                // Image drawing uses the opacity of the current brush, which a noise view may have
                // left translucent.
                g.setOpacity (1.0f);
                g.drawImageAt (frame.picture, 0, 0, false);
            }
            else
            {
                // The theme changed since the worker drew it: the new colour through the frame's
                // alpha now, a frame in the new colour at the next tick.
                g.setColour (colour.withAlpha (1.0f));
                g.drawImageAt (frame.picture, 0, 0, true);
                sceneChanged = true;
            }
        }
        else if (frame.valid)
        {
            // The worker traced without a picture, so the lines are stroked here. The rules repeat
            // those of `rasteriseFrame` and must change with them, or the two ways would look
            // different.
            const float a = 0.5f * outputLevel + 0.5f;
            for (const auto& line : frame.lines)
            {
                const auto c = colour.withAlpha (juce::jlimit (0.0f, 1.0f, a * line.opacity));
                if (line.strokeVisible && ! line.path.isEmpty())
                {
                    g.setColour (c);
                    g.strokePath (line.path, juce::PathStrokeType (line.width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                }
                drawMarker (g, line.markerPosition.x, line.markerPosition.y, line.markerSize, c, line.width, line.markerType);
            }
        }
    }

    // Seeds are drawn on top of the frame straight from the live list, so editing them needs a
    // repaint but no new frame from the worker.
    if (flowConfig.mode != isolines)
    {
        paintManualSeedLines (g, area, colour);
        paintManualSeeds (g, colour);
    }

    // Taken before the metrics box is drawn, so the box doesn't count itself and shows the time of
    // this very paint.
    recordPaintTime (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0) * 1000.0);

    if (showPerformanceMetrics)
    {
        g.resetToDefaultState();
        const auto box = metricsOverlayBounds();
        const float s = lookAndFeel.uiScale;
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.fillRoundedRectangle (box, 4.0f * s);
        g.setColour (juce::Colours::white);
        g.setFont (11.0f * s);
        g.drawFittedText (performanceText(), box.reduced (5.0f * s, 3.0f * s).toNearestInt(), juce::Justification::topLeft, 2);
    }
}

void ParameterArtComponent::recordPaintTime (double d)
{
    ++paintCount;
    lastPaintMs = d;
    // An exact mean for the first 100 paints (2 ms, then 4 ms, gives 3), after which each new time
    // weighs one hundredth and old ones fade.
    averagePaintMs += (d - averagePaintMs) / (double) std::min (paintCount, 100);
    // Every hundredth paint restarts the maximum at its own time, so one slow paint doesn't stay
    // on show for ever.
    if (d > maxPaintMs || paintCount % 100 == 0)
        maxPaintMs = d;
}

juce::Rectangle<float> ParameterArtComponent::metricsOverlayBounds() const
{
    // Inside the drawing area (paint clips to it), at the bottom left, at the UI scale.
    const float s = lookAndFeel.uiScale;
    const auto area = drawingArea();
    return { area.getX() + 3.0f * s, area.getBottom() - 41.0f * s, 240.0f * s, 38.0f * s };
}

juce::String ParameterArtComponent::performanceText() const
{
    return juce::String::formatted ("Paint: %.2f ms (avg: %.2f, max: %.2f)\nLines: %d, Steps: %d-%d [BG Thread]", lastPaintMs,
                                    averagePaintMs, maxPaintMs, flowConfig.lineCount, flowConfig.stepsMin, flowConfig.stepsMax);
}

//==============================================================================
// Markers and seeds

void ParameterArtComponent::drawMarker (juce::Graphics& g, float x, float y, float s, juce::Colour colour, float t, MarkerType type) const
{
    // For the types below, (x, y) is the centre, `s` the distance from it to the edge or tip, and
    // `t` the thickness of an outline. The dot in the last diamond is s / 2 across.
    if (type == noMarker)
        return;
    g.setColour (colour);
    switch ((int) type)
    {
        case filledCircle: g.fillEllipse (x - s, y - s, 2.0f * s, 2.0f * s); break;
        case circleOutline: g.drawEllipse (x - s, y - s, 2.0f * s, 2.0f * s, t); break;
        case filledSquare: g.fillRect (x - s, y - s, 2.0f * s, 2.0f * s); break;
        case squareOutline: g.drawRect (juce::Rectangle<float> (x - s, y - s, 2.0f * s, 2.0f * s), t); break;
        case filledDiamond: g.fillPath (diamond (x, y, s)); break;
        case diamondOutline: g.strokePath (diamond (x, y, s), juce::PathStrokeType (t)); break;
        case diamondWithDot:
            g.strokePath (diamond (x, y, s), juce::PathStrokeType (t));
            g.fillEllipse (x - s / 4.0f, y - s / 4.0f, s / 2.0f, s / 2.0f);
            break;
        default: break;
    }
}

void ParameterArtComponent::paintManualSeeds (juce::Graphics& g, juce::Colour colour) const
{
    for (const auto& p : manualSeeds)
    {
        const float x = p.x, y = p.y;
        g.setColour (colour.withAlpha (0.8f));
        g.strokePath (diamond (x, y, 8.0f), juce::PathStrokeType (1.5f));
        g.setColour (colour.withAlpha (1.0f));
        g.fillEllipse (x - 2.0f, y - 2.0f, 4.0f, 4.0f);
        g.setColour (colour.withAlpha (0.5f));
        g.drawLine (x, y - 12.0f, x, y - 8.0f, 1.0f);
        g.drawLine (x + 8.0f, y, x + 12.0f, y, 1.0f);
        g.drawLine (x, y + 8.0f, x, y + 12.0f, 1.0f);
        g.drawLine (x - 12.0f, y, x - 8.0f, y, 1.0f);
    }
}

void ParameterArtComponent::paintManualSeedLines (juce::Graphics& g, juce::Rectangle<float>, juce::Colour colour) const
{
    if (manualSeeds.empty())
        return;

    // One snapshot serves all seeds, which saves gathering the state again at each step. The walk
    // has no bounds test; the clip set in `paint` trims what leaves the area.
    const auto st = liveState();
    for (size_t i = 0; i < manualSeeds.size(); ++i)
    {
        const auto line = seedLineParameters ((int) i);
        const float stepLength = line.stepLength, opacity = line.opacity, width = line.width;
        const int steps = line.steps, octaves = line.octaves;

        auto p = manualSeeds[i];
        juce::Path path;
        path.startNewSubPath (p);
        for (int n = 0; n < steps; ++n)
        {
            const float theta = flowAngleIn (st, p.x, p.y, octaves, false);
            p = { p.x + fastCos (theta) * stepLength, p.y + fastSin (theta) * stepLength };
            path.lineTo (p);
        }
        g.setColour (colour.withAlpha (opacity));
        g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // A seed's line carries its marker at the far end, smaller and fainter, because the seed's
        // own diamond marks the start.
        const auto e = path.getPointAlongPath (path.getLength());
        drawMarker (g, e.x, e.y, 0.8f * line.markerSize, colour.withAlpha (0.7f * opacity), width, line.markerType);
    }
}

// The index of the closest seed, or −1. The distance must be below `maxDistance`, not equal to it,
// and on a tie the seed added earlier wins.
int ParameterArtComponent::findNearestManualSeed (juce::Point<float> position, float maxDistance) const
{
    int best = -1;
    float bestDistance = maxDistance;
    for (size_t i = 0; i < manualSeeds.size(); ++i)
    {
        const float d = manualSeeds[i].getDistanceFrom (position);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = (int) i;
        }
    }
    return best;
}

void ParameterArtComponent::clearManualSeeds()
{
    manualSeeds.clear();
    requestRepaint();
}

void ParameterArtComponent::mouseDown (const juce::MouseEvent& e)
{
    // JUCE asserts when a component that isn't showing asks for the keyboard focus.
    if (isShowing())
        grabKeyboardFocus();
    const auto at = e.position;

    if (e.mods.isRightButtonDown())
    {
        // With Ctrl held the right button opens the menu; alone it removes a seed less than 20
        // pixels away. It doesn't add one.
        if (e.mods.isCtrlDown())
        {
            showStyleMenu (e.getScreenPosition());
            return;
        }
        if (const int index = findNearestManualSeed (at, 20.0f); index >= 0)
        {
            manualSeeds.erase (manualSeeds.begin() + index);
            requestRepaint();
        }
        return;
    }

    // A press less than 15 pixels from a seed takes hold of it. Elsewhere it adds a seed without
    // setting the drag index, so the new seed can be moved from the next press on.
    if (const int index = findNearestManualSeed (at, 15.0f); index >= 0)
    {
        draggedSeedIndex = index;
        return;
    }
    manualSeeds.push_back (at);
    requestRepaint();
}

void ParameterArtComponent::mouseDrag (const juce::MouseEvent& e)
{
    // The list may have shrunk since the press, for instance through `clearManualSeeds`, so the
    // index is checked on each move.
    if (draggedSeedIndex >= 0 && draggedSeedIndex < (int) manualSeeds.size())
    {
        manualSeeds[(size_t) draggedSeedIndex] = e.position;
        requestRepaint();
    }
}

void ParameterArtComponent::mouseUp (const juce::MouseEvent&)
{
    draggedSeedIndex = -1;
}

bool ParameterArtComponent::keyPressed (const juce::KeyPress&)
{
    // Keys are left unconsumed, so they pass on to the parent component although a click takes the
    // focus.
    return false;
}

//==============================================================================
// Menu and settings window

juce::PopupMenu ParameterArtComponent::buildStyleMenu() const
{
    juce::PopupMenu menu;
    // The numbers of the enabled items are matched in `handleStyleMenuResult`. Items passed false
    // are disabled lines of information and can't be chosen.
    menu.addItem (200, "Flow Settings...");
    menu.addSeparator();
    menu.addItem (300, showPerformanceMetrics ? "Performance Metrics: ON" : "Performance Metrics: OFF", true, showPerformanceMetrics);
    menu.addSeparator();
    menu.addSectionHeader ("Manual Seeds");
    menu.addItem (12, "Seeds: " + juce::String ((int) manualSeeds.size()), false);
    menu.addItem (22, "Clear Seeds", ! manualSeeds.empty());
    menu.addSeparator();
    menu.addSectionHeader ("Controls");
    menu.addItem (30, "Left click: Add seed", false);
    menu.addItem (31, "Left drag: Move seed", false);
    menu.addItem (32, "Right click: Remove seed", false);
    return menu;
}

void ParameterArtComponent::showStyleMenu (juce::Point<int> screenPosition)
{
    // The menu answers later, when this component may already be gone; the safe pointer is null by
    // then and the answer is dropped.
    const juce::Component::SafePointer<ParameterArtComponent> safe (this);
    const auto options = juce::PopupMenu::Options().withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 });
    buildStyleMenu().showMenuAsync (options, [safe] (int result) {
        if (safe != nullptr)
            safe->handleStyleMenuResult (result);
    });
}

void ParameterArtComponent::handleStyleMenuResult (int result)
{
    switch (result)
    {
        case 200: showFlowSettingsPanel(); break;
        case 300: togglePerformanceMetrics(); break;
        case 22: clearManualSeeds(); break;
        default: break;
    }
}

void ParameterArtComponent::showFlowSettingsPanel()
{
    // One settings window at a time: asking again brings the open one to the front.
    if (flowSettingsWindow != nullptr)
    {
        flowSettingsWindow->toFront (true);
        return;
    }
    const juce::Component::SafePointer<ParameterArtComponent> safe (this);
    flowSettingsWindow = new FlowSettingsWindow (flowConfig, [safe] {
        if (safe != nullptr)
        {
            // A repaint alone would show the old frame again. This flag makes the next tick ask
            // the worker for one with the changed settings.
            safe->sceneChanged = true;
            safe->requestRepaint();
        }
    }, lookAndFeel);
}

void ParameterArtComponent::togglePerformanceMetrics()
{
    showPerformanceMetrics = ! showPerformanceMetrics;
    // The figures start afresh on each switch; with the count at 0 the next paint sets the average
    // to its own time.
    paintCount = 0;
    averagePaintMs = 0.0;
    maxPaintMs = 0.0;
    requestRepaint();
}

} // namespace qs::gui
