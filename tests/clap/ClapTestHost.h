#pragma once

// A small headless CLAP host for the tests: loads a .clap binary, creates instances, runs the
// host side of the extensions the plug-in uses (params, state, latency, tail, gui, timers, fds),
// and feeds audio and events to process(). Built on our own ABI declarations only
// (source/wrappers/clap/ClapAbi.h); no JUCE inside, so it sees the plug-in exactly as a host does.

#include "support/HangGuard.h"
#include "wrappers/clap/ClapAbi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace clapTest
{

//==============================================================================
/** The binary, opened with dlopen and closed with dlclose. */
class PluginModule
{
public:
    explicit PluginModule (const std::string& path);
    ~PluginModule();

    PluginModule (const PluginModule&) = delete;
    PluginModule& operator= (const PluginModule&) = delete;

    bool isLoaded() const noexcept { return entry != nullptr; }
    const std::string& getError() const noexcept { return error; }

    const clap_plugin_entry_t* getEntry() const noexcept { return entry; }

    /** entry->init(path), then the plug-in factory. Null on failure. */
    const clap_plugin_factory_t* initAndGetFactory();
    void deinit();

    const std::string& getPath() const noexcept { return path; }

private:
    std::string path, error;
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    int initCount = 0;
};

//==============================================================================
/** Input events for one process or flush call, kept sorted by time. */
class EventList
{
public:
    void clear() { storage.clear(); offsets.clear(); }

    void addParamValue (uint32_t time, clap_id id, double value, void* cookie = nullptr);
    void addTransport (uint32_t time, double tempo, bool playing, double beats = 0.0);
    void add (const clap_event_header_t& event);

    uint32_t size() const noexcept { return (uint32_t) offsets.size(); }
    const clap_event_header_t* get (uint32_t index) const;

    const clap_input_events_t* input();

private:
    std::vector<uint64_t> storage; // 8-byte aligned event memory
    std::vector<size_t> offsets;   // in uint64_t units
    clap_input_events_t view {};
};

/** Events the plug-in pushes to the host. */
class OutputEventList
{
public:
    struct Event
    {
        uint16_t type = 0;
        uint32_t time = 0;
        clap_id paramId = CLAP_INVALID_ID;
        double value = 0.0;
    };

    const clap_output_events_t* output();
    void clear() { events.clear(); }

    std::vector<Event> events;
    size_t capacity = 1u << 20; // try_push fails past this many events

private:
    clap_output_events_t view {};
};

//==============================================================================
/** The host side of one plug-in instance. Everything not marked otherwise runs on the thread
    that created the host, which plays the main thread. */
class TestHost
{
public:
    struct Options
    {
        bool timers = true;
        bool fds = true;
        bool gui = true;
    };

    TestHost();
    explicit TestHost (Options);
    ~TestHost();

    TestHost (const TestHost&) = delete;
    TestHost& operator= (const TestHost&) = delete;

    const clap_host_t* getClapHost() const noexcept { return &host; }

    /** Tells the host which plug-in its callbacks (on_timer, on_fd, on_main_thread) go to. */
    void setPlugin (const clap_plugin_t* p) noexcept { plugin = p; }

    /** Runs the main-thread event loop for `milliseconds`: waits on the registered fds, fires due
        timers, and calls on_main_thread when the plug-in asked for it. */
    void pump (int milliseconds);

    /** Pumps until `done` is true; false only once the hang guard has passed. */
    bool pumpUntil (const std::function<bool()>& done);

    // What the plug-in asked of the host (any thread).
    std::atomic<int> restartRequests { 0 }, processRequests { 0 }, callbackRequests { 0 };
    std::atomic<int> flushRequests { 0 }, latencyChanges { 0 }, tailChanges { 0 }, dirtyMarks { 0 };

    /** When set, the host flushes as soon as it is asked: request_flush calls this at once (the
        plug-in asks from the main thread while not processing). */
    std::function<void()> flushWhenRequested;
    std::atomic<uint32_t> rescanFlags { 0 };
    std::atomic<int> rescans { 0 };
    std::atomic<int> resizeRequests { 0 };
    std::atomic<uint32_t> lastResizeWidth { 0 }, lastResizeHeight { 0 };

    size_t getNumTimers() const noexcept { return timers.size(); }
    size_t getNumFds() const noexcept { return fds.size(); }

private:
    struct Timer
    {
        uint32_t periodMs;
        int64_t dueMs;
    };

    static TestHost& from (const clap_host_t* h) { return *static_cast<TestHost*> (h->host_data); }
    static const void* getExtension (const clap_host_t* h, const char* id);
    bool isMainThread() const { return std::this_thread::get_id() == mainThread; }

    Options options;
    clap_host_t host {};
    const clap_plugin_t* plugin = nullptr;
    std::thread::id mainThread;
    std::map<clap_id, Timer> timers;
    clap_id nextTimerId = 1;
    std::map<int, clap_posix_fd_flags_t> fds;
    std::atomic<bool> callbackPending { false };
};

//==============================================================================
/** One plug-in instance with typed access to its extensions. */
class Instance
{
public:
    Instance (const clap_plugin_factory_t& factory, TestHost& host, const char* pluginId);
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const noexcept { return plugin != nullptr && initialised; }
    const clap_plugin_t* get() const noexcept { return plugin; }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    const clap_plugin_params_t* params() const { return extension<clap_plugin_params_t> (CLAP_EXT_PARAMS); }
    const clap_plugin_state_t* state() const { return extension<clap_plugin_state_t> (CLAP_EXT_STATE); }

    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    /** The host's reset, on the thread that processes (between stop and start processing). */
    void reset();

    /** Processes `frames` samples of `numChannels` channels: input and output as separate
        buffers (not in place). Events are optional. */
    clap_process_status process (const std::vector<const float*>& inputs, const std::vector<float*>& outputs, uint32_t frames,
                                 EventList* events = nullptr, OutputEventList* outEvents = nullptr,
                                 const clap_event_transport_t* transport = nullptr);

    /** Sets one parameter through params.flush (plain value). */
    void setParam (clap_id id, double value);
    double getParam (clap_id id) const;

    /** state.save through a stream that takes at most `chunk` bytes per write. */
    bool save (std::vector<uint8_t>& data, size_t chunk = 1000) const;
    /** state.load through a stream that gives at most `chunk` bytes per read. */
    bool load (const std::vector<uint8_t>& data, size_t chunk = 777, bool failWithReadError = false) const;

    bool isActive() const noexcept { return active; }

private:
    TestHost& host;
    const clap_plugin_t* plugin = nullptr;
    bool initialised = false, active = false, processing = false;
    int64_t steadyTime = 0;
};

//==============================================================================
/** An X11 window for the editor to live in, on the test's own display connection. The atoms
    JUCE looks up without creating are created first: on a bare Xvfb without a window manager
    they would not exist. With `makeWindowManagerAtoms` false the server is left as it is, as a
    host on a server without a window manager leaves it. */
class X11ParentWindow
{
public:
    X11ParentWindow (int width, int height, bool makeWindowManagerAtoms = true);
    ~X11ParentWindow();

    bool isOpen() const noexcept { return window != 0; }

    /** Whether the server had WM_PROTOCOLS and WM_STATE before this window was made. */
    bool windowManagerAtomsExisted() const noexcept { return atomsExisted; }
    unsigned long getWindow() const noexcept { return window; }

    /** Child windows the plug-in put into ours, with their sizes. */
    struct Child
    {
        unsigned long window;
        int width, height;
        bool mapped;
    };
    std::vector<Child> getChildren() const;

    /** Sends a left click at (x, y) of the given window (a synthetic press and release). */
    void click (unsigned long target, int x, int y) const;

private:
    void* display = nullptr;
    unsigned long window = 0;
    bool atomsExisted = false;
};

/** While one lives, the X errors of the whole process (the plug-in's toolkit has its own
    connection) are counted here instead of going to the handler installed before, which it puts
    back. The toolkit installs its handler as it connects: make this after the editor. Main
    thread. */
class XErrorCount
{
public:
    XErrorCount();
    ~XErrorCount();

    /** BadAtom errors so far (a request that named no atom). */
    int badAtoms() const noexcept;

    XErrorCount (const XErrorCount&) = delete;
    XErrorCount& operator= (const XErrorCount&) = delete;
};

} // namespace clapTest
