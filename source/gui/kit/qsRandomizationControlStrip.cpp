/*
 * Turns clicks on a small row of widgets into a randomisation or reset of all parameters under a
 * set of tags, and of their modulation. The bar converts the click position into an intensity, and
 * the strip either acts at once or hands the action to its owner's wrapper. Both routes end in one
 * function per action, which holds the whole-state lock over the controller call, the modulation
 * changes and the owner's follow-up. Layout and ideal size draw on the same metrics, so they agree
 * at any scale.
 */
#include "qsRandomizationControlStrip.h"

#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"
#include "qsCustomLookAndFeel.h"

namespace qs
{

//==============================================================================
qsGradientButton::qsGradientButton() = default;
qsGradientButton::~qsGradientButton() = default;

void qsGradientButton::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto background = lookAndFeel != nullptr ? lookAndFeel->buttonTrackColour : ownBackgroundColour;
    const auto textColour = lookAndFeel != nullptr ? lookAndFeel->buttonTextColour : ownTextColour;
    const auto fill = ! barColour.isTransparent() ? barColour : lookAndFeel != nullptr ? lookAndFeel->fillColour : ownFillColour;

    g.setColour (background);
    g.fillRect (bounds);

    // The fill shows the intensity stored by the last left press, not the pointer's present place:
    // a press at x = 50 of 200 stores 0.25 and fills 50 pixels, even while the pointer is dragged
    // on.
    if (isMouseButtonDown (false) && lastIntensity > 0.0f)
    {
        g.setColour (fill);
        g.fillRect (bounds.withWidth (juce::jmax (0.0f, bounds.getWidth() * lastIntensity)));
    }

    if (lookAndFeel != nullptr)
        g.setFont (lookAndFeel->getScaledFont());
    g.setColour (textColour);
    g.drawText (text, bounds, juce::Justification::centred, true);

    if (isMouseOver (false) && bounds.getWidth() > 0.0f)
    {
        const float pointerX = (float) getMouseXYRelative().x;
        // The width test above rules out a division by zero, and the clamp keeps the line inside
        // the bar.
        const float fraction = juce::jlimit (0.0f, 1.0f, pointerX / bounds.getWidth());
        g.setColour (fill);
        g.drawVerticalLine ((int) (bounds.getX() + bounds.getWidth() * fraction), bounds.getY() + 1.0f, bounds.getBottom() - 1.0f);
    }
}

void qsGradientButton::mouseDown (const juce::MouseEvent& e)
{
    const int w = getWidth();

    if (e.mods.isLeftButtonDown() && w > 0)
    {
        // With a width of 40, a click at x = 10 gives 0.25 and one in the last column, x = 39,
        // gives 0.975. The value is stored before the callback, so paint() shows what was
        // reported.
        lastIntensity = juce::jlimit (0.0f, 1.0f, (float) e.x / (float) w);
        if (onRandomize)
            onRandomize (lastIntensity);
    }

    repaint();
}

// paint() reads the pointer and button state itself, so each of these events needs a repaint: a
// release drops the fill, a move shifts the line and an exit removes it.
void qsGradientButton::mouseUp (const juce::MouseEvent&) { repaint(); }
void qsGradientButton::mouseMove (const juce::MouseEvent&) { repaint(); }
void qsGradientButton::mouseExit (const juce::MouseEvent&) { repaint(); }

//==============================================================================
qsRandomizationControlStrip::qsRandomizationControlStrip()
{
    const auto hand = juce::MouseCursor (juce::MouseCursor::PointingHandCursor);

    resetButton.setButtonText ("i");
    resetButton.setTooltip ("Reset parameters and modulation to defaults");
    resetButton.setMouseCursor (hand);
    resetButton.onClick = [this] { performInit(); };

    intensityBar.text = "rnd";
    intensityBar.setTooltip ("Click to the left for subtle randomization, to the right for full randomization");
    intensityBar.setMouseCursor (hand);
    intensityBar.onRandomize = [this] (float intensity) { performRandomize (intensity); };

    affectsModulationToggle.setButtonText ({});
    affectsModulationToggle.setTooltip ("Randomization affects modulation");
    affectsModulationToggle.setClickingTogglesState (true);
    affectsModulationToggle.setToggleState (false, juce::dontSendNotification);
    affectsModulationToggle.setMouseCursor (hand);

    addAndMakeVisible (resetButton);
    addAndMakeVisible (affectsModulationToggle);
    addAndMakeVisible (intensityBar);
}

qsRandomizationControlStrip::~qsRandomizationControlStrip()
{
    // The button and toggle may point at a look-and-feel that dies before them.
    resetButton.setLookAndFeel (nullptr);
    affectsModulationToggle.setLookAndFeel (nullptr);
}

qsRandomizationControlStrip::Metrics qsRandomizationControlStrip::metrics() const
{
    // Without a look-and-feel the sizes are plain pixels. A `barWidth` below 1 selects the default
    // of 40 in both branches.
    if (lookAndFeel == nullptr)
        return { 24, 2, 4, barWidth >= 1 ? barWidth : 40 };

    const auto& lf = *lookAndFeel;
    return { lf.scaled (lf.titleBarButtonSize), lf.scaled (2.0f), lf.scaled (4.0f), lf.scaled (barWidth >= 1 ? (float) barWidth : 40.0f) };
}

void qsRandomizationControlStrip::resized()
{
    const auto m = metrics();
    resetButton.setBounds (0, 0, m.control, m.control);
    intensityBar.setBounds (m.control + m.gap, m.margin, m.bar, m.control - m.margin);
    // The margin is taken off, so the toggle's bounds overlap the bar's end. With the unscaled
    // sizes the bar spans x = 26 to 66 and the toggle starts at 64.
    affectsModulationToggle.setBounds (m.control + m.gap + m.bar + m.gap - m.margin, 0, m.control, m.control);
}

int qsRandomizationControlStrip::getIdealWidth() const
{
    const auto m = metrics();
    // This is the toggle's right edge in resized(): unscaled, 48 + 4 + 40 - 4 = 88, which equals
    // 64 + 24. Change both together.
    return 2 * m.control + 2 * m.gap + m.bar - m.margin;
}

int qsRandomizationControlStrip::getIdealHeight() const
{
    return metrics().control;
}

void qsRandomizationControlStrip::setCustomLookAndFeel (qsCustomLookAndFeel* lf)
{
    lookAndFeel = lf;
    intensityBar.lookAndFeel = lf;
    intensityBar.repaint();

    // After a null, the button and toggle keep the look-and-feel they had until the destructor
    // resets them.
    if (lf != nullptr)
    {
        resetButton.setLookAndFeel (lf);
        affectsModulationToggle.setLookAndFeel (lf);
    }

    // The metrics come from the look-and-feel: a strip sized before it had one is laid out
    // again now, as a later setBounds of the same size would not.
    resized();
    repaint();
}

void qsRandomizationControlStrip::setTags (const juce::StringArray& newTags)
{
    tags = newTags;
}

void qsRandomizationControlStrip::performRandomize (float intensity)
{
    // Read at the click, because a wrapper may run the action later, when the toggle could have
    // changed.
    const bool affectsModulation = affectsModulationToggle.getToggleState();

    if (transitionWrapper)
    {
        // The wrapper may keep the action longer than the strip lives; the SafePointer then
        // becomes null and the action does nothing.
        juce::Component::SafePointer<qsRandomizationControlStrip> self (this);
        transitionWrapper ([self, intensity, affectsModulation] {
            if (self != nullptr)
                self->randomizeNow (intensity, affectsModulation);
        });
        return;
    }

    randomizeNow (intensity, affectsModulation);
}

void qsRandomizationControlStrip::randomizeNow (float intensity, bool affectsModulation)
{
    // One change of the sound, the owner's work after it included: a host saving the state
    // meanwhile gets it from before or after, whole.
    const auto whole = qsRandomizationController::holdWholeState (controller);

    if (controller != nullptr)
    {
        controller->randomizeByTagsWithIntensity (tags, intensity);

        // The IDs are asked for with true, to leave out locked parameters; the reset passes false
        // to include them.
        if (affectsModulation && modulationManager != nullptr)
            for (const auto& id : controller->getParameterIDsForTags (tags, true))
                randomizeModulationForParam (*modulationManager, id, intensity);
    }

    // Runs without a controller too, and before `whole` is released at the end of the scope.
    if (afterRandomize)
        afterRandomize (intensity);
}

void qsRandomizationControlStrip::performInit()
{
    if (transitionWrapper)
    {
        juce::Component::SafePointer<qsRandomizationControlStrip> self (this);
        transitionWrapper ([self] {
            if (self != nullptr)
                self->initNow();
        });
        return;
    }

    initNow();
}

void qsRandomizationControlStrip::initNow()
{
    const auto whole = qsRandomizationController::holdWholeState (controller);

    if (controller != nullptr)
    {
        controller->initializeByTags (tags);

        // A reset removes the modulation of every tagged knob, locked or not.
        if (modulationManager != nullptr)
            for (const auto& id : controller->getParameterIDsForTags (tags, false))
                modulationManager->removeSettings (id);
    }

    if (afterInit)
        afterInit();
}

void qsRandomizationControlStrip::randomizeModulationForParam (qs::modulation::qsModulationManager& manager,
                                                               const juce::String& paramID, float intensity)
{
    auto& random = juce::Random::getSystemRandom();
    const float i = intensity;
    // A local copy: the manager gets the edits in one setSettings() call at the end.
    auto s = manager.getSettings (paramID);

    // Mixes a random value from the range with the old one. At intensity 0.25, a draw of 0.4 and
    // an old depth of 0.8 give 0.1 + 0.6 = 0.7.
    const auto blend = [&] (float& field, float lo, float hi) {
        field = (lo + random.nextFloat() * (hi - lo)) * i + field * (1.0f - i);
    };

    const float r1 = random.nextFloat();
    const float r2 = random.nextFloat();

    // A source is switched on when its draw falls below `onChance`; otherwise one that is on
    // already stays on with probability 1 − I / 2. True when its settings are to be blended.
    const auto switchSource = [&] (bool& enabled, float draw, float onChance) {
        if (draw < onChance)
            enabled = true;
        else if (enabled)
            enabled = random.nextFloat() > 0.5f * i;
        else
            return false;
        // Also reached when the source has just been switched off, so its settings are still
        // blended. Only a source that was off and stays off is left untouched.
        return true;
    };

    // At intensity 0.5 an LFO that is off comes on with probability 0.4; one that is on stays on
    // with 0.4 + 0.6 * 0.75 = 0.85.
    if (switchSource (s.lfoEnabled, r1, 0.8f * i))
    {
        blend (s.lfoDepth, 0.0f, 1.0f);
        blend (s.rate, 0.0f, 1.0f);
        blend (s.phase, 0.0f, 1.0f);
        blend (s.smoothing, 0.0f, 1.0f);
        // An index cannot be blended, so it is replaced whole, by 0 to 8, with a probability equal
        // to the intensity.
        if (random.nextFloat() < i)
            s.waveform = random.nextInt (9);
        blend (s.chaosAmount, 0.0f, 1.0f);
        blend (s.perlinOctaves, 0.0f, 1.0f);
    }

    if (switchSource (s.envEnabled, r2, 0.4f * i))
    {
        blend (s.envAttackMs, 1.0f, 100.0f);
        blend (s.envReleaseMs, 10.0f, 1000.0f);
        blend (s.envThreshold, 0.0f, 1.0f);
        blend (s.envAmount, 0.0f, 9.0f);
        // At intensity 1 the flag is redrawn in 30% of cases, and half of those redraws give the
        // value it already had.
        if (random.nextFloat() < 0.3f * i)
            s.envInvert = random.nextBool();
    }

    manager.setSettings (paramID, s);
}

} // namespace qs
