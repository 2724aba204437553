#include "StateSerializer.h"

namespace qs::core
{

void StateSerializer::getStateInformation (juce::MemoryBlock& destData) const
{
    if (apvts == nullptr)
        return;

    auto xml = apvts->copyState().createXml();
    if (xml == nullptr)
        return;

    xml->setAttribute ("formatVersion", formatVersion);

    if (getUIScale)
        xml->createNewChildElement ("UIScale")->setAttribute ("value", (double) getUIScale());
    if (getTabIndex)
        xml->createNewChildElement ("SelectedTab")->setAttribute ("value", getTabIndex());

    juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void StateSerializer::setStateInformation (const void* data, int sizeInBytes)
{
    if (apvts == nullptr || data == nullptr || sizeInBytes <= 0)
        return;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts->state.getType()))
        return;

    // Only PARAM entries go into the tree; values the layout lacks or the data lacks stay as they are.
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        if (auto* parameter = apvts->getParameter (id); parameter != nullptr && child->hasAttribute ("value"))
        {
            const float plain = (float) child->getDoubleAttribute ("value");
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        }
    }

    if (auto* scale = xml->getChildByName ("UIScale"); scale != nullptr && setUIScale)
    {
        const auto value = (float) scale->getDoubleAttribute ("value");
        if (value > 0.0f)
            setUIScale (value);
    }

    if (auto* tab = xml->getChildByName ("SelectedTab"); tab != nullptr && setTabIndex)
        setTabIndex (tab->getIntAttribute ("value"));
}

} // namespace qs::core
