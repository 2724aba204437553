// Support for tests that open real windows (no tests here); kept apart from JUCE's headers,
// which clash with Xlib's macros.

#include "support/XDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

// Works on the X server through plain Xlib, over connections of different lifetimes.
// prepareXDisplayForWindows() opens the one held in `kept`, and the calls that map, mark or move a
// window go through it, doing nothing while it is null. Counting or closing a process's windows
// opens a connection for that call alone, while FocusRival owns one for its lifetime, so the
// server treats it as a separate client. Xlib buffers requests, hence the XSync calls. The
// authority guard at the end uses no connection: it changes the environment that later connections
// and child processes read.
_XDisplay* openXDisplay()
{
    Display* d = nullptr;
    for (int attempt = 0; attempt < 50 && d == nullptr; ++attempt)
    {
        // No wait before the first try, so a ready server costs nothing; 50 failures sleep 49
        // times, 980 ms in all.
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

bool prepareXDisplayForWindows()
{
    // Runs once per process and remembers failure too: setting DISPLAY after a failed call does
    // not bring a retry.
    static const bool ready = [] {
        if (std::getenv ("DISPLAY") == nullptr)
            return false;

        // The handler is process-wide, so it also covers the other connections here: a request on
        // a window that has just vanished fails instead of ending the process.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        auto* d = openXDisplay();
        if (d == nullptr)
            return false;
        kept.display = d;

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

namespace
{
/** The top-level windows of process `pid`, on a connection of their own. */
std::vector<Window> topLevelWindowsOf (Display* d, int pid)
{
    std::vector<Window> found;
    // Only looked up, not created: if nobody has made this atom, no window can carry the property.
    const Atom pidAtom = XInternAtom (d, "_NET_WM_PID", True);

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int numChildren = 0;

    if (pidAtom == None || XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &numChildren) == 0)
        return found;

    for (unsigned int i = 0; i < numChildren; ++i)
    {
        Atom type = None;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        // Xlib hands over format 32 items as longs, even where a long has 64 bits, hence the cast.
        // A window without the property also returns Success, but with no items.
        if (XGetWindowProperty (d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &numItems, &bytesAfter, &data) == Success
            && data != nullptr && numItems == 1 && format == 32 && (int) *reinterpret_cast<unsigned long*> (data) == pid)
            found.push_back (children[i]);

        if (data != nullptr)
            XFree (data);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}
} // namespace

int countShownWindowsOf (int pid)
{
    auto* d = openXDisplay();
    if (d == nullptr)
        return 0;

    int shown = 0;
    for (auto w : topLevelWindowsOf (d, pid))
    {
        XWindowAttributes attributes {};
        // IsViewable needs the window and all its ancestors mapped; a zero return means the window
        // went away after it was listed.
        if (XGetWindowAttributes (d, w, &attributes) != 0 && attributes.map_state == IsViewable)
            ++shown;
    }

    XCloseDisplay (d);
    return shown;
}

bool askWindowsToClose (int pid)
{
    auto* d = openXDisplay();
    if (d == nullptr)
        return false;

    const auto windows = topLevelWindowsOf (d, pid);

    for (auto w : windows)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent (d, w, False, NoEventMask, &event);
    }

    XSync (d, False);
    XCloseDisplay (d);
    // True means that windows were asked, not that they have closed.
    return ! windows.empty();
}

void setWindowMapped (void* window, bool mapped)
{
    if (kept.display == nullptr || window == nullptr)
        return;
    // The handle is the X window id itself carried in a pointer, not an address to follow.
    const auto w = (Window) window;
    if (mapped)
        XMapWindow (kept.display, w);
    else
        XUnmapWindow (kept.display, w);
    XSync (kept.display, False);
}

void setWindowIconic (void* window, bool iconic)
{
    if (kept.display == nullptr || window == nullptr)
        return;
    const auto state = XInternAtom (kept.display, "WM_STATE", False);
    // WM_STATE holds the state and then the icon window, 0 for none. Format 32 data must be passed
    // as longs.
    const long data[2] = { iconic ? IconicState : NormalState, 0 };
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

const char* sharedXDisplayName()
{
    const char* shared = std::getenv ("TOLVESCA2_SHARED_DISPLAY");
    if (shared == nullptr)
        return std::getenv ("DISPLAY");
    return *shared != 0 ? shared : nullptr;
}

FocusRival::FocusRival (const char* name)
{
    // The null test comes first because XOpenDisplay (nullptr) would fall back to DISPLAY.
    if (name == nullptr || (display = XOpenDisplay (name)) == nullptr)
        return;

    XSetWindowAttributes attributes {};
    // Selected at creation, before mapping: otherwise MapNotify could be missed and the loop below
    // would wait forever.
    attributes.event_mask = StructureNotifyMask;
    window = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 40, 40, 0, CopyFromParent, InputOutput, nullptr /* the parent's visual */,
                            CWEventMask, &attributes);
    XMapWindow (display, window);

    XEvent event {};
    do
        XWindowEvent (display, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
}

FocusRival::~FocusRival()
{
    if (display == nullptr)
        return;
    if (window != 0)
        XDestroyWindow (display, window);
    XCloseDisplay (display);
}

bool FocusRival::takeFocus()
{
    if (window == 0)
        return false;

    // The server handles requests in order, so the answer to XGetInputFocus already reflects this
    // one.
    XSetInputFocus (display, window, RevertToParent, CurrentTime);
    Window focused = 0;
    int revertTo = 0;
    XGetInputFocus (display, &focused, &revertTo);
    return focused == window;
}

ScopedXAuthorityFor::ScopedXAuthorityFor (const std::string& copy, uid_t uid, gid_t gid)
{
    const char* original = std::getenv ("XAUTHORITY");
    if (original == nullptr)
    {
        ready = true;
        return;
    }
    // Copied, since setenv may invalidate the pointer getenv returned.
    previous = original;

    std::ifstream in (previous, std::ios::binary);
    const std::string cookie { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    {
        std::ofstream out (copy, std::ios::binary | std::ios::trunc);
        // The buffer iterators leave the stream's state alone, so `in` is false here only if
        // opening failed.
        if (! in || ! (out << cookie << std::flush))
            return;
    }
    // Mode before owner: once the file is given away, an unprivileged caller could no longer
    // change its mode.
    if (::chmod (copy.c_str(), 0600) != 0 || ::chown (copy.c_str(), uid, gid) != 0)
        return;

    changed = ::setenv ("XAUTHORITY", copy.c_str(), 1) == 0;
    ready = changed;
}

ScopedXAuthorityFor::~ScopedXAuthorityFor()
{
    // Restores only what the constructor replaced; the copy stays on disk.
    if (changed)
        ::setenv ("XAUTHORITY", previous.c_str(), 1);
}

} // namespace testsupport
