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

/** What the three tab pages share: the editor's look-and-feel, transparency, clicks only for
    the panels, and the one-time `initialize`. A page built empty does nothing until then. */
class TabPageBase : public juce::Component
{
public:
    explicit TabPageBase (qsCustomLookAndFeel& lf);
    ~TabPageBase() override;

    bool isInitialized() const noexcept { return initialized; }
    void paint (juce::Graphics&) override {}

    /** The page's panels that exist, in randomise / reset order. */
    virtual std::vector<RandomizableEffectComponent*> panels() const = 0;
    /** Every existing panel's randomise or reset, in that order (nothing on an empty page). */
    void randomize();
    void init();
    /** Hands the modulation manager / host-menu callback to the panels that take them. */
    void setModulationManager (qs::modulation::qsModulationManager* manager);
    void setDAWContextMenuCallback (HostMenuCallback callback);

    qsCustomLookAndFeel& customLookAndFeel;
    bool initialized = false;

protected:
    /** Adds, binds (via `bind`), titles and hands the lock map to one panel. */
    template <typename Panel, typename Bind>
    void addPanel (QsEffectAudioProcessor& processor, Panel& panel, Bind&& bind, const juce::String& title = {});
    static void setRandomizationSystem (QsEffectAudioProcessor& processor, std::initializer_list<RandomizableEffectComponent*> panels);
    /** Bounds of the given panels that exist, in page coordinates. */
    static std::vector<juce::Rectangle<int>> boundsOf (std::initializer_list<const juce::Component*> panels);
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
    std::vector<juce::Rectangle<int>> getEffectComponentBounds() const;
    void setParameterMenuCallback (ParameterMenuCallback callback);
    void setModulationModalCallback (ModulationModalCallback callback);
    void setCallOutBoxCallback (CallOutBoxCallback callback);
    void resized() override;

    std::vector<RandomizableEffectComponent*> panels() const override;

    ParameterMenuCallback parameterMenuCallback;
    std::unique_ptr<NoiseGateComponent> noiseGatePanel;
    std::unique_ptr<CompressorComponent> compressorPanel;
    std::unique_ptr<FlangerComponent> flangerPanel;
    std::unique_ptr<PhaserComponent> phaserPanel;
    std::unique_ptr<WahComponent> wahPanel;
    std::unique_ptr<PitchShifterComponent> pitchShifterPanel;
    std::unique_ptr<TestAudioPlayerComponent> testPlayerPanel;
    std::unique_ptr<TestAudioGeneratorComponent> testGeneratorPanel;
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
    std::vector<juce::Rectangle<int>> getEffectComponentBounds() const;
    void resized() override;

    std::vector<RandomizableEffectComponent*> panels() const override;
    std::vector<RandomizableEffectComponent*> modulatedPanels() const override;

    std::unique_ptr<EQSelectorComponent> eq1Panel;
    std::unique_ptr<HpLpComponent> filter1Panel;
    std::unique_ptr<EQSelectorComponent> eq2Panel;
    std::unique_ptr<HpLpComponent> filter2Panel;
    std::unique_ptr<MultibandSaturatorComponent> saturatorPanel;
    std::unique_ptr<CabSimulator2Component> cabinetPanel;
    std::unique_ptr<qs::qsRandomizationControlStrip> toneStrip;
};

class PostTabContent : public TabPageBase
{
public:
    using TabPageBase::TabPageBase;
    ~PostTabContent() override;

    void initialize (QsEffectAudioProcessor& processor);
    std::vector<juce::Rectangle<int>> getEffectComponentBounds() const;
    void setModulationModalCallback (ModulationModalCallback callback);
    void setCallOutBoxCallback (CallOutBoxCallback callback);
    void resized() override;

    std::vector<RandomizableEffectComponent*> panels() const override;

    std::unique_ptr<CompressorComponent> compressorPanel;
    std::unique_ptr<FlangerComponent> flangerPanel;
    std::unique_ptr<PhaserComponent> phaserPanel;
    std::unique_ptr<WahComponent> wahPanel;
    std::unique_ptr<TremoloComponent> tremoloPanel;
    std::unique_ptr<ReverbComponent> reverbPanel;
    std::unique_ptr<DelayComponent> delayPanel;
    std::unique_ptr<OutputComponent> outputPanel;
};

} // namespace qs::gui
