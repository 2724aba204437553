#pragma once

#include "core/QsEffectAudioProcessor.h"
#include "support/AudioFiles.h"

#include <gtest/gtest.h>

namespace testaudio
{

/** A parameter tree whose trigger rows the tests pulse, and a folder for the files they write. */
class TriggerFixture : public ::testing::Test
{
protected:
    QsEffectAudioProcessor processor;
    TempFolder folder;

    void set (const juce::String& id, float plain)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    void pulse (const juce::String& id)
    {
        set (id, 1.0f);
        set (id, 0.0f);
    }
};

} // namespace testaudio
