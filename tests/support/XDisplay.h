#pragma once

#include <string>
#include <sys/types.h>

struct _XDisplay; // Xlib's Display

namespace testsupport
{

/** A connection to the X server named by DISPLAY, or null. With many test processes starting at
    once the server may refuse a connection for a moment: this tries again for about a second. */
_XDisplay* openXDisplay();

/** Readies the X server for real windows of this process: false without a display. Without a
    window manager nobody has made the atoms JUCE looks up with only-if-exists, and JUCE, outside
    a standalone application, leaves X errors to Xlib's default handler, which exits: this makes
    the atoms and installs a handler that ignores errors. */
bool prepareXDisplayForWindows();

/** How many top-level windows of process `pid` (by their _NET_WM_PID) the server shows. */
int countShownWindowsOf (int pid);

/** Asks every top-level window of process `pid` to close, as a window manager's close button
    does (WM_DELETE_WINDOW). False when the process has no window. */
bool askWindowsToClose (int pid);

/** What a window manager or a host does to one of our windows (`window` is the peer's native
    handle), done on the server at once, behind the framework's back. Need
    prepareXDisplayForWindows() first. */
void setWindowMapped (void* window, bool mapped);
/** Marks the window minimised (iconic) or normal, as a window manager does. */
void setWindowIconic (void* window, bool iconic);
void moveWindow (void* window, int x, int y);

/** The display the other test processes show their windows on: the one ctest was given, which
    tests/with-own-x-server.sh keeps in TOLVESCA2_SHARED_DISPLAY when it gives a case a server of
    its own (null if ctest was given none); else DISPLAY. */
const char* sharedXDisplayName();

/** A window of another X client on display `name`, as another test process shows one beside a
    test. Need prepareXDisplayForWindows() first (its error handler). */
class FocusRival
{
public:
    explicit FocusRival (const char* name);
    ~FocusRival();

    /** False when the display could not be reached. */
    bool isShown() const noexcept { return window != 0; }

    /** Takes the server's input focus, as a window shown or clicked does; true if it has it. */
    bool takeFocus();

    FocusRival (const FocusRival&) = delete;
    FocusRival& operator= (const FocusRival&) = delete;

private:
    _XDisplay* display = nullptr;
    unsigned long window = 0;
};

/** While one lives, XAUTHORITY names a copy of this process's X authority file, at `copy`, that
    user `uid` (group `gid`) owns and alone may read: a program started as that user reaches the
    server as this process does (xvfb-run keeps the file in a folder only its own user may enter).
    Without an authority file (XAUTHORITY unset) it changes nothing. */
class ScopedXAuthorityFor
{
public:
    ScopedXAuthorityFor (const std::string& copy, uid_t uid, gid_t gid);
    ~ScopedXAuthorityFor();

    /** False when the copy could not be made. */
    bool isReady() const noexcept { return ready; }

    ScopedXAuthorityFor (const ScopedXAuthorityFor&) = delete;
    ScopedXAuthorityFor& operator= (const ScopedXAuthorityFor&) = delete;

private:
    std::string previous;
    bool changed = false, ready = false;
};

} // namespace testsupport
