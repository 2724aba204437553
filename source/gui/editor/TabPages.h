#pragma once

#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "gui/panels/CabSimulator2Component.h"
#include "gui/panels/CompressorComponent.h"
#include "gui/panels/DelayComponent.h"
#include "gui/panels/EQSelectorComponent.h"
#include "gui/panels/FlangerComponent.h"
#include "gui/panels/HpLpComponent.h"
#include "gui/panels/MultibandSaturatorComponent.h"
#include "gui/panels/NoiseGateComponent.h"
#include "gui/panels/OutputComponent.h"
#include "gui/panels/PhaserComponent.h"
#include "gui/panels/PitchShifterComponent.h"
#include "gui/panels/ReverbComponent.h"
#include "gui/panels/TestAudioGeneratorComponent.h"
#include "gui/panels/TremoloComponent.h"
#include "gui/panels/WahComponent.h"
#include "gui/features/TestAudioPlayerComponent.h"

#include <functional>
#include <memory>
#include <vector>

class QsEffectAudioProcessor;

namespace qs::gui
{

using HostMenuCallback = std::function<void (const juce::String&, juce::Point<int>)>;
using ParameterMenuCallback = std::function<void (juce::RangedAudioParameter*, juce::Point<int>)>;
using CallOutBoxCallback = std::function<void (juce::Component::SafePointer<juce::CallOutBox>&)>;
using ModulationModalCallback = std::function<void (const juce::String&, const juce::String&)>;

class TabPageBase;

/** One panel of a page's table: how it is made and bound, its title and where it sits. Rows of
    the Pre and Post pages sit at x, in row 0, 1 or 2 (y = 10 + row × 145), `width` wide and 135
    high, each term scaled on its own. */
struct PagePanel
{
    std::function<RandomizableEffectComponent*(const TabPageBase&)> get;
    /** Constructs the panel, adds it, binds it, titles it and hands it the lock map. */
    std::function<void (TabPageBase&, QsEffectAudioProcessor&)> create;
    std::function<void (TabPageBase&)> destroy;
    int x = 0, row = 0, width = 0;
};

/** What the three tab pages share: the editor's look-and-feel, transparency, clicks only for
    the panels, and the one-time `initialize`. A page built empty does nothing until then. */
class TabPageBase : public juce::Component
{
public:
    explicit TabPageBase (qsCustomLookAndFeel& lf);
    ~TabPageBase() override;

    bool isInitialized() const noexcept { return initialized; }
    void paint (juce::Graphics&) override {}
    /** Panels start their meters while the page shows and stop them while it is hidden. */
    void visibilityChanged() override;

    /** The page's panels that exist, in table order. */
    std::vector<RandomizableEffectComponent*> panels() const;
    /** Every existing panel's randomise or reset, in that order (nothing on an empty page). */
    void randomize();
    void init();
    /** Hands the modulation manager / host-menu callback to the panels that take them. */
    void setModulationManager (qs::modulation::qsModulationManager* manager);
    void setDAWContextMenuCallback (HostMenuCallback callback);
    /** Bounds of the existing panels, in table order, in page coordinates. */
    std::vector<juce::Rectangle<int>> getEffectComponentBounds() const;

    qsCustomLookAndFeel& customLookAndFeel;
    bool initialized = false;

protected:
    /** The page's panels, in layout order. */
    virtual const std::vector<PagePanel>& table() const = 0;
    /** Builds and binds every panel of the table, then registers them all for randomisation. */
    void initializeFromTable (QsEffectAudioProcessor& processor);
    /** Destroys the panels in reverse table order. */
    void destroyPanels();
    /** Places the panels of a rows-of-135 page. */
    void layoutRows();
    int k (float v) const { return customLookAndFeel.scaled (v); }
    /** The panels with modulatable knobs and host menus (every panel unless a page says less). */
    virtual std::vector<RandomizableEffectComponent*> modulatedPanels() const { return panels(); }
};

class PreTabContent : public TabPageBase
{
public:
    using TabPageBase::TabPageBase;
    ~PreTabContent() override;

    void initialize (QsEffectAudioProcessor& processor);
    void setParameterMenuCallback (ParameterMenuCallback callback);
    void setModulationModalCallback (ModulationModalCallback callback);
    void setCallOutBoxCallback (CallOutBoxCallback callback);
    void resized() override;

    ParameterMenuCallback parameterMenuCallback;
    std::unique_ptr<NoiseGateComponent> noiseGatePanel;
    std::unique_ptr<CompressorComponent> compressorPanel;
    std::unique_ptr<FlangerComponent> flangerPanel;
    std::unique_ptr<PhaserComponent> phaserPanel;
    std::unique_ptr<WahComponent> wahPanel;
    std::unique_ptr<PitchShifterComponent> pitchShifterPanel;
    std::unique_ptr<TestAudioPlayerComponent> testPlayerPanel;
    std::unique_ptr<TestAudioGeneratorComponent> testGeneratorPanel;

protected:
    const std::vector<PagePanel>& table() const override;
};

class ToneTabContent : public TabPageBase
{
public:
    explicit ToneTabContent (qsCustomLookAndFeel& lf);
    ~ToneTabContent() override;

    void initialize (QsEffectAudioProcessor& processor);
    void randomizeEffectsOnly();
    void randomizeParametricBandsOnly (float intensity);
    void initParametricBandsOnly();
    /** A new random curve for each EQ slot that shows its graphic EQ. */
    void randomizeCurveOnly();
    void resized() override;

    std::vector<RandomizableEffectComponent*> modulatedPanels() const override;

    std::unique_ptr<EQSelectorComponent> eq1Panel;
    std::unique_ptr<HpLpComponent> filter1Panel;
    std::unique_ptr<EQSelectorComponent> eq2Panel;
    std::unique_ptr<HpLpComponent> filter2Panel;
    std::unique_ptr<MultibandSaturatorComponent> saturatorPanel;
    std::unique_ptr<CabSimulator2Component> cabinetPanel;
    std::unique_ptr<qs::qsRandomizationControlStrip> toneStrip;

protected:
    const std::vector<PagePanel>& table() const override;
};

class PostTabContent : public TabPageBase
{
public:
    using TabPageBase::TabPageBase;
    ~PostTabContent() override;

    void initialize (QsEffectAudioProcessor& processor);
    void setModulationModalCallback (ModulationModalCallback callback);
    void setCallOutBoxCallback (CallOutBoxCallback callback);
    void resized() override;

    std::unique_ptr<CompressorComponent> compressorPanel;
    std::unique_ptr<FlangerComponent> flangerPanel;
    std::unique_ptr<PhaserComponent> phaserPanel;
    std::unique_ptr<WahComponent> wahPanel;
    std::unique_ptr<TremoloComponent> tremoloPanel;
    std::unique_ptr<ReverbComponent> reverbPanel;
    std::unique_ptr<DelayComponent> delayPanel;
    std::unique_ptr<OutputComponent> outputPanel;

protected:
    const std::vector<PagePanel>& table() const override;
};

} // namespace qs::gui
