#include "StateSerializer.h"

#include "DSPChain.h"
#include "DocumentLimits.h"
#include "ParameterLockManager.h"
#include "SlotManager.h"
#include "UserEditRecorder.h"
#include "dsp/tone/GraphicEQ.h"
#include "dsp/tone/MultibandSaturator.h"
#include "dsp/pitch/PitchShifter.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "modulation/StoredModulation.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationManager.h"

#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

namespace qs::core
{

namespace
{
const char* const skippedSections[] = { "CabSimulatorIR", "ComparisonSlots", "ParameterLocks", "RandomizationStates",
                                        "GraphicEQSeeds", "EQ2Seeds", "AudioPlayer", "WaveshaperCurve", "Modulation", "Settings" };

template <typename T>
void moveInto (T& target, T&& source)
{
    target = std::move (source);
}
} // namespace

//==============================================================================
void StateSerializer::setUIScaleCallbacks (std::function<float()> getter, std::function<void (float)> setter)
{
    moveInto (getUIScale, std::move (getter));
    moveInto (setUIScale, std::move (setter));
}

void StateSerializer::setTabIndexCallbacks (std::function<int()> getter, std::function<void (int)> setter)
{
    moveInto (getTabIndex, std::move (getter));
    moveInto (setTabIndex, std::move (setter));
}

void StateSerializer::setDirectoryCallbacks (std::function<juce::String()> presetGetter,
                                             std::function<void (const juce::String&)> presetSetter,
                                             std::function<juce::String()> themeGetter,
                                             std::function<void (const juce::String&)> themeSetter)
{
    moveInto (getPresetDirectory, std::move (presetGetter));
    moveInto (setPresetDirectory, std::move (presetSetter));
    moveInto (getThemeDirectory, std::move (themeGetter));
    moveInto (setThemeDirectory, std::move (themeSetter));
}

void StateSerializer::setSettingsCallbacks (std::function<bool()> getArt, std::function<void (bool)> setArt,
                                            std::function<bool()> getAa, std::function<void (bool)> setAa,
                                            std::function<int()> getOs, std::function<void (int)> setOs,
                                            std::function<bool()> getLevels, std::function<void (bool)> setLevels,
                                            std::function<int()> getLooper, std::function<void (int)> setLooper)
{
    moveInto (getParameterArt, std::move (getArt));
    moveInto (setParameterArt, std::move (setArt));
    moveInto (getAdaa, std::move (getAa));
    moveInto (setAdaa, std::move (setAa));
    moveInto (getOversampling, std::move (getOs));
    moveInto (setOversampling, std::move (setOs));
    moveInto (getSignalLevels, std::move (getLevels));
    moveInto (setSignalLevels, std::move (setLevels));
    moveInto (getLooperMode, std::move (getLooper));
    moveInto (setLooperMode, std::move (setLooper));
}

//==============================================================================
std::unique_ptr<juce::XmlElement> StateSerializer::createGraphicEQXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("GraphicEQSeeds");
    if (graphicEQ2 != nullptr)
        xml->setAttribute ("seeds", graphicEQ2->getSeedsAsString());
    if (graphicEQ1 != nullptr)
        xml->setAttribute ("seeds_1", graphicEQ1->getSeedsAsString());
    return xml;
}

std::unique_ptr<juce::XmlElement> StateSerializer::createAudioPlayerXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("AudioPlayer");
    if (testAudioPlayer != nullptr)
        if (const auto path = testAudioPlayer->getCurrentFile().getFullPathName(); path.isNotEmpty())
            xml->setAttribute ("path", path);
    return xml;
}

std::unique_ptr<juce::XmlElement> StateSerializer::createWaveshaperCurveXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("WaveshaperCurve");
    if (multibandSaturator != nullptr)
    {
        auto& curve = multibandSaturator->getWaveshaperCurve();
        xml->setAttribute ("curve", curve.getCurveAsString());
        xml->setAttribute ("editMode", curve.editMode);
        xml->setAttribute ("preset", curve.currentPreset);
    }
    return xml;
}

std::unique_ptr<juce::XmlElement> StateSerializer::createSlotsXml() const
{
    if (slotManager == nullptr)
        return nullptr;

    auto xml = std::make_unique<juce::XmlElement> ("ComparisonSlots");
    const auto data = slotManager->getSlotData();
    xml->setAttribute ("currentSlot", data.currentSlot);

    for (int i = 0; i < SlotManager::numSlots; ++i)
    {
        const auto& tree = data.slots[(size_t) i];
        if (! tree.isValid())
            continue;

        auto slot = tree.createXml();
        if (slot == nullptr)
            continue;

        slot->setTagName ("Slot" + juce::String (i));
        if (const auto& modulation = data.slotModulation[(size_t) i])
        {
            auto copy = std::make_unique<juce::XmlElement> (*modulation);
            copy->setTagName ("SlotModulation");
            slot->addChildElement (copy.release());
        }
        xml->addChildElement (slot.release());
    }

    return xml;
}

std::unique_ptr<juce::XmlElement> StateSerializer::createModulationXml() const
{
    return modulationManager != nullptr ? modulationManager->createXml() : nullptr;
}

//==============================================================================
void StateSerializer::getStateInformation (juce::MemoryBlock& destData)
{
    if (apvts == nullptr)
        return;

    // The wait comes first, without the lock: the slot load it waits for takes it.
    if (slotManager != nullptr)
        slotManager->waitForPendingTransitions (50);

    // One slot's sound, whole: no slot load, restore or other change in one go runs meanwhile.
    const SlotManager::ScopedWholeState whole (slotManager);

    if (slotManager != nullptr)
        slotManager->copyCurrentStateToSlot (slotManager->currentSlot.load());

    if (lockManager != nullptr)
        lockManager->storeToTree();

    auto state = apvts->copyState();

    // The document names one current slot, and its select parameters say the same: one the host
    // has just turned on for a switch not yet loaded is off here, since the document holds the
    // sound of the slot it names.
    if (slotManager != nullptr)
        for (int i = 0; i < SlotManager::numSlots; ++i)
            if (auto node = state.getChildWithProperty ("id", SlotManager::getSlotParamId (i)); node.isValid())
                if (const bool current = i == slotManager->currentSlot.load(); ((double) node["value"] > 0.5) != current)
                    node.setProperty ("value", current ? 1.0 : 0.0, nullptr);

    if (lockManager != nullptr)
        lockManager->appendSectionsTo (state);

    if (randomizationManager != nullptr)
    {
        if (auto old = state.getChildWithName ("RandomizableStates"); old.isValid())
            state.removeChild (old, nullptr);
        state.appendChild (randomizationManager->createValueTree(), nullptr);
    }

    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    xml->setAttribute ("formatVersion", formatVersion);
    xml->addChildElement (createGraphicEQXml().release());
    xml->addChildElement (createAudioPlayerXml().release());
    xml->addChildElement (createWaveshaperCurveXml().release());
    if (auto slots = createSlotsXml())
        xml->addChildElement (slots.release());
    if (auto modulation = createModulationXml())
        xml->addChildElement (modulation.release());

    if (getUIScale)
        xml->createNewChildElement ("UIScale")->setAttribute ("factor", (double) getUIScale());
    if (getTabIndex)
        xml->createNewChildElement ("SelectedTab")->setAttribute ("index", getTabIndex());
    if (getPresetDirectory || getThemeDirectory)
    {
        auto* dirs = xml->createNewChildElement ("LastDirectories");
        if (getPresetDirectory)
            dirs->setAttribute ("preset", getPresetDirectory());
        if (getThemeDirectory)
            dirs->setAttribute ("theme", getThemeDirectory());
    }

    auto* settings = xml->createNewChildElement ("Settings");
    if (getParameterArt) settings->setAttribute ("parameterArtEnabled", getParameterArt() ? 1 : 0);
    if (getAdaa) settings->setAttribute ("adaaEnabled", getAdaa() ? 1 : 0);
    if (getOversampling) settings->setAttribute ("oversamplingFactor", getOversampling());
    if (getSignalLevels) settings->setAttribute ("displaySignalLevels", getSignalLevels() ? 1 : 0);
    if (getLooperMode) settings->setAttribute ("looperMode", getLooperMode());

    juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

namespace
{
/** The text in the framework's wrapper of a state (copyXmlToBinary): a magic number, the text's
    length, the text. None for a block that is no such wrapper or is cut short. */
std::optional<std::string_view> wrappedText (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;
    const auto* bytes = static_cast<const char*> (data);

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return std::nullopt;

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0 || length > sizeInBytes - 8)
        return std::nullopt;

    return std::string_view (bytes + 8, (std::size_t) length);
}

bool hasTextContent (const juce::XmlElement& element)
{
    for (auto* child : element.getChildIterator())
        if (child->isTextElement() ? child->getText().trim().isNotEmpty() : hasTextContent (*child))
            return true;
    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> StateSerializer::openDocument (const void* data, int sizeInBytes) const
{
    // A block that is no wrapper or is cut short, text that is not UTF-8 or not well-formed XML,
    // or a root other than the tree's type is refused whole, so a damaged state never
    // half-applies. So is a block larger, nested deeper or holding more elements, attributes or
    // names than anything this system writes, before the parser sees it.
    if (apvts == nullptr || (std::size_t) sizeInBytes > DocumentLimits::maxStateBytes)
        return nullptr;

    // The check reads the very bytes the parser then reads, strict UTF-8 up to the NUL that
    // ends the text.
    const auto text = wrappedText (data, sizeInBytes);
    if (! text.has_value() || ! DocumentLimits::xmlWithinLimits (text->data(), text->size()))
        return nullptr;

    juce::XmlDocument document (juce::String::fromUTF8 (text->data(), (int) text->size()));
    auto xml = document.getDocumentElement();

    if (xml == nullptr || document.getLastParseError().isNotEmpty() || ! xml->hasTagName (apvts->state.getType().toString())
        || hasTextContent (*xml))
        return nullptr;

    return xml;
}

void StateSerializer::loadSoundSections (const juce::XmlElement& root, const juce::ValueTree& loaded, bool withTransportTriggers)
{
    loadParametersGracefully (loaded, withTransportTriggers);

    if (pitchShifter != nullptr)
        pitchShifter->syncParametersFromAPVTS();

    if (lockManager != nullptr)
        lockManager->restoreFromTree (loaded);

    const auto* seeds = root.getChildByName ("GraphicEQSeeds");
    loadGraphicEQFromXml (seeds != nullptr ? seeds : root.getChildByName ("EQ2Seeds"));
    loadWaveshaperCurveFromXml (root.getChildByName ("WaveshaperCurve"));
}

bool StateSerializer::setStateInformation (const void* data, int sizeInBytes)
{
    const auto root = openDocument (data, sizeInBytes);
    if (root == nullptr)
        return false;

    const SlotManager::ScopedRestore restore (slotManager);
    const auto loaded = juce::ValueTree::fromXml (*root);
    loadSoundSections (*root, loaded, true);

    if (randomizationManager != nullptr)
        randomizationManager->loadFromValueTree (loaded);

    loadAudioPlayerFromXml (root->getChildByName ("AudioPlayer"));

    if (auto* slots = root->getChildByName ("ComparisonSlots"))
        loadSlotsFromXml (slots);
    else if (slotManager != nullptr)
        slotManager->followSelectedSlot();

    loadModulationFromXml (root->getChildByName ("Modulation"));

    if (auto* scale = root->getChildByName ("UIScale"); scale != nullptr && setUIScale)
        if (const auto f = (float) scale->getDoubleAttribute ("factor", 1.0); f > 0.0f)
            setUIScale (f);

    if (auto* tab = root->getChildByName ("SelectedTab"); tab != nullptr && setTabIndex)
        setTabIndex (tab->getIntAttribute ("index", 0));

    if (auto* dirs = root->getChildByName ("LastDirectories"))
    {
        // Text that can name no folder is dropped rather than handed on to the per-user settings
        // file.
        const auto folder = [dirs] (const char* name) -> std::optional<juce::String> {
            if (! dirs->hasAttribute (name))
                return {};
            auto text = dirs->getStringAttribute (name);
            return DocumentLimits::isFolderText (text) ? std::optional (std::move (text)) : std::nullopt;
        };

        if (const auto preset = folder ("preset"); preset && setPresetDirectory)
            setPresetDirectory (*preset);
        if (const auto theme = folder ("theme"); theme && setThemeDirectory)
            setThemeDirectory (*theme);
    }

    if (auto* settings = root->getChildByName ("Settings"))
    {
        if (setParameterArt && settings->hasAttribute ("parameterArtEnabled"))
            setParameterArt (settings->getBoolAttribute ("parameterArtEnabled"));
        if (setAdaa && settings->hasAttribute ("adaaEnabled"))
            setAdaa (settings->getBoolAttribute ("adaaEnabled"));
        if (setOversampling && settings->hasAttribute ("oversamplingFactor"))
            setOversampling (settings->getIntAttribute ("oversamplingFactor"));
        if (setSignalLevels && settings->hasAttribute ("displaySignalLevels"))
            setSignalLevels (settings->getBoolAttribute ("displaySignalLevels"));
        if (setLooperMode && settings->hasAttribute ("looperMode"))
            setLooperMode (settings->getIntAttribute ("looperMode"));
    }

    // The restored session is where the user starts from: nothing before it can be undone into
    // it. Still inside the restore, under its whole-state lock, as every write of the history is.
    if (editRecorder != nullptr)
        editRecorder->clearHistory();

    if (updateHostDisplay)
        updateHostDisplay();

    return true;
}

//==============================================================================
void StateSerializer::savePresetToMemory (juce::MemoryBlock& destData)
{
    if (apvts == nullptr)
        return;

    const SlotManager::ScopedWholeState whole (slotManager);

    auto state = apvts->copyState();
    if (lockManager != nullptr)
        lockManager->appendSectionsTo (state);

    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    xml->addChildElement (createGraphicEQXml().release());
    xml->addChildElement (createWaveshaperCurveXml().release());
    if (auto modulation = createModulationXml())
        xml->addChildElement (modulation.release());

    juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

StateSerializer::PresetLoad StateSerializer::loadPreset (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return PresetLoad::empty;

    // Told apart from other refusals, so that the user learns why a preset of this system is
    // not loaded.
    if ((std::size_t) sizeInBytes > DocumentLimits::maxStateBytes)
        return PresetLoad::tooLarge;

    if (const auto text = wrappedText (data, sizeInBytes); text.has_value() && ! DocumentLimits::isStrictUtf8 (text->data(), text->size()))
        return PresetLoad::notUtf8;

    const auto root = openDocument (data, sizeInBytes);
    if (root == nullptr)
        return PresetLoad::notAPreset;

    // A document that would set nothing here is no sound to load (another program's, say).
    const auto loaded = juce::ValueTree::fromXml (*root);
    if (std::none_of (loaded.begin(), loaded.end(), [this] (const juce::ValueTree& child) { return parameterSetBy (child) != nullptr; }))
        return PresetLoad::nothingKnown;

    const SlotManager::ScopedRestore restore (slotManager);
    // A trigger the preset holds at 1 would leave the next press (1, then 0) no change to make.
    loadSoundSections (*root, loaded, false);

    // A preset carries no randomisation flags of its own (this system never writes them into
    // one): the user's flags stay unless the block brings a section.
    if (randomizationManager != nullptr && loaded.getChildWithName ("RandomizableStates").isValid())
        randomizationManager->loadFromValueTree (loaded);

    loadModulationFromXml (root->getChildByName ("Modulation"));

    if (slotManager != nullptr)
    {
        slotManager->followSelectedSlot();
        slotManager->copyCurrentStateToSlot (slotManager->currentSlot.load());
    }

    if (updateHostDisplay)
        updateHostDisplay();

    return PresetLoad::loaded;
}

//==============================================================================
juce::RangedAudioParameter* StateSerializer::parameterSetBy (const juce::ValueTree& child) const
{
    if (apvts == nullptr)
        return nullptr;

    const auto type = child.getType().toString();

    if (std::any_of (std::begin (skippedSections), std::end (skippedSections), [&] (const char* name) { return type == name; }))
        return nullptr;

    const auto id = type == "PARAM" ? child["id"].toString() : type;
    if (id.isEmpty() || id == "advLoopTiedBuffers")
        return nullptr;

    auto* parameter = apvts->getParameter (id);
    return parameter != nullptr && child.hasProperty ("value") ? parameter : nullptr;
}

void StateSerializer::loadParametersGracefully (const juce::ValueTree& state, bool withTransportTriggers)
{
    if (apvts == nullptr)
        return;

    for (const auto& child : state)
    {
        auto* parameter = parameterSetBy (child);
        if (parameter == nullptr || (! withTransportTriggers && DSPChain::isTransportTrigger (parameter->paramID)))
            continue;

        // A value that is no number (or converts to none, as infinity can through a skewed
        // range) leaves the parameter as it is.
        const float value = (float) child["value"];
        const float converted = std::isnan (value) ? value : parameter->convertTo0to1 (value);
        const float normalised = std::isfinite (converted) ? juce::jlimit (0.0f, 1.0f, converted)
                                 : std::isinf (value) ? (value > 0.0f ? 1.0f : 0.0f)
                                                      : parameter->getValue();

        // Only real changes are reported: a host hears of each through one message in its event
        // buffer, and a document repeats every value it leaves as it is.
        if (normalised != parameter->getValue())
            parameter->setValueNotifyingHost (normalised);
    }
}

void StateSerializer::loadGraphicEQFromXml (const juce::XmlElement* element)
{
    if (element == nullptr)
        return;

    if (graphicEQ2 != nullptr)
        graphicEQ2->setSeedsFromString (element->getStringAttribute ("seeds"));
    if (graphicEQ1 != nullptr && element->hasAttribute ("seeds_1"))
        graphicEQ1->setSeedsFromString (element->getStringAttribute ("seeds_1"));
}

void StateSerializer::loadAudioPlayerFromXml (const juce::XmlElement* element)
{
    if (element == nullptr || testAudioPlayer == nullptr)
        return;

    // The path is data: only an existing file given by an absolute path is loaded.
    const auto path = element->getStringAttribute ("path");
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    // The file the player holds already stays as it is: a take it records, its place and region.
    // So does the player while it records, whatever file is named: the take runs on until the
    // user's stop press ends it.
    const juce::File file (path);
    if (file.existsAsFile() && file != testAudioPlayer->getCurrentFile() && ! testAudioPlayer->recording.load())
        testAudioPlayer->loadAudioFile (file);
}

void StateSerializer::loadWaveshaperCurveFromXml (const juce::XmlElement* element)
{
    if (element == nullptr || multibandSaturator == nullptr)
        return;

    auto& curve = multibandSaturator->getWaveshaperCurve();
    if (const auto text = element->getStringAttribute ("curve"); text.isNotEmpty())
        curve.setCurveFromString (text);
    curve.editMode = juce::jlimit (0, 2, element->getIntAttribute ("editMode", 0));
}

void StateSerializer::loadSlotsFromXml (const juce::XmlElement* element)
{
    if (element == nullptr || slotManager == nullptr)
        return;

    SlotManager::SlotData data;
    data.currentSlot = juce::jlimit (0, SlotManager::numSlots - 1, element->getIntAttribute ("currentSlot", 0));

    for (int i = 0; i < SlotManager::numSlots; ++i)
    {
        const auto* stored = element->getChildByName ("Slot" + juce::String (i));
        if (stored == nullptr)
            continue;

        // A slot has one modulation record: the first it gives. The others are dropped with it
        // rather than left in the slot's tree, where the next save would write them first.
        juce::XmlElement slot (*stored);
        if (auto* modulation = slot.getChildByName ("SlotModulation"))
        {
            modulation->setTagName ("Modulation");
            data.slotModulation[(size_t) i] = knownModulation (*modulation);
            slot.removeChildElement (modulation, true);
        }
        slot.deleteAllChildElementsWithTagName ("SlotModulation");

        data.slots[(size_t) i] = juce::ValueTree::fromXml (slot);
    }

    slotManager->setSlotData (data);
}

void StateSerializer::loadModulationFromXml (const juce::XmlElement* element)
{
    if (element != nullptr && modulationManager != nullptr)
        if (const auto known = knownModulation (*element))
            modulationManager->loadFromXml (known.get());
}

std::unique_ptr<juce::XmlElement> StateSerializer::knownModulation (const juce::XmlElement& element) const
{
    return qs::modulation::StoredModulation::keepKnownRecords (element, [this] (const juce::String& id) {
        return apvts != nullptr && apvts->getParameter (id) != nullptr;
    });
}

} // namespace qs::core
