// The effect-panel base: collaborators it keeps, and the host-menu callback it pushes into every
// randomisable widget below a panel.

#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/kit/RandomizableEffectComponent.h"
#include "gui/kit/TwoValueHorizontalSlider.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using qs::gui::HostMenuCallback;
using qs::gui::RandomizableEffectComponent;

namespace
{
/** A panel with one tagged knob: randomises through the controller, resets the knob. */
struct TestPanel : RandomizableEffectComponent
{
    void randomize() override
    {
        if (randomizationController != nullptr)
            randomizationController->randomizeByTagsWithIntensity (getTags(), 1.0f);
    }

    void init() override { ++inits; }
    juce::StringArray getTags() const override { return { "global", "test" }; }

    int inits = 0;
};

/** A panel that keeps every default (as the visualiser does). */
struct PlainPanel : RandomizableEffectComponent
{
    void randomize() override {}
    void init() override {}
};

template <typename T, typename = void>
struct HasHostMenuMember : std::false_type
{
};

template <typename T>
struct HasHostMenuMember<T, std::void_t<decltype (std::declval<T&>().dawContextMenuCallback)>> : std::true_type
{
};

/** The host-menu callback a widget holds (empty for widgets without one). */
HostMenuCallback heldBy (juce::Component& c)
{
    if (auto* w = dynamic_cast<qs::gui::TwoValueSliderBase*> (&c))
        return w->onDAWContextMenu;

    auto held = [&c] (auto* typeTag) -> HostMenuCallback {
        using T = std::remove_pointer_t<decltype (typeTag)>;
        if constexpr (HasHostMenuMember<T>::value)
            if (auto* w = dynamic_cast<T*> (&c))
                return w->dawContextMenuCallback;
        return {};
    };

    for (auto cb : { held ((qsRandomizableSlider*) nullptr), held ((qsRandomizableComboBox*) nullptr),
                     held ((qsRandomizableButton*) nullptr) })
        if (cb)
            return cb;
    return {};
}

/** Counts how often it is copied, so a test can tell how many widgets received a copy. */
struct CountingCallback
{
    std::shared_ptr<int> copies = std::make_shared<int> (0);
    std::shared_ptr<juce::String> lastCall = std::make_shared<juce::String>();
    juce::String name;

    CountingCallback (juce::String n) : name (std::move (n)) {}
    CountingCallback (const CountingCallback& other) : copies (other.copies), lastCall (other.lastCall), name (other.name) { ++*copies; }
    CountingCallback (CountingCallback&&) = default;

    void operator() (const juce::String& id, juce::Point<int> at) const { *lastCall = name + ":" + id + "@" + at.toString(); }
};

/** panel > group1 > group2 > group3 > widgets, plus a two-value knob holding a knob of its own. */
struct Fixture
{
    TestPanel panel;
    juce::Component group1, group2, group3;
    qs::gui::TwoValueRotarySlider deepRotary;
    qs::gui::TwoValueHorizontalSlider horizontal;
    qsRandomizableSlider knob;
    qsRandomizableComboBox box;
    qsRandomizableButton toggle;
    juce::ComboBox plainBox;
    juce::Slider plainSlider;
    qs::gui::TwoValueRotarySlider container;   // a widget that is also a container
    qs::gui::TwoValueRotarySlider innerRotary; // a child of that widget

    Fixture()
    {
        panel.addAndMakeVisible (group1);
        group1.addAndMakeVisible (group2);
        group2.addAndMakeVisible (group3);
        for (auto* c : std::initializer_list<juce::Component*> { &deepRotary, &horizontal, &knob, &box, &toggle, &plainBox, &plainSlider })
            group3.addAndMakeVisible (c);
        panel.addAndMakeVisible (container);
        container.addAndMakeVisible (innerRotary);
    }

    /** The widgets that can hold the callback in this build. */
    std::vector<juce::Component*> receivers()
    {
        std::vector<juce::Component*> r { &deepRotary, &horizontal, &container, &innerRotary };
        if constexpr (HasHostMenuMember<qsRandomizableSlider>::value)
            r.push_back (&knob);
        if constexpr (HasHostMenuMember<qsRandomizableComboBox>::value)
            r.push_back (&box);
        if constexpr (HasHostMenuMember<qsRandomizableButton>::value)
            r.push_back (&toggle);
        return r;
    }
};

juce::String callOf (juce::Component& c, const juce::String& id, const CountingCallback& probe)
{
    *probe.lastCall = {};
    if (auto cb = heldBy (c))
        cb (id, { 3, 4 });
    return *probe.lastCall;
}
} // namespace

TEST (PanelBaseTest, DefaultsAndCollaborators)
{
    PlainPanel plain;
    EXPECT_TRUE (plain.getTags().isEmpty());
    EXPECT_NE (plain.getCachedComponentImage(), nullptr); // drawing is buffered to an image
    EXPECT_EQ (plain.randomizationManager, nullptr);
    EXPECT_EQ (plain.lockManager, nullptr);
    EXPECT_FALSE (plain.isParameterLocked ("compThreshold"));

    qsRandomizationManager map;
    qsRandomizationController controller (&map);
    qs::modulation::qsModulationManager modulation;
    plain.setRandomizationSystem (&map, &controller);
    plain.setModulationManager (&modulation);
    EXPECT_EQ (plain.randomizationManager, &map);
    EXPECT_EQ (plain.randomizationController, &controller);
    EXPECT_EQ (plain.modulationManager, &modulation);
}

TEST (PanelBaseTest, RandomizeDoesNothingUntilTheControllerArrives)
{
    TestPanel panel;
    qsRandomizableSlider knob;
    knob.setRange (0.0, 1.0);
    knob.setValue (0.5, juce::dontSendNotification);
    knob.tags = { "test" };
    knob.paramID = "knob";
    panel.addAndMakeVisible (knob);

    qsRandomizationManager map;
    qsRandomizationController controller (&map);
    controller.registerSlider (&knob);

    panel.randomize();
    EXPECT_EQ (knob.getValue(), 0.5);

    panel.setRandomizationSystem (&map, &controller);
    for (int i = 0; i < 20 && knob.getValue() == 0.5; ++i)
        panel.randomize();
    EXPECT_NE (knob.getValue(), 0.5);
}

TEST (PanelBaseTest, HostMenuCallbackReachesEveryRandomizableWidget)
{
    Fixture f;
    CountingCallback first ("first");

    // What storing the callback in a panel and handing it to one widget cost in copies.
    PlainPanel empty;
    empty.setDAWContextMenuCallback (first);
    const int storeCost = *first.copies;
    qs::gui::TwoValueRotarySlider spare;
    const HostMenuCallback stored (empty.dawContextMenuCallback);
    *first.copies = 0;
    qs::gui::installHostMenuCallback (spare, stored);
    const int installCost = *first.copies;
    ASSERT_GT (installCost, 0);

    *first.copies = 0;
    f.panel.setDAWContextMenuCallback (first);

    // Each widget got exactly one copy: a widget that is also a container is not given it twice.
    EXPECT_EQ (*first.copies, storeCost + installCost * (int) f.receivers().size());

    // Three containers deep, in the widget that is a container, and in that widget's child.
    for (auto* w : f.receivers())
        EXPECT_EQ (callOf (*w, "id", first), "first:id@3, 4") << w->getName();

    // Plain framework widgets take no part.
    EXPECT_FALSE (qs::gui::installHostMenuCallback (f.plainBox, first));
    EXPECT_FALSE (qs::gui::installHostMenuCallback (f.plainSlider, first));
    EXPECT_FALSE (qs::gui::installHostMenuCallback (f.group1, first));
    EXPECT_TRUE (qs::gui::installHostMenuCallback (f.box, first));

    // An empty callback leaves the copies in place ...
    f.panel.setDAWContextMenuCallback ({});
    for (auto* w : f.receivers())
        EXPECT_EQ (callOf (*w, "id", first), "first:id@3, 4");

    // ... a second one replaces them everywhere.
    CountingCallback second ("second");
    f.panel.setDAWContextMenuCallback (second);
    for (auto* w : f.receivers())
        EXPECT_EQ (callOf (*w, "x", second), "second:x@3, 4");
}

TEST (PanelBaseTest, WalkDoesNothingForNullOrWithoutCallback)
{
    Fixture f;
    f.panel.setupDAWCallbacksRecursively (&f.panel); // no callback yet
    f.panel.setupDAWCallbacksRecursively (nullptr);
    for (auto* w : f.receivers())
        EXPECT_FALSE (heldBy (*w));

    // Widgets added after the walk are not reached until the walk runs again.
    f.panel.setDAWContextMenuCallback (CountingCallback ("cb"));
    qs::gui::TwoValueRotarySlider late;
    f.group2.addAndMakeVisible (late);
    EXPECT_FALSE (heldBy (late));
    f.panel.setupDAWCallbacksRecursively (&f.panel);
    EXPECT_TRUE (heldBy (late));
}

TEST (PanelBaseTest, EditorInstallsTheHostMenuBelowARoot)
{
    auto processor = std::make_unique<QsEffectAudioProcessor>();
    std::unique_ptr<QsEffectAudioProcessorEditor> editor (dynamic_cast<QsEffectAudioProcessorEditor*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);

    // root (itself a two-value knob) > group > panel > knob, and a two-value knob beside the panel.
    qs::gui::TwoValueRotarySlider root;
    juce::Component group;
    TestPanel panel;
    qs::gui::TwoValueRotarySlider inPanel, beside;
    root.addAndMakeVisible (group);
    group.addAndMakeVisible (panel);
    panel.addAndMakeVisible (inPanel);
    group.addAndMakeVisible (beside);

    editor->setupDAWContextMenuRecursively (nullptr);
    editor->setupDAWContextMenuRecursively (&root);
    EXPECT_FALSE (root.onDAWContextMenu);
    EXPECT_TRUE (beside.onDAWContextMenu);
    EXPECT_TRUE (inPanel.onDAWContextMenu);
    EXPECT_TRUE (panel.dawContextMenuCallback);

    // Without a host context (as here) and for unknown IDs the callback does nothing.
    beside.onDAWContextMenu ("outputGain", { 1, 1 });
    beside.onDAWContextMenu ("noSuchParameter", { 1, 1 });

    editor.reset();
}
