#pragma once

#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/RandomizableEffectComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs::gui
{

/** An effect panel whose controls are still to come: it is bound like the finished panel and
    shows its titled frame in the page, so the layout, the wiring and the page operations are
    real while the controls are not. Randomise and reset have nothing to change yet. */
class StandInPanel : public RandomizableEffectComponent
{
public:
    StandInPanel (qsCustomLookAndFeel& lf, const juce::String& title, juce::StringArray ownTags)
        : customLookAndFeel (lf), panelTags (std::move (ownTags))
    {
        group.setText (title);
        group.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (group);
    }

    void randomize() override {}
    void init() override {}
    juce::StringArray getTags() const override { return panelTags; }

    void resized() override { group.setBounds (getLocalBounds()); }

    qsCustomLookAndFeel& customLookAndFeel;
    juce::GroupComponent group;
    juce::AudioProcessorValueTreeState* parameterTree = nullptr;
    juce::String prefix;
    juce::StringArray panelTags;

protected:
    void bindTree (juce::AudioProcessorValueTreeState& tree, const juce::String& idPrefix = {})
    {
        parameterTree = &tree;
        prefix = idPrefix;
    }
};

} // namespace qs::gui
