#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class qsRandomizationManager;

namespace qs
{
class TestAudioPlayer;
}

namespace qs::dsp
{
class GraphicEQ;
class MultibandSaturator;
class PitchShifter;
} // namespace qs::dsp

namespace qs::gui
{
class ParameterLockManager;
}

namespace qs::modulation
{
class qsModulationManager;
}

namespace qs::core
{

class SlotManager;
class UserEditRecorder;

/** Writes and reads the host state and the preset block: one XML document with root
    "Parameters" inside the framework's binary wrapper. Data that is not such a document is
    ignored whole; sections and values the document lacks keep their current values. */
class StateSerializer
{
public:
    static constexpr int formatVersion = 1;

    void setAPVTS (juce::AudioProcessorValueTreeState* tree) noexcept { apvts = tree; }
    void setSlotManager (SlotManager* m) noexcept { slotManager = m; }
    void setLockManager (qs::gui::ParameterLockManager* m) noexcept { lockManager = m; }
    void setRandomizationManager (qsRandomizationManager* m) noexcept { randomizationManager = m; }
    void setPitchShifter (qs::dsp::PitchShifter* p) noexcept { pitchShifter = p; }
    void setGraphicEQ (qs::dsp::GraphicEQ* geq2, qs::dsp::GraphicEQ* geq1) noexcept
    {
        graphicEQ2 = geq2;
        graphicEQ1 = geq1;
    }
    void setTestAudioPlayer (qs::TestAudioPlayer* p) noexcept { testAudioPlayer = p; }
    void setMultibandSaturator (qs::dsp::MultibandSaturator* s) noexcept { multibandSaturator = s; }
    void setModulationManager (qs::modulation::qsModulationManager* m) noexcept { modulationManager = m; }
    /** Whose undo history a host state restored clears: the session is the starting point. */
    void setEditRecorder (UserEditRecorder* recorder) noexcept { editRecorder = recorder; }

    void setUIScaleCallbacks (std::function<float()> getter, std::function<void (float)> setter);
    void setTabIndexCallbacks (std::function<int()> getter, std::function<void (int)> setter);
    void setDirectoryCallbacks (std::function<juce::String()> presetGetter, std::function<void (const juce::String&)> presetSetter,
                                std::function<juce::String()> themeGetter, std::function<void (const juce::String&)> themeSetter);
    void setSettingsCallbacks (std::function<bool()> getParameterArt, std::function<void (bool)> setParameterArt,
                               std::function<bool()> getAdaa, std::function<void (bool)> setAdaa,
                               std::function<int()> getOversampling, std::function<void (int)> setOversampling,
                               std::function<bool()> getSignalLevels, std::function<void (bool)> setSignalLevels,
                               std::function<int()> getLooperMode, std::function<void (int)> setLooperMode);
    void setUpdateHostDisplayCallback (std::function<void()> callback) { updateHostDisplay = std::move (callback); }

    // Host state
    void getStateInformation (juce::MemoryBlock& destData);
    /** False (and nothing changed) for a block that is not a host state. */
    bool setStateInformation (const void* data, int sizeInBytes);

    // Preset block
    void savePresetToMemory (juce::MemoryBlock& destData);

    /** What became of a preset block: loaded, or refused whole (nothing changed) as empty, as
        larger than a state may be (DocumentLimits::maxStateBytes), as wrapped text that is not
        UTF-8 (DocumentLimits::isStrictUtf8), as no preset of this system (not the wrapped
        "Parameters" document) or as one that holds no value of a parameter this processor has. */
    enum class PresetLoad
    {
        loaded,
        empty,
        tooLarge,
        notUtf8,
        notAPreset,
        nothingKnown
    };

    PresetLoad loadPreset (const void* data, int sizeInBytes);

    /** loadPreset; false (and nothing changed) for a block that is not loaded. */
    bool loadPresetFromMemory (const void* data, int sizeInBytes) { return loadPreset (data, sizeInBytes) == PresetLoad::loaded; }

    /** Sets every known parameter found in a loaded tree, clamped to its range. Without
        `withTransportTriggers` (a preset: a sound, not a press) the test player's and the
        loopers' triggers keep the values they have, so the next press of each counts. */
    void loadParametersGracefully (const juce::ValueTree& state, bool withTransportTriggers = true);

    std::unique_ptr<juce::XmlElement> createGraphicEQXml() const;
    std::unique_ptr<juce::XmlElement> createAudioPlayerXml() const;
    std::unique_ptr<juce::XmlElement> createWaveshaperCurveXml() const;
    std::unique_ptr<juce::XmlElement> createSlotsXml() const;
    std::unique_ptr<juce::XmlElement> createModulationXml() const;

    void loadGraphicEQFromXml (const juce::XmlElement* element);
    void loadAudioPlayerFromXml (const juce::XmlElement* element);
    void loadWaveshaperCurveFromXml (const juce::XmlElement* element);
    void loadSlotsFromXml (const juce::XmlElement* element);
    /** Hands the manager the element's records for known parameters only. */
    void loadModulationFromXml (const juce::XmlElement* element);

private:
    /** Opens a wrapped "Parameters" document; null for anything else. */
    std::unique_ptr<juce::XmlElement> openDocument (const void* data, int sizeInBytes) const;

    /** A "Modulation" element with only the records of this processor's parameters (the last
        one per ID); null for another element. */
    std::unique_ptr<juce::XmlElement> knownModulation (const juce::XmlElement& element) const;

    /** The parameter a child of a loaded tree sets (a "PARAM" or an element named by its ID,
        with a value), or null for a section or an ID this processor does not have. */
    juce::RangedAudioParameter* parameterSetBy (const juce::ValueTree& child) const;

    /** What host state and preset share: parameters, pitch-shifter sync, lock sections, curves
        (the transport triggers only with `withTransportTriggers`: a host's state, not a preset). */
    void loadSoundSections (const juce::XmlElement& root, const juce::ValueTree& loaded, bool withTransportTriggers);

    juce::AudioProcessorValueTreeState* apvts = nullptr;
    SlotManager* slotManager = nullptr;
    qs::gui::ParameterLockManager* lockManager = nullptr;
    qsRandomizationManager* randomizationManager = nullptr;
    qs::dsp::PitchShifter* pitchShifter = nullptr;
    qs::dsp::GraphicEQ* graphicEQ2 = nullptr;
    qs::dsp::GraphicEQ* graphicEQ1 = nullptr;
    qs::TestAudioPlayer* testAudioPlayer = nullptr;
    qs::dsp::MultibandSaturator* multibandSaturator = nullptr;
    qs::modulation::qsModulationManager* modulationManager = nullptr;
    UserEditRecorder* editRecorder = nullptr;

    std::function<float()> getUIScale;
    std::function<void (float)> setUIScale;
    std::function<int()> getTabIndex;
    std::function<void (int)> setTabIndex;
    std::function<juce::String()> getPresetDirectory, getThemeDirectory;
    std::function<void (const juce::String&)> setPresetDirectory, setThemeDirectory;
    std::function<bool()> getParameterArt, getAdaa, getSignalLevels;
    std::function<void (bool)> setParameterArt, setAdaa, setSignalLevels;
    std::function<int()> getOversampling, getLooperMode;
    std::function<void (int)> setOversampling, setLooperMode;
    std::function<void()> updateHostDisplay;
};

} // namespace qs::core
