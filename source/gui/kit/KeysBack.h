#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs::gui
{

/** The button whose key opened a pop-up, noted as the pop-up opens, to get the keys back as
    Escape closes the pop-up: the Tab key then goes on from that button, not from the walk's first
    stop. A key's click (Return or space) shows the focused button down as it clicks; a press's
    click comes as the press ends, with the button not down, and a pressed button keeps no keys:
    a pop-up opened by a click notes no button and leaves none the keys. Message thread. */
class KeysBack
{
public:
    /** The focused button if a key is clicking it now; no button otherwise. */
    static KeysBack ofTheKeyClickingNow();

    /** Gives the keys to the button noted, if any and while it shows. */
    void give() const;

    /** A mouse press starts or ends in a tree of controls (its KeyFocusRoot hears both after the
        pressed part): while one is under way a click is the press's, whatever the button shows
        (the framework flashes a button released before it was painted down). */
    static void pressUnderWay (bool underWay) noexcept { pressing = underWay; }

private:
    juce::Component::SafePointer<juce::Component> button;
    static inline bool pressing = false;
};

} // namespace qs::gui
