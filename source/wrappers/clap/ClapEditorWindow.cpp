// The framework's X11 declarations (its window system and its bindings of Xlib) come with its
// header only when asked for.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "wrappers/clap/ClapEditorWindow.h"

namespace qs::clap
{

void EditorWindow::prepareDisplay()
{
    // The framework looks the window manager's atoms up once, as it first connects, and only if
    // they exist; what it found serves every window it makes. On a server where no window manager
    // made them (none runs, or none yet), each window the editor opens (the editor, a tooltip, a
    // pop-up) made the server answer BadAtom: as it was made (WM_PROTOCOLS) and whenever the
    // framework asked whether it was minimised (WM_STATE). Every window manager makes these names;
    // making them first changes nothing else. The framework's own binding of Xlib, on a
    // connection of our own that closes at once.
    if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    if (! x11->loadAllSymbols() || ! x11->xInitThreads())
        return;

    if (auto* display = x11->xOpenDisplay (nullptr))
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE" })
            x11->xInternAtom (display, name, False);

        x11->xCloseDisplay (display);
    }
}

EditorWindow::EditorWindow (juce::AudioProcessor& processor)
{
    setOpaque (true);
    setBroughtToFrontOnMouseClick (true);

    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return;

    addAndMakeVisible (editor.get());
    editor->setTopLeftPosition (0, 0);

    const juce::ScopedValueSetter<bool> scope (followingEditor, true);
    setSize (getEditorArea().getWidth(), getEditorArea().getHeight());
}

EditorWindow::~EditorWindow()
{
    if (editor != nullptr)
    {
        // A menu left open would outlive the components it points into.
        juce::PopupMenu::dismissAllActiveMenus();
        editor->processor.editorBeingDeleted (editor.get());
        removeChildComponent (editor.get());
        editor.reset();
    }
}

juce::Rectangle<int> EditorWindow::getEditorArea() const
{
    if (editor == nullptr)
        return {};

    return getLocalArea (editor.get(), editor->getLocalBounds()).withPosition (0, 0);
}

void EditorWindow::setHostScale (double scale)
{
    if (editor == nullptr || scale <= 0.0)
        return;

    editor->setScaleFactor ((float) scale);
    editor->setTopLeftPosition (0, 0);
    // childBoundsChanged follows the editor to its new size and tells the host.
}

bool EditorWindow::isResizable() const
{
    return editor != nullptr && editor->isResizable();
}

double EditorWindow::getFixedAspectRatio() const
{
    if (editor == nullptr)
        return 0.0;

    if (auto* constrainer = editor->getConstrainer())
        return constrainer->getFixedAspectRatio();

    return 0.0;
}

juce::Point<int> EditorWindow::constrainSize (juce::Point<int> wanted) const
{
    if (editor == nullptr)
        return wanted;

    const auto current = getEditorArea();

    if (! editor->isResizable())
        return { current.getWidth(), current.getHeight() };

    auto* constrainer = editor->getConstrainer();

    if (constrainer == nullptr)
        return { juce::jmax (1, wanted.x), juce::jmax (1, wanted.y) };

    // Work in the editor's own (unscaled) units, where the constrainer's limits live.
    auto bounds = editor->getLocalArea (this, juce::Rectangle<int> (0, 0, wanted.x, wanted.y).toFloat());
    auto width = juce::jlimit ((float) constrainer->getMinimumWidth(), (float) constrainer->getMaximumWidth(), bounds.getWidth());
    auto height = juce::jlimit ((float) constrainer->getMinimumHeight(), (float) constrainer->getMaximumHeight(), bounds.getHeight());

    if (const auto aspect = (float) constrainer->getFixedAspectRatio(); aspect > 0.0f)
    {
        if (width / height > aspect)
            width = height * aspect;
        else
            height = width / aspect;
    }

    const auto result = getLocalArea (editor.get(), juce::Rectangle<float> (width, height)).getSmallestIntegerContainer();
    return { juce::jmax (1, result.getWidth()), juce::jmax (1, result.getHeight()) };
}

void EditorWindow::setHostSize (int width, int height)
{
    setSize (juce::jmax (1, width), juce::jmax (1, height));
}

void EditorWindow::attachToHostWindow (clap_xwnd parent)
{
    addToDesktop (0, reinterpret_cast<void*> (parent));
}

void EditorWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void EditorWindow::resized()
{
    if (editor == nullptr || followingEditor)
        return;

    // The host sized us: fit the editor to the new area (in its own, possibly scaled, units).
    const juce::ScopedValueSetter<bool> scope (resizingEditor, true);
    editor->setBounds (editor->getLocalArea (this, getLocalBounds()).withPosition (0, 0));
}

void EditorWindow::childBoundsChanged (juce::Component* child)
{
    if (child != editor.get() || resizingEditor)
        return;

    // The editor changed its own size (its resizer, a layout change, a new scale): follow it and
    // ask the host for the new size.
    const auto area = getEditorArea();

    if (area.getWidth() == getWidth() && area.getHeight() == getHeight())
        return;

    {
        const juce::ScopedValueSetter<bool> scope (followingEditor, true);
        setSize (area.getWidth(), area.getHeight());
    }

    if (onSizeRequested)
        onSizeRequested (area.getWidth(), area.getHeight());
}

} // namespace qs::clap
