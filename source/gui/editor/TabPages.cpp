#include "TabPages.h"

#include "core/QsEffectAudioProcessor.h"

namespace qs::gui
{

namespace
{
template <typename Fn, typename... Panels>
void forExisting (Fn&& fn, const Panels&... panels)
{
    (
        [&] {
            if (panels != nullptr)
                fn (*panels);
        }(),
        ...);
}

template <typename... Panels>
std::vector<RandomizableEffectComponent*> existing (const Panels&... panels)
{
    std::vector<RandomizableEffectComponent*> result;
    forExisting ([&] (RandomizableEffectComponent& p) { result.push_back (&p); }, panels...);
    return result;
}
} // namespace

//==============================================================================
TabPageBase::TabPageBase (qsCustomLookAndFeel& lf) : customLookAndFeel (lf)
{
    setLookAndFeel (&customLookAndFeel);
    setOpaque (false);
    setInterceptsMouseClicks (false, true);
}

TabPageBase::~TabPageBase() = default;

void TabPageBase::randomize()
{
    for (auto* p : panels())
        p->randomize();
}

void TabPageBase::init()
{
    for (auto* p : panels())
        p->init();
}

void TabPageBase::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    for (auto* p : modulatedPanels())
        p->setModulationManager (manager);
}

void TabPageBase::setDAWContextMenuCallback (HostMenuCallback callback)
{
    for (auto* p : modulatedPanels())
        p->setDAWContextMenuCallback (callback);
}

template <typename Panel, typename Bind>
void TabPageBase::addPanel (QsEffectAudioProcessor& processor, Panel& panel, Bind&& bind, const juce::String& title)
{
    addAndMakeVisible (panel);
    bind (panel);
    if (title.isNotEmpty())
        panel.group.setText (title);
    panel.lockManager = &processor.lockManager;
    panel.onLockManagerSet();
}

void TabPageBase::setRandomizationSystem (QsEffectAudioProcessor& processor, std::initializer_list<RandomizableEffectComponent*> panels)
{
    for (auto* panel : panels)
        panel->setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
}

std::vector<juce::Rectangle<int>> TabPageBase::boundsOf (std::initializer_list<const juce::Component*> panels)
{
    std::vector<juce::Rectangle<int>> result;
    for (const auto* panel : panels)
        if (panel != nullptr)
            result.push_back (panel->getBounds());
    return result;
}

//==============================================================================
PreTabContent::~PreTabContent()
{
    setLookAndFeel (nullptr);
    testGeneratorPanel.reset();
    testPlayerPanel.reset();
    pitchShifterPanel.reset();
    wahPanel.reset();
    phaserPanel.reset();
    flangerPanel.reset();
    compressorPanel.reset();
    noiseGatePanel.reset();
}

void PreTabContent::initialize (QsEffectAudioProcessor& processor)
{
    if (initialized)
        return;

    auto& lf = customLookAndFeel;
    noiseGatePanel = std::make_unique<NoiseGateComponent> (lf);
    compressorPanel = std::make_unique<CompressorComponent> (lf);
    pitchShifterPanel = std::make_unique<PitchShifterComponent> (lf);
    flangerPanel = std::make_unique<FlangerComponent> (lf);
    phaserPanel = std::make_unique<PhaserComponent> (lf);
    wahPanel = std::make_unique<WahComponent> (lf);
    testPlayerPanel = std::make_unique<TestAudioPlayerComponent> (lf);
    testGeneratorPanel = std::make_unique<TestAudioGeneratorComponent> (lf);

    auto& tree = processor.apvts;
    auto& chain = processor.dspChain;
    addPanel (processor, *noiseGatePanel, [&] (auto& p) { p.setNoiseGate (&chain.noiseGate, tree); });
    addPanel (processor, *compressorPanel, [&] (auto& p) { p.setCompressor (&chain.compressor, tree, "comp"); }, "pre compressor");
    addPanel (processor, *pitchShifterPanel, [&] (auto& p) { p.setPitchShifter (&chain.pitchShifter, tree); });
    addPanel (processor, *flangerPanel, [&] (auto& p) { p.setFlanger (&chain.flanger, tree, "flanger"); }, "pre flanger");
    addPanel (processor, *phaserPanel, [&] (auto& p) { p.setPhaser (&chain.phaser, tree, "phaser"); }, "pre phaser");
    addPanel (processor, *wahPanel, [&] (auto& p) { p.setWah (&chain.wah, tree, "wah"); }, "pre wah");
    addPanel (processor, *testPlayerPanel, [&] (auto& p) {
        p.setTestAudioPlayer (&chain.testAudioPlayer, tree);
        if (parameterMenuCallback)
            p.setParameterMenuCallback (parameterMenuCallback);
    });
    addPanel (processor, *testGeneratorPanel, [&] (auto& p) { p.setTestAudioGenerator (&chain.testAudioGenerator, tree); });

    setRandomizationSystem (processor, { noiseGatePanel.get(), compressorPanel.get(), flangerPanel.get(), phaserPanel.get(), wahPanel.get(),
                                         pitchShifterPanel.get(), testPlayerPanel.get(), testGeneratorPanel.get() });
    initialized = true;
    resized();
}

std::vector<RandomizableEffectComponent*> PreTabContent::panels() const
{
    return existing (noiseGatePanel, compressorPanel, flangerPanel, phaserPanel, wahPanel, pitchShifterPanel, testPlayerPanel,
                     testGeneratorPanel);
}

std::vector<juce::Rectangle<int>> PreTabContent::getEffectComponentBounds() const
{
    return boundsOf ({ testPlayerPanel.get(), testGeneratorPanel.get(), noiseGatePanel.get(), compressorPanel.get(), pitchShifterPanel.get(),
                       flangerPanel.get(), phaserPanel.get(), wahPanel.get() });
}

void PreTabContent::setParameterMenuCallback (ParameterMenuCallback callback)
{
    parameterMenuCallback = std::move (callback);
    if (testPlayerPanel != nullptr)
        testPlayerPanel->setParameterMenuCallback (parameterMenuCallback);
}

void PreTabContent::setModulationModalCallback (ModulationModalCallback callback)
{
    if (testGeneratorPanel != nullptr)
        testGeneratorPanel->setModulationModalCallback (std::move (callback));
}

void PreTabContent::setCallOutBoxCallback (CallOutBoxCallback callback)
{
    forExisting ([&] (RandomizableEffectComponent& p) { p.callOutBoxCallback = callback; }, noiseGatePanel, compressorPanel,
                 pitchShifterPanel);
}

void PreTabContent::resized()
{
    if (! initialized)
        return;

    const int y1 = k (10), y2 = y1 + k (145), y3 = y2 + k (145), h = k (135);
    testPlayerPanel->setBounds (k (20), y1, k (480), h);
    testGeneratorPanel->setBounds (k (510), y1, k (250), h);
    noiseGatePanel->setBounds (k (20), y2, k (125), h);
    compressorPanel->setBounds (k (155), y2, k (350), h);
    pitchShifterPanel->setBounds (k (510), y2, k (475), h);
    flangerPanel->setBounds (k (20), y3, k (370), h);
    phaserPanel->setBounds (k (400), y3, k (415), h);
    wahPanel->setBounds (k (825), y3, k (320), h);
}

//==============================================================================
ToneTabContent::ToneTabContent (qsCustomLookAndFeel& lf) : TabPageBase (lf)
{
    toneStrip = std::make_unique<qs::qsRandomizationControlStrip>();
    addAndMakeVisible (*toneStrip);
    toneStrip->setCustomLookAndFeel (&customLookAndFeel);
    toneStrip->setTags ({ "tone" });
}

ToneTabContent::~ToneTabContent()
{
    setLookAndFeel (nullptr);
    toneStrip.reset();
    cabinetPanel.reset();
    saturatorPanel.reset();
    filter2Panel.reset();
    eq2Panel.reset();
    filter1Panel.reset();
    eq1Panel.reset();
}

void ToneTabContent::initialize (QsEffectAudioProcessor& processor)
{
    if (initialized)
        return;

    auto& lf = customLookAndFeel;
    eq1Panel = std::make_unique<EQSelectorComponent> (lf);
    filter1Panel = std::make_unique<HpLpComponent> (lf);
    eq2Panel = std::make_unique<EQSelectorComponent> (lf);
    filter2Panel = std::make_unique<HpLpComponent> (lf);
    saturatorPanel = std::make_unique<MultibandSaturatorComponent> (lf);
    cabinetPanel = std::make_unique<CabSimulator2Component> (lf);

    auto& tree = processor.apvts;
    auto& chain = processor.dspChain;
    addPanel (processor, *eq1Panel, [&] (auto& p) {
        p.initializeWithDSP (processor, "eq1", "geq1", "peq1", &chain.graphicEQ1, &chain.parametricEQ1);
    });
    addPanel (processor, *filter1Panel, [&] (auto& p) { p.setHpLpFilter (&chain.filter1, tree, "flt1"); });
    addPanel (processor, *saturatorPanel, [&] (auto& p) { p.setMultibandSaturator (&chain.saturator, tree); });
    addPanel (processor, *eq2Panel, [&] (auto& p) { p.initialize (processor, "eq2", "geq2", "peq2"); });
    addPanel (processor, *filter2Panel, [&] (auto& p) { p.setHpLpFilter (&chain.filter2, tree, "flt2"); });
    addPanel (processor, *cabinetPanel, [&] (auto& p) { p.setCabSimulator2 (&chain.cabSimulator, tree); });

    setRandomizationSystem (processor,
                            { eq1Panel.get(), filter1Panel.get(), eq2Panel.get(), filter2Panel.get(), saturatorPanel.get(), cabinetPanel.get() });

    toneStrip->controller = &processor.randomizationController;
    toneStrip->modulationManager = processor.randomizationController.getModulationManager();
    toneStrip->setTags ({ "tone" });
    toneStrip->afterRandomize = [this] (float intensity) {
        forExisting ([] (EQSelectorComponent& eq) { eq.randomizeCurveOnly(); }, eq1Panel, eq2Panel);
        forExisting ([intensity] (EQSelectorComponent& eq) { eq.randomizeParametricBandsOnly (intensity); }, eq1Panel, eq2Panel);
    };
    toneStrip->afterInit = [this] {
        forExisting ([] (EQSelectorComponent& eq) { eq.initCurveOnly(); }, eq1Panel, eq2Panel);
        forExisting ([] (EQSelectorComponent& eq) { eq.initParametricBandsOnly(); }, eq1Panel, eq2Panel);
    };
    // The strip's own work and the curves change together while the tone section is silent.
    toneStrip->transitionWrapper = [&processor] (std::function<void()> action) {
        processor.requestToneSectionTransition (std::move (action));
    };
    addAndMakeVisible (*toneStrip);

    initialized = true;
    resized();
}

std::vector<RandomizableEffectComponent*> ToneTabContent::panels() const
{
    return existing (eq1Panel, filter1Panel, eq2Panel, filter2Panel, saturatorPanel, cabinetPanel);
}

void ToneTabContent::randomizeEffectsOnly()
{
    for (auto* p : existing (eq1Panel, filter1Panel, saturatorPanel, eq2Panel, filter2Panel, cabinetPanel))
        p->randomize();
}

void ToneTabContent::randomizeParametricBandsOnly (float intensity)
{
    forExisting ([intensity] (EQSelectorComponent& eq) { eq.randomizeParametricBandsOnly (intensity); }, eq1Panel, eq2Panel);
}

void ToneTabContent::initParametricBandsOnly()
{
    forExisting ([] (EQSelectorComponent& eq) { eq.initParametricBandsOnly(); }, eq1Panel, eq2Panel);
}

std::vector<juce::Rectangle<int>> ToneTabContent::getEffectComponentBounds() const
{
    return boundsOf ({ eq1Panel.get(), filter1Panel.get(), eq2Panel.get(), filter2Panel.get(), saturatorPanel.get(), cabinetPanel.get() });
}

std::vector<RandomizableEffectComponent*> ToneTabContent::modulatedPanels() const
{
    // The EQ selectors have no knobs of their own yet.
    return existing (filter1Panel, filter2Panel, saturatorPanel, cabinetPanel);
}

void ToneTabContent::resized()
{
    const int stripWidth = toneStrip->getIdealWidth(), stripHeight = toneStrip->getIdealHeight();
    toneStrip->setBounds (getWidth() - stripWidth - k (15), getHeight() - stripHeight - k (10), stripWidth, stripHeight);

    if (! initialized)
        return;

    const int f = k (20), y1 = k (10), L = k (1355), fw = k (175), ew = L - fw - k (10), rh = k (140);
    eq1Panel->setBounds (f, y1, ew, rh);
    filter1Panel->setBounds (ew + f + k (10), y1, fw, rh);
    const int y2 = y1 + k (150);
    saturatorPanel->setBounds (f, y2, L - k (55), k (135));
    const int y3 = y2 + k (145);
    eq2Panel->setBounds (f, y3, ew, rh);
    filter2Panel->setBounds (ew + f + k (10), y3, fw, rh);
    const auto ideal = cabinetPanel->getIdealBounds();
    cabinetPanel->setBounds (f, y3 + k (150), ideal.getWidth(), ideal.getHeight());
}

//==============================================================================
PostTabContent::~PostTabContent()
{
    setLookAndFeel (nullptr);
    outputPanel.reset();
    delayPanel.reset();
    reverbPanel.reset();
    tremoloPanel.reset();
    wahPanel.reset();
    phaserPanel.reset();
    flangerPanel.reset();
    compressorPanel.reset();
}

void PostTabContent::initialize (QsEffectAudioProcessor& processor)
{
    if (initialized)
        return;

    auto& lf = customLookAndFeel;
    compressorPanel = std::make_unique<CompressorComponent> (lf);
    flangerPanel = std::make_unique<FlangerComponent> (lf);
    phaserPanel = std::make_unique<PhaserComponent> (lf);
    wahPanel = std::make_unique<WahComponent> (lf);
    tremoloPanel = std::make_unique<TremoloComponent> (lf);
    reverbPanel = std::make_unique<ReverbComponent> (lf);
    delayPanel = std::make_unique<DelayComponent> (lf);
    outputPanel = std::make_unique<OutputComponent> (lf);

    auto& tree = processor.apvts;
    auto& chain = processor.dspChain;
    addPanel (processor, *compressorPanel, [&] (auto& p) { p.setCompressor (&chain.compressor2, tree, "comp2"); }, "post compressor");
    addPanel (processor, *flangerPanel, [&] (auto& p) { p.setFlanger (&chain.flanger2, tree, "flanger2"); }, "post flanger");
    addPanel (processor, *phaserPanel, [&] (auto& p) { p.setPhaser (&chain.phaser2, tree, "phaser2"); }, "post phaser");
    addPanel (processor, *wahPanel, [&] (auto& p) { p.setWah (&chain.wah2, tree, "wah2"); }, "post wah");
    addPanel (processor, *tremoloPanel, [&] (auto& p) { p.setTremolo (&chain.tremolo, tree); });
    addPanel (processor, *reverbPanel, [&] (auto& p) { p.setReverb (&chain.reverb, tree); });
    addPanel (processor, *delayPanel, [&] (auto& p) { p.setDelay (&chain.stereoDelay, tree); });
    addPanel (processor, *outputPanel, [&] (auto& p) {
        p.setAPVTS (tree);
        p.setLevelCallbacks ([&processor] { return processor.postEffectsLevel.load(); }, [&processor] { return processor.outputLevel.load(); });
    });

    setRandomizationSystem (processor, { reverbPanel.get(), tremoloPanel.get(), delayPanel.get(), outputPanel.get(), compressorPanel.get(),
                                         flangerPanel.get(), phaserPanel.get(), wahPanel.get() });
    initialized = true;
    resized();
}

std::vector<RandomizableEffectComponent*> PostTabContent::panels() const
{
    return existing (compressorPanel, flangerPanel, phaserPanel, wahPanel, tremoloPanel, reverbPanel, delayPanel, outputPanel);
}

std::vector<juce::Rectangle<int>> PostTabContent::getEffectComponentBounds() const
{
    return boundsOf ({ compressorPanel.get(), flangerPanel.get(), phaserPanel.get(), wahPanel.get(), tremoloPanel.get(), reverbPanel.get(),
                       delayPanel.get(), outputPanel.get() });
}

void PostTabContent::setModulationModalCallback (ModulationModalCallback callback)
{
    if (outputPanel != nullptr)
        outputPanel->modulationModalCallback = std::move (callback);
}

void PostTabContent::setCallOutBoxCallback (CallOutBoxCallback callback)
{
    if (compressorPanel != nullptr)
        compressorPanel->callOutBoxCallback = std::move (callback);
}

void PostTabContent::resized()
{
    if (! initialized)
        return;

    const int y1 = k (10), y2 = y1 + k (145), y3 = y2 + k (145), h = k (135);
    compressorPanel->setBounds (k (20), y1, k (350), h);
    flangerPanel->setBounds (k (380), y1, k (370), h);
    phaserPanel->setBounds (k (20), y2, k (415), h);
    wahPanel->setBounds (k (450), y2, k (320), h);
    tremoloPanel->setBounds (k (20), y3, k (210), h);
    reverbPanel->setBounds (k (240), y3, k (440), h);
    delayPanel->setBounds (k (690), y3, k (435), h);
    outputPanel->setBounds (k (1130), y3, k (205), h);
}

} // namespace qs::gui
