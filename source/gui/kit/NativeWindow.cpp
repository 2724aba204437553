// The one file that speaks to the X server itself; the framework's X headers stay here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "NativeWindow.h"

namespace qs::gui::native
{

namespace
{
::Display* serverOf (juce::ComponentPeer& peer)
{
    // No native handle means no window to ask about, and the callers then give their fallback
    // answers.
    if (peer.getNativeHandle() == nullptr)
        return nullptr;
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace

bool isViewable (juce::ComponentPeer& peer)
{
    auto* display = serverOf (peer);
    if (display == nullptr)
        return true;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    // Zero means the request failed, and the window then counts as viewable rather than hidden.
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) peer.getNativeHandle(),
                                                                &attributes)
        == 0)
        return true;
    // A mapped window inside an unmapped one is IsUnviewable, not IsViewable, so a hidden host
    // window gives false here too.
    return attributes.map_state == IsViewable;
}

std::optional<juce::Point<int>> screenOrigin (juce::ComponentPeer& peer)
{
    auto* display = serverOf (peer);
    if (display == nullptr)
        return std::nullopt;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // The window's own (0, 0) is translated straight into root coordinates, so the depth at which
    // it is embedded does not matter; zero means there is no answer.
    if (x->xTranslateCoordinates (display, window, root, 0, 0, &rootX, &rootY, &child) == 0)
        return std::nullopt;
    return juce::Point<int> (rootX, rootY);
}

} // namespace qs::gui::native
