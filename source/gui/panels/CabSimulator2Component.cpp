/*
 * Builds the cabinet simulator's panel and the advanced panel with its shelf and peak knobs. One
 * list of voicing columns supplies captions, tooltips and parameter stems, so the knobs, their
 * labels and the randomiser address the same parameters. The main panel registers that randomiser
 * with the controller and works on the parameter tree directly, so it needs no open advanced
 * panel. When the advanced panel is created, it is bound to the tree first and then given the
 * randomisation system.
 */
#include "CabSimulator2Component.h"

#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

namespace qs::gui
{

namespace
{
/** The voicing's columns: caption, parameter stem and the words of the three tooltips. */
struct VoicingColumn
{
    juce::String label, stem, freqTip, gainTip, qTip;
};

// The order is the order on screen: low shelf, the peaks, high shelf, so there are numPeaks + 2
// entries. Callers index the list up to `numColumns`, which must not exceed that count.
std::vector<VoicingColumn> voicingColumns()
{
    std::vector<VoicingColumn> columns;
    columns.push_back ({ "LS", "LowShelf", "Low shelf frequency - bass shaping", "Low shelf gain - bass boost/cut",
                         "Low shelf Q - slope steepness" });
    for (int n = 1; n <= qs::dsp::CabSimulator2::numPeaks; ++n)
    {
        const juce::String peak ("Peak " + juce::String (n));
        // The stem is part of the parameter ID: "cab" + "Peak2" + "Gain" makes cabPeak2Gain.
        // Changing a stem changes which parameter is looked up, while the label is only drawn or
        // used in names.
        columns.push_back ({ "P" + juce::String (n), "Peak" + juce::String (n), peak + " frequency", peak + " gain - boost/cut",
                             peak + " Q - bandwidth" });
    }
    columns.push_back ({ "HS", "HighShelf", "High shelf frequency - brightness control", "High shelf gain - brightness boost/cut",
                         "High shelf Q - slope steepness" });
    return columns;
}

const juce::StringArray slopeNames { "12dB", "24dB", "48dB", "96dB" };
} // namespace

//==============================================================================
CabSimulator2AdvancedPanel::CabSimulator2AdvancedPanel (qsCustomLookAndFeel& lf) : lookAndFeel (lf)
{
    strip.setCustomLookAndFeel (&lf);
    strip.setTags ({ tag });
    strip.afterInit = [this] { init(); };
    addAndMakeVisible (strip);

    // Places are set in resized(): the rows sit below the strip by unscaled gaps.
    std::vector<ControlRow> rows;
    const auto columns = voicingColumns();
    for (int i = 0; i < numColumns; ++i)
    {
        const auto& c = columns[(size_t) i];
        // The suffix leaves out the prefix "cab", which setCabSimulator2() supplies when it
        // attaches the table.
        rows.push_back (knobRow (knob (i, 0), c.stem + "Freq", c.label + " Freq", " Hz", {}, c.freqTip).valueBox (80));
        rows.push_back (knobRow (knob (i, 1), c.stem + "Gain", c.label + " Gain", " dB", {}, c.gainTip).valueBox (80));
        rows.push_back (knobRow (knob (i, 2), c.stem + "Q", c.label + " Q", {}, {}, c.qTip).valueBox (80));
    }
    controls.build (*this, std::move (rows));
    updateSize();
}

CabSimulator2AdvancedPanel::~CabSimulator2AdvancedPanel()
{
    // The attachments go first, while the knobs they serve still exist.
    controls.releaseAttachments();
    strip.setCustomLookAndFeel (nullptr);
}

void CabSimulator2AdvancedPanel::setCabSimulator2 (qs::dsp::CabSimulator2* cab, juce::AudioProcessorValueTreeState& tree)
{
    cabSimulator = cab;
    apvts = &tree;
    controls.attach (tree, "cab");
}

void CabSimulator2AdvancedPanel::setupRandomization (const juce::StringArray& tags)
{
    // Reads the manager, controller and tree from the fields, so these must be set before the
    // call, as createAdvancedPanel() does.
    controls.setRandomizationSystem (randomizationManager, randomizationController, apvts, tags);
}

void CabSimulator2AdvancedPanel::init()
{
    if (apvts != nullptr)
        controls.resetToDefaults (*apvts);
}

void CabSimulator2AdvancedPanel::setConnectionLineEndY (int y)
{
    connectionLineEndY = y;
}

void CabSimulator2AdvancedPanel::setOwnerDisabled (bool disabled)
{
    ownerDisabled = disabled;
    repaint();
}

// Nothing this panel draws depends on the owner's width.
void CabSimulator2AdvancedPanel::setOwnerWidth (int) {}

void CabSimulator2AdvancedPanel::updateSize()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int m = i (5), k = i (60), b = i (lookAndFeel.titleBarButtonSize);
    // The height is firstRowY(), three knobs, two gaps and a bottom margin. With m = 5, k = 60 and
    // b = 24 that is 54 + 180 + 10 + 5 = 249.
    setSize (numColumns * k + (numColumns + 1) * m, b + 3 * k + 4 * m + 25);
    // setSize() calls resized() only when the size changes; this call places the knobs in the
    // other case too.
    resized();
}

int CabSimulator2AdvancedPanel::firstRowY() const
{
    // The 5 and 20 are unscaled and appear as the 25 in updateSize(); if one changes without the
    // other, the last row no longer fits the panel's height.
    return lookAndFeel.scaled (5) + strip.getIdealHeight() + 5 + 20;
}

void CabSimulator2AdvancedPanel::resized()
{
    const int m = lookAndFeel.scaled (5), k = lookAndFeel.scaled (60);
    strip.setBounds (m, 5, strip.getIdealWidth(), strip.getIdealHeight());
    const int y1 = firstRowY();
    for (int column = 0; column < numColumns; ++column)
        for (int row = 0; row < 3; ++row)
            knob (column, row).setBounds (m + column * (k + m), y1 + row * (k + m), k, k);
}

void CabSimulator2AdvancedPanel::paint (juce::Graphics& g)
{
    auto& lf = lookAndFeel;
    const int w = getWidth(), h = getHeight(), m = lf.scaled (5), k = lf.scaled (60);
    g.fillAll (lf.backgroundColour);

    // Open on the left where the panel adjoins the cabinet's, except above its title bar.
    g.setColour (lf.outlineColour);
    g.drawLine (0.0f, 0.0f, (float) w, 0.0f);
    g.drawLine ((float) w - 1.0f, 0.0f, (float) w - 1.0f, (float) h);
    g.drawLine (0.0f, (float) h - 1.0f, (float) w, (float) h - 1.0f);
    if (connectionLineEndY > 0)
        g.drawLine (0.0f, 0.0f, 1.0f, (float) connectionLineEndY, 1.0f);

    // `titleTop` is the lower edge of the title's band. When scaled (30) is 30, a tall panel has
    // the title from y = 5 to 35, and one only 20 high has it from 0 to 20.
    const int titleTop = juce::jmin (lf.scaled (30) + 5, h);
    const int titleHeight = juce::jmin (lf.scaled (30), titleTop);
    g.setColour (lf.groupTitleBarTextColour);
    g.setFont (lf.getCustomFont (16.0f * lf.uiScale));
    g.drawText ("cab sim/advanced", juce::Rectangle<int> (m, titleTop - titleHeight, juce::jmax (0, w - 2 * m), titleHeight),
                juce::Justification::centredRight, true);

    g.setFont (lf.getCustomFont (12.0f * lf.uiScale));
    g.setColour (lf.textColour.withAlpha (0.7f));
    const auto columns = voicingColumns();
    // The captions use 14 of the 15 scaled units above the first row, so they end just short of
    // the knobs.
    const int labelY = firstRowY() - lf.scaled (15);
    for (int i = 0; i < numColumns; ++i)
        g.drawText (columns[(size_t) i].label, juce::Rectangle<int> (m + i * (k + m), labelY, k, lf.scaled (14)),
                    juce::Justification::centred, true);
}

void CabSimulator2AdvancedPanel::paintOverChildren (juce::Graphics& g)
{
    // Unlike the panels' tint this covers the title too.
    if (ownerDisabled)
        g.fillAll (lookAndFeel.disabledOverlayColour.withAlpha (lookAndFeel.disabledOverlayAlpha));
}

//==============================================================================
CabSimulator2Component::CabSimulator2Component (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "cab sim", "cabsim2", "cab", true })
{
    enableToggle.setTooltip ("Enable/disable IIR cabinet simulator 2");

    // Places are set in layoutExtras(): the row's gaps are half a margin, which the table's
    // scaled terms cannot say.
    buildControls ({
        knobRow (hpFreqKnob, "HPFreq", "HP Freq", " Hz", {}, "High-pass filter cutoff frequency (24dB/oct) - removes sub frequencies"),
        knobRow (hpQKnob, "HPQ", "HP Q", {}, {}, "High-pass filter Q - resonance at cutoff"),
        comboRow (hpSlopeCombo, "HPCascade", slopeNames, {}, "High-pass filter slope (dB/octave)"),
        knobRow (lpFreqKnob, "LPFreq", "LP Freq", " Hz", {}, "Low-pass filter cutoff frequency (24dB/oct) - speaker roll-off"),
        knobRow (lpQKnob, "LPQ", "LP Q", {}, {}, "Low-pass filter Q - resonance at cutoff"),
        comboRow (lpSlopeCombo, "LPCascade", slopeNames, {}, "Low-pass filter slope (dB/octave)"),
        knobRow (volumeKnob, "Volume", "Volume", " dB", {}, "Output volume"),
    });
    addAdvancedSettings();
    host->placement = qs::qsExpandablePanelHost::Placement::Right;
    gear->setTooltip ("Advanced EQ settings (Low Shelf, Peaks, High Shelf)");
}

CabSimulator2Component::~CabSimulator2Component()
{
    releaseControls();
    // The registered callbacks capture `this`, so they must leave the controller before the panel
    // is gone. The controller therefore has to be alive at this point.
    removeVoicingRandomizer();
}

void CabSimulator2Component::setCabSimulator2 (qs::dsp::CabSimulator2* cab, juce::AudioProcessorValueTreeState& tree)
{
    cabSimulator = cab;
    bindEffect (EffectLink::of (cab), tree, {});

    // Strip actions run while the cabinet's fade holds it silent, and are dropped while a fade
    // runs. The action guards its strip itself; the fade outlives the editor.
    if (cab != nullptr)
        strip.transitionWrapper = [fade = &cab->transitionFade] (std::function<void()> action) {
            fade->requestTransition (std::move (action));
        };
    else
        strip.transitionWrapper = [] (std::function<void()> action) { action(); };
}

juce::Rectangle<int> CabSimulator2Component::getIdealBounds() const
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    // `a` is the step from one knob to the next, and m / 2 is an integer division: m = 5 and k =
    // 60 give a = 62 and a total width of 310 + 20 + 140 + 45 = 515.
    const int m = i (5), k = i (lookAndFeel.knobSize), a = k + m / 2;
    // The last term is the room of the gear beside the Volume knob; it scales with everything
    // else, or the gear lands on the knob's caption at large scales.
    return { 0, 0, 5 * a + 4 * m + 2 * i (70) + i (45), k + i (35) + i (10) };
}

void CabSimulator2Component::layoutExtras()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int m = i (5), k = i (lookAndFeel.knobSize), a = k + m / 2, y0 = i (35), c = i (70), h = i (24);
    // The combos are centred on the knobs' height: k = 60 and h = 24 put them 18 below y0. `lpX`
    // is where the low-pass group starts, one margin after the high-pass combo.
    const int comboY = y0 + (k - h) / 2, lpX = 3 * m + 2 * a + c;

    hpFreqKnob.setBounds (2 * m, y0, k, k);
    hpQKnob.setBounds (2 * m + a, y0, k, k);
    hpSlopeCombo.setBounds (2 * m + 2 * a, comboY, c, h);
    lpFreqKnob.setBounds (lpX, y0, k, k);
    lpQKnob.setBounds (lpX + a, y0, k, k);
    lpSlopeCombo.setBounds (lpX + 2 * a, comboY, c, h);
    volumeKnob.setBounds (lpX + 2 * a + c + m, y0, k, k);

    // Placed from the lower right corner, so it relies on the width from getIdealBounds(). With m
    // = 5 and k = 60 the Volume knob ends at x = 468 and the gear starts at 480.
    gear->setBounds (getWidth() - i (35), getHeight() - i (30), i (20), i (20));
    // Both meters end level with the bottom of the knobs, at y0 + k.
    inputMeter.setBounds (m, i (40), i (3), y0 + k - i (40));
    outputMeter.setBounds (getWidth() - m - i (3), i (40), i (3), y0 + k - i (40));
}

void CabSimulator2Component::onLockManagerSet()
{
    const int w = lookAndFeel.scaled (50), h = lookAndFeel.scaled (20);
    for (auto* knob : { &hpFreqKnob, &hpQKnob, &lpFreqKnob, &lpQKnob, &volumeKnob })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, w, h);
}

// Lists the IDs column by column: cabLowShelfFreq, cabLowShelfGain, cabLowShelfQ, cabPeak1Freq and
// so on. They match the IDs the advanced panel's knobs are attached to.
juce::StringArray CabSimulator2Component::advancedParameterIDs()
{
    juce::StringArray ids;
    for (const auto& c : voicingColumns())
        for (const char* part : { "Freq", "Gain", "Q" })
            ids.add ("cab" + c.stem + part);
    return ids;
}

void CabSimulator2Component::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    EffectPanel::setRandomizationSystem (manager, controller);
    if (manager == nullptr || controller == nullptr)
        return;

    // One randomiser per panel: a repeated call replaces the one registered before.
    removeVoicingRandomizer();
    voicingController = controller;
    // The callbacks hold `this` and the manager's pointer, so both must stay valid until the
    // removal. The returned ID is kept because removal needs it; 0 stands for no registration.
    customGroupId = controller->addCustomRandomizer (
        advancedTags(), [this] { return apvts != nullptr; },
        [this, manager] (float intensity) { randomizeVoicing (intensity, manager); }, [this] { resetVoicing(); });
}

void CabSimulator2Component::removeVoicingRandomizer()
{
    if (voicingController != nullptr && customGroupId != 0)
        voicingController->removeCustomRandomizer (customGroupId);
    // Clearing both fields makes a repeated call do nothing, so the destructor may follow an
    // earlier removal.
    voicingController = nullptr;
    customGroupId = 0;
}

void CabSimulator2Component::randomizeVoicing (float intensity, qsRandomizationManager* manager)
{
    if (apvts == nullptr)
        return;

    // Named so that it lives until the function returns and spans every change in the loop; an
    // unnamed temporary would end on this line.
    const qs::core::UserEditRecorder::UserAction oneAction;
    juce::Random random;
    for (const auto& id : advancedParameterIDs())
    {
        // A parameter the manager excludes keeps its value. Without a manager none is excluded.
        if (manager != nullptr && ! manager->isRandomizable (id))
            continue;
        if (auto* p = apvts->getParameter (id))
        {
            const float now = p->getValue();
            // Both values are normalised to 0..1, so the mix stays in range: intensity 0.5, a draw
            // of 0.2 and a present value of 0.6 give 0.1 + 0.3 = 0.4.
            p->setValueNotifyingHost (random.nextFloat() * intensity + (1.0f - intensity) * now);
        }
    }
}

void CabSimulator2Component::resetVoicing()
{
    if (apvts == nullptr)
        return;

    const qs::core::UserEditRecorder::UserAction oneAction;
    // The manager is not consulted here, so parameters excluded from randomising go back to their
    // defaults as well.
    for (const auto& id : advancedParameterIDs())
        if (auto* p = apvts->getParameter (id))
            p->setValueNotifyingHost (p->getDefaultValue());
}

std::unique_ptr<juce::Component> CabSimulator2Component::createAdvancedPanel()
{
    auto advanced = std::make_unique<CabSimulator2AdvancedPanel> (lookAndFeel);
    // The tree is dereferenced, so setCabSimulator2() must have bound the effect before a panel is
    // created.
    advanced->setCabSimulator2 (cabSimulator, *apvts);
    advanced->controls.setValueBoxes();
    advanced->randomizationManager = randomizationManager;
    advanced->randomizationController = randomizationController;
    // Without a controller the panel still opens with its knobs bound. The strip's reset then runs
    // only init(), and its intensity bar changes nothing.
    if (randomizationController != nullptr)
    {
        advanced->strip.controller = randomizationController;
        advanced->strip.modulationManager = randomizationController->getModulationManager();
        if (randomizationManager != nullptr)
            advanced->setupRandomization (advancedTags());
    }
    return advanced;
}

} // namespace qs::gui
