#pragma once

#include "dsp/GraphicEQ.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The panel of one graphic EQ of the tone section, shown by its slot's EQ selector while the
    slot runs the graphic EQ. For now it binds to its EQ and offers the curve operations the
    selector and the Tone page's strip use; its controls and curve graph are still to come.
    Message thread. */
class GraphicEQComponent : public StandInPanel
{
public:
    explicit GraphicEQComponent (qsCustomLookAndFeel& lf);

    /** Binds to the EQ object and the tree: the EQ's own parameters start with `parameterPrefix`
        ("geq1"), its analyser mode is `selectorPrefix` + "FFTMode" (`parameterPrefix` when that
        is empty). */
    void setGraphicEQ (qs::dsp::GraphicEQ* eq, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterPrefix,
                       const juce::String& selectorPrefix);

    /** A new random band curve for the bound EQ; then repaints. */
    void randomizeCurveOnly();
    /** The bound EQ's band curve back to flat; then repaints. */
    void initCurveOnly();

    qs::dsp::GraphicEQ* graphicEQ = nullptr;
    juce::String fftModeID;
};

} // namespace qs::gui
