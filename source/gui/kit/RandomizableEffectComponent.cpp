/*
 * Hands one host-menu callback to the widgets nested below a component. The component stores the
 * callback, walks its child tree and offers it to each child; the install function finds the
 * widget's type by dynamic cast and assigns the matching member. Children of other types are left
 * unchanged, but the walk still descends into them.
 */
#include "RandomizableEffectComponent.h"

#include "TwoValueHorizontalSlider.h"
#include "TwoValueRotarySlider.h"
#include "qsRandomizableButton.h"
#include "qsRandomizableComboBox.h"
#include "qsRandomizableSlider.h"

#if __has_include("RandomizableToggleButton.h")
 #include "RandomizableToggleButton.h"
 #define QS_HAS_RANDOMIZABLE_TOGGLE 1
#else
 #define QS_HAS_RANDOMIZABLE_TOGGLE 0
#endif

#include <type_traits>
#include <utility>

namespace qs::gui
{
namespace
{
/** Whether a widget type has the host-menu member `dawContextMenuCallback`. */
template <typename T, typename = void>
struct HasDawContextMenuCallback : std::false_type
{
};

// Chosen only when a HostMenuCallback can be assigned to the member; for other types the
// substitution fails quietly and the false primary template applies.
template <typename T>
struct HasDawContextMenuCallback<T, std::void_t<decltype (std::declval<T&>().dawContextMenuCallback = HostMenuCallback())>>
    : std::true_type
{
};

/** True when `c` is a T; a T that carries the host-menu member gets a copy of the callback. */
template <typename T>
bool installIfA (juce::Component& c, const HostMenuCallback& callback)
{
    auto* widget = dynamic_cast<T*> (&c);
    if (widget == nullptr)
        return false;

    // The branch not taken is discarded at compile time, so a T without the member still compiles.
    if constexpr (HasDawContextMenuCallback<T>::value)
        widget->dawContextMenuCallback = callback;
    else
        juce::ignoreUnused (callback);

    return true;
}
} // namespace

bool installHostMenuCallback (juce::Component& widget, const HostMenuCallback& callback)
{
    // Two-value sliders keep the callback under another member name, so they are handled apart
    // from installIfA.
    if (auto* twoValue = dynamic_cast<TwoValueSliderBase*> (&widget))
    {
        twoValue->onDAWContextMenu = callback;
        return true;
    }

    return installIfA<qsRandomizableSlider> (widget, callback)
        || installIfA<qsRandomizableComboBox> (widget, callback)
        || installIfA<qsRandomizableButton> (widget, callback)
#if QS_HAS_RANDOMIZABLE_TOGGLE
        || installIfA<RandomizableToggleButton> (widget, callback)
#endif
        ;
}

//==============================================================================
RandomizableEffectComponent::RandomizableEffectComponent()
{
    // Painting is cached in an image, so a changed look shows only after a repaint() call.
    setBufferedToImage (true);
}

RandomizableEffectComponent::~RandomizableEffectComponent() = default;

void RandomizableEffectComponent::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    randomizationManager = manager;
    randomizationController = controller;
}

void RandomizableEffectComponent::setDAWContextMenuCallback (HostMenuCallback callback)
{
    dawContextMenuCallback = std::move (callback);

    // The walk reaches only children present at this moment; widgets added later need another
    // pass. An empty callback is stored without a walk.
    if (dawContextMenuCallback)
        setupDAWCallbacksRecursively (this);
}

void RandomizableEffectComponent::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    modulationManager = manager;
}

void RandomizableEffectComponent::setupDAWCallbacksRecursively (juce::Component* component)
{
    if (component == nullptr || ! dawContextMenuCallback)
        return;

    for (auto* child : component->getChildren())
    {
        if (child == nullptr)
            continue;

        installHostMenuCallback (*child, dawContextMenuCallback);
        // Descends even when the child took the callback, since a widget may hold further widgets.
        setupDAWCallbacksRecursively (child);
    }
}

void RandomizableEffectComponent::setupRandomizableSlider (qsRandomizableSlider&, const juce::String&) {}

void RandomizableEffectComponent::setupLockableToggle (qsRandomizableButton&, const juce::String&) {}

bool RandomizableEffectComponent::isParameterLocked (const juce::String&) const
{
    return false;
}

} // namespace qs::gui
