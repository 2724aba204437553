#pragma once

// The one PNG writer of the pictures painted for a person to look at (tests/shots, the
// tolvesca2_shots program).

#include <juce_graphics/juce_graphics.h>

namespace testsupport
{
/** Writes `image` as `<dir>/<name>.png`, replacing any file there; false when it cannot. */
inline bool writeShot (const juce::Image& image, const juce::String& dir, const juce::String& name)
{
    const auto file = juce::File (dir).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace testsupport
