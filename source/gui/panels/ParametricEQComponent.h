#pragma once

#include "dsp/ParametricEQ.h"
#include "gui/kit/qsExpandablePanelHost.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The panel of one parametric EQ of the tone section, shown by its slot's EQ selector while the
    slot runs the parametric EQ. For now it binds to its EQ, offers the band operations the
    selector and the Tone page's strip use, and keeps the disabled state its band editor will
    show; its controls, graph and band editor are still to come. Message thread. */
class ParametricEQComponent : public StandInPanel
{
public:
    explicit ParametricEQComponent (qsCustomLookAndFeel& lf);
    ~ParametricEQComponent() override;

    /** Binds to the EQ object and the tree: band and global parameters start with
        `parameterPrefix` ("peq1"), the analyser mode is `selectorPrefix` + "FFTMode"
        (`parameterPrefix` when that is empty). */
    void setParametricEQ (qs::dsp::ParametricEQ* eq, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterPrefix,
                          const juce::String& selectorPrefix);

    /** Moves the frequency, Q, gain and type of the bands in use towards random values by
        `intensity` (0 … 1), leaving locked parameters alone; nothing before binding. */
    void randomizeBandsOnly (float intensity);
    /** Every band's frequency, Q, gain and type back to its default. */
    void initBandsOnly();

    qs::dsp::ParametricEQ* parametricEQ = nullptr;
    juce::String fftModeID;
    /** Whether the slot is switched off; the band editor greys itself out from it. */
    bool eqDisabled = false;
    /** Shows the band editor below the panel. */
    qs::qsExpandablePanelHost host;

private:
    /** Each band parameter of the bands in use (all bands when `all`), by ID. */
    template <typename Fn>
    void forEachBandParameter (bool all, Fn&& fn) const;

    juce::Random random;
};

} // namespace qs::gui
