#pragma once

// A processor, the editor's look-and-feel and modulation pop-ups bound to them, for the pop-up's
// tests and its pictures.

#include "core/QsEffectAudioProcessor.h"
#include "gui/features/qsModulatorModal.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <memory>

namespace testsupport::modal
{
/** Counts the manager's writes per parameter. */
struct WriteCounter : qs::modulation::qsModulationManager::Listener
{
    explicit WriteCounter (qs::modulation::qsModulationManager& m) : manager (m) { manager.addListener (this); }
    ~WriteCounter() override { manager.removeListener (this); }
    void modulationSettingsChanged (const juce::String& id) override { writes.add (id); }
    int count() const { return writes.size(); }

    qs::modulation::qsModulationManager& manager;
    juce::StringArray writes;
};

/** A processor, the editor's look-and-feel at a scale and pop-ups bound to its objects. */
struct Rig
{
    explicit Rig (float scale = 1.0f) { lookAndFeel.setUIScale (scale); }

    std::unique_ptr<qs::gui::qsModulatorModal> open (const juce::String& id = "delayMix", const juce::String& name = "Delay Mix")
    {
        auto modal = std::make_unique<qs::gui::qsModulatorModal> (lookAndFeel);
        modal->configure (id, name, processor.modulationManager, processor.randomizationManager, processor.apvts);
        return modal;
    }

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lookAndFeel;
    WriteCounter counter { processor.modulationManager };
};
} // namespace testsupport::modal
