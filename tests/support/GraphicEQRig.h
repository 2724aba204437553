#pragma once

// The graphic EQ's panel bound to a prepared processor, for the panel's tests and its pictures.

#include "core/QsEffectAudioProcessor.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/panels/GraphicEQComponent.h"

#include <vector>

namespace testsupport::graphiceq
{
/** The "geq1" panel bound as the "eq1" selector binds it, at the size the selector gives it. */
struct PanelRig
{
    explicit PanelRig (float scale = 1.0f, bool bind = true)
    {
        processor.prepareToPlay (48000.0, 256); // effects follow their parameters from here on
        lf.setUIScale (scale);
        root.setBounds (0, 0, lf.scaled (1200), lf.scaled (200));
        root.addAndMakeVisible (panel);
        panel.setBounds (0, 0, lf.scaled (1155), lf.scaled (140));
        if (bind)
        {
            panel.setGraphicEQ (&eq(), processor.apvts, "geq1", "eq1");
            panel.lockManager = &processor.lockManager;
            panel.onLockManagerSet();
            panel.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
            panel.setModulationManager (&processor.modulationManager);
        }
    }

    qs::dsp::GraphicEQ& eq() { return *processor.findEffect<qs::dsp::GraphicEQ> ("geq1"); }
    std::vector<float> seeds()
    {
        const auto c = eq().getCurve();
        return { c.seeds.begin(), c.seeds.begin() + c.numBands };
    }
    bool flat()
    {
        for (float s : seeds())
            if (s != 0.0f)
                return false;
        return true;
    }

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    qs::gui::GraphicEQComponent panel { lf };
};
} // namespace testsupport::graphiceq
