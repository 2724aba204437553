#include "QsEffectAudioProcessor.h"
#include "core/StateRestoreWatch.h"
#include "dsp/shared/MessageThreadCheck.h"

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/OutputStage.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/WaveshaperCurveEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
constexpr int graphicEQBandCounts[] = { 10, 15, 31, 61, 121 };
constexpr int rightDelayRingSize = 1000;
constexpr int rightDelayFadeLength = 64;
constexpr int visualizerRingSize = 16384;

float decibelsToGain (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB * 0.05f);
}

/** The magnitude whose bits are the largest found; NaN for those of NaN or infinity. */
float peakFromBits (std::int32_t bits) noexcept
{
    float peak = std::numeric_limits<float>::quiet_NaN();
    if (bits < 0x7f800000)
        std::memcpy (&peak, &bits, sizeof (peak));
    return peak;
}

/** The magnitude bits of the output's clip level. */
const std::int32_t hardClipBits = [] {
    std::int32_t bits;
    const float level = QsEffectAudioProcessor::hardClipLevel;
    std::memcpy (&bits, &level, sizeof (bits));
    return bits;
}();

/** Largest |x| of the block; NaN when a sample is not finite. */
float blockPeak (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    std::int32_t bits = 0;
    for (int ch = 0; ch < numChannels; ++ch)
        bits = qs::dsp::LevelMeterTap::largestMagnitudeBits (buffer.getReadPointer (ch), numSamples, bits);
    return peakFromBits (bits);
}

/** Peak meter: jumps up, falls as 0.95 old + 0.05 new per block. */
void updateMeter (std::atomic<float>& meter, float peak) noexcept
{
    // A non-finite block counts as silence: one NaN or infinity must not stick in the meter.
    if (! std::isfinite (peak))
        peak = 0.0f;

    const float old = meter.load (std::memory_order_relaxed);
    meter.store (peak > old ? peak : old * 0.95f + peak * 0.05f, std::memory_order_relaxed);
}

/** Runs `fn` now on the message thread, or posts it there from any other thread. */
void onMessageThread (std::function<void()> fn)
{
    if (qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
        fn();
    else
        juce::MessageManager::callAsync (std::move (fn));
}
} // namespace

QsEffectAudioProcessor::QsEffectAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", qs::core::ParameterDefinitions::createParameterLayout())
{
    // juce::AudioBuffer leaves fresh memory uninitialised: the rings must start silent, or the
    // right-channel delay and the visualiser would play back whatever the heap held.
    rightDelayRing.clear();
    visualizerRing.clear();

    slotManager.setAPVTS (&apvts);
    slotManager.setUndoManager (&undoManager);
    slotManager.setEditRecorder (&editRecorder);
    slotManager.setDSPChain (&dspChain);
    slotManager.setProcessor (this);
    auto* const graphicEQ1 = dspChain.findEffect<qs::dsp::GraphicEQ> ("geq1");
    auto* const graphicEQ2 = dspChain.findEffect<qs::dsp::GraphicEQ> ("geq2");
    auto* const saturator = dspChain.findEffect<qs::dsp::MultibandSaturator>();
    auto* const pitchShifter = dspChain.findEffect<qs::dsp::PitchShifter>();
    slotManager.setGraphicEQ (graphicEQ2, graphicEQ1);
    slotManager.setMultibandSaturator (saturator);
    // Before any host thread can restore the curve: the editor's box follows restored curves.
    qs::gui::WaveshaperCurveEditor::forwardCurveChanges (saturator->getWaveshaperCurve());
    slotManager.setModulationManager (&modulationManager);
    // The global LFO runs at what its parameters say, with or without an editor.
    modulationManager.followGlobalParameters (apvts);
    // Knobs get their modulation hooks (Ctrl + click opens the pop-up) even before any preparation.
    randomizationController.setModulationManager (&modulationManager);
    // A randomisation or reset is one change of the sound, as a host saving meanwhile sees it.
    randomizationController.wholeStateLock = &slotManager.getWholeStateLock();
    randomizationController.editRecorder = &editRecorder;
    randomizationController.graphicEQs = { graphicEQ1, graphicEQ2 };

    stateSerializer.setAPVTS (&apvts);
    stateSerializer.setEditRecorder (&editRecorder);
    stateSerializer.setSlotManager (&slotManager);
    stateSerializer.setLockManager (&lockManager);
    stateSerializer.setRandomizationManager (&randomizationManager);
    stateSerializer.setPitchShifter (pitchShifter);
    stateSerializer.setGraphicEQ (graphicEQ2, graphicEQ1);
    stateSerializer.setTestAudioPlayer (dspChain.findEffect<qs::TestAudioPlayer>());
    stateSerializer.setMultibandSaturator (saturator);
    stateSerializer.setModulationManager (&modulationManager);
    stateSerializer.setUpdateHostDisplayCallback ([this] {
        updateHostDisplay();
        hostReporter.requestValueAnnouncement();
    });
    // A restored scale is brought into 0.5 .. 2.0; one that is not a finite number is ignored.
    stateSerializer.setUIScaleCallbacks ([this] { return uiScale.load(); }, [this] (float v) {
        if (std::isfinite (v))
            uiScale.store (juce::jlimit (0.5f, 2.0f, v));
    });
    stateSerializer.setTabIndexCallbacks ([this] { return selectedTabIndex.load(); }, [this] (int v) { selectedTabIndex.store (v); });
    stateSerializer.setDirectoryCallbacks ([this] { return getLastPresetDirectory(); }, [this] (const juce::String& d) { setLastPresetDirectory (d); },
                                           [this] { return getLastThemeDirectory(); }, [this] (const juce::String& d) { setLastThemeDirectory (d); });
    stateSerializer.setSettingsCallbacks ([this] { return parameterArtEnabled.load(); }, [this] (bool v) { parameterArtEnabled = v; },
                                          [this] { return adaaEnabled.load(); }, [this] (bool v) { setAdaaEnabled (v); },
                                          [this] { return oversamplingFactor.load(); }, [this] (int v) { setOversamplingFactor (v); },
                                          [this] { return displaySignalLevels.load(); }, [this] (bool v) { setDisplaySignalLevels (v); },
                                          [this] { return looperMode.load(); }, [this] (int v) { setLooperMode (v); });

    auto& settings = qs::SettingsManager::getInstance();
    const auto absolute = [] (const juce::String& path) {
        return path.isEmpty() ? juce::String() : juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
    };
    lastPresetDirectory = absolute (settings.lastPresetDirectory);
    lastThemeDirectory = absolute (settings.lastThemeDirectory);
    displaySignalLevels = settings.displaySignalLevels;
    looperMode = juce::jlimit (0, 1, settings.looperMode.load());
    dspChain.setLooperMode (looperMode);

    chainTransition.beforeFadeIn = [this] { dspChain.resetProcessingState(); };

    // The limiter's look-ahead counts while it is enabled; the switch may move under automation.
    apvts.addParameterListener ("limiterEnabled", this);
    pitchShifter->onLatencyChanged = [this] { hostReporter.requestLatencyUpdate(); };

    // A host that keeps parameter values itself knows none of ours yet. The LV2 wrapper reads
    // the latency and collects value reports on the rendering thread after every block.
    hostReporter.setAnnouncing (wrapperType == wrapperType_LV2);
    hostReporter.setReportingOnRenderingThread (wrapperType == wrapperType_LV2);
    hostReporter.requestValueAnnouncement();

    pendingWorkWatch.watch (slotManager);
    pendingWorkWatch.watch (hostReporter);
    pendingWorkWatch.watch (*pitchShifter);
    pendingWorkWatch.watch (*dspChain.findEffect<qs::dsp::Looper>());
    pendingWorkWatch.watch (*dspChain.findEffect<qs::dsp::AdvancedLooper>());
    pendingWorkWatch.watch (*dspChain.findEffect<qs::TestAudioPlayer>());

    constructionHold.release();
}

QsEffectAudioProcessor::~QsEffectAudioProcessor()
{
    // A host may free the processor on its own thread while the message thread runs the slot
    // switch, the pitch shifter's rebuild, the parameter tree's flush or the host reporter. Any
    // such callback in flight finishes first, and none starts until the last member is gone.
    // Under a WrapperTeardown the message thread is parked already, and this hold carries it on.
    teardownHold.engage();

    apvts.removeParameterListener ("geq1Bands", this);
    apvts.removeParameterListener ("geq2Bands", this);
    apvts.removeParameterListener ("limiterEnabled", this);
    dspChain.findEffect<qs::dsp::PitchShifter>()->onLatencyChanged = nullptr;
}

//==============================================================================
void QsEffectAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    samplesPerBlock = juce::jmax (1, samplesPerBlock);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockDurationMs = samplesPerBlock / sampleRate * 1000.0;
    preparedBlockSize = samplesPerBlock;
    monoScratch.assign ((size_t) samplesPerBlock, 0.0f);

    tunerAnalyser.prepare (sampleRate);
    lockManager.setAPVTS (&apvts);
    slotManager.prepare (samplesPerBlock);
    tunerWasActive = false;

    dspChain.setOversamplingOrder (oversamplingFactor);
    dspChain.setAdaaEnabled (adaaEnabled.load());

    for (const auto* id : { "geq1Bands", "geq2Bands" })
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (id)))
            setGraphicEQBands (id, (float) choice->getIndex());

    if (! listeningToBandCounts)
    {
        apvts.addParameterListener ("geq1Bands", this);
        apvts.addParameterListener ("geq2Bands", this);
        listeningToBandCounts = true;
    }

    {
        // Effects attach and prepare unmodulated; the engine is installed per block afterwards.
        const qs::dsp::ModulatedParam::ScopedEngine noEngine (nullptr);
        dspChain.connectToAPVTS (&apvts);
        dspChain.selectComparisonSlot (slotManager.currentSlot.load());
        dspChain.prepare (sampleRate, samplesPerBlock);
    }

    modulationManager.initialize (apvts);
    modulationManager.getEngine().prepare (sampleRate, samplesPerBlock);
    dspChain.setModulationEngine (&modulationManager.getEngine());

    // Knobs an editor registered before the processor was prepared get their modulation hooks now.
    randomizationController.setModulationManager (&modulationManager);

    inputGainValue = apvts.getRawParameterValue ("inputGain");
    outputGainValue = apvts.getRawParameterValue ("outputGain");
    outputPanValue = apvts.getRawParameterValue ("outputPan");
    outputGainParam.setup (&apvts, "outputGain");
    outputPanParam.setup (&apvts, "outputPan");
    invertRightValue = apvts.getRawParameterValue ("invertRight");
    delayRightSamplesValue = apvts.getRawParameterValue ("delayRightSamples");

    outputGainSmoother.prepare (sampleRate, 0.02f);
    outputPanSmoother.prepare (sampleRate, 0.02f);
    if (outputGainValue != nullptr)
        outputGainSmoother.setImmediate (decibelsToGain (outputGainValue->load()));
    if (outputPanValue != nullptr)
        outputPanSmoother.setImmediate (outputPanValue->load());
    if (delayRightSamplesValue != nullptr)
        currentRightDelay = juce::jlimit (0, rightDelayRingSize - 1, (int) delayRightSamplesValue->load());
    rightDelayFadeRemaining = 0;
    rightPolarity.reset (qs::dsp::BypassCrossfade::fadeLengthAt (sampleRate));
    rightPolarity.setCurrentAndTargetValue (invertRightValue != nullptr && invertRightValue->load() > 0.5f ? -1.0f : 1.0f);
    // A re-preparation (new rate or block size, often without releaseResources) starts a new
    // stream: the ring must not play the right channel of the previous one back into it.
    clearRightDelayRing();

    updateLatency();
    blockSincePrepare.store (false);
}

void QsEffectAudioProcessor::reset()
{
    dspChain.clearAudioState();
    clearRightDelayRing();
}

void QsEffectAudioProcessor::clearRightDelayRing() noexcept
{
    // Writes run on from the start of the ring: only what they reached holds sound.
    juce::FloatVectorOperations::clear (rightDelayRing.getWritePointer (0), rightDelayRingWritten);
    rightDelayRingWritten = 0;
    rightDelayWriteIndex = 0;
}

void QsEffectAudioProcessor::updateLatency()
{
    hostReporter.updateLatencyNow();
}

int QsEffectAudioProcessor::getTotalLatencySamples() const noexcept
{
    return dspChain.getLatencySamples();
}

bool QsEffectAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return in == out;
}

void QsEffectAudioProcessor::setGraphicEQBands (const juce::String& parameterID, float choiceValue)
{
    const int index = juce::jlimit (0, 4, (int) std::lround (choiceValue));
    const int count = graphicEQBandCounts[index];

    if (parameterID == "geq1Bands")
        dspChain.setGraphicEQBands (1, count);
    else if (parameterID == "geq2Bands")
        dspChain.setGraphicEQBands (2, count);
}

void QsEffectAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == "limiterEnabled")
        hostReporter.requestLatencyUpdate();
    else
        setGraphicEQBands (parameterID, newValue);
}

juce::AudioProcessorEditor* QsEffectAudioProcessor::createEditor()
{
    return new QsEffectAudioProcessorEditor (*this);
}

//==============================================================================
void QsEffectAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    stateSerializer.getStateInformation (destData);
}

void QsEffectAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The host's values, on whatever thread it restores from: none is an edit to undo.
    const qs::core::UserEditRecorder::HostValues restoredValues;

    // A wrapper that answers its host whether the state loaded asks through a watch.
    const bool taken = stateSerializer.setStateInformation (data, sizeInBytes);
    qs::core::StateRestoreWatch::report (taken);
    keepTunerAsShown();

    if (taken)
        startFromRestoredValues();

    // The window's scale follows at its next tick; its other settings are re-read here, or on
    // the message thread when the host restores from its own thread.
    if (qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
        syncEditorSettings();
    else
        editorSettingsSync.triggerAsyncUpdate();
}

void QsEffectAudioProcessor::startFromRestoredValues()
{
    // Prepared and no block since: preparing again takes up every restored value at once (gains,
    // pans, effects switched on, their smoothed settings), so the session sounds from its first
    // sample as it was saved, as it does for a host that restores before it activates. Without
    // this, an LV2 host (the framework prepares as the host instantiates, then the host restores)
    // would hear every value ramp from its default. Once audio runs, a restore moves from what
    // played, as any change does. The wrappers hold the callback lock around each block.
    if (preparedBlockSize <= 0 || blockSincePrepare.load())
        return;

    const juce::ScopedLock lock (getCallbackLock());
    if (! blockSincePrepare.load())
        prepareToPlay (sampleRate, preparedBlockSize);
}

void QsEffectAudioProcessor::syncEditorSettings()
{
    if (auto* editor = dynamic_cast<QsEffectAudioProcessorEditor*> (getActiveEditor()))
        editor->syncSettingsFromProcessor();
}

void QsEffectAudioProcessor::savePresetToMemory (juce::MemoryBlock& destData)
{
    stateSerializer.savePresetToMemory (destData);
}

QsEffectAudioProcessor::PresetLoad QsEffectAudioProcessor::loadPreset (const void* data, int sizeInBytes)
{
    const qs::core::UserEditRecorder::UserAction oneAction;
    const auto result = stateSerializer.loadPreset (data, sizeInBytes);
    keepTunerAsShown();
    return result;
}

void QsEffectAudioProcessor::keepTunerAsShown()
{
    // A session saved with the tuner open would light the button with no display behind it and
    // nothing muted: the tuner is on only while its display is open here.
    if (auto* p = apvts.getParameter ("tunerEnabled"))
    {
        const float shown = tunerActive.load() ? 1.0f : 0.0f;
        if (p->getValue() != shown)
            p->setValueNotifyingHost (shown);
    }
}

void QsEffectAudioProcessor::requestGlobalTransition (std::function<void()> action)
{
    chainTransition.requestTransition (std::move (action));
    outputTransition.requestTransition ([] {});
}

void QsEffectAudioProcessor::requestToneSectionTransition (std::function<void()> action)
{
    dspChain.requestToneSectionTransition (std::move (action));
}

//==============================================================================
void QsEffectAudioProcessor::startLearnMode()
{
    learnPeak.store (0.0f);
    learnDone.store (false);
    learnSampleCount.store (0);
    learnWatchedCount = -1;
    learnActive.store (true);
}

bool QsEffectAudioProcessor::cancelLearnIfStalled (juce::int64 nowMs)
{
    if (! learnActive.load())
        return false;

    const auto count = (juce::int64) learnSampleCount.load();

    if (count != learnWatchedCount)
    {
        learnWatchedCount = count;
        learnWatchedSinceMs = nowMs;
        return false;
    }

    if (nowMs - learnWatchedSinceMs < learnStallTimeoutMs)
        return false;

    cancelLearnMode();
    return true;
}

void QsEffectAudioProcessor::cancelLearnMode()
{
    learnActive.store (false);
    learnDone.store (false);
}

float QsEffectAudioProcessor::getLearnProgress() const
{
    if (! learnActive.load())
        return 0.0f;

    const auto total = (juce::int64) (3.0 * sampleRate);
    if (total <= 0)
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, (float) learnSampleCount.load() / (float) total);
}

void QsEffectAudioProcessor::applyLearnedGain()
{
    learnActive.store (false);
    learnDone.store (false);

    const float peak = learnPeak.load();
    if (! (peak > 0.00001f))
        return;

    const float peakDb = juce::jmax (20.0f * std::log10 (peak), -100.0f);
    const float gain = juce::jlimit (-48.0f, 48.0f, learnTargetDb - peakDb);

    const qs::core::UserEditRecorder::UserAction oneAction;
    if (auto* parameter = apvts.getParameter ("inputGain"))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (gain));
}

//==============================================================================
void QsEffectAudioProcessor::setDisplaySignalLevels (bool show)
{
    displaySignalLevels = show;

    onMessageThread ([show] {
        auto& settings = qs::SettingsManager::getInstance();
        if (settings.displaySignalLevels != show)
        {
            settings.displaySignalLevels = show;
            if (settings.onSettingsChanged)
                settings.onSettingsChanged();
        }
    });
}

void QsEffectAudioProcessor::setLooperMode (int mode)
{
    looperMode = juce::jlimit (0, 1, mode);
    dspChain.setLooperMode (looperMode);

    onMessageThread ([m = looperMode.load()] {
        auto& settings = qs::SettingsManager::getInstance();
        if (settings.looperMode.load() != m)
        {
            settings.looperMode.store (m);
            if (settings.onLooperModeChanged)
                settings.onLooperModeChanged ((qs::SettingsManager::LooperMode) m);
            if (settings.onSettingsChanged)
                settings.onSettingsChanged();
        }
    });
}

void QsEffectAudioProcessor::setAdaaEnabled (bool enabled)
{
    adaaEnabled = enabled;
    dspChain.setAdaaEnabled (enabled);
}

void QsEffectAudioProcessor::setOversamplingFactor (int order)
{
    oversamplingFactor = juce::jlimit (0, 4, order);
    dspChain.setOversamplingOrder (oversamplingFactor);
    hostReporter.requestLatencyUpdate();
}

juce::String QsEffectAudioProcessor::getLastPresetDirectory() const
{
    const juce::ScopedLock sl (folderLock);
    return lastPresetDirectory;
}

juce::String QsEffectAudioProcessor::getLastThemeDirectory() const
{
    const juce::ScopedLock sl (folderLock);
    return lastThemeDirectory;
}

void QsEffectAudioProcessor::setLastPresetDirectory (const juce::String& path)
{
    {
        const juce::ScopedLock sl (folderLock);
        lastPresetDirectory = path;
    }
    onMessageThread ([path] { qs::SettingsManager::getInstance().setLastPresetDirectory (path); });
}

void QsEffectAudioProcessor::setLastThemeDirectory (const juce::String& path)
{
    {
        const juce::ScopedLock sl (folderLock);
        lastThemeDirectory = path;
    }
    onMessageThread ([path] { qs::SettingsManager::getInstance().setLastThemeDirectory (path); });
}

//==============================================================================
void QsEffectAudioProcessor::getVisualizerAudioData (float* left, float* right, int numSamples) const
{
    if (numSamples <= 0 || left == nullptr || right == nullptr)
        return;

    numSamples = juce::jmin (numSamples, visualizerRingSize);
    const int w = visualizerWriteIndex.load();
    const float* ringL = visualizerRing.getReadPointer (0);
    const float* ringR = visualizerRing.getReadPointer (1);

    for (int j = 0; j < numSamples; ++j)
    {
        const int idx = (w + j - numSamples + visualizerRingSize) % visualizerRingSize;
        __atomic_load (ringL + idx, left + j, __ATOMIC_RELAXED);
        __atomic_load (ringR + idx, right + j, __ATOMIC_RELAXED);
    }
}

//==============================================================================
void QsEffectAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int total = buffer.getNumSamples();

    if (preparedBlockSize <= 0)
    {
        buffer.clear();
        return;
    }

    blockSincePrepare.store (true, std::memory_order_relaxed);
    const qs::dsp::ModulatedParam::ScopedEngine engineScope (&modulationManager.getEngine());
    hostReporter.blockProcessed();
    const bool offline = isNonRealtime();
    dspChain.setRenderingOffline (offline);

    // The saturator switched oversampling orders at a block start: the host hears of it from the timer.
    if (dspChain.takeLatencyChange())
        hostReporter.requestLatencyUpdate();

    // While anything is modulated, offsets move once per piece of at most 128 samples whatever
    // the host's block size; otherwise pieces are as long as prepared.
    constexpr int modulatedPieceSize = 128;
    const int pieceSize = modulationManager.getEngine().isAnyModulationActive() ? juce::jmin (preparedBlockSize, modulatedPieceSize)
                                                                                : preparedBlockSize;

    if (total <= pieceSize)
    {
        processChunk (buffer, offline);
    }
    else
    {
        // A longer host block: process it in pieces, referring to the host's channel data (no
        // allocation for up to 32 channels).
        for (int start = 0; start < total; start += pieceSize)
        {
            const int length = juce::jmin (pieceSize, total - start);
            juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
            processChunk (piece, offline);
        }
    }

    hostReporter.blockFinished (offline);
}

void QsEffectAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, bool offline)
{
    // Offline nothing has a deadline, and the message thread's timers may not come round for
    // many blocks: a slot switch or file step the host asked for here is taken up before this
    // chunk, so it lands where it was asked, as it does in real time.
    if (offline && pendingWorkWatch.soundWaitsForMessageThread())
        pendingWorkWatch.doWorkTheSoundWaitsFor();
    using Rendering = qs::core::SlotManager::Rendering;
    const auto rendering = ! offline                                  ? Rendering::realTime
                           : pendingWorkWatch.isMessageThreadAway() ? Rendering::offlineWithoutMessageThread
                                                                      : Rendering::offline;

    const auto startTicks = juce::Time::getHighResolutionTicks();
    const juce::ScopedNoDenormals noDenormals;

    const int numOutputs = buffer.getNumChannels();
    const int C = juce::jmin (getTotalNumInputChannels(), numOutputs);
    const int N = buffer.getNumSamples();

    // Outputs beyond the inputs carry silence.
    for (int ch = C; ch < numOutputs; ++ch)
        buffer.clear (ch, 0, N);

    processInputStage (buffer, C, N);
    followHostTempo();
    feedAnalysers (buffer, C, N);
    mixSourcesAndFadeIn (buffer, C, N, rendering);

    // The modulation clock runs before any effect reads an offset.
    modulationManager.getEngine().processBlock (N);
    dspChain.processPreEffects (buffer, C, N);
    dspChain.processToneSection (buffer, C, N);
    dspChain.processPostEffects (buffer, C, N);

    applyOutputGainAndPan (buffer, C, N);
    if (C == 2)
        applyRightChannelDelay (buffer.getWritePointer (1), N);
    fadeOutput (buffer, C, N);

    // Looper and limiter, then the guard, the output meter and the visualiser ring in one pass.
    dspChain.processOutputSection (buffer, apvts, C, N);
    finishOutput (buffer, C, N);

    // The host hears silence while the tuner or the learn-gain mode runs; the meters and the
    // visualiser above still show the processed signal.
    if (tunerActive.load() || learnActive.load())
        for (int ch = 0; ch < numOutputs; ++ch)
            buffer.clear (ch, 0, N);

    updateCpuStatistics (startTicks);
}

void QsEffectAudioProcessor::processInputStage (juce::AudioBuffer<float>& buffer, int C, int N)
{
    // The learn-gain mode measures the raw input.
    const float inputPeak = blockPeak (buffer, C, N);
    if (learnActive.load())
    {
        const float p = inputPeak;
        float stored = learnPeak.load();
        while (p > stored && ! learnPeak.compare_exchange_weak (stored, p)) {}

        const auto count = learnSampleCount.fetch_add (N) + N;
        if (count >= (juce::int64) (3.0 * sampleRate))
            learnDone.store (true);
    }

    if (inputGainValue != nullptr)
        inputGainDb = inputGainValue->load();

    updateMeter (inputLevelPreGain, inputPeak);
    if (inputGainDb != appliedInputGainDb)
    {
        appliedInputGainDb = inputGainDb;
        inputGain = decibelsToGain (inputGainDb);
    }
    for (int ch = 0; ch < C; ++ch)
        buffer.applyGain (ch, 0, N, inputGain);

    // The gained block's peak without another pass: |x g| rounds monotonically in |x|, so the
    // largest gained magnitude is the largest magnitude times g (NaN stays NaN); applyGain
    // leaves the block as it is at a gain of exactly 1 and clears it at 0.
    updateMeter (inputLevelPostGain, inputGain == 1.0f ? inputPeak : (inputGain == 0.0f ? 0.0f : inputPeak * inputGain));
}

void QsEffectAudioProcessor::followHostTempo()
{
    // Without a tempo (no play head, as in the standalone program) everything keeps the last one.
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
            {
                dspChain.setBPM (*bpm);
                modulationManager.setBPM (*bpm);
            }
}

void QsEffectAudioProcessor::feedAnalysers (const juce::AudioBuffer<float>& buffer, int C, int N)
{
    // Modulation sources that follow the input get its mono mix.
    auto& engine = modulationManager.getEngine();
    if (C > 0 && engine.hasAudioDependentModulations())
    {
        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getReadPointer (C == 2 ? 1 : 0);
        for (int i = 0; i < N; ++i)
            monoScratch[(size_t) i] = (left[i] + right[i]) * 0.5f;
        engine.feedInputAudioBlock (monoScratch.data(), N);
    }

    // The tuner's input goes to the analyser's worker, which detects the pitch.
    const bool tunerOn = C > 0 && tunerActive.load();
    if (tunerOn)
    {
        if (! tunerWasActive)
            tunerAnalyser.restartCapture();
        tunerAnalyser.pushSamples (buffer.getReadPointer (0), N);
    }
    tunerWasActive = tunerOn;
}

void QsEffectAudioProcessor::mixSourcesAndFadeIn (juce::AudioBuffer<float>& buffer, int C, int N, qs::core::SlotManager::Rendering rendering)
{
    dspChain.mixLooperFeedback (buffer, C, N);
    dspChain.processTestAudioPlayer (buffer, apvts, C, N);
    slotManager.processSlotFade (buffer, C, N, rendering);
    if (C > 0)
        chainTransition.processBlock (buffer.getWritePointer (0), C == 2 ? buffer.getWritePointer (1) : nullptr, N);
}

void QsEffectAudioProcessor::applyOutputGainAndPan (juce::AudioBuffer<float>& buffer, int C, int N)
{
    if (outputGainValue != nullptr)
        outputGainParam.value = outputGainValue->load();
    if (outputPanValue != nullptr)
        outputPanParam.value = outputPanValue->load();
    const float outputGainDb = outputGainParam.getValue();
    if (outputGainDb != appliedOutputGainDb)
    {
        appliedOutputGainDb = outputGainDb;
        outputGainFactor = decibelsToGain (outputGainDb);
    }
    // Read on this thread only: plain stores (a sequentially consistent one is a locked exchange).
    outputGainSmoother.target.store (outputGainFactor, std::memory_order_relaxed);
    outputPanSmoother.target.store (outputPanParam.getValue(), std::memory_order_relaxed);

    // The post-effects meter reads the block before the output gain: in the same pass as the
    // gain where no ramp runs.
    if (C == 2)
    {
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        const bool gainSettled = outputGainSmoother.settled();
        if (outputPanSmoother.settled() && gainSettled)
        {
            // No ramp: the same factors for every sample, as the loop below would compute them.
            const float g = outputGainSmoother.current;
            const float p = outputPanSmoother.current;
            auto bits = qs::dsp::OutputStage::scaleMeasuringPeak (left, (1.0f - juce::jmax (p, 0.0f)) * g, N, 0);
            bits = qs::dsp::OutputStage::scaleMeasuringPeak (right, (1.0f + juce::jmin (p, 0.0f)) * g, N, bits);
            updateMeter (postEffectsLevel, peakFromBits (bits));
        }
        else
        {
            updateMeter (postEffectsLevel, blockPeak (buffer, C, N));
            for (int i = 0; i < N; ++i)
            {
                const float g = outputGainSmoother.next();
                const float p = outputPanSmoother.next();
                left[i] *= (1.0f - juce::jmax (p, 0.0f)) * g;
                right[i] *= (1.0f + juce::jmin (p, 0.0f)) * g;
            }
        }
        return;
    }

    updateMeter (postEffectsLevel, blockPeak (buffer, C, N));

    // Mono: the gain alone; the pan smoother stays where it is.
    if (C == 1)
    {
        float* mono = buffer.getWritePointer (0);
        for (int i = 0; i < N; ++i)
            mono[i] *= outputGainSmoother.next();
    }
}

void QsEffectAudioProcessor::fadeOutput (juce::AudioBuffer<float>& buffer, int C, int N)
{
    slotManager.applyOutputFade (buffer, C, N);
    if (C > 0)
        outputTransition.processBlock (buffer.getWritePointer (0), C == 2 ? buffer.getWritePointer (1) : nullptr, N);
}

namespace
{
/** The visualiser's ring is read on the message thread while the audio thread writes it: each
    sample is stored and loaded as a relaxed atomic (a plain move on this processor), so the
    reader sees each sample whole, old or new, and the index published after them orders them. */
void storeToRing (float* to, const float* from, int numSamples) noexcept
{
    for (int j = 0; j < numSamples; ++j)
    {
        float x;
        __atomic_load (from + j, &x, __ATOMIC_RELAXED);
        __atomic_store (to + j, &x, __ATOMIC_RELAXED);
    }
}

const float silence = 0.0f;
} // namespace

void QsEffectAudioProcessor::finishOutput (juce::AudioBuffer<float>& buffer, int C, int N) noexcept
{
    // Non-finite samples become 0 and the rest is clipped at +6 dB, while the visualiser ring
    // takes the result.
    float* ringL = visualizerRing.getWritePointer (0);
    float* ringR = visualizerRing.getWritePointer (1);
    int w = visualizerWriteIndex.load (std::memory_order_relaxed);
    std::int32_t largest = 0;

    // Where the limiter processed the whole block last, it measured what it wrote: finite
    // samples (no denormals either, flushed here) and, up to the clip level, ones the
    // guard leaves as they are. The pass is then the visualiser copy, the peak the limiter's.
    const std::int32_t limitedBits = dspChain.getOutputSectionBits();
    const bool guardLeavesBlock = C <= 2 && limitedBits >= 0 && limitedBits <= hardClipBits;

    for (int i = 0; i < N;)
    {
        const int run = juce::jmin (N - i, visualizerRingSize - w);

        for (int ch = 0; ch < C; ++ch)
        {
            float* data = buffer.getWritePointer (ch) + i;
            if (! guardLeavesBlock)
                largest = qs::dsp::OutputStage::finishChannel (data, nullptr, run, hardClipLevel, largest);
            if (ch < 2)
                storeToRing ((ch == 0 ? ringL : ringR) + w, data, run);
        }

        if (C == 0)
            for (int j = 0; j < run; ++j)
                storeToRing (ringL + w + j, &silence, 1);
        if (C < 2)
            storeToRing (ringR + w, ringL + w, run);

        i += run;
        w = (w + run) % visualizerRingSize;
    }

    if (N > 0)
    {
        visualizerWriteIndex.store (w, std::memory_order_release); // the ring's samples before it
        visualizerBlocksWritten.store (visualizerBlocksWritten.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    updateOutputMeter (peakFromBits (guardLeavesBlock ? limitedBits : largest), N);
}

void QsEffectAudioProcessor::updateOutputMeter (float peak, int N) noexcept
{
    // Holds the larger of the block peak and the decayed reading, so a steady tone reads
    // steadily instead of flickering between the peak and its decay.
    if (N != outputDecayBlockSize)
    {
        outputDecayBlockSize = N;
        outputDecay = std::pow (0.95f, (float) N / 64.0f);
    }
    const float decayed = outputLevel.load (std::memory_order_relaxed) * outputDecay;
    outputLevel.store (juce::jmin (1.0f, juce::jmax (peak, decayed)), std::memory_order_relaxed);
}

void QsEffectAudioProcessor::applyRightChannelDelay (float* right, int numSamples) noexcept
{
    const int d = delayRightSamplesValue != nullptr
                      ? juce::jlimit (0, rightDelayRingSize - 1, (int) std::lround (delayRightSamplesValue->load()))
                      : 0;

    if (d != currentRightDelay && rightDelayFadeRemaining == 0)
        rightDelayFadeRemaining = rightDelayFadeLength;

    float* ring = rightDelayRing.getWritePointer (0);
    rightDelayRingWritten = juce::jmin (rightDelayRingSize, juce::jmax (rightDelayRingWritten, rightDelayWriteIndex + numSamples));

    if (d == 0 && currentRightDelay == 0 && rightDelayFadeRemaining == 0)
    {
        // No delay and no fade: the ring only records the block for a later delay change.
        for (int i = 0; i < numSamples;)
        {
            const int run = juce::jmin (numSamples - i, rightDelayRingSize - rightDelayWriteIndex);
            std::copy (right + i, right + i + run, ring + rightDelayWriteIndex);
            i += run;
            rightDelayWriteIndex = (rightDelayWriteIndex + run) % rightDelayRingSize;
        }

        applyRightPolarity (right, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const int w = rightDelayWriteIndex;
        ring[w] = right[i];

        const auto tap = [&] (int k) { return k <= 0 ? right[i] : ring[(w - k + rightDelayRingSize) % rightDelayRingSize]; };

        if (rightDelayFadeRemaining > 0)
        {
            const float x = (float) (rightDelayFadeLength - rightDelayFadeRemaining) * 0.015625f * 1.5707964f;
            right[i] = std::sin (x) * tap (d) + std::cos (x) * tap (currentRightDelay);

            if (--rightDelayFadeRemaining == 0)
                currentRightDelay = d;
        }
        else
        {
            right[i] = tap (d);
        }

        rightDelayWriteIndex = (w + 1) % rightDelayRingSize;
    }

    applyRightPolarity (right, numSamples);
}

void QsEffectAudioProcessor::applyRightPolarity (float* right, int numSamples) noexcept
{
    // A switch under sound passes through silence on a short ramp (a switch fade's length, as
    // long in time at every rate above 48 kHz) rather than stepping from the signal to its
    // negative between two samples.
    rightPolarity.setTargetValue (invertRightValue != nullptr && invertRightValue->load() > 0.5f ? -1.0f : 1.0f);
    if (rightPolarity.isSmoothing())
    {
        for (int i = 0; i < numSamples; ++i)
            right[i] *= rightPolarity.getNextValue();
    }
    else if (rightPolarity.getTargetValue() < 0.0f)
    {
        juce::FloatVectorOperations::negate (right, right, numSamples);
    }
}

void QsEffectAudioProcessor::updateCpuStatistics (juce::int64 startTicks) noexcept
{
    const double ms = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0;

    blockTimesSum += ms - blockTimesMs[blockTimeIndex];
    blockTimesMs[blockTimeIndex] = ms;
    blockTimeIndex = (blockTimeIndex + 1) % 30;
    if (blockTimeIndex == 0)
        blockTimesFilled = true;

    const double average = blockTimesFilled ? blockTimesSum / 30.0 : blockTimesSum / juce::jmax (1, blockTimeIndex);

    averageBlockMs.store (average, std::memory_order_relaxed);
    if (blockDurationMs > 0.0)
        averageCpuLoadPercent.store ((float) (average / blockDurationMs * 100.0), std::memory_order_relaxed);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QsEffectAudioProcessor();
}
