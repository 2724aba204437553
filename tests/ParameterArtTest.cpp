// The parameter art behind the pages: its hashes, tables and noise (golden values), the lines of a
// frame, the tick, the worker, seeds and menu, and the art inside the editor.

#include "support/ThemeEdit.h"
#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/features/FlowSettingsPanel.h"
#include "gui/features/ParameterArtComponent.h"
#include "gui/kit/ThemeManager.h"
#include "gui/editor/qsSettingsPanel.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/ParameterTreeHolder.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using Art = qs::gui::ParameterArtComponent;
using testhelpers::pumpUntil;

namespace
{
// Checks a parameter art by setting its members directly (flowConfig, manualSeeds, outputLevel),
// calling one step by hand and then comparing members or painted pixels. Most tests build the art
// alone or with a parameter tree of its own; the editor tests take it from a real processor and
// editor. The order of steps matters: the tree must be attached before paint shows anything, a
// tick writes the snapshot that requestRecompute has the worker trace, and the test then pumps
// messages until completedFrames rises. The theme manager is shared by the whole process, so a
// test that recolours it puts the saved colour back. Tests that depend on a real window skip
// without an X display.
constexpr float pi = juce::MathConstants<float>::pi;

/** Three float parameters at 0.5, 1 and 0. */
juce::AudioProcessorValueTreeState::ParameterLayout threeFloats()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Counts up to give the ids p0, p1 and p2. The resting test looks up "p0" by name, so the
    // numbering must start at 0.
    int n = 0;
    for (float v : { 0.5f, 1.0f, 0.0f })
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("p" + juce::String (n++), 1), "P", 0.0f, 1.0f, v));
    return layout;
}

/** An art of the editor's size at scale 1.0 with a tree of its own. */
struct ArtFixture
{
    explicit ArtFixture (juce::AudioProcessorValueTreeState::ParameterLayout layout = threeFloats())
        : holder (std::move (layout))
    {
        // The y of 100 places the art in its parent and does not enter its own coordinates:
        // tracing bounds still start at y = 0, and clicks, seeds and excluded regions are all
        // given relative to the art.
        art.setBounds (0, 100, 1400, 580);
    }

    // Members are destroyed in reverse order, so the art goes first, while the look and feel and
    // the tree it was given are still alive. Keep art last.
    qsCustomLookAndFeel lf;
    testsupport::ParameterTreeHolder holder;
    Art art { lf };
};

// Paints synchronously into a transparent image of the art's size, so a pixel with alpha above 0
// was drawn by the art, and image coordinates equal the art's own.
juce::Image paintArt (Art& art)
{
    juce::Image image (juce::Image::ARGB, art.getWidth(), art.getHeight(), true);
    juce::Graphics g (image);
    art.paintEntireComponent (g, true);
    return image;
}

// Relies on the image having been cleared to transparent; one faint anti-aliased pixel is enough
// to return true.
bool anyPixel (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}

/** The state a frame of the art's current settings is traced with. */
Art::ComputeState defaultState (Art& art)
{
    // Each art starts with a random time offset. Setting it to 0 in the copied state makes the
    // traced lines the same on each run, and the art's own configuration stays as it was.
    auto s = art.liveState();
    s.config.timeOffset = 0.0f;
    return s;
}
} // namespace

//==============================================================================
// Hashes, tables and noise: fixed numbers that pin every platform to the same picture.

TEST (ParameterArtNoise, GoldenValues)
{
    // Neither bounds nor a parameter tree are set: the seeds and tables must be complete once the
    // constructor returns.
    qsCustomLookAndFeel lf;
    Art art (lf);
    auto s0 = art.seeds[0];

    // Values are held as double so that floats and 32-bit hashes share one table; a double holds
    // each 32-bit integer exactly.
    struct Case
    {
        const char* what;
        double actual, expected;
    };
    // Some rows explain each other. hashFloat (0) is pcgHash (0) over 2^32: 129708002 / 4294967296
    // is about 0.0302. fastSin is an approximation: it gives 0.65759 for 7, where the true sine is
    // 0.65699. With a second argument of 0, quantizeAngle snaps to multiples of pi/4: 0.3 is 0.38
    // of a step and goes to 0, 0.5 is 0.64 of a step and goes to pi/4, and -0.1 ends at 2 pi,
    // which is not folded back to 0.
    const Case cases[] = {
        { "hashFloat (0)", Art::hashFloat (0), 0.0301999971 },
        { "pcg (0)", (double) Art::pcgHash (0), 129708002.0 },
        { "hashFloat (1)", Art::hashFloat (1), 0.659163117 },
        { "hashFloat (0xDEADBEEF)", Art::hashFloat (0xDEADBEEFu), 0.40297851 },
        { "combineHash (1, 2)", (double) Art::combineHash (1, 2), (double) 0xE6564B64u },
        { "seeds[0]", (double) art.seeds[0], (double) 0x0B719151u },
        { "seeds[1]", (double) art.seeds[1], (double) 0x6F47BDB6u },
        { "seeds[10]", (double) art.seeds[10], (double) 0x77D8F9AFu },
        { "permutation[0]", (double) art.permutation[0], 208 },
        { "permutation[1]", (double) art.permutation[1], 165 },
        { "permutation[2]", (double) art.permutation[2], 118 },
        { "permutation[3]", (double) art.permutation[3], 126 },
        { "permutation[255]", (double) art.permutation[255], 1 },
        { "permutation[256] repeats [0]", (double) art.permutation[256], 208 },
        { "valueTable[0]", art.valueTable[0], 0.820580065 },
        { "valueTable[255]", art.valueTable[255], 0.764678657 },
        { "lineRandoms[0][0]", art.lineRandoms[0][0], 0.971657813 },
        { "lineRandoms[0][1]", art.lineRandoms[0][1], 0.137567014 },
        { "lineRandoms[0][2]", art.lineRandoms[0][2], 0.794447839 },
        { "lineRandoms[999][0]", art.lineRandoms[999][0], 0.801173687 },
        { "noisePermutation (0, 0, 0)", art.noisePermutation (0, 0, 0), 0.663572013 },
        { "noiseHash (0.3, 0.7)", art.noiseHash (0.3f, 0.7f, s0), 0.529444814 },
        { "noiseHash (0.7, 0.3)", art.noiseHash (0.7f, 0.3f, s0), 0.529444814 },
        { "fastSin (pi/6)", Art::fastSin (pi / 6.0f), 0.5 },
        { "fastSin (7)", Art::fastSin (7.0f), 0.657585263 },
        { "quantizeAngle (0.3, 1)", Art::quantizeAngle (0.3f, 1.0f), 0.257741898 },
        { "quantizeAngle (0.3, 0.5)", Art::quantizeAngle (0.3f, 0.5f), 0.166370958 },
        { "quantizeAngle (0.3, 0)", Art::quantizeAngle (0.3f, 0.0f), 0.0 },
        { "quantizeAngle (-0.1, 0)", Art::quantizeAngle (-0.1f, 0.0f), 2.0 * juce::MathConstants<double>::pi },
        { "quantizeAngle (0.5, 0)", Art::quantizeAngle (0.5f, 0.0f), juce::MathConstants<double>::pi / 4.0 },
    };
    // For the whole-number rows a tolerance of 1e-6 amounts to equality, since two different
    // integers are at least 1 apart.
    for (const auto& c : cases)
        EXPECT_NEAR (c.actual, c.expected, 1.0e-6) << c.what;
}

TEST (ParameterArtNoise, TablesAreSharedAndOnlyTheTimeOffsetDiffers)
{
    qsCustomLookAndFeel lf;
    Art a (lf), b (lf);
    EXPECT_EQ (a.seeds, b.seeds);
    EXPECT_EQ (a.permutation, b.permutation);
    EXPECT_EQ (a.valueTable, b.valueTable);
    EXPECT_EQ (a.lineRandoms, b.lineRandoms);
    // The time offset is drawn at random for each art, so two arts side by side do not show the
    // same picture although their tables agree.
    EXPECT_NE (a.flowConfig.timeOffset, b.flowConfig.timeOffset);
    for (auto* art : { &a, &b })
    {
        EXPECT_GE (art->flowConfig.timeOffset, -1.0f);
        EXPECT_LT (art->flowConfig.timeOffset, 1.0f);
    }

    // The first half is a shuffle of 0..255.
    std::array<int, 256> seen {};
    // Counts how often each value occurs. A duplicate would push one count to 2 and leave another
    // at 0, so 256 counts of exactly 1 prove that no value is missing or repeated.
    for (size_t i = 0; i < 256; ++i)
        ++seen[a.permutation[i]];
    EXPECT_EQ (std::count (seen.begin(), seen.end(), 1), 256);
}

TEST (ParameterArtNoise, EveryAlgorithmStaysInItsRange)
{
    qsCustomLookAndFeel lf;
    Art art (lf);
    const auto seed = art.seeds[3];
    // Starts at -1 so that a negative algorithm number must also give a finite, bounded value. The
    // steps 1.37 and 1.53 are not whole, so samples fall at changing places inside the noise
    // cells, on both sides of zero.
    for (int algorithm = -1; algorithm <= 8; ++algorithm)
        for (float x = -20.3f; x < 20.0f; x += 1.37f)
            for (float y = -20.1f; y < 20.0f; y += 1.53f)
            {
                const float n = art.noise2DWith (algorithm, x, y, seed);
                ASSERT_TRUE (std::isfinite (n)) << algorithm;
                ASSERT_GE (n, -0.5f) << algorithm;
                ASSERT_LE (n, algorithm == qs::gui::blockyNoise ? 1.2f : 1.5f) << algorithm;
                if (algorithm == qs::gui::cellularNoise)
                {
                    ASSERT_LE (n, 1.0f);
                }
            }

    // Only the low 8 bits of the seed reach the table-driven noises; the hash noise takes all 32.
    for (auto [x, y] : { std::pair { 3.3f, 7.9f }, std::pair { -12.25f, 0.5f } })
    {
        // 5 + 256 * 77 is 19717, whose low byte is again 5. The results are compared exactly
        // because both seeds must lead to the same table entries.
        EXPECT_EQ (art.noisePermutation (x, y, 5), art.noisePermutation (x, y, 5 + 256 * 77));
        EXPECT_EQ (art.noiseSimplex (x, y, 5), art.noiseSimplex (x, y, 5 + 256 * 77));
        EXPECT_EQ (art.noiseCellular (x, y, 5), art.noiseCellular (x, y, 5 + 256 * 77));
        EXPECT_NE (art.noiseHash (x, y, 5), art.noiseHash (x, y, 5 + 256 * 77));
        // Swapping x and y leaves the hash noise unchanged except for rounding, hence a tolerance
        // instead of equality.
        EXPECT_NEAR (art.noiseHash (x, y, 5), art.noiseHash (y, x, 5), 1.0e-6);
    }
}

TEST (ParameterArtNoise, SnappedAnglesFallOnTheEightDirections)
{
    qsCustomLookAndFeel lf;
    Art art (lf);
    // Zero curviness means full snapping, as in the quantizeAngle rows with a second argument of
    // 0. Minimum and maximum are set together so that no value in between can be picked.
    art.flowConfig.curvinessMin = art.flowConfig.curvinessMax = 0.0f;
    for (float x = 0; x < 1400; x += 97.0f)
        for (float y = 0; y < 580; y += 53.0f)
        {
            // Dividing by pi/4 turns the eight directions into whole numbers, for example 3 pi/4
            // into 3, so the distance to the nearest integer is the error.
            const float a = art.flowAngle (x, y, 3, false) / (pi / 4.0f);
            EXPECT_NEAR (a, std::round (a), 1.0e-4);
        }
}

//==============================================================================
// Lines of a frame

TEST (ParameterArtLines, LineZeroAndTheRandomMarkerTypes)
{
    qsCustomLookAndFeel lf;
    Art art (lf);
    art.setBounds (0, 100, 1400, 580);
    const auto& c = art.flowConfig;

    // A line's parameters follow from the configuration, its index and the drift phase alone,
    // which is why they can be pinned to fixed numbers. The last argument is the drift phase, here
    // 0.
    const auto line = art.lineParameters (c, 0, 0.0f);
    EXPECT_EQ (line.steps, 256);
    EXPECT_NEAR (line.opacity, 0.940493, 1.0e-5);
    EXPECT_NEAR (line.width, 1.0, 1.0e-6);
    EXPECT_NEAR (line.markerSize, 3.715434, 1.0e-5);
    EXPECT_NEAR (line.drift, 0.161601, 1.0e-5);
    EXPECT_NEAR (line.stepLength, 2.390783, 1.0e-5);
    EXPECT_EQ (line.markerType, qs::gui::circleOutline);

    auto state = art.liveState();
    // The tracing bounds are the local area less 10 px left and right and 5 px at the bottom: 1400
    // - 20 = 1380 and 580 - 5 = 575. Nothing is taken off at the top.
    EXPECT_EQ (state.bounds, juce::Rectangle<float> (10, 0, 1380, 575));
    // The state still carries the art's random time offset, so these fixed coordinates hold only
    // as long as a start point does not depend on it. The last argument is true for flow lines;
    // the isoline case below passes false.
    const auto start = art.lineStart (state, line, 0, state.bounds, true);
    EXPECT_NEAR (start.x, 1350.89, 0.01);
    EXPECT_NEAR (start.y, 119.35, 0.01);

    const int types[] = { 2, 4, 5, 1, 6, 1, 4, 7, 7, 4 };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ ((int) art.lineParameters (c, i, 0.0f).markerType, types[i]) << "line " << i;

    auto markerOnly = c;
    markerOnly.markerOnlyChance = 0.7f;
    EXPECT_TRUE (art.lineParameters (markerOnly, 0, 0.0f).strokeVisible);
    EXPECT_FALSE (art.lineParameters (markerOnly, 1, 0.0f).strokeVisible);
    EXPECT_FALSE (art.lineParameters (markerOnly, 2, 0.0f).strokeVisible);

    EXPECT_EQ (art.seedLineParameters (0).markerType, qs::gui::filledDiamond);
    EXPECT_NEAR (art.seedLineParameters (0).stepLength, 2.901055, 1.0e-5);
    EXPECT_EQ (art.seedLineParameters (1).markerType, qs::gui::diamondOutline);
    EXPECT_NEAR (art.seedLineParameters (1).stepLength, 3.622342, 1.0e-5);
}

TEST (ParameterArtLines, FrameCases)
{
    qsCustomLookAndFeel lf;
    Art art (lf);
    art.setBounds (0, 100, 1400, 580);

    // setUp changes a fresh state before the trace, and check receives the frame together with
    // that same state, so it can compare points with the bounds actually used.
    struct Case
    {
        const char* what;
        std::function<void (Art::ComputeState&)> setUp;
        std::function<void (const Art::ComputedFrame&, const Art::ComputeState&)> check;
    };
    const Case cases[] = {
        { "no lines: valid and empty", [] (auto& s) { s.config.lineCount = 0; },
          [] (auto& f, auto&) { EXPECT_TRUE (f.valid); EXPECT_TRUE (f.lines.empty()); } },
        { "both ways with one step: nothing to stroke",
          [] (auto& s) { s.config.traceDirection = qs::gui::traceBoth; s.config.stepsMin = s.config.stepsMax = 1; },
          [] (auto& f, auto&) {
              for (const auto& line : f.lines)
              {
                  EXPECT_FALSE (line.strokeVisible);
                  EXPECT_TRUE (line.path.isEmpty());
              }
          } },
        { "a forward line that leaves ends one point outside", [] (auto& s) { s.config.stepsMin = s.config.stepsMax = 999; },
          [] (auto& f, auto& s) {
              int left = 0;
              for (const auto& line : f.lines)
              {
                  if (! line.strokeVisible)
                      continue; // started outside and never came in
                  std::vector<juce::Point<float>> pts;
                  // Move and line elements hold their point in x1, y1. A curve would hold a
                  // control point there, so this reading suits paths built from straight segments
                  // only.
                  for (juce::Path::Iterator it (line.path); it.next();)
                      pts.emplace_back (it.x1, it.y1);
                  // All four edges count as inside. Rectangle::contains would leave out the right
                  // and bottom edges, and a point at exactly x = 1390 would then be taken for one
                  // that has left.
                  auto inside = [&] (juce::Point<float> p) {
                      return p.x >= s.bounds.getX() && p.x <= s.bounds.getRight() && p.y >= s.bounds.getY() && p.y <= s.bounds.getBottom();
                  };
                  ASSERT_GE (pts.size(), 2u);
                  // Outside points may lead in; once inside, only the last point may lie outside.
                  size_t k = 0;
                  while (k < pts.size() && ! inside (pts[k]))
                      ++k;
                  // A line marked as stroked must have entered the bounds at least once; reaching
                  // the end of the points here means that it never did.
                  ASSERT_LT (k, pts.size());
                  // Stops before the last point, the one point that may lie outside after the line
                  // has entered.
                  for (; k + 1 < pts.size(); ++k)
                      ASSERT_TRUE (inside (pts[k]));
                  if (! inside (pts.back()))
                      ++left;
              }
              EXPECT_GT (left, 0);
          } },
        { "a start outside that never enters: empty path, marker kept",
          [] (auto& s) {
              // Starts are spread up to 400 px beyond the edge and then get three steps. At the
              // step lengths pinned above, between 2 and 4 px, that is about 12 px at most, so a
              // line that starts far out cannot reach the bounds.
              s.config.startZone = qs::gui::startOutside;
              s.config.margin = 400.0f;
              s.config.stepsMin = s.config.stepsMax = 3;
          },
          [] (auto& f, auto& s) {
              // The 20 px of slack used below exceeds what three steps cover, so a marker beyond
              // it belongs to a line that cannot have touched the bounds. Counting such lines
              // makes sure that the margin produced some.
              int outside = 0;
              for (const auto& line : f.lines)
                  if (! s.bounds.expanded (20.0f).contains (line.markerPosition))
                  {
                      ++outside;
                      EXPECT_FALSE (line.strokeVisible);
                      EXPECT_TRUE (line.path.isEmpty());
                      EXPECT_NE (line.markerType, qs::gui::noMarker);
                  }
              EXPECT_GT (outside, 0);
          } },
        { "isolines are traced in the drawing area, without markers",
          [] (auto& s) { s.config.mode = qs::gui::isolines; s.config.isoSmoothing = 0.5f; },
          [&art] (auto& f, auto& s) {
              // The drawing area is the tracing area less 2 px on each side at scale 1: 10 + 2 =
              // 12 and 1380 - 4 = 1376 across, 0 + 2 = 2 and 575 - 4 = 571 down.
              EXPECT_EQ (s.drawingArea, juce::Rectangle<float> (12, 2, 1376, 571));
              ASSERT_EQ (f.lines.size(), 64u);
              int stroked = 0;
              for (size_t i = 0; i < f.lines.size(); ++i)
              {
                  const auto& line = f.lines[i];
                  EXPECT_EQ (line.markerType, qs::gui::noMarker);
                  // Rebuilt from the same configuration, index and drift phase as the frame used,
                  // so the start point can be compared exactly. An isoline's marker position holds
                  // its start although no marker is drawn.
                  const auto p = art.lineParameters (s.config, (int) i, s.driftPhase);
                  EXPECT_EQ (line.markerPosition, art.lineStart (s, p, (int) i, s.drawingArea, false));
                  stroked += line.strokeVisible ? 1 : 0;
              }
              // Some isolines may end up without a stroke; more than half of the 64 must have one.
              EXPECT_GT (stroked, 32);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Taken anew for each case, so that what one setUp changes does not reach the next.
        auto state = defaultState (art);
        state.fieldRotation = 0.3f; // rotation terms move flow-line starts, not isoline starts
        // The state carries the cosine and sine beside the angle. In normal running the tick keeps
        // the three in step, so a test that sets the angle by hand must set the other two as well.
        state.rotationCos = std::cos (0.3f);
        state.rotationSin = std::sin (0.3f);
        c.setUp (state);
        Art::ComputedFrame frame;
        // Traces on the calling thread with no worker involved, so the frame is complete when the
        // call returns.
        art.computeFrame (frame, state);
        c.check (frame, state);
    }
}

TEST (ParameterArtLines, SmoothingMovesOnlyInnerPoints)
{
    juce::Path path;
    const juce::Point<float> pts[] = { { 0, 0 }, { 10, 0 }, { 20, 10 }, { 30, 0 }, { 40, 0 } };
    path.startNewSubPath (pts[0]);
    for (int k = 1; k < 5; ++k)
        path.lineTo (pts[k]);

    // One pass over five points. The average spans two neighbours on each side, so only index 2
    // has a full window. It weighs 4 of 10, which turns its y of 10 into the 40 of the sum below;
    // its x stays 20 because the neighbours lie evenly around it.
    const auto smoothed = Art::smoothPath (path, 1);
    std::vector<juce::Point<float>> out;
    for (juce::Path::Iterator it (smoothed); it.next();)
        out.emplace_back (it.x1, it.y1);
    ASSERT_EQ (out.size(), 5u);
    EXPECT_EQ (out[0], pts[0]);
    EXPECT_EQ (out[1], pts[1]);
    EXPECT_EQ (out[3], pts[3]);
    EXPECT_EQ (out[4], pts[4]);
    EXPECT_NEAR (out[2].x, 20.0f, 1.0e-4);
    EXPECT_NEAR (out[2].y, 4.0f, 1.0e-4); // (0 + 0 + 40 + 0 + 0) / 10

    // With four points none has two neighbours on both sides, so even three passes must leave the
    // outline's extent as it was.
    juce::Path four;
    four.startNewSubPath (0, 0);
    four.lineTo (1, 5);
    four.lineTo (2, 0);
    four.lineTo (3, 5);
    EXPECT_EQ (Art::smoothPath (four, 3).getBounds(), four.getBounds());
}

//==============================================================================
// Influences and tick

TEST (ParameterArtTick, ParameterInfluences)
{
    ArtFixture withThree;
    // Attaching the tree works out the influences at once; no tick has to run first.
    withThree.art.setAPVTS (withThree.holder.tree);
    const auto& a = withThree.art;
    EXPECT_NEAR (a.influenceOffsetX, 44.907, 1.0e-3);
    EXPECT_NEAR (a.influenceOffsetY, 502.781, 1.0e-3);
    EXPECT_NEAR (a.influenceScale, 0.4381, 1.0e-4);
    EXPECT_NEAR (a.influenceRotation, -1.6856, 1.0e-4);
    EXPECT_NEAR (a.influenceAmplitude, 1.2653, 1.0e-4);
    EXPECT_NEAR (a.influenceFrequency, 1.3378, 1.0e-4);

    // A tree without parameters must give neutral influences: no offset, no rotation and a scale
    // of 1. The exact comparisons would also catch a NaN from averaging over nothing.
    ArtFixture none { juce::AudioProcessorValueTreeState::ParameterLayout() };
    none.art.setAPVTS (none.holder.tree);
    const auto& b = none.art;
    EXPECT_EQ (b.influenceOffsetX, 0.0f);
    EXPECT_EQ (b.influenceOffsetY, 0.0f);
    EXPECT_EQ (b.influenceScale, 1.0f);
    EXPECT_EQ (b.influenceRotation, 0.0f);
    EXPECT_NEAR (b.influenceAmplitude, 0.75f, 1.0e-6);
    EXPECT_NEAR (b.influenceFrequency, 0.95f, 1.0e-6);
}

TEST (ParameterArtTick, FirstTickJumpsLaterTicksSmooth)
{
    ArtFixture f;
    auto& art = f.art;
    art.setAPVTS (f.holder.tree);
    EXPECT_FALSE (art.isTimerRunning()); // not showing

    // The timer does not run while the art is hidden, so the test calls the callback itself. This
    // first tick counts as 0.05 s: the phase advances by 0.45 per second to 0.0225 and the drift
    // phase by 0.18 per second to 0.009.
    art.timerCallback();
    EXPECT_NEAR (art.phase, 0.0225f, 1.0e-6);
    EXPECT_NEAR (art.driftPhase, 0.009f, 1.0e-6);
    const float targetX = art.influenceOffsetX, targetScale = (art.influenceScale - 1.0f) + 1.0f;
    // The first tick has no earlier field to ease from, so each field value lands on its target at
    // once. The scale is the exception in form: the field holds twice the influence's scale.
    EXPECT_FLOAT_EQ (art.fieldOffsetX, targetX);
    EXPECT_FLOAT_EQ (art.fieldOffsetY, art.influenceOffsetY);
    EXPECT_FLOAT_EQ (art.fieldScale, targetScale * 2.0f);
    EXPECT_FLOAT_EQ (art.fieldRotation, art.influenceRotation);
    EXPECT_FLOAT_EQ (art.fieldAmplitude, art.influenceAmplitude);
    EXPECT_FLOAT_EQ (art.fieldFrequency, art.influenceFrequency);
    EXPECT_FLOAT_EQ (art.rotationCos, std::cos (art.fieldRotation));

    // The field already sits on its target, so this puts the target exactly 100 px ahead. A tick
    // of 0.04 s covers the 0.04 part of that distance, which is 4 px.
    art.flowConfig.offsetX = 100.0f;
    const float before = art.fieldOffsetX;
    art.tick (0.04f);
    EXPECT_NEAR (art.fieldOffsetX, before + 100.0f * 0.04f, 1.0e-3);

    art.phase = 999.9f;
    // At 0.45 per second this step adds 0.5 to the phase. 999.9 + 0.5 = 1000.4 wraps at 1000 and
    // keeps the remainder 0.4 instead of starting again from 0.
    art.tick (0.5f / 0.45f);
    EXPECT_NEAR (art.phase, 0.4f, 1.0e-3);
}

TEST (ParameterArtTick, PivotModes)
{
    ArtFixture f;
    auto& art = f.art;
    const auto r = art.tracingBounds();
    // The random pivots hash the whole part of the phase times 100, and of the same value plus
    // 1000 for y. They therefore hold still until the phase has moved by a hundredth, instead of
    // jumping at each tick.
    const float h1 = Art::hashFloat (2), h2 = Art::hashFloat (1002); // phase 0.0225 → int (2.25), int (1002.25)

    struct Case
    {
        qs::gui::PivotMode mode;
        juce::Point<float> expected;
    };
    // The custom pivot is measured from the top left of the tracing area, not from the art's
    // origin. The bounds centre is 10 + 1380 / 2 = 700 and 575 / 2 = 287.5. The random screen
    // pivot spreads over 1920 by 1080 whatever size the art has.
    const Case cases[] = {
        { qs::gui::pivotOrigin, { 0, 0 } },
        { qs::gui::pivotBoundsCentre, { 700, 287.5f } },
        { qs::gui::pivotCustom, { r.getX() + 30.0f, r.getY() - 40.0f } },
        { qs::gui::pivotRandomBounds, { r.getX() + h1 * r.getWidth(), r.getY() + h2 * r.getHeight() } },
        { qs::gui::pivotRandomScreen, { h1 * 1920.0f, h2 * 1080.0f } },
    };
    for (const auto& c : cases)
    {
        // The phase goes back to 0 so that each tick ends at 0.0225, the value behind h1 and h2.
        // The pivot starts at a point no case expects, so a mode that writes nothing is noticed.
        art.phase = 0.0f;
        art.pivot = { -1, -1 };
        art.flowConfig.pivotMode = c.mode;
        art.flowConfig.pivotX = 30.0f;
        art.flowConfig.pivotY = -40.0f;
        art.tick (0.05f);
        EXPECT_NEAR (art.pivot.x, c.expected.x, 1.0e-3) << (int) c.mode;
        EXPECT_NEAR (art.pivot.y, c.expected.y, 1.0e-3) << (int) c.mode;
    }
    // A mode outside the enum leaves the pivot where it was.
    art.flowConfig.pivotMode = (qs::gui::PivotMode) 9;
    art.pivot = { 5, 6 };
    art.tick (0.05f);
    EXPECT_EQ (art.pivot, juce::Point<float> (5, 6));
}

TEST (ParameterArtTick, ExcludedRegionsAndRepaints)
{
    ArtFixture f;
    auto& art = f.art;
    const std::vector<juce::Rectangle<int>> panels { { 20, 20, 400, 300 }, { 500, 20, 400, 300 } };
    art.setExcludedRegions (panels);
    const int after = art.repaintRequests;
    // Rebuilds the clip and clears the dirty flag. Only then can the next call with equal panels
    // show that it does not set the flag again.
    art.updateCachedClipRegion();
    EXPECT_FALSE (art.clipRegionDirty);

    art.setExcludedRegions (panels); // equal: nothing
    EXPECT_EQ (art.repaintRequests, after);
    EXPECT_FALSE (art.clipRegionDirty);

    // The clip: drawing area at 1.0 less the panels.
    juce::RectangleList<int> expected (juce::Rectangle<int> (12, 2, 1376, 571));
    for (const auto& r : panels)
        expected.subtract (r);
    EXPECT_EQ (art.cachedClipRegion.getBounds(), expected.getBounds());
    // The panels end at y = 320, so a strip across the full width from 400 to 500 must be whole,
    // while a small square inside the first panel must be gone.
    EXPECT_TRUE (art.cachedClipRegion.containsRectangle ({ 12, 400, 1376, 100 }));
    EXPECT_FALSE (art.cachedClipRegion.intersectsRectangle ({ 30, 30, 10, 10 }));

    // The uncovered area is measured against the whole component, not the smaller drawing area: a
    // region of the local bounds empties it, and clearing the regions brings the full bounds back.
    art.setExcludedRegions ({ art.getLocalBounds() });
    EXPECT_TRUE (art.uncoveredArea().isEmpty());

    art.clearExcludedRegions();
    EXPECT_EQ (art.uncoveredArea().getBounds(), art.getLocalBounds());
}

TEST (ParameterArtTick, AStillFieldRestsBetweenFramesAndAnythingMovingWakesIt)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "needs an X display";

    ArtFixture f;
    auto& art = f.art;
    // The art becomes a window of its own because it must really be showing for the resting logic
    // to be seen here; a visible component without a window does not count as showing.
    art.addToDesktop (0);
    art.setVisible (true);
    art.setAPVTS (f.holder.tree);
    ASSERT_TRUE (art.isShowing());
    art.stopTimer(); // the ticks below are the only ones

    // Ticks that ask for a frame, out of `ticks`.
    auto frames = [&] (int ticks) {
        int drawn = 0;
        for (int i = 0; i < ticks; ++i)
        {
            // Compares the counter before and after one tick, so several requests within a tick
            // still count as one frame.
            const int before = art.repaintRequests;
            art.tick (0.04f);
            drawn += art.repaintRequests > before ? 1 : 0;
        }
        return drawn;
    };

    EXPECT_EQ (frames (1), 1) << "the first tick always draws";
    const int interval = Art::restingFrameInterval;
    EXPECT_EQ (frames (4 * interval), 4) << "still: one frame in " << interval << " ticks";
    EXPECT_GT (art.phase, 0.0f);

    struct Case
    {
        const char* what;
        std::function<void()> change;
        int busyTicks; // ticks that must each draw after the change
    };
    // What wakes the art is a change, not a level: after the first case the output level stays at
    // 0.4 and the field must still come to rest. A drop of just 0.01 is enough to wake it. The
    // glide has to draw in each of 20 ticks, 0.8 s, because the field keeps easing towards its new
    // target.
    const Case cases[] = {
        { "sound", [&] { art.outputLevel = 0.4f; }, 1 },
        { "sound fading", [&] { art.outputLevel = 0.39f; }, 1 },
        { "a parameter glides", [&] { f.holder.tree.getParameter ("p0")->setValueNotifyingHost (0.9f); }, 20 },
        { "panels moved", [&] { art.setExcludedRegions ({ { 10, 10, 200, 100 } }); }, 1 },
        { "resized", [&] { art.setSize (1200, 580); }, 1 },
    };
    for (const auto& c : cases)
    {
        frames (2 * interval); // at rest again
        c.change();
        EXPECT_EQ (frames (c.busyTicks), c.busyTicks) << c.what;
        frames (300); // a glide has reached its target well within 12 s
        // Where the resting interval stands when counting starts is not known, but two intervals
        // of ticks hold at most two resting frames.
        EXPECT_LE (frames (2 * interval), 2) << c.what << ": rests again once nothing moves";
    }
    art.removeFromDesktop();
}

TEST (ParameterArtTick, NothingIsDrawnBeforeTheTree)
{
    ArtFixture f;
    auto& art = f.art;
    // A manual seed is drawn by paint itself and needs no traced frame. With it in place, a blank
    // picture can only mean that paint stopped for want of a tree, and it stops before counting
    // the paint.
    art.manualSeeds.push_back ({ 300, 300 });
    EXPECT_FALSE (anyPixel (paintArt (art)));
    EXPECT_EQ (art.paintCount, 0);

    art.setAPVTS (f.holder.tree);
    EXPECT_TRUE (anyPixel (paintArt (art))); // the seed
}

TEST (ParameterArtWorker, TracesTheSnapshotAndPaintShowsIt)
{
    ArtFixture f;
    auto& art = f.art;
    art.setAPVTS (f.holder.tree);
    art.timerCallback(); // not showing: the snapshot is written, nothing requested
    EXPECT_EQ (art.completedFrames(), 0);
    EXPECT_FALSE (art.frontFrameInfo().first);

    // Asks directly for a trace of the snapshot the tick has just written. A tick of a hidden art
    // writes that snapshot but leaves the worker alone.
    art.requestRecompute();
    ASSERT_TRUE (pumpUntil ([&] { return art.completedFrames() >= 1; }));
    const auto [valid, lines] = art.frontFrameInfo();
    EXPECT_TRUE (valid);
    EXPECT_EQ (lines, 64u);

    // Requests made together merge into one frame or two, never more.
    for (int i = 0; i < 20; ++i)
        art.requestRecompute();
    ASSERT_TRUE (pumpUntil ([&] { return art.completedFrames() >= 2; }));

    const auto image = paintArt (art);
    EXPECT_TRUE (anyPixel (image));
    EXPECT_EQ (art.paintCount, 1);
}

TEST (ParameterArtWorker, TheWorkersImageIsThePictureThatStrokingGives)
{
    ArtFixture f;
    auto& art = f.art;
    art.setAPVTS (f.holder.tree);
    art.outputLevel = 0.3f;

    // The order matters: the flag is set before the tick, the tick writes the snapshot, and the
    // request has the worker trace it. A tick of 0 s moves neither phase nor field, so both
    // pictures show the same lines.
    auto frameImage = [&] (bool rasterise) {
        art.rasteriseOnWorker = rasterise;
        art.tick (0.0f); // the same field again (the first tick already reached the targets)
        // Read before the request. Read afterwards, the count might already include the new frame,
        // and the wait would then look for one more that nobody asked for.
        const int frames = art.completedFrames();
        art.requestRecompute();
        EXPECT_TRUE (pumpUntil ([&] { return art.completedFrames() > frames; }));
        return paintArt (art);
    };
    art.tick (0.05f);
    const auto stroked = frameImage (false);
    const auto filled = frameImage (true);

    int covered = 0;
    double difference = 0.0;
    for (int y = 0; y < stroked.getHeight(); ++y)
        for (int x = 0; x < stroked.getWidth(); ++x)
        {
            // Only alpha is compared. Single pixels may differ by up to 8 of 255, while the mean
            // over the covered pixels must stay below 1.5, so small edge differences pass and a
            // shifted or missing line does not.
            const int a = stroked.getPixelAt (x, y).getAlpha(), b = filled.getPixelAt (x, y).getAlpha();
            covered += a > 0 ? 1 : 0;
            ASSERT_LE (std::abs (a - b), 8) << x << ", " << y;
            difference += std::abs (a - b);
        }
    // Two blank images would agree perfectly; this makes sure that there was a picture to compare.
    EXPECT_GT (covered, 5000);
    EXPECT_LT (difference / covered, 1.5); // anti-aliasing rounds a little differently, nothing more

    // A theme colour changed after the worker drew: the next paint shows the new colour through
    // the same lines, and the next tick asks for a frame in it.
    auto& theme = qs::ThemeManager::getInstance();
    const auto saved = theme.colours().parameterArtColour;
    testsupport::editTheme (theme, [&] (auto& t) { t.parameterArtColour = juce::Colour (0xffff0000); });
    // Cleared after the edit, so that the edit itself cannot account for the flag found set
    // further down.
    art.sceneChanged = false;
    const auto recoloured = paintArt (art);
    // The theme is put back before the assertions that follow, because a failing ASSERT leaves the
    // test at once and would hand the red theme on to later tests.
    testsupport::editTheme (theme, [&] (auto& t) { t.parameterArtColour = saved; });
    EXPECT_TRUE (art.sceneChanged);
    // Only pixels more than half opaque are examined. The image stores colours multiplied by
    // alpha, so the red and green read back from a faint edge pixel are too coarse to judge.
    int checked = 0;
    for (int y = 0; y < filled.getHeight(); ++y)
        for (int x = 0; x < filled.getWidth(); ++x)
            if (const auto p = recoloured.getPixelAt (x, y); filled.getPixelAt (x, y).getAlpha() > 128)
            {
                ASSERT_NEAR (p.getAlpha(), filled.getPixelAt (x, y).getAlpha(), 2) << x << ", " << y;
                ASSERT_GT (p.getRed(), 200) << x << ", " << y;
                ASSERT_LT (p.getGreen(), 40) << x << ", " << y;
                ++checked;
            }
    EXPECT_GT (checked, 1000);
}

//==============================================================================
// Seeds, menu and overlay

TEST (ParameterArtSeeds, ClicksDragsAndRemovals)
{
    using namespace testhelpers;
    ArtFixture f;
    auto& art = f.art;
    art.setAPVTS (f.holder.tree);

    auto press = [&] (juce::Point<float> at, juce::ModifierKeys mods) {
        art.mouseDown (mouseEventOn (art, at, mods));
        art.mouseUp (mouseEventOn (art, at, mods));
    };

    struct Case
    {
        const char* what;
        std::vector<juce::Point<float>> seeds;
        juce::Point<float> at;
        bool right;
        std::vector<juce::Point<float>> expectedSeeds;
        int expectedDragged; // after the press, before the release
        bool repaints;
    };
    // The reach differs by button: a left click grabs a seed closer than 15 px, a right click
    // removes one closer than 20 px, and both limits are exclusive. On a tie the earlier seed
    // wins. Grabbing asks for no repaint because nothing has moved yet.
    const std::vector<Case> cases = {
        { "left 15 px away adds", { { 100, 100 } }, { 115, 100 }, false, { { 100, 100 }, { 115, 100 } }, -1, true },
        { "left 14.9 px away grabs", { { 100, 100 } }, { 114.9f, 100 }, false, { { 100, 100 } }, 0, false },
        { "left between two equal seeds grabs the earlier", { { 100, 100 }, { 120, 100 } }, { 110, 100 }, false,
          { { 100, 100 }, { 120, 100 } }, 0, false },
        { "right 20 px away changes nothing", { { 100, 100 } }, { 120, 100 }, true, { { 100, 100 } }, -1, false },
        { "right 19 px away removes", { { 100, 100 }, { 300, 300 } }, { 119, 100 }, true, { { 300, 300 } }, -1, true },
        { "right between two equal seeds removes the earlier", { { 100, 100 }, { 120, 100 } }, { 110, 100 }, true, { { 120, 100 } }, -1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Assigned directly and before the counter is read, so only the press and release can
        // raise the number of repaint requests.
        art.manualSeeds = c.seeds;
        const int before = art.repaintRequests;
        const auto mods = c.right ? rightButton() : leftButton();
        art.mouseDown (mouseEventOn (art, c.at, mods));
        EXPECT_EQ (art.draggedSeedIndex, c.expectedDragged);
        art.mouseUp (mouseEventOn (art, c.at, mods));
        EXPECT_EQ (art.draggedSeedIndex, -1);
        EXPECT_EQ (art.manualSeeds, c.expectedSeeds);
        EXPECT_EQ (art.repaintRequests > before, c.repaints);
    }

    // A drag moves the grabbed seed; after the seed is gone it does nothing.
    art.manualSeeds = { { 100, 100 } };
    art.mouseDown (mouseEventOn (art, { 105, 100 }, leftButton()));
    // The grab was 5 px off the seed, yet the seed lands exactly under the pointer: the offset of
    // the grab is not kept.
    art.mouseDrag (mouseEventOn (art, { 200, 150 }, leftButton(), { 105, 100 }));
    EXPECT_EQ (art.manualSeeds.front(), juce::Point<float> (200, 150));
    art.manualSeeds.clear();
    // The drag still holds index 0 although the list is now empty, so the index must be checked
    // against the list's size on each drag.
    art.mouseDrag (mouseEventOn (art, { 250, 150 }, leftButton(), { 105, 100 }));
    EXPECT_TRUE (art.manualSeeds.empty());
    art.mouseUp (mouseEventOn (art, { 250, 150 }, leftButton()));

    // Ctrl with a right click removes nothing (it opens the menu, a window of its own).
    if (testsupport::prepareXDisplayForWindows())
    {
        art.manualSeeds = { { 100, 100 } };
        art.mouseDown (mouseEventOn (art, { 100, 100 }, rightButton (juce::ModifierKeys::ctrlModifier)));
        EXPECT_EQ (art.manualSeeds.size(), 1u);
        // The menu is dismissed and messages are pumped so that its window can close before the
        // test goes on with the same art.
        juce::PopupMenu::dismissAllActiveMenus();
        testhelpers::pumpMessages (20);
    }

    // Isolines: no seeds drawn, clicks still edit them.
    art.flowConfig.mode = qs::gui::isolines;
    // With no background lines, a seed is the only thing that can leave a pixel, so blank and not
    // blank tell directly whether seeds are drawn in each mode.
    art.flowConfig.lineCount = 0;
    art.manualSeeds.clear();
    press ({ 400, 300 }, leftButton());
    EXPECT_EQ (art.manualSeeds.size(), 1u);
    EXPECT_FALSE (anyPixel (paintArt (art)));
    art.flowConfig.mode = qs::gui::flowLines;
    EXPECT_TRUE (anyPixel (paintArt (art)));
    press ({ 400, 300 }, rightButton());
    EXPECT_TRUE (art.manualSeeds.empty());
}

TEST (ParameterArtSeeds, AZeroStepSeedLineLeavesItsMarkerOnTheSeed)
{
    ArtFixture f;
    auto& art = f.art;
    art.setAPVTS (f.holder.tree);
    art.flowConfig.stepsMin = art.flowConfig.stepsMax = 0;
    art.flowConfig.markerType = qs::gui::filledSquare;
    art.flowConfig.markerSizeMin = art.flowConfig.markerSizeMax = 5.0f;
    art.manualSeeds = { { 500, 300 } };

    juce::Image image (juce::Image::ARGB, 1400, 580, true);
    {
        // The inner scope ends the Graphics object before any pixel is read, so that all drawing
        // has reached the image.
        juce::Graphics g (image);
        art.paintManualSeedLines (g, art.drawingArea(), juce::Colours::white);
    }
    EXPECT_GT (image.getPixelAt (500, 300).getAlpha(), 0); // the square (side 8) at the seed
    // The square reaches 4 px from its centre, to about x = 504, so 10 px to the right must be
    // empty. A pixel there would mean a stroke or a marker that has moved off the seed.
    EXPECT_EQ (image.getPixelAt (510, 300).getAlpha(), 0);
}

TEST (ParameterArtMenu, ItemsAndResults)
{
    ArtFixture f;
    auto& art = f.art;

    struct Item
    {
        int id;
        juce::String text;
        bool enabled, ticked;
    };
    // Builds the menu anew on each call, so the list reflects the art's state at that moment.
    // Separators get the id -1 to keep them apart from headings, which have 0.
    auto items = [&art] {
        std::vector<Item> out;
        const auto menu = art.buildStyleMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& i = it.getItem();
            if (i.isSeparator)
                out.push_back ({ -1, "---", false, false });
            else
                out.push_back ({ i.itemID, i.text, i.isEnabled, i.isTicked });
        }
        return out;
    };
    auto expectItems = [&] (const std::vector<Item>& expected) {
        const auto actual = items();
        // ASSERT leaves only this lambda, which is enough to keep the loop below from indexing
        // past the shorter list.
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t k = 0; k < actual.size(); ++k)
        {
            EXPECT_EQ (actual[k].id, expected[k].id) << k;
            EXPECT_EQ (actual[k].text, expected[k].text) << k;
            // Enabled and ticked are compared for items with a positive id only; the flags written
            // for separators and headings in the expected lists are not looked at.
            if (expected[k].id > 0)
            {
                EXPECT_EQ (actual[k].enabled, expected[k].enabled) << expected[k].text;
                EXPECT_EQ (actual[k].ticked, expected[k].ticked) << expected[k].text;
            }
        }
    };

    expectItems ({ { 200, "Flow Settings...", true, false },
                   { -1, "---", false, false },
                   { 300, "Performance Metrics: OFF", true, false },
                   { -1, "---", false, false },
                   { 0, "Manual Seeds", false, false },
                   { 12, "Seeds: 0", false, false },
                   { 22, "Clear Seeds", false, false },
                   { -1, "---", false, false },
                   { 0, "Controls", false, false },
                   { 30, "Left click: Add seed", false, false },
                   { 31, "Left drag: Move seed", false, false },
                   { 32, "Right click: Remove seed", false, false } });

    art.manualSeeds = { { 1, 1 }, { 2, 2 } };
    art.handleStyleMenuResult (300);
    EXPECT_TRUE (art.showPerformanceMetrics);
    const auto now = items();
    EXPECT_EQ (now[2].text, "Performance Metrics: ON");
    EXPECT_TRUE (now[2].ticked);
    EXPECT_EQ (now[5].text, "Seeds: 2");
    EXPECT_TRUE (now[6].enabled);

    // 0 is what a popup menu reports when it is dismissed without a choice. The other numbers
    // belong to information lines or to no item, and none may alter the art.
    for (int ignored : { 0, 12, 30, 31, 32, 999 })
        art.handleStyleMenuResult (ignored);
    EXPECT_EQ (art.manualSeeds.size(), 2u);
    EXPECT_TRUE (art.showPerformanceMetrics);
    art.handleStyleMenuResult (22);
    EXPECT_TRUE (art.manualSeeds.empty());
}

TEST (ParameterArtMenu, PaintStatisticsAndOverlayText)
{
    ArtFixture f;
    auto& art = f.art;
    art.handleStyleMenuResult (300);
    // The 50th sample sets the maximum to 9 ms, and the remaining samples of 1 ms must not lower
    // it before the hundredth starts it afresh.
    for (int i = 1; i <= 99; ++i)
        art.recordPaintTime (i == 50 ? 9.0 : 1.0);
    EXPECT_DOUBLE_EQ (art.maxPaintMs, 9.0);
    art.recordPaintTime (0.5); // the 100th: the maximum starts again from it
    EXPECT_DOUBLE_EQ (art.maxPaintMs, 0.5);
    EXPECT_DOUBLE_EQ (art.lastPaintMs, 0.5);
    // The average is taken from the art itself, so this pins the wording and the other numbers but
    // not how the average is formed.
    EXPECT_EQ (art.performanceText(), juce::String::formatted ("Paint: 0.50 ms (avg: %.2f, max: 0.50)\nLines: 64, Steps: 256-256 [BG Thread]",
                                                                art.averagePaintMs));

    // Switching the metrics resets the count and the maximum but keeps the last paint time, which
    // stays at 0.5.
    art.togglePerformanceMetrics();
    EXPECT_EQ (art.paintCount, 0);
    EXPECT_EQ (art.maxPaintMs, 0.0);
    EXPECT_EQ (art.lastPaintMs, 0.5);
}

TEST (ParameterArtMenu, FlowSettingsOpensOnceAndFronts)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "needs an X display";

    ArtFixture f;
    auto& art = f.art;
    art.handleStyleMenuResult (200);
    ASSERT_NE (art.flowSettingsWindow, nullptr);
    auto* first = art.flowSettingsWindow.getComponent();
    EXPECT_EQ (first->getName(), "Flow Settings");
    EXPECT_TRUE (first->isAlwaysOnTop());
    auto* content = dynamic_cast<qs::gui::FlowSettingsPanel*> (first->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), content->preferredWidth()); // 640 and what the captions need beyond 85 each
    EXPECT_EQ (content->getHeight(), 920);
    EXPECT_FALSE (first->isResizable());

    art.handleStyleMenuResult (200);
    // The same pointer shows that a second request brings the open window forward instead of
    // building another.
    EXPECT_EQ (art.flowSettingsWindow.getComponent(), first);

    // Closing keeps every value written.
    auto* panel = dynamic_cast<qs::gui::FlowSettingsPanel*> (first->getContentComponent());
    ASSERT_NE (panel, nullptr);
    // The synchronous notification has written the new value into flowConfig by the time setValue
    // returns, so the next line may read it.
    panel->row (2).slider->setValue (120.0, juce::sendNotificationSync);
    EXPECT_EQ (art.flowConfig.lineCount, 120);
    // The art's pointer is null right after this call, without pumping messages. Neither first nor
    // panel may be used from here on.
    first->closeButtonPressed();
    EXPECT_EQ (art.flowSettingsWindow, nullptr);
    EXPECT_EQ (art.flowConfig.lineCount, 120);

    art.handleStyleMenuResult (200); // still open when the art goes: the art deletes it
    EXPECT_NE (art.flowSettingsWindow, nullptr);
}

//==============================================================================
// In the editor

TEST (ParameterArtEditor, GeometryAtEveryScale)
{
    for (float scale : { 1.0f, 2.0f })
    {
        QsEffectAudioProcessor processor;
        processor.setUIScale (scale);
        auto editor = testsupport::openEditor (processor);
        auto& art = *TestAccess::parameterArt (*editor);
        const int s = (int) scale;
        EXPECT_EQ (art.getBounds(), juce::Rectangle<int> (0, 100 * s, 1400 * s, 580 * s)) << scale;
        // The tracing margins of 10 and 5 px do not grow with the scale: at 2.0 the area is 2800 -
        // 20 = 2780 by 1160 - 5 = 1155. The drawing area's inset on the left does grow, from 2 px
        // to 12 px, which gives x = 22.
        EXPECT_EQ (art.tracingBounds(), juce::Rectangle<float> (10, 0, 1400.0f * scale - 20, 580.0f * scale - 5)) << scale;
        EXPECT_EQ (art.drawingArea(), scale == 1.0f ? juce::Rectangle<float> (12, 2, 1376, 571) : juce::Rectangle<float> (22, 2, 2756, 1146));
        art.updateCachedClipRegion();
        // An upper limit only, since panels in the editor may take parts out of the clip.
        EXPECT_TRUE (art.cachedClipRegion.getBounds().getWidth() <= (scale == 1.0f ? 1376 : 2756));

        // Behind every sibling, so the header's and the tabs' clicks stay theirs.
        EXPECT_EQ (art.getParentComponent()->getIndexOfChildComponent (&art), 0);
        bool self = false, children = false;
        art.getInterceptsMouseClicks (self, children);
        EXPECT_TRUE (self && children);
    }
}

TEST (ParameterArtEditor, TheSettingsToggleShowsAndHidesTheArtAtOnce)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "needs an X display";

    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditorWindow (processor);
    auto& art = *TestAccess::parameterArt (*editor);
    // Showing the window and starting the timer take messages, so the test pumps until both have
    // happened.
    ASSERT_TRUE (pumpUntil ([&] { return art.isShowing() && art.isTimerRunning(); }));
    art.manualSeeds = { { 300, 300 } };

    editor->showSettings();
    auto& panel = *TestAccess::overlays (*editor)->settingsPanel;
    // The notification is synchronous, so the checks below see the effect with no message pumped
    // in between.
    panel.parameterArtToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (processor.isParameterArtEnabled());
    EXPECT_FALSE (art.isVisible());
    EXPECT_FALSE (art.isTimerRunning());

    // Hidden, the worker gets no requests.
    const int frames = art.completedFrames();
    testhelpers::pumpMessages (100);
    EXPECT_EQ (art.completedFrames(), frames);

    panel.parameterArtToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (art.isVisible());
    EXPECT_TRUE (art.isTimerRunning());
    // Hiding the art must not cost the user's seeds: the one placed before the toggle is still
    // there.
    EXPECT_EQ (art.manualSeeds.size(), 1u);
    ASSERT_TRUE (pumpUntil ([&] { return art.completedFrames() > frames; }));
    editor->removeFromDesktop();
}

TEST (ParameterArtEditor, TheOutputLevelIsFedAndTheThemeColourShowsAtTheNextPaint)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    auto& art = *TestAccess::parameterArt (*editor);

    // Finite levels are clamped to 0..1, so 3 becomes 1 and -1 becomes 0. NaN and infinity both
    // become 0: an infinite level counts as no sound, not as full level.
    for (auto [level, expected] : { std::pair { 0.5f, 0.5f }, { 3.0f, 1.0f }, { -1.0f, 0.0f },
                                    { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                                    { std::numeric_limits<float>::infinity(), 0.0f } })
    {
        TestAccess::outputLevel (processor).store (level);
        // Calls the feeding step directly after storing the level, so the result does not hang on
        // when the editor's timer runs.
        TestAccess::updateTimer (*editor).feedParameterArt();
        EXPECT_EQ (art.outputLevel, expected) << level;
    }

    auto& theme = qs::ThemeManager::getInstance();
    const auto saved = theme.colours().parameterArtColour;
    // The seed gives a known point to sample without waiting for the worker, and paint must fetch
    // the theme's colour for it at that moment.
    art.manualSeeds = { { 400, 300 } };
    testsupport::editTheme (theme, [&] (auto& t) { t.parameterArtColour = juce::Colour (0xffff0000); });
    juce::Image image (juce::Image::ARGB, art.getWidth(), art.getHeight(), true);
    {
        juce::Graphics g (image);
        art.paintEntireComponent (g, true);
    }
    const auto dot = image.getPixelAt (400, 300);
    testsupport::editTheme (theme, [&] (auto& t) { t.parameterArtColour = saved; });
    EXPECT_GT (dot.getRed(), 200);
    EXPECT_LT (dot.getGreen(), 40);
}
