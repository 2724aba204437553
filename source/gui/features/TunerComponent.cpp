/*
 * Turns the latest pitch result into a drawn tuner display in three steps. setTunerResult parks a
 * result in pendingResult, timerCallback moves it into displayedResult with smoothed cents, and
 * paint draws from displayedResult through layoutRows and the text, colour and needle helpers.
 * Everything drawn in one paint therefore comes from the same tick, however often results arrive
 * in between. The state has no lock, so feeding, ticking and painting must share one thread.
 */
#include "TunerComponent.h"

#include <cmath>

namespace qs::gui
{

// Used for deviations of 15 cents and more; the milder verdicts take their colours from the
// look-and-feel and so follow the theme.
const juce::Colour TunerComponent::red { 255, 80, 80 };

TunerComponent::TunerComponent (qsCustomLookAndFeel& lf) : lookAndFeel (&lf)
{
    servesDisplayOf (*this);
}

TunerComponent::~TunerComponent()
{
    // Ends the ticks before the results that timerCallback writes are destroyed.
    stopTimer();
}

void TunerComponent::setTunerResult (const TunerResult& result)
{
    // Replaces any result not yet shown: when several arrive between two ticks, the last one wins.
    pendingResult = result;
    // A non-finite deviation would keep the smoothing at NaN for good.
    if (! std::isfinite (result.cents) || ! std::isfinite (result.frequency))
        pendingResult.valid = false;
}

void TunerComponent::timerCallback()
{
    if (pendingResult.valid)
    {
        // Starting from 0, a steady deviation of 10 cents shows as 3, then 5.1, then 6.57, so the
        // needle glides towards the value instead of jumping with each estimate.
        smoothedCents = 0.7f * smoothedCents + 0.3f * pendingResult.cents;
        displayedResult = pendingResult;
        // Note, octave and frequency are taken over unsmoothed; the cents alone are replaced by
        // the running average.
        displayedResult.cents = smoothedCents;
    }
    else
    {
        displayedResult = pendingResult;
        // Forgets the old note's deviation, so the next note starts its glide from the centre.
        smoothedCents = 0.0f;
    }
    repaint();
}

void TunerComponent::visibilityChanged()
{
    updateTimerState();
}

void TunerComponent::parentHierarchyChanged()
{
    updateTimerState();
}

void TunerComponent::updateTimerState()
{
    const bool showing = isShowing();
    // Visibility and hierarchy callbacks can arrive without a change of the showing state.
    // Returning here keeps them from resetting the smoothing in the middle of a note.
    if (showing == isTimerRunning())
        return;
    if (showing)
    {
        smoothedCents = 0.0f;
        startTimerHz (30);
    }
    else
    {
        stopTimer();
    }
}

//==============================================================================
TunerComponent::Rows TunerComponent::layoutRows (juce::Rectangle<int> area, float s)
{
    // Scaled lengths are cut to whole pixels: 15 at a scale of 1.5 becomes 22.
    const auto sc = [s] (float v) { return (int) (v * s); };
    auto inner = area.reduced (sc (20));
    const int side = sc (10);
    // Cuts the next n pixels off the top of inner and insets the row by side at both ends. The
    // calls must stay in top-to-bottom order, because each one shrinks inner; those whose result
    // is dropped are the gaps. At scale 1 the rows and gaps need 362 pixels, or 402 with the
    // margins. In a lower area the last rows shrink, down to height 0, instead of overlapping.
    const auto take = [&inner, side] (int n) {
        auto row = inner.removeFromTop (juce::jmin (n, inner.getHeight()));
        return row.withTrimmedLeft (juce::jmin (side, row.getWidth())).withWidth (juce::jmax (0, row.getWidth() - 2 * side));
    };

    Rows rows;
    rows.note = take (sc (110));
    take (sc (15));
    rows.frequency = take (sc (32));
    take (sc (20));
    const int inset = sc (5);
    rows.meter = take (sc (80));
    // Takes the inset off the top and then off the bottom, so a full row of 80 leaves a meter of
    // 70 at scale 1.
    rows.meter = rows.meter.withTrimmedTop (juce::jmin (inset, rows.meter.getHeight()));
    rows.meter = rows.meter.withHeight (juce::jmax (0, rows.meter.getHeight() - inset));
    take (sc (15));
    rows.cents = take (sc (50));
    take (sc (10));
    rows.status = take (sc (30));
    return rows;
}

TunerComponent::Verdict TunerComponent::verdictFor (float c) const
{
    // The size of the deviation picks the band and its sign picks the word: -8 reads "FLAT", 20
    // reads "TOO SHARP". The limits belong to the outer band, so exactly 5 is no longer in tune.
    const float a = std::abs (c);
    if (a < 5.0f)
        return { "IN TUNE", lookAndFeel->lowFillColour };
    if (a < 15.0f)
        return { c > 0.0f ? "SHARP" : "FLAT", lookAndFeel->fillColour };
    return { c > 0.0f ? "TOO SHARP" : "TOO FLAT", red };
}

float TunerComponent::needleX (juce::Rectangle<int> meter, float c)
{
    // In a meter 200 wide starting at 0 the travel is 85 around a centre of 100, so 25 cents puts
    // the needle at 142.5.
    const float travel = (float) meter.getWidth() * 0.5f * 0.85f;
    const float cx = (float) (meter.getX() + meter.getWidth() / 2);
    if (c < -50.0f)
        return cx - travel;
    return cx + travel * juce::jmin (c, 50.0f) / 50.0f;
}

juce::Colour TunerComponent::needleColour (float c) const
{
    // A needle pinned at the left end is red, the same colour verdictFor gives its text.
    return c < -50.0f ? red : verdictFor (c).colour;
}

juce::String TunerComponent::noteText() const
{
    return displayedResult.valid ? displayedResult.noteName + juce::String (displayedResult.octave) : juce::String ("Play a note...");
}

juce::String TunerComponent::frequencyText() const
{
    return displayedResult.valid ? juce::String (displayedResult.frequency, 1) + " Hz" : juce::String();
}

juce::String TunerComponent::centsText() const
{
    if (! displayedResult.valid)
        return {};
    // Rounded to the tenth shown, so a deviation that decays towards 0 from below reads "0.0", not "-0.0".
    float c = std::round (displayedResult.cents * 10.0f) / 10.0f;
    // Negative zero compares equal to zero, so this assignment is what drops its sign.
    if (c == 0.0f)
        c = 0.0f;
    return (c > 0.0f ? "+" : "") + juce::String (c, 1) + " cents";
}

//==============================================================================
void TunerComponent::paint (juce::Graphics& g)
{
    drawTunerDisplay (g, getLocalBounds());
}

void TunerComponent::drawTunerDisplay (juce::Graphics& g, juce::Rectangle<int> area)
{
    auto& lf = *lookAndFeel;
    const float s = lf.uiScale;
    const auto rows = layoutRows (area, s);
    const bool valid = displayedResult.valid;
    const float c = displayedResult.cents;
    const auto light = lf.sliderTrackColour.brighter (0.5f);
    const auto text = [&g, &lf] (const juce::String& t, juce::Rectangle<int> box, float height) {
        g.setFont (lf.getCustomFont (height));
        g.drawText (t, box, juce::Justification::centred, true);
    };

    g.setColour (lf.outlineColour);
    g.fillRoundedRectangle (area.toFloat(), 10.0f * s);

    g.setColour (lf.sliderTrackColour);
    g.fillRoundedRectangle (rows.note.toFloat(), 6.0f * s);
    if (valid)
    {
        g.setColour (lf.backgroundColour);
        auto font = lf.getCustomFont (72.0f * s);
        font.setExtraKerningFactor (0.1f);
        g.setFont (font);
        g.drawText (noteText(), rows.note, juce::Justification::centred, true);
    }
    else
    {
        g.setColour (light);
        text (noteText(), rows.note, 24.0f * s);
    }

    g.setColour (lf.sliderTrackColour.withAlpha (0.6f));
    g.fillRoundedRectangle (rows.frequency.toFloat(), 4.0f * s);
    if (valid)
    {
        g.setColour (light);
        text (frequencyText(), rows.frequency, 16.0f * s);
    }

    const auto& meter = rows.meter;
    g.setColour (lf.sliderTrackColour);
    g.fillRoundedRectangle (meter.toFloat(), 8.0f * s);
    const float mx = (float) (meter.getX() + meter.getWidth() / 2);
    // Half of the travel used in needleX, so the two side marks stand at -25 and +25 cents. Both
    // formulas must change together.
    const float d = (float) meter.getWidth() * 0.5f * 0.85f * 0.5f;
    const auto i8 = (float) (int) (8.0f * s), i12 = (float) (int) (12.0f * s);
    g.setColour (lf.backgroundColour.withAlpha (0.3f));
    // The lower limit on the thickness keeps the mark at least one pixel wide at small UI scales.
    g.drawLine (mx, (float) meter.getY() + i8, mx, (float) meter.getBottom() - i8, juce::jmax (1.5f * s, 1.0f));
    g.setColour (lf.backgroundColour.withAlpha (0.2f));
    for (const float qx : { mx - d, mx + d })
        g.drawLine (qx, (float) meter.getY() + i12, qx, (float) meter.getBottom() - i12, juce::jmax (s, 1.0f));
    if (valid)
        drawNeedle (g, meter, c);

    g.setColour (lf.sliderTrackColour.withAlpha (0.7f));
    g.fillRoundedRectangle (rows.cents.toFloat(), 6.0f * s);
    // Without a pitch the cents row stays as an empty panel and the status row is not drawn at
    // all.
    if (! valid)
        return;

    const auto verdict = verdictFor (c);
    g.setColour (verdict.colour);
    text (centsText(), rows.cents, 28.0f * s);

    g.setColour (verdict.colour.withAlpha (0.2f));
    g.fillRoundedRectangle (rows.status.toFloat(), 4.0f * s);
    g.setColour (verdict.colour);
    text (verdict.text, rows.status, 14.0f * s);
}

void TunerComponent::drawNeedle (juce::Graphics& g, juce::Rectangle<int> meter, float c)
{
    const float s = lookAndFeel->uiScale;
    const float x = needleX (meter, c);
    const auto colour = needleColour (c);
    const auto my = (float) meter.getY(), mh = (float) meter.getHeight();

    // The halo goes first so that the needle covers its middle: it is 8 units wide against 4 and
    // reaches 2 units further at each end. The height limits keep a very low meter from producing
    // a negative size.
    g.setColour (colour.withAlpha (0.3f));
    g.fillRoundedRectangle (x - 2.0f * s - 2.0f * s, my + 10.0f * s - 2.0f * s, juce::jmax (0.0f, 8.0f * s),
                            juce::jmax (0.0f, mh - 20.0f * s + 4.0f * s), 2.5f * s);
    g.setColour (colour);
    g.fillRoundedRectangle (x - 2.0f * s, my + 10.0f * s, 4.0f * s, juce::jmax (0.0f, mh - 20.0f * s), 2.0f * s);

    // The dot sits on the upper end of the needle; its darker core has a radius of 1.5 units
    // against 4.
    const float r = 4.0f * s;
    g.setColour (colour.brighter (0.3f));
    g.fillEllipse (x - r, my + 10.0f * s - r, 2.0f * r, 2.0f * r);
    g.setColour (lookAndFeel->backgroundColour.withAlpha (0.6f));
    const float inner = r - 2.5f * s;
    g.fillEllipse (x - inner, my + 10.0f * s - inner, 2.0f * inner, 2.0f * inner);
}

} // namespace qs::gui
