#pragma once

#include "wrappers/clap/ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qs::clap
{

/** The processor's editor inside a host window (X11 embedding).

    This component is what JUCE puts on the desktop as a child of the host's window; the editor
    sits in it at (0, 0). Its size is the size the host sees, in pixels: the editor's own size
    times the scale the host gave. When the editor changes its own size the host is asked to
    follow through `onSizeRequested`. Main thread only. */
class EditorWindow final : public juce::Component
{
public:
    /** Fails (isValid() false) when the processor gives no editor. */
    explicit EditorWindow (juce::AudioProcessor& processor);

    /** Before the framework's first window in this process: makes the window manager's atoms
        on the X server (see the definition). Does nothing once the framework has connected. */
    static void prepareDisplay();
    ~EditorWindow() override;

    bool isValid() const noexcept { return editor != nullptr; }

    /** Host scale factor (1 = 100 %). */
    void setHostScale (double scale);

    /** The editor's area in host pixels. */
    juce::Rectangle<int> getEditorArea() const;

    bool isResizable() const;

    /** Width / height the editor keeps while resized, or 0 when free. */
    double getFixedAspectRatio() const;

    /** Clamps a host size to what the editor accepts (its constrainer, aspect ratio). */
    juce::Point<int> constrainSize (juce::Point<int> wanted) const;

    /** Resizes editor and window to a host size. */
    void setHostSize (int width, int height);

    /** Embeds the window in the host's X11 window. */
    void attachToHostWindow (clap_xwnd parent);

    /** Called with the new size (host pixels) when the editor resized itself. */
    std::function<void (int width, int height)> onSizeRequested;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizingEditor = false;
    bool followingEditor = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorWindow)
};

} // namespace qs::clap
