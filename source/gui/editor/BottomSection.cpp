/*
 * Puts two looper panels, the limiter, the visualiser, two meters and a performance text into one
 * strip and keeps them in step with the processor. The constructor does what needs no processor
 * and subscribes to the settings; `initialize` then fetches the effects and makes layout possible.
 * After that, changes arrive through callbacks, clicks and a 30 Hz timer, and those that alter the
 * arrangement end in `resized`. Looper mode and swap state are read afresh at each layout, not
 * cached here.
 */
#include "BottomSection.h"

#include "BinaryData.h"
#include "core/QsEffectAudioProcessor.h"
#include "core/SettingsManager.h"

namespace qs::gui
{

namespace
{
constexpr const char* swappedParameterID = "looperLimiterSwapped";

/** The section that holds the settings' looper-mode and performance-display callbacks: the one
    built last. Only that one empties them, so closing an older editor leaves the newer one
    subscribed. */
BottomSection* settingsCallbackHolder = nullptr;
} // namespace

BottomSection::BottomSection (qsCustomLookAndFeel& lf) : customLookAndFeel (lf)
{
    servesDisplayOf (*this);
    swapButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // The meters lie on top of the looper panel, so they let clicks through to it and, not being
    // opaque, let it show behind them. Their floor of -60 dB is also the level `timerCallback`
    // sets when there is no looper to read.
    for (auto* meter : { &looperInputMeter, &looperOutputMeter })
    {
        meter->minDb = -60.0f;
        meter->maxDb = 6.0f;
        meter->releaseCoefficient = 0.15f;
        meter->setInterceptsMouseClicks (false, false);
        meter->setOpaque (false);
    }

    setLookAndFeel (&customLookAndFeel);

    swapButton.setIconFromSvg (BinaryData::switchPlaces_svg, (size_t) BinaryData::switchPlaces_svgSize);
    swapButton.setNormalColour (customLookAndFeel.textColour);
    swapButton.setOverColour (customLookAndFeel.randomizableColour);
    swapButton.setSize (16, 16);
    swapButton.onClick = [this] { swapLooperAndLimiter(); };
    swapButton.setTooltip ("Swap looper and limiter positions (GUI and signal chain)");
    addChildComponent (swapButton);

    auto& settings = qs::SettingsManager::getInstance();
    settingsCallbackHolder = this;
    // The mode passed in is ignored, since `looperMode` asks the processor once there is one. The
    // lambda holds `this` inside a singleton that can outlive the section, hence the clearing in
    // the destructor.
    settings.onLooperModeChanged = [this] (qs::SettingsManager::LooperMode) { updateLooperVisibility(); };

    addAndMakeVisible (looperInputMeter);
    addAndMakeVisible (looperOutputMeter);
    startTimerHz (30);

    performanceLabel.setFont (juce::Font (10.0f));
    performanceLabel.setColour (juce::Label::textColourId, customLookAndFeel.textColour);
    performanceLabel.setJustificationType (juce::Justification::centredRight);
    performanceLabel.setText ("CPU: -- | GUI: -- fps", juce::dontSendNotification);
    addChildComponent (performanceLabel);
    performanceLabel.setVisible (settings.performanceDisplay);

    // Visibility goes first: `updateDebugLabel` skips a hidden label, so the other order would
    // leave old text showing until the next figures came.
    settings.onPerformanceDisplayChanged = [this] (bool show) {
        performanceLabel.setVisible (show);
        updateDebugLabel();
    };
}

BottomSection::~BottomSection()
{
    stopTimer();

    if (settingsCallbackHolder == this)
    {
        auto& settings = qs::SettingsManager::getInstance();
        settings.onPerformanceDisplayChanged = nullptr;
        settings.onLooperModeChanged = nullptr;
        settingsCallbackHolder = nullptr;
    }

    // The look-and-feel is borrowed, and JUCE requires that no component still uses one when it is
    // destroyed; the section and the listed children let go of it while all members still exist.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &looperPanel, &advancedLooperPanel, &limiterPanel, &visualizer,
                                                                         &swapButton, &performanceLabel, this })
        c->setLookAndFeel (nullptr);
}

void BottomSection::initialize (QsEffectAudioProcessor& p)
{
    if (initialized)
        return;

    processor = &p;
    parameterTree = &p.apvts;
    looper = p.findEffect<qs::dsp::Looper>();
    advancedLooper = p.findEffect<qs::dsp::AdvancedLooper>();

    addAndMakeVisible (looperPanel);
    looperPanel.setLooper (looper, *parameterTree);
    addChildComponent (advancedLooperPanel);
    advancedLooperPanel.setLooper (advancedLooper, *parameterTree);

    // A callback given before this point was merely stored; one given later is passed on by
    // `setParameterMenuCallback` itself, so either order reaches both looper panels.
    if (parameterMenuCallback)
    {
        looperPanel.setParameterMenuCallback (parameterMenuCallback);
        advancedLooperPanel.setParameterMenuCallback (parameterMenuCallback);
    }

    addAndMakeVisible (limiterPanel);
    limiterPanel.setLimiter (p.findEffect<qs::dsp::Limiter>(), *parameterTree);
    limiterPanel.lockManager = &p.lockManager;
    limiterPanel.onLockManagerSet();

    addAndMakeVisible (visualizer);
    visualizer.onMaximizeToggle = [this] { toggleVisualizerMaximized(); };

    limiterPanel.setRandomizationSystem (&p.randomizationManager, &p.randomizationController);

    // Has to be set before `resized`, which returns at once while it is false.
    initialized = true;
    looperPanel.setVisible (looperMode() != 1);
    advancedLooperPanel.setVisible (looperMode() == 1);
    resized();
}

void BottomSection::setParameterMenuCallback (std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> callback)
{
    parameterMenuCallback = std::move (callback);

    if (initialized)
    {
        looperPanel.setParameterMenuCallback (parameterMenuCallback);
        advancedLooperPanel.setParameterMenuCallback (parameterMenuCallback);
    }
}

void BottomSection::randomize()
{
    if (initialized)
        limiterPanel.randomize();
}

void BottomSection::init()
{
    if (initialized)
        limiterPanel.init();
}

void BottomSection::toggleVisualizerMaximized()
{
    visualizerMaximized = ! visualizerMaximized;
    resized();
}

// The processor's own mode wins; the settings' shared one serves until `initialize` has run. The
// callers here treat 1 as the advanced panel and other values as the simple one.
int BottomSection::looperMode() const
{
    return processor != nullptr ? processor->getLooperMode() : qs::SettingsManager::getInstance().looperMode.load();
}

// Visibility is set before `resized`, because in the maximised view `resized` hides both panels
// again; a mode change there does not bring one up.
void BottomSection::updateLooperVisibility()
{
    looperPanel.setVisible (looperMode() != 1);
    advancedLooperPanel.setVisible (looperMode() == 1);
    resized();
}

// The frame rate is cut to a whole number, not rounded, so 29.97 fps reads 29; the CPU share keeps
// one decimal and both times keep two.
juce::String BottomSection::formatPerformanceText (float cpu, double ms, double fps, double paintMs)
{
    return "CPU: " + juce::String (cpu, 1) + "% (" + juce::String (ms, 2) + "ms) | GUI: " + juce::String ((int) fps) + " fps ("
           + juce::String (paintMs, 2) + "ms)";
}

void BottomSection::updateCPUDisplay (float newCpuPercent, double newCpuMs)
{
    cpuPercent = newCpuPercent;
    cpuMs = newCpuMs;
    updateDebugLabel();
}

void BottomSection::updateFPSDisplay (double framesPerSecond, double newPaintTimeMs)
{
    guiFramesPerSecond = framesPerSecond;
    paintTimeMs = newPaintTimeMs;
    updateDebugLabel();
}

void BottomSection::updateDebugLabel()
{
    // Only a hidden label is skipped: building the text allocates, and nobody reads it then.
    if (performanceLabel.isVisible())
        performanceLabel.setText (formatPerformanceText (cpuPercent, cpuMs, guiFramesPerSecond, paintTimeMs), juce::dontSendNotification);
}

void BottomSection::lookAndFeelChanged()
{
    performanceLabel.setColour (juce::Label::textColourId, customLookAndFeel.textColour);
    swapButton.setNormalColour (customLookAndFeel.textColour);
    swapButton.setOverColour (customLookAndFeel.randomizableColour);
}

bool BottomSection::isSwapped() const
{
    if (parameterTree == nullptr)
        return false;
    auto* parameter = parameterTree->getRawParameterValue (swappedParameterID);
    return parameter != nullptr && parameter->load() > 0.5f;
}

void BottomSection::swapLooperAndLimiter()
{
    const qs::core::UserEditRecorder::UserAction oneAction;
    if (parameterTree != nullptr)
        if (auto* parameter = parameterTree->getParameter (swappedParameterID))
            parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.0f : 1.0f);

    // The parameter's raw value already holds the new state here, so `isSwapped` gives the new
    // order to this very layout.
    resized();
}

void BottomSection::resized()
{
    if (! initialized)
        return;

    const auto k = [this] (float v) { return customLookAndFeel.scaled (v); };
    const int width = getWidth(), top = k (5), side = k (10);

    // Maximised, the visualiser takes the panels' 120 units and its own 115: at scale 1 it covers
    // y 5 to 240, and its lower edge stays where the normal layout has it.
    if (visualizerMaximized)
    {
        for (juce::Component* c : std::initializer_list<juce::Component*> { &looperPanel, &advancedLooperPanel, &limiterPanel, &swapButton,
                                                                             &looperInputMeter, &looperOutputMeter })
            c->setVisible (false);
        visualizer.setBounds (side, top, width - 2 * side, k (120) + k (115));
        return;
    }

    layOutPanels();

    // At scale 1 and width 1400 the label spans x 1110 to 1390 and y 31 to 45: right of the
    // panels, which end at 924, and above the visualiser, which starts at 125.
    performanceLabel.setBounds (width - side - k (280), top + k (120) - k (14) - k (80), k (280), k (14));
    performanceLabel.setFont (juce::Font (10.0f * customLookAndFeel.uiScale));
    performanceLabel.toFront (false);

    visualizer.setBounds (side, top + k (120), width - 2 * side, k (115));
    visualizer.toFront (false);
}

void BottomSection::layOutPanels()
{
    const auto k = [this] (float v) { return customLookAndFeel.scaled (v); };
    const int mode = looperMode();
    looperPanel.setVisible (mode != 1);
    advancedLooperPanel.setVisible (mode == 1);
    limiterPanel.setVisible (true);
    swapButton.setVisible (true);

    juce::Component& shownLooper = mode == 1 ? static_cast<juce::Component&> (advancedLooperPanel) : looperPanel;
    const int top = k (5), side = k (10), lw = k (625), mw = k (265), b = k (16), g = k (4), h = k (110);
    const int by = top + (h - b) / 2;

    // At scale 1 the unswapped row is looper 10 to 635, button 639 to 655, limiter 659 to 924;
    // swapped it is limiter 10 to 275, button 279 to 295, looper 299 to 924. The row ends at 924
    // either way.
    if (! isSwapped())
    {
        shownLooper.setBounds (side, top, lw, h);
        swapButton.setBounds (side + lw + g, by, b, b);
        limiterPanel.setBounds (side + lw + g + b + g, top, mw, h);
    }
    else
    {
        limiterPanel.setBounds (side, top, mw, h);
        swapButton.setBounds (side + mw + g, by, b, b);
        shownLooper.setBounds (side + mw + g + b + g, top, lw, h);
    }

    // The meters are siblings of the looper panel, not its children, so they are placed from its
    // bounds once the order is settled and then raised above it; `false` leaves the keyboard focus
    // alone.
    const auto l = shownLooper.getBounds();
    const int meterWidth = k (3), meterHeight = (int) ((float) customLookAndFeel.knobSize * customLookAndFeel.uiScale);
    looperInputMeter.setBounds (l.getX() + k (5), l.getY() + k (40), meterWidth, meterHeight);
    looperOutputMeter.setBounds (l.getRight() - k (5) - meterWidth, l.getY() + k (40), meterWidth, meterHeight);
    looperInputMeter.toFront (false);
    looperOutputMeter.toFront (false);
}

void BottomSection::timerCallback()
{
    const bool show = qs::SettingsManager::getInstance().displaySignalLevels;
    const int mode = looperMode();

    if (looper != nullptr)
        looper->meter.showLevels.store (show);
    if (advancedLooper != nullptr)
        advancedLooper->meter.showLevels.store (show);

    // The processor's mode may change without the settings noticing (a restored state).
    if (initialized && ! visualizerMaximized && looperPanel.isVisible() != (mode != 1))
        updateLooperVisibility();

    looperInputMeter.setVisible (show);
    looperOutputMeter.setVisible (show);

    // This return comes after the mode check above, so the panels follow the mode even with the
    // meters off.
    if (! show)
        return;

    // Mode 1 without an advanced looper falls back to the simple one; the tap is null when that is
    // missing too.
    const qs::dsp::LevelMeterTap* tap = mode == 1 && advancedLooper != nullptr ? &advancedLooper->meter
                                        : looper != nullptr                    ? &looper->meter
                                                                               : nullptr;
    if (tap != nullptr)
    {
        looperInputMeter.setPeak (tap->inputPeak.load (std::memory_order_relaxed));
        looperOutputMeter.setPeak (tap->outputPeak.load (std::memory_order_relaxed));
    }
    else
    {
        looperInputMeter.setLevelDb (-60.0f);
        looperOutputMeter.setLevelDb (-60.0f);
    }
}

} // namespace qs::gui
