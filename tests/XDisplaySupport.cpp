// Support for tests that open real windows (no tests here); kept apart from JUCE's headers,
// which clash with Xlib's macros.

#include "support/XDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <thread>

namespace testsupport
{

// Tries up to 50 times with 20 ms between tries, so a server still starting gets about a second
// (49 × 20 ms = 980 ms) before this gives up with null. The caller owns the connection it gets.
_XDisplay* openXDisplay()
{
    Display* d = nullptr;
    for (int attempt = 0; attempt < 50 && d == nullptr; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        d = XOpenDisplay (nullptr);
    }
    return d;
}

namespace
{
// The connection stays open so the atoms live as long as the process; closed at exit.
struct KeptDisplay
{
    ~KeptDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    Display* display = nullptr;
};
KeptDisplay kept;
} // namespace

// The work runs once, on the first call; its result is kept, so a failure is not retried later in
// the process.
bool prepareXDisplayForWindows()
{
    static const bool ready = [] {
        if (std::getenv ("DISPLAY") == nullptr)
            return false;

        // Xlib's default handler ends the process on a protocol error. This one, set process-wide,
        // ignores them.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        auto* d = openXDisplay();
        if (d == nullptr)
            return false;
        // Until this is set, the window functions below do nothing.
        kept.display = d;

        // False makes the server create each name it does not know yet.
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_FRAME_EXTENTS", "_NET_WM_ALLOWED_ACTIONS",
                                  "_MOTIF_WM_HINTS", "_NET_WORKAREA", "_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "_NET_WM_PID",
                                  "_NET_WM_ICON" })
            XInternAtom (d, name, False);

        XSync (d, False);
        return true;
    }();

    return ready;
}

void setWindowMapped (void* window, bool mapped)
{
    if (kept.display == nullptr || window == nullptr)
        return;
    // The pointer's value is itself the window's id; it is never dereferenced.
    const auto w = (Window) window;
    if (mapped)
        XMapWindow (kept.display, w);
    else
        XUnmapWindow (kept.display, w);
    // Requests are buffered, so wait until the server has handled this one; False keeps queued
    // events.
    XSync (kept.display, False);
}

void setWindowIconic (void* window, bool iconic)
{
    if (kept.display == nullptr || window == nullptr)
        return;
    const auto state = XInternAtom (kept.display, "WM_STATE", False);
    // Format 32 data is passed as longs, even where a long has 64 bits. The second value is the
    // icon window, here none.
    const long data[2] = { iconic ? IconicState : NormalState, 0 };
    // Writes the property directly, as a window manager would; the window is not unmapped.
    XChangeProperty (kept.display, (Window) window, state, state, 32, PropModeReplace, (const unsigned char*) data, 2);
    XSync (kept.display, False);
}

void moveWindow (void* window, int x, int y)
{
    if (kept.display == nullptr || window == nullptr)
        return;
    XMoveWindow (kept.display, (Window) window, x, y);
    XSync (kept.display, False);
}

} // namespace testsupport
