/*
 * Builds, lays out and tears down the three pages of effect panels. Each page describes its panels
 * in a table whose rows can fetch, create and destroy one panel, and the shared base class walks
 * that table for randomising, resetting, layout and callbacks. A page starts without panels; its
 * initialize creates and binds them all, sets the initialized flag and then calls resized, which
 * places no panel before that. Calls that reach panels skip the ones that do not exist, so most
 * are harmless before initialize but have no effect on panels made later.
 */
#include "TabPages.h"

#include "core/QsEffectAudioProcessor.h"

namespace qs::gui
{

namespace
{
// Calls `fn` on each panel that exists, in argument order. The panels may be of different classes,
// so `fn` takes a base they share or the one class they all have.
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

/** A row of a page's table for the panel held in `member`: made with the editor's
    look-and-feel, added, bound by `bind`, titled (when `title` is not empty), given the lock map. */
template <typename Page, typename Panel, typename Bind>
PagePanel pagePanel (std::unique_ptr<Panel> Page::*member, Bind bind, juce::String title, int x = 0, int row = 0, int width = 0)
{
    // The row captures the member pointer, the binder and the title, but no page: the page comes
    // in as an argument at each call. That lets one static table serve each instance of a page
    // class, also when several editors are open.
    PagePanel r;
    // The cast is unchecked, so a row may only be used with a page of the class it was made for;
    // table() ensures this by returning the page's own rows. The result is null before create and
    // after destroy.
    r.get = [member] (const TabPageBase& page) -> RandomizableEffectComponent* { return (static_cast<const Page&> (page).*member).get(); };
    r.create = [member, bind, title] (TabPageBase& base, QsEffectAudioProcessor& processor) {
        auto& page = static_cast<Page&> (base);
        auto& panel = page.*member;
        // The panel is made and added to the page before `bind` runs, so a binder may rely on the
        // page as its parent. Running create a second time would replace the panel and lose its
        // bindings, which is why each initialize runs once.
        panel = std::make_unique<Panel> (page.customLookAndFeel);
        page.addAndMakeVisible (*panel);
        bind (page, *panel, processor);
        if (title.isNotEmpty())
            panel->setTitle (title);
        // The pointer has to be in place before onLockManagerSet() tells the panel about it.
        panel->lockManager = &processor.lockManager;
        panel->onLockManagerSet();
    };
    r.destroy = [member] (TabPageBase& page) { (static_cast<Page&> (page).*member).reset(); };
    r.x = x;
    r.row = row;
    r.width = width;
    return r;
}
} // namespace

//==============================================================================
TabPageBase::TabPageBase (qsCustomLookAndFeel& lf) : customLookAndFeel (lf)
{
    setLookAndFeel (&customLookAndFeel);
    setOpaque (false);
    // Clicks on the bare page fall through to what lies behind it, while the panels on it still
    // receive theirs.
    setInterceptsMouseClicks (false, true);
}

// The panels belong to the derived pages, and table() no longer resolves to a derived page's rows
// once this destructor runs. Each derived destructor must therefore call destroyPanels() itself.
TabPageBase::~TabPageBase() = default;

// The panels that exist, in table order, which is also the order in which they are created,
// randomised and reset. Empty before initialize.
std::vector<RandomizableEffectComponent*> TabPageBase::panels() const
{
    std::vector<RandomizableEffectComponent*> result;
    for (const auto& row : table())
        if (auto* panel = row.get (*this))
            result.push_back (panel);
    return result;
}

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

// Runs when the page is shown and when it is hidden, so each panel can reconsider its meter timer
// in both cases. The cast passes over panels that are not an EffectPanel.
void TabPageBase::visibilityChanged()
{
    for (auto* p : panels())
        if (auto* panel = dynamic_cast<EffectPanel*> (p))
            panel->updateMeterTimer();
}

// Goes through modulatedPanels() instead of panels(), so that a page can name its own receivers.
// The manager is not kept here, so it reaches just the panels that exist at the time of the call.
void TabPageBase::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    for (auto* p : modulatedPanels())
        p->setModulationManager (manager);
}

void TabPageBase::setDAWContextMenuCallback (HostMenuCallback callback)
{
    // Each panel gets its own copy; moving the callback would leave it empty for the panels after
    // the first.
    for (auto* p : modulatedPanels())
        p->setDAWContextMenuCallback (callback);
}

// The rectangles are relative to this page, not to the editor or the scrolled view.
std::vector<juce::Rectangle<int>> TabPageBase::getEffectComponentBounds() const
{
    std::vector<juce::Rectangle<int>> result;
    for (auto* panel : panels())
        result.push_back (panel->getBounds());
    return result;
}

// Two passes: the panels are all created and bound before the first one is given the randomisation
// manager and controller.
void TabPageBase::initializeFromTable (QsEffectAudioProcessor& processor)
{
    for (const auto& row : table())
        row.create (*this, processor);
    for (auto* panel : panels())
        panel->setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
}

// Takes the panels down in the reverse of their creation order. The members are null afterwards,
// so a second call does nothing.
void TabPageBase::destroyPanels()
{
    const auto& rows = table();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        it->destroy (*this);
}

void TabPageBase::layoutRows()
{
    for (const auto& row : table())
        if (auto* panel = row.get (*this))
            panel->setBounds (k (row.x), k (10) + row.row * k (145), k (row.width), k (135));
}

//==============================================================================
PreTabContent::~PreTabContent()
{
    setLookAndFeel (nullptr);
    destroyPanels();
}

const std::vector<PagePanel>& PreTabContent::table() const
{
    using Page = PreTabContent;
    using P = QsEffectAudioProcessor;
    // Built on the first call and shared from then on. The last three numbers of a row are x, row
    // and width, and neighbours must not overlap: in row 2 the flanger ends at 20 + 370 = 390 and
    // the phaser starts at 400, ends at 815, and the wah starts at 825.
    static const std::vector<PagePanel> rows {
        pagePanel (&Page::testPlayerPanel, [] (Page& page, TestAudioPlayerComponent& p, P& processor) {
            p.setTestAudioPlayer (processor.findEffect<qs::TestAudioPlayer>(), processor.apvts);
            if (page.parameterMenuCallback)
                p.setParameterMenuCallback (page.parameterMenuCallback);
        }, {}, 20, 0, 480),
        pagePanel (&Page::testGeneratorPanel, [] (Page&, TestAudioGeneratorComponent& p, P& processor) {
            p.setTestAudioGenerator (processor.findEffect<qs::TestAudioGenerator>(), processor.apvts);
        }, {}, 510, 0, 250),
        pagePanel (&Page::noiseGatePanel, [] (Page&, NoiseGateComponent& p, P& processor) {
            p.setNoiseGate (processor.findEffect<qs::dsp::NoiseGate>(), processor.apvts);
        }, {}, 20, 1, 125),
        pagePanel (&Page::compressorPanel, [] (Page&, CompressorComponent& p, P& processor) {
            // The id is given both to the lookup and to the component, and the two must agree,
            // because the post page has a second compressor under "comp2". The title tells the two
            // apart in the same way.
            p.setCompressor (processor.findEffect<qs::dsp::Compressor> ("comp"), processor.apvts, "comp");
        }, "pre compressor", 155, 1, 350),
        pagePanel (&Page::pitchShifterPanel, [] (Page&, PitchShifterComponent& p, P& processor) {
            p.setPitchShifter (processor.findEffect<qs::dsp::PitchShifter>(), processor.apvts);
        }, {}, 510, 1, 475),
        pagePanel (&Page::flangerPanel, [] (Page&, FlangerComponent& p, P& processor) {
            p.setFlanger (processor.findEffect<qs::dsp::Flanger> ("flanger"), processor.apvts, "flanger");
        }, "pre flanger", 20, 2, 370),
        pagePanel (&Page::phaserPanel, [] (Page&, PhaserComponent& p, P& processor) {
            p.setPhaser (processor.findEffect<qs::dsp::Phaser> ("phaser"), processor.apvts, "phaser");
        }, "pre phaser", 400, 2, 415),
        pagePanel (&Page::wahPanel, [] (Page&, WahComponent& p, P& processor) {
            p.setWah (processor.findEffect<qs::dsp::Wah> ("wah"), processor.apvts, "wah");
        }, "pre wah", 825, 2, 320),
    };
    return rows;
}

void PreTabContent::initialize (QsEffectAudioProcessor& processor)
{
    if (initialized)
        return;

    initializeFromTable (processor);
    // Set before resized(), which places nothing while the flag is false.
    initialized = true;
    resized();
}

void PreTabContent::setParameterMenuCallback (ParameterMenuCallback callback)
{
    // Kept as well as passed on: when it arrives before initialize there is no player panel yet,
    // and that panel's table row hands it over on creation.
    parameterMenuCallback = std::move (callback);
    if (testPlayerPanel != nullptr)
        testPlayerPanel->setParameterMenuCallback (parameterMenuCallback);
}

void PreTabContent::setModulationModalCallback (ModulationModalCallback callback)
{
    // Unlike the parameter menu callback this one is not kept, so it has to be set after
    // initialize has made the panel.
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
    if (initialized)
        layoutRows();
}

//==============================================================================
ToneTabContent::ToneTabContent (qsCustomLookAndFeel& lf) : TabPageBase (lf)
{
    // The strip exists from construction on, unlike the panels, so resized() can place it before
    // initialize has run.
    toneStrip = std::make_unique<qs::qsRandomizationControlStrip>();
    addAndMakeVisible (*toneStrip);
    toneStrip->setCustomLookAndFeel (&customLookAndFeel);
    toneStrip->setTags ({ "tone" });
}

ToneTabContent::~ToneTabContent()
{
    setLookAndFeel (nullptr);
    // The strip goes before the panels because its callbacks capture this page and reach into the
    // EQ panels.
    toneStrip.reset();
    destroyPanels();
}

const std::vector<PagePanel>& ToneTabContent::table() const
{
    using Page = ToneTabContent;
    using P = QsEffectAudioProcessor;
    // These rows carry no position, as the page sets the bounds by hand in resized(); layoutRows()
    // would give each panel a width of zero.
    static const std::vector<PagePanel> rows {
        pagePanel (&Page::eq1Panel, [] (Page&, EQSelectorComponent& p, P& processor) { p.initialize (processor, "eq1", "geq1", "peq1"); }, {}),
        pagePanel (&Page::filter1Panel, [] (Page&, HpLpComponent& p, P& processor) {
            p.setHpLpFilter (processor.findEffect<qs::dsp::HpLpFilter> ("flt1"), processor.apvts, "flt1");
        }, {}),
        pagePanel (&Page::saturatorPanel, [] (Page&, MultibandSaturatorComponent& p, P& processor) {
            p.setMultibandSaturator (processor.findEffect<qs::dsp::MultibandSaturator>(), processor.apvts);
        }, {}),
        pagePanel (&Page::eq2Panel, [] (Page&, EQSelectorComponent& p, P& processor) { p.initialize (processor, "eq2", "geq2", "peq2"); }, {}),
        pagePanel (&Page::filter2Panel, [] (Page&, HpLpComponent& p, P& processor) {
            p.setHpLpFilter (processor.findEffect<qs::dsp::HpLpFilter> ("flt2"), processor.apvts, "flt2");
        }, {}),
        pagePanel (&Page::cabinetPanel, [] (Page&, CabSimulator2Component& p, P& processor) {
            p.setCabSimulator2 (processor.findEffect<qs::dsp::CabSimulator2>(), processor.apvts);
        }, {}),
    };
    return rows;
}

void ToneTabContent::initialize (QsEffectAudioProcessor& processor)
{
    if (initialized)
        return;

    initializeFromTable (processor);

    toneStrip->controller = &processor.randomizationController;
    toneStrip->modulationManager = processor.randomizationController.getModulationManager();
    toneStrip->setTags ({ "tone" });
    // Draws new curves for both EQs first and then new parametric bands. The intensity reaches the
    // bands only, since the curve call takes none.
    toneStrip->afterRandomize = [this] (float intensity) {
        randomizeCurveOnly();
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

void ToneTabContent::randomizeEffectsOnly()
{
    for (auto* p : panels())
        p->randomize();
}

void ToneTabContent::randomizeParametricBandsOnly (float intensity)
{
    forExisting ([intensity] (EQSelectorComponent& eq) { eq.randomizeParametricBandsOnly (intensity); }, eq1Panel, eq2Panel);
}

void ToneTabContent::randomizeCurveOnly()
{
    forExisting ([] (EQSelectorComponent& eq) { eq.randomizeCurveOnly(); }, eq1Panel, eq2Panel);
}

void ToneTabContent::initParametricBandsOnly()
{
    forExisting ([] (EQSelectorComponent& eq) { eq.initParametricBandsOnly(); }, eq1Panel, eq2Panel);
}

std::vector<RandomizableEffectComponent*> ToneTabContent::modulatedPanels() const
{
    // The EQ selectors pass both on to their EQ panels.
    std::vector<RandomizableEffectComponent*> result;
    // Names the page's six panels in table order.
    forExisting ([&] (RandomizableEffectComponent& p) { result.push_back (&p); }, eq1Panel, filter1Panel, saturatorPanel, eq2Panel, filter2Panel, cabinetPanel);
    return result;
}

void ToneTabContent::resized()
{
    // Placed ahead of the initialized check, in the bottom right corner with margins of 15 and 10.
    const int stripWidth = toneStrip->getIdealWidth(), stripHeight = toneStrip->getIdealHeight();
    toneStrip->setBounds (getWidth() - stripWidth - k (15), getHeight() - stripHeight - k (10), stripWidth, stripHeight);

    // The code below uses the panels without null checks, so this flag must not be true until all
    // six exist.
    if (! initialized)
        return;

    // Before k, the EQ width is 1355 - 175 - 10 = 1170, so the filter starts at 1170 + 20 + 10 =
    // 1200 and ends at 1375, in line with 20 + 1355. The tops follow as 10, 160, 305 and 455, each
    // 10 below the panel above: the first EQ, for instance, ends at 10 + 140 = 150.
    const int f = k (20), y1 = k (10), L = k (1355), fw = k (175), ew = L - fw - k (10), rh = k (140);
    eq1Panel->setBounds (f, y1, ew, rh);
    filter1Panel->setBounds (ew + f + k (10), y1, fw, rh);
    const int y2 = y1 + k (150);
    saturatorPanel->setBounds (f, y2, L - k (55), k (135));
    const int y3 = y2 + k (145);
    eq2Panel->setBounds (f, y3, ew, rh);
    filter2Panel->setBounds (ew + f + k (10), y3, fw, rh);
    // The cabinet panel decides its own size; only its position is set here.
    const auto ideal = cabinetPanel->getIdealBounds();
    cabinetPanel->setBounds (f, y3 + k (150), ideal.getWidth(), ideal.getHeight());
}

//==============================================================================
PostTabContent::~PostTabContent()
{
    setLookAndFeel (nullptr);
    destroyPanels();
}

const std::vector<PagePanel>& PostTabContent::table() const
{
    using Page = PostTabContent;
    using P = QsEffectAudioProcessor;
    static const std::vector<PagePanel> rows {
        pagePanel (&Page::compressorPanel, [] (Page&, CompressorComponent& p, P& processor) {
            // The ids ending in 2 select the post effects; compressor, flanger, phaser and wah
            // also exist on the pre page under the plain ids.
            p.setCompressor (processor.findEffect<qs::dsp::Compressor> ("comp2"), processor.apvts, "comp2");
        }, "post compressor", 20, 0, 350),
        pagePanel (&Page::flangerPanel, [] (Page&, FlangerComponent& p, P& processor) {
            p.setFlanger (processor.findEffect<qs::dsp::Flanger> ("flanger2"), processor.apvts, "flanger2");
        }, "post flanger", 380, 0, 370),
        pagePanel (&Page::phaserPanel, [] (Page&, PhaserComponent& p, P& processor) {
            p.setPhaser (processor.findEffect<qs::dsp::Phaser> ("phaser2"), processor.apvts, "phaser2");
        }, "post phaser", 20, 1, 415),
        pagePanel (&Page::wahPanel, [] (Page&, WahComponent& p, P& processor) {
            p.setWah (processor.findEffect<qs::dsp::Wah> ("wah2"), processor.apvts, "wah2");
        }, "post wah", 450, 1, 320),
        pagePanel (&Page::tremoloPanel, [] (Page&, TremoloComponent& p, P& processor) {
            p.setTremolo (processor.findEffect<qs::dsp::Tremolo>(), processor.apvts);
        }, {}, 20, 2, 210),
        pagePanel (&Page::reverbPanel, [] (Page&, ReverbComponent& p, P& processor) {
            p.setReverb (processor.findEffect<qs::dsp::Reverb>(), processor.apvts);
        }, {}, 240, 2, 440),
        pagePanel (&Page::delayPanel, [] (Page&, DelayComponent& p, P& processor) {
            p.setDelay (processor.findEffect<qs::dsp::StereoDelay>(), processor.apvts);
        }, {}, 690, 2, 435),
        pagePanel (&Page::outputPanel, [] (Page&, OutputComponent& p, P& processor) {
            p.setAPVTS (processor.apvts);
            // The panel asks for both levels through these callbacks, which hold a reference to
            // the processor, so the processor must outlive the panel.
            p.setLevelCallbacks ([&processor] { return processor.getPostEffectsLevel(); },
                                 [&processor] { return processor.getOutputLevel(); });
        }, {}, 1130, 2, 205),
    };
    return rows;
}

void PostTabContent::initialize (QsEffectAudioProcessor& processor)
{
    if (initialized)
        return;

    initializeFromTable (processor);
    initialized = true;
    resized();
}

void PostTabContent::setModulationModalCallback (ModulationModalCallback callback)
{
    // Only the output panel takes this callback, and it is not kept for later, so initialize has
    // to come first.
    if (outputPanel != nullptr)
        outputPanel->modulationModalCallback = std::move (callback);
}

void PostTabContent::setCallOutBoxCallback (CallOutBoxCallback callback)
{
    // With a single receiver the callback can be moved; the pre page copies it to three panels.
    if (compressorPanel != nullptr)
        compressorPanel->callOutBoxCallback = std::move (callback);
}

void PostTabContent::resized()
{
    if (initialized)
        layoutRows();
}

} // namespace qs::gui
