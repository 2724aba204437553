#pragma once

#include "gui/kit/PulseTimer.h"
#include "gui/kit/PanelControls.h"
#include "gui/kit/RandomizableEffectComponent.h"
#include "gui/kit/SvgIconButton.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsExpandablePanelHost.h"
#include "gui/kit/qsLevelMeter.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizationControlStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

struct TestAccess;

namespace qs::gui
{

/** What a panel touches of its effect, shared with the audio thread without locks: the flag that
    asks for a crossfaded change, the flag that switches the level taps on, and the two peaks the
    meters show. Empty while no effect is bound. */
struct EffectLink
{
    std::atomic<bool>* transitionRequested = nullptr;
    std::atomic<bool>* showLevels = nullptr;
    const std::atomic<float>* inputPeak = nullptr;
    const std::atomic<float>* outputPeak = nullptr;

    /** The crossfade flag and the level tap that every effect carries. */
    template <typename Effect>
    static EffectLink of (Effect* effect)
    {
        if (effect == nullptr)
            return {};
        return { &effect->crossfade.transitionRequested, &effect->meter.showLevels, &effect->meter.inputPeak, &effect->meter.outputPeak };
    }
};

/** Who a panel is: its default title (also the effect's name in the enable toggle's tooltip), its
    own tag where it has no ID prefix, the start of its parameter IDs where they are fixed, and
    whether its reset switches the effect back to its default state. */
struct PanelIdentity
{
    juce::String title;
    juce::String effectTag;
    juce::String fixedIdBase; // "tremolo" for "tremoloDepth"; empty for prefixed panels
    bool initResetsEnable = true;
};

/** The base of the effect panels: frame with title, on/off toggle with the disabled tint, the
    randomise/reset strip (every strip action runs inside the effect's crossfade), the controls
    of the panel's table bound to their parameters and registered for randomisation, input and
    output meters fed by a 30 Hz timer that runs only while the panel is showing, and, for
    panels with advanced settings, the gear that opens them below the panel.
    A member panel gives its identity and its control table, binds with `bindEffect`, and
    builds its advanced panel in `createAdvancedPanel`. Message thread only. */
class EffectPanel : public RandomizableEffectComponent,
                    public qs::gui::PulseTimer,
                    public ControlLookup<EffectPanel>
{
public:
    EffectPanel (qsCustomLookAndFeel& lf, PanelIdentity identity);
    ~EffectPanel() override;

    void randomize() override;
    void init() override;
    juce::StringArray getTags() const override;
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;
    void onLockManagerSet() override;

    /** One meter update from the effect's peaks; hides the meters while levels are not shown. */
    void timerCallback() override;
    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** Repaints with the disabled tint as the enable toggle says and tells an open advanced panel. */
    void updateEnabledState();
    /** Starts the meter timer while the panel is showing and bound; otherwise stops it and
        switches the effect's level taps off. Called whenever the panel or its page is shown or
        hidden; a panel with timers of its own follows the same rule here. */
    virtual void updateMeterTimer();
    /** The gear: opens the advanced panel below this one, or closes it when open. */
    void showAdvancedSettings();

    /** The tags of the table's registered controls ({"global", effect tag} unless a panel says more). */
    virtual juce::StringArray controlTags() const { return getTags(); }
    /** The enable toggle's tags: randomisation that reaches every effect, never the strip's. A
        panel whose effect must not be switched on by chance returns none. */
    virtual juce::StringArray enableTags() const { return { "global" }; }

    /** The prefix, or the identity's tag without one. */
    juce::String effectTag() const;
    /** What the table's suffixes are appended to: the prefix, or the fixed start of the IDs. */
    juce::String idBase() const;
    bool isEffectBound() const noexcept { return effect.transitionRequested != nullptr; }
    /** Replaces the frame's title (the identity's title until then). */
    void setTitle (const juce::String& title) { group.setText (title); }

    /** The widget bound to the parameter `idBase()` + `suffix`: a row of the panel's table (see
        `PanelControls::widgetFor`), or the enable toggle for "Enabled"; a panel with a control
        outside its table adds it. Null when the panel has none. */
    virtual juce::Component* findControl (const juce::String& suffix);

protected:
    friend struct ::TestAccess;

    qsCustomLookAndFeel& lookAndFeel;
    const PanelIdentity identity;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String idPrefix;

    juce::GroupComponent group;
    qsRandomizableButton enableToggle;
    qs::qsRandomizationControlStrip strip;
    PanelControls controls;
    std::unique_ptr<SvgIconButton> gear;
    std::unique_ptr<qs::qsExpandablePanelHost> host;
    qs::qsLevelMeter inputMeter, outputMeter;

protected:
    /** Builds the panel's controls from its table; the meters stay above them. */
    void buildControls (std::vector<ControlRow> rows);
    /** Adds the gear and the host that shows the advanced panel. */
    void addAdvancedSettings();
    /** Stores effect, tree and prefix, wraps the strip's actions in the effect's crossfade and
        binds the enable toggle and every control. */
    void bindEffect (EffectLink link, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);
    /** The advanced panel, built and bound (defaults, lock map, registration); null: none. */
    virtual std::unique_ptr<juce::Component> createAdvancedPanel() { return nullptr; }
    /** Stops the meters and releases every attachment: a member panel's destructor calls it
        first, while the widgets the attachments drive still exist. */
    void releaseControls();
    /** What a panel lays out beyond its table (called after the table's places). */
    virtual void layoutExtras() {}

    EffectLink effect;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enableAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectPanel)
};

} // namespace qs::gui
