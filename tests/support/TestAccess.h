#pragma once

#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/editor/qsHeader.h"
#include "gui/features/AdvancedLooperComponent.h"
#include "gui/features/LooperComponent.h"
#include "gui/features/TestAudioPlayerComponent.h"
#include "gui/kit/ThemeManager.h"
#include "gui/panels/EQSelectorComponent.h"
#include "gui/panels/LimiterComponent.h"
#include "gui/panels/MultibandSaturatorComponent.h"
#include "gui/panels/NoiseGateComponent.h"
#include "gui/panels/OutputComponent.h"
#include "gui/panels/TestAudioGeneratorComponent.h"

/** The tests' one way into members the classes keep to themselves. Each of those classes names
    this struct a friend; a test reads or drives such a member only through these accessors, so a
    search for `TestAccess::` finds every place that reaches past a class's public face. */
struct TestAccess
{
    // QsEffectAudioProcessor
    /** The effect chain itself, for its chain-wide calls (looper mode, output bits, running the
        test player alone); its effects are reached through the processor's findEffect. */
    static qs::core::DSPChain& chain (QsEffectAudioProcessor& p) { return p.dspChain; }
    static qs::dsp::TransitionFade& chainTransition (QsEffectAudioProcessor& p) { return p.chainTransition; }
    static qs::dsp::TransitionFade& outputTransition (QsEffectAudioProcessor& p) { return p.outputTransition; }
    static qs::dsp::TunerAnalyser& tunerAnalyser (QsEffectAudioProcessor& p) { return p.tunerAnalyser; }
    static qs::core::HostReporter& hostReporter (QsEffectAudioProcessor& p) { return p.hostReporter; }
    static qs::core::PendingWorkWatch& pendingWorkWatch (QsEffectAudioProcessor& p) { return p.pendingWorkWatch; }
    static const double (&blockTimesMs (const QsEffectAudioProcessor& p))[30] { return p.blockTimesMs; }
    static int blockTimeIndex (const QsEffectAudioProcessor& p) { return p.blockTimeIndex; }
    static bool blockTimesFilled (const QsEffectAudioProcessor& p) { return p.blockTimesFilled; }
    static double blockTimesSum (const QsEffectAudioProcessor& p) { return p.blockTimesSum; }
    static std::atomic<float>& learnPeak (QsEffectAudioProcessor& p) { return p.learnPeak; }
    static std::atomic<juce::int64>& learnSampleCount (QsEffectAudioProcessor& p) { return p.learnSampleCount; }
    static std::atomic<bool>& learnDone (QsEffectAudioProcessor& p) { return p.learnDone; }
    /** The meters the audio thread publishes, for tests that stage a level without audio. */
    static std::atomic<float>& postEffectsLevel (QsEffectAudioProcessor& p) { return p.postEffectsLevel; }
    static std::atomic<float>& outputLevel (QsEffectAudioProcessor& p) { return p.outputLevel; }
    /** The settings as stored, without their setters' side effects (saturator, latency, the
        settings file): for tests that stage a processor's state. */
    static std::atomic<bool>& adaaEnabled (QsEffectAudioProcessor& p) { return p.adaaEnabled; }
    static std::atomic<int>& looperMode (QsEffectAudioProcessor& p) { return p.looperMode; }

    // qs::modulation::qsModulationEngine
    using ModulationEngine = qs::modulation::qsModulationEngine;
    /** The modulator of a registered ID (null for none). Not while the audio thread runs. */
    static ModulationEngine::ParamModState* modulator (ModulationEngine& e, const juce::String& id)
    {
        const std::lock_guard<std::mutex> registration (e.registrationMutex);
        return e.findLocked (id);
    }
    /** Puts a modulator's Perlin noise at `cycles` cycles, as if it had run that long. */
    static void setPerlinCycles (ModulationEngine::ParamModState& st, double cycles)
    {
        st.perlinPosition = (juce::uint64) (cycles * ModulationEngine::perlinUnitsPerCycle);
    }

    // qs::gui::PulseTimer
    static juce::uint32 pulseLastFired (const qs::gui::PulseTimer& t) { return t.lastFiredMs; }

    // qsHeader
    static juce::Label& learningLabel (qsHeader& h) { return h.learningLabel; }
    static bool adaaEnabled (const qsHeader& h) { return h.adaaEnabled; }
    static qs::qsLevelMeter& preGainMeter (qsHeader& h) { return h.preGainMeter; }
    static qs::qsLevelMeter& postGainMeter (qsHeader& h) { return h.postGainMeter; }
    static qs::gui::SvgIconButton& globalTempoSyncButton (qsHeader& h) { return h.globalTempoSyncButton; }
    static juce::ToggleButton& tooltipsToggle (qsHeader& h) { return h.tooltipsToggle; }
    static juce::HyperlinkButton& makerLink (qsHeader& h) { return h.makerLink; }

    // QsEffectAudioProcessorEditor
    using Editor = QsEffectAudioProcessorEditor;
    static qsCustomLookAndFeel& customLookAndFeel (Editor& e) { return e.customLookAndFeel; }
    static bool tracksHostResize (const Editor& e) { return e.tracksHostResize; }
    static bool preTabInitialized (const Editor& e) { return e.preTabInitialized; }
    static bool toneTabInitialized (const Editor& e) { return e.toneTabInitialized; }
    static bool postTabInitialized (const Editor& e) { return e.postTabInitialized; }
    static bool bottomSectionInitialized (const Editor& e) { return e.bottomSectionInitialized; }
    static std::unique_ptr<qs::gui::PreTabContent>& preTab (Editor& e) { return e.preTab; }
    static std::unique_ptr<qs::gui::ToneTabContent>& toneTab (Editor& e) { return e.toneTab; }
    static std::unique_ptr<qs::gui::PostTabContent>& postTab (Editor& e) { return e.postTab; }
    static std::unique_ptr<qs::gui::BottomSection>& bottomSection (Editor& e) { return e.bottomSection; }
    static std::unique_ptr<qs::gui::ParameterArtComponent>& parameterArt (Editor& e) { return e.parameterArt; }
    static qsHeader& header (Editor& e) { return e.header; }
    static qs::gui::ScreenPresence& screenPresence (Editor& e) { return e.screenPresence; }
    static qs::gui::PageTab& preTabLabel (Editor& e) { return e.preTabLabel; }
    static qs::gui::PageTab& toneTabLabel (Editor& e) { return e.toneTabLabel; }
    static qs::gui::PageTab& postTabLabel (Editor& e) { return e.postTabLabel; }
    static int currentTab (const Editor& e) { return e.currentTab; }
    static qsTextButton& prevSlotButton (Editor& e) { return e.prevSlotButton; }
    static std::array<qsTextButton, 6>& slotButtons (Editor& e) { return e.slotButtons; }
    static qsTextButton& nextSlotButton (Editor& e) { return e.nextSlotButton; }
    static Editor::UpdateTimer& updateTimer (Editor& e) { return e.updateTimer; }
    static qsDesktopTooltip& desktopTooltip (Editor& e) { return e.desktopTooltip; }
    static std::unique_ptr<qs::gui::EditorOverlays>& overlays (Editor& e) { return e.overlays; }
    static std::unique_ptr<juce::FileChooser>& presetChooser (Editor& e) { return e.presetChooser; }

    // qs::gui::EffectPanel: the frame, strip, gear, meters and table (the enable toggle and the
    // table's widgets are found by parameter suffix, `EffectPanel::control`)
    using EffectPanel = qs::gui::EffectPanel;
    static juce::GroupComponent& group (EffectPanel& p) { return p.group; }
    static const juce::GroupComponent& group (const EffectPanel& p) { return p.group; }
    static qs::qsRandomizationControlStrip& strip (EffectPanel& p) { return p.strip; }
    static const qs::qsRandomizationControlStrip& strip (const EffectPanel& p) { return p.strip; }
    static qs::gui::PanelControls& controls (EffectPanel& p) { return p.controls; }
    static const qs::gui::PanelControls& controls (const EffectPanel& p) { return p.controls; }
    static std::unique_ptr<qs::gui::SvgIconButton>& gear (EffectPanel& p) { return p.gear; }
    static const std::unique_ptr<qs::gui::SvgIconButton>& gear (const EffectPanel& p) { return p.gear; }
    static std::unique_ptr<qs::qsExpandablePanelHost>& host (EffectPanel& p) { return p.host; }
    static const std::unique_ptr<qs::qsExpandablePanelHost>& host (const EffectPanel& p) { return p.host; }
    static qs::qsLevelMeter& inputMeter (EffectPanel& p) { return p.inputMeter; }
    static const qs::qsLevelMeter& inputMeter (const EffectPanel& p) { return p.inputMeter; }
    static qs::qsLevelMeter& outputMeter (EffectPanel& p) { return p.outputMeter; }
    static const qs::qsLevelMeter& outputMeter (const EffectPanel& p) { return p.outputMeter; }
    static qsCustomLookAndFeel& lookAndFeel (const EffectPanel& p) { return p.lookAndFeel; }
    static const qs::gui::PanelIdentity& identity (const EffectPanel& p) { return p.identity; }
    static const juce::String& idPrefix (const EffectPanel& p) { return p.idPrefix; }
    /** What the panel holds of its effect (empty while none is bound). */
    static const qs::gui::EffectLink& effectLink (const EffectPanel& p) { return p.effect; }

    // Effect panels: the widgets bound to no parameter (the others are found by suffix, `EffectPanel::control`)
    static qsTextButton& learnNoiseButton (qs::gui::NoiseGateComponent& p) { return p.learnNoiseButton; }
    static juce::Label& learningLabel (qs::gui::NoiseGateComponent& p) { return p.learningLabel; }
    static juce::TextButton& resetButton (qs::gui::LimiterComponent& p) { return p.resetButton; }
    static juce::TextButton& resetButton (qs::gui::OutputComponent& p) { return p.resetButton; }
    static juce::TextButton& triggerButton (qs::gui::TestAudioGeneratorComponent& p) { return p.triggerButton; }
    static juce::TextButton& stepButton (qs::gui::TestAudioGeneratorComponent& p) { return p.stepButton; }
    /** The amp panel's band frames (0 low, 1 mid, 2 high), its "type" frame and its curve editor. */
    static juce::GroupComponent& bandGroup (qs::gui::MultibandSaturatorComponent& p, int band) { return p.bands[(size_t) band].group; }
    static juce::GroupComponent& typeGroup (qs::gui::MultibandSaturatorComponent& p) { return p.typeGroup; }
    static qs::gui::WaveshaperCurveEditor& curveEditor (qs::gui::MultibandSaturatorComponent& p) { return *p.curveEditor; }

    // qs::gui::WaveshaperCurveEditor: its preset box, smooth bar and graph area
    using CurveEditor = qs::gui::WaveshaperCurveEditor;
    static qsRandomizableComboBox& presetBox (CurveEditor& e) { return e.presetBox; }
    static qs::qsGradientButton& smoothButton (CurveEditor& e) { return e.smoothButton; }
    static juce::Rectangle<int> graphBounds (const CurveEditor& e) { return e.graphBounds; }

    // qs::gui::AdvancedSettingsPanel: the strip and table of an effect's advanced panel (a table
    // widget alone is found by suffix, `AdvancedSettingsPanel::control`)
    using AdvancedPanel = qs::gui::AdvancedSettingsPanel;
    static qs::qsRandomizationControlStrip& strip (AdvancedPanel& p) { return p.strip; }
    static const qs::gui::PanelControls& controls (const AdvancedPanel& p) { return p.controls; }

    // qs::gui::pitchshift::SignalsmithPanel: its table (a widget alone is found by suffix, `control`)
    static const qs::gui::PanelControls& controls (const qs::gui::pitchshift::SignalsmithPanel& p) { return p.controls; }

    // qs::gui::EQSelectorComponent (the mode combo is found by suffix, `control<…> ("Mode")`)
    using EQSelector = qs::gui::EQSelectorComponent;
    static qs::gui::GraphicEQComponent* graphicPanel (const EQSelector& s) { return s.graphicPanel.get(); }
    static qs::gui::ParametricEQComponent* parametricPanel (const EQSelector& s) { return s.parametricPanel.get(); }
    static int currentMode (const EQSelector& s) { return s.currentMode; }
    static qs::dsp::GraphicEQ* graphicEQ (const EQSelector& s) { return s.graphicEQ; }
    static qs::dsp::ParametricEQ* parametricEQ (const EQSelector& s) { return s.parametricEQ; }

    // qs::gui::GraphicEQComponent (its knobs and combos are found by suffix, `control<…> (suffix)`)
    using GraphicEQPanel = qs::gui::GraphicEQComponent;
    static qs::qsRandomizationControlStrip& strip (GraphicEQPanel& p) { return p.controlStrip; }
    static juce::TextButton& loadIRButton (GraphicEQPanel& p) { return p.loadIRButton; }
    static qs::gui::GraphicEQCurveGraph& curveGraph (GraphicEQPanel& p) { return p.curveGraph; }
    static qs::dsp::GraphicEQ* graphicEQ (const GraphicEQPanel& p) { return p.graphicEQ; }
    static const juce::String& fftModeID (const GraphicEQPanel& p) { return p.fftModeID; }
    static bool ownerDisabled (const GraphicEQPanel& p) { return p.ownerDisabled; }

    // qs::gui::GraphicEQCurveGraph: the stroke's range and the spectra it shows (its owner hands
    // them over through `showSpectra`)
    using CurveGraph = qs::gui::GraphicEQCurveGraph;
    static bool isDragging (const CurveGraph& g) { return g.isDragging; }
    static float& displayRangeDb (CurveGraph& g) { return g.displayRangeDb; }
    static float dragRangeDb (const CurveGraph& g) { return g.dragRangeDb; }
    static CurveGraph::Spectrum& fftData (CurveGraph& g) { return g.fftData; }
    static CurveGraph::Spectrum& fftDataPost (CurveGraph& g) { return g.fftDataPost; }
    static int& fftMode (CurveGraph& g) { return g.fftMode; }

    // qs::gui::ParametricEQComponent (its knobs are found by suffix, `EffectPanel::control`)
    using ParametricEQPanel = qs::gui::ParametricEQComponent;
    using Spectrum = qs::dsp::EQSpectrumAnalyser::Spectrum;
    static qsRandomizableComboBox& fftModeCombo (ParametricEQPanel& p) { return p.fftModeCombo; }
    static qsComboBox& bandSelector (ParametricEQPanel& p) { return p.bandSelector; }
    static juce::TextButton& deleteButton (ParametricEQPanel& p) { return p.deleteButton; }
    static const juce::String& fftModeID (const ParametricEQPanel& p) { return p.fftModeID; }
    static bool eqDisabled (const ParametricEQPanel& p) { return p.eqDisabled; }
    static juce::Rectangle<int> graphBounds (const ParametricEQPanel& p) { return p.graphBounds; }
    static Spectrum& fftData (ParametricEQPanel& p) { return p.fftData; }
    static Spectrum& fftDataPost (ParametricEQPanel& p) { return p.fftDataPost; }
    static bool hasSpectrumData (const ParametricEQPanel& p) { return p.hasSpectrumData; }
    static int selectedBand (const ParametricEQPanel& p) { return p.selectedBand; }
    static bool isDragging (const ParametricEQPanel& p) { return p.isDragging; }
    static float& displayRangeDb (ParametricEQPanel& p) { return p.displayRangeDb; }
    static float dragRangeDb (const ParametricEQPanel& p) { return p.dragRangeDb; }
    static bool& needsRangeUpdate (ParametricEQPanel& p) { return p.needsRangeUpdate; }
    static uint64_t lastStateHash (const ParametricEQPanel& p) { return p.lastStateHash; }

    // qs::gui::ParametricEQBandEditorPanel (its controls are found by suffix, `control<…> (suffix)`)
    static qs::qsRandomizationControlStrip& strip (qs::gui::ParametricEQBandEditorPanel& e) { return e.controlStrip; }

    // qs::gui::transport::PanelButtons
    static const qs::gui::transport::PanelButtons::MenuCallback& parameterMenuCallback (const qs::gui::transport::PanelButtons& p)
    {
        return p.parameterMenuCallback;
    }

    // Transport panels (LooperComponent, AdvancedLooperComponent, TestAudioPlayerComponent): the
    // parts bound to no parameter (the others are found by suffix, `control`)
    /** The panel's dialogs, which a test replaces. */
    template <typename Panel>
    static qs::gui::AudioFileActions& files (Panel& p)
    {
        return p.files;
    }
    template <typename Panel>
    static juce::Label& timeLabel (Panel& p)
    {
        return p.timeLabel;
    }
    template <typename Panel>
    static qs::gui::LooperWaveformComponent& waveformDisplay (Panel& p)
    {
        return p.waveformDisplay;
    }
    template <typename Panel>
    static qs::gui::TransportButton& loadButton (Panel& p)
    {
        return p.loadButton;
    }
    static qs::gui::TransportButton& saveButton (qs::gui::LooperComponent& p) { return p.saveButton; }
    static qs::gui::TransportButton& saveButton (qs::gui::TestAudioPlayerComponent& p) { return p.saveButton; }
    using AdvancedLooperPanel = qs::gui::AdvancedLooperComponent;
    static qs::gui::TransportButton& clearButton (AdvancedLooperPanel& p) { return p.clearButton; }
    static qs::gui::TransportButton& sendButton (AdvancedLooperPanel& p) { return p.sendButton; }
    static qsComboBox& saveOptions (AdvancedLooperPanel& p) { return p.saveOptions; }
    /** The Slot knob, bound to the gain of whichever slot is active. */
    static qsRandomizableSlider& slotGainSlider (AdvancedLooperPanel& p) { return p.slotGainSlider; }
    static qs::qsLevelMeter& outputMeter (AdvancedLooperPanel& p) { return p.outputMeter; }
    static juce::Rectangle<int> ringArea (const AdvancedLooperPanel& p) { return p.ringArea; }
    static int separatorX (const AdvancedLooperPanel& p) { return p.separatorX; }
    static const auto& ringsShown (const AdvancedLooperPanel& p) { return p.ringsShown; }
    static qsFileLabelButton& currentAudioLabel (qs::gui::TestAudioPlayerComponent& p) { return p.currentAudioLabel; }
    static const qsFileLabelButton& currentAudioLabel (const qs::gui::TestAudioPlayerComponent& p) { return p.currentAudioLabel; }
    static bool fileRandomizable (const qs::gui::TestAudioPlayerComponent& p) { return p.fileRandomizable; }

    // qs::ThemeManager
    static float defaultGraphGridAlpha() { return qs::ThemeManager::defaultGraphGridAlpha; }
};
