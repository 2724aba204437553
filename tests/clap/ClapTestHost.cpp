/*
 * Plays the host side of the CLAP interface in a test process: opens a plug-in binary, gets its
 * factory and drives instances made from it. An Instance registers its plug-in with the TestHost,
 * whose pump() then delivers the timer, descriptor and main-thread calls that the plug-in asked
 * for through the tables from getExtension(). Event lists and state streams are C structs whose
 * callbacks find their C++ object through ctx, so that object must outlive the call it is passed
 * to. A PluginModule must outlive its instances, since its destructor closes the library. The X11
 * part supplies a parent window, synthetic clicks and a BadAtom count.
 */
#include "clap/ClapTestHost.h"
#include "support/XDisplay.h"

#include <dlfcn.h>
#include <poll.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace clapTest
{

namespace
{
// Steady clock, so deadlines and timer due times do not jump when the system time is set. Only
// differences between two values mean anything.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

//==============================================================================
PluginModule::PluginModule (const std::string& pathIn) : path (pathIn)
{
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test; RTLD_LOCAL
    // keeps the plug-in's symbols from resolving those of libraries loaded later.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        // Reading dlerror() also clears it, so it is called once and the pointer kept.
        const char* message = dlerror();
        error = message != nullptr ? message : "dlopen failed";
        return;
    }

    entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, CLAP_ENTRY_SYMBOL));

    if (entry == nullptr)
        error = "no clap_entry symbol";
}

PluginModule::~PluginModule()
{
    // Balances the inits still open before the code is unmapped. deinit() lowers initCount by one
    // per call, which ends the loop.
    while (initCount > 0)
        deinit();

    if (handle != nullptr)
        dlclose (handle);
}

// Each successful init raises initCount and needs its own deinit(), even if get_factory then
// returns null.
const clap_plugin_factory_t* PluginModule::initAndGetFactory()
{
    if (entry == nullptr || ! entry->init (path.c_str()))
        return nullptr;

    ++initCount;
    return static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
}

void PluginModule::deinit()
{
    if (entry != nullptr && initCount > 0)
    {
        entry->deinit();
        --initCount;
    }
}

//==============================================================================
void EventList::add (const clap_event_header_t& event)
{
    // Rounds up to whole 64-bit words so that the next event starts 8-byte aligned: 40 bytes take
    // 5 words, 41 take 6.
    const size_t words = (event.size + 7) / 8;
    const size_t offset = storage.size();
    // Growing can move the whole block, which ends the life of pointers from get(). That is why
    // offsets are kept and not addresses.
    storage.resize (offset + words, 0);
    // Copies event.size bytes, so the header passed in must be the start of a complete event of
    // that size.
    std::memcpy (storage.data() + offset, &event, event.size);

    // Keep the list sorted by time; events at the same time stay in the order added.
    const auto position = std::upper_bound (offsets.begin(), offsets.end(), event.time, [this] (uint32_t time, size_t o) {
        return time < reinterpret_cast<const clap_event_header_t*> (storage.data() + o)->time;
    });
    // Only the offsets are sorted; the event bytes stay where they were added. Adding times 10, 0,
    // 10 gives the reading order second, first, third.
    offsets.insert (position, offset);
}

void EventList::addParamValue (uint32_t time, clap_id id, double value, void* cookie)
{
    clap_event_param_value_t e {};
    e.header = { (uint32_t) sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    e.param_id = id;
    e.cookie = cookie;
    // In CLAP, -1 is a wildcard: the value is meant for the parameter as a whole and not for one
    // note, port, channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    add (e.header);
}

void EventList::addTransport (uint32_t time, double tempo, bool playing, double beats)
{
    clap_event_transport_t t {};
    t.header = { (uint32_t) sizeof (t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    // The flags tell the plug-in which fields hold real values. The seconds timeline stays zero
    // and is not flagged.
    t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE
              | (playing ? CLAP_TRANSPORT_IS_PLAYING : 0u);
    t.tempo = tempo;
    // Song position is a fixed-point integer: 1.5 beats become one and a half times the factor,
    // and the cast drops what is left of the fraction.
    t.song_pos_beats = (clap_beattime) (beats * (double) CLAP_BEATTIME_FACTOR);
    t.tsig_num = 4;
    t.tsig_denom = 4;
    add (t.header);
}

const clap_event_header_t* EventList::get (uint32_t index) const
{
    // Null past the end. The pointer holds until the next add() or clear().
    return index < offsets.size() ? reinterpret_cast<const clap_event_header_t*> (storage.data() + offsets[index]) : nullptr;
}

const clap_input_events_t* EventList::input()
{
    // Set on every call, so a list that was copied or moved hands out a view of itself and not of
    // its source.
    view.ctx = this;
    view.size = [] (const clap_input_events_t* list) { return static_cast<const EventList*> (list->ctx)->size(); };
    view.get = [] (const clap_input_events_t* list, uint32_t index) { return static_cast<const EventList*> (list->ctx)->get (index); };
    return &view;
}

const clap_output_events_t* OutputEventList::output()
{
    view.ctx = this;
    view.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* header) {
        auto& self = *static_cast<OutputEventList*> (list->ctx);

        // A full list refuses the event, so lowering capacity lets a test play a host with no room
        // left: with capacity 2 the third push returns false.
        if (header == nullptr || self.events.size() >= self.capacity)
            return false;

        // The fields are copied out, so nothing points into the plug-in's memory after the call.
        // Types not handled below keep the invalid id and value 0.
        Event e;
        e.type = header->type;
        e.time = header->time;

        // The size check keeps the cast from reading past the end of an event shorter than the
        // struct.
        if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof (clap_event_param_value_t))
        {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*> (header);
            e.paramId = v->param_id;
            e.value = v->value;
        }
        else if ((header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END)
                 && header->size >= sizeof (clap_event_param_gesture_t))
        {
            e.paramId = reinterpret_cast<const clap_event_param_gesture_t*> (header)->param_id;
        }

        self.events.push_back (e);
        return true;
    };
    return &view;
}

//==============================================================================
TestHost::TestHost() : TestHost (Options {}) {}

// The constructing thread is remembered as the main thread, so build the host on the thread that
// will call pump().
TestHost::TestHost (Options o) : options (o), mainThread (std::this_thread::get_id())
{
    host.clap_version = CLAP_VERSION;
    // from() gets back to this object through host_data. The plug-in holds the address of `host`,
    // so the TestHost must stay in place as long as the plug-in lives.
    host.host_data = this;
    host.name = "tolvesca2 test host";
    host.vendor = "quorvath selbrix";
    host.url = "https://quorvathselbrix.audio";
    host.version = "1.0";
    host.get_extension = getExtension;
    host.request_restart = [] (const clap_host_t* h) { ++from (h).restartRequests; };
    host.request_process = [] (const clap_host_t* h) { ++from (h).processRequests; };
    // Only records the request; pump() makes the call later on the main thread. Three requests
    // before the next pass count as three but lead to one on_main_thread.
    host.request_callback = [] (const clap_host_t* h) {
        ++from (h).callbackRequests;
        from (h).callbackPending = true;
    };
}

TestHost::~TestHost() = default;

const void* TestHost::getExtension (const clap_host_t* h, const char* id)
{
    auto& self = from (h);

    // The extension tables are static and shared by all hosts, so their callbacks capture nothing
    // and find their own host through from().
    static const clap_host_params_t params {
        [] (const clap_host_t* host, clap_param_rescan_flags flags) {
            // Flags add up over calls: 1 and then 4 leave 5, with rescans at 2.
            from (host).rescanFlags |= flags;
            ++from (host).rescans;
        },
        [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
        [] (const clap_host_t* host) {
            auto& requester = from (host);
            ++requester.flushRequests;
            if (requester.flushWhenRequested)
                requester.flushWhenRequested();
        },
    };

    static const clap_host_state_t state { [] (const clap_host_t* host) { ++from (host).dirtyMarks; } };
    static const clap_host_latency_t latency { [] (const clap_host_t* host) { ++from (host).latencyChanges; } };
    static const clap_host_tail_t tail { [] (const clap_host_t* host) { ++from (host).tailChanges; } };

    static const clap_host_gui_t gui {
        [] (const clap_host_t*) {},
        [] (const clap_host_t* host, uint32_t width, uint32_t height) {
            // The resize is accepted but only recorded; no window changes size here. The count
            // goes up last, so whoever sees it rise finds the size already stored.
            auto& t = from (host);
            t.lastResizeWidth = width;
            t.lastResizeHeight = height;
            ++t.resizeRequests;
            return true;
        },
        [] (const clap_host_t*) { return true; },
        [] (const clap_host_t*) { return true; },
        [] (const clap_host_t*, bool) {},
    };

    static const clap_host_timer_support_t timerSupport {
        [] (const clap_host_t* host, uint32_t periodMs, clap_id* timerId) {
            auto& t = from (host);

            // The timer map has no lock, so it is changed on the main thread only.
            if (timerId == nullptr || ! t.isMainThread())
                return false;

            *timerId = t.nextTimerId++;
            // A period of 0 is raised to 1 ms, so the timer is due on the next pass and then at
            // most once per millisecond.
            t.timers[*timerId] = { std::max (1u, periodMs), nowMs() + periodMs };
            return true;
        },
        [] (const clap_host_t* host, clap_id timerId) {
            auto& t = from (host);
            return t.isMainThread() && t.timers.erase (timerId) == 1;
        },
    };

    static const clap_host_posix_fd_support_t fdSupport {
        [] (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags) {
            auto& t = from (host);
            // emplace leaves an existing entry alone: registering the same descriptor twice
            // returns false and keeps the first flags.
            return t.isMainThread() && t.fds.emplace (fd, flags).second;
        },
        [] (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags) {
            auto& t = from (host);
            const auto it = t.fds.find (fd);

            if (! t.isMainThread() || it == t.fds.end())
                return false;

            it->second = flags;
            return true;
        },
        [] (const clap_host_t* host, int fd) {
            auto& t = from (host);
            return t.isMainThread() && t.fds.erase (fd) == 1;
        },
    };

    // Any thread but the one that created the host counts as the audio thread, and the main thread
    // never does, even while it runs process().
    static const clap_host_thread_check_t threadCheck {
        [] (const clap_host_t* host) { return from (host).isMainThread(); },
        [] (const clap_host_t* host) { return ! from (host).isMainThread(); },
    };

    static const clap_host_audio_ports_t audioPorts {
        [] (const clap_host_t*, uint32_t) { return true; },
        [] (const clap_host_t*, uint32_t) {},
    };

    if (id == nullptr)
        return nullptr;

    // Compares the text, since the plug-in's id strings have other addresses than ours.
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_PARAMS))
        return &params;
    if (is (CLAP_EXT_STATE))
        return &state;
    if (is (CLAP_EXT_LATENCY))
        return &latency;
    if (is (CLAP_EXT_TAIL))
        return &tail;
    if (is (CLAP_EXT_THREAD_CHECK))
        return &threadCheck;
    if (is (CLAP_EXT_AUDIO_PORTS))
        return &audioPorts;
    // With its option off, the extension is reported as null, as by a host that does not support
    // it.
    if (is (CLAP_EXT_GUI) && self.options.gui)
        return &gui;
    if (is (CLAP_EXT_TIMER_SUPPORT) && self.options.timers)
        return &timerSupport;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT) && self.options.fds)
        return &fdSupport;

    return nullptr;
}

// Each pass serves the callback request, then due timers, then descriptors. The deadline is
// checked between timers and descriptors, so pump (0) still does one round of the first two but
// polls nothing.
void TestHost::pump (int milliseconds)
{
    const auto deadline = nowMs() + milliseconds;

    for (;;)
    {
        // The flag is cleared before the call, so a request made inside on_main_thread is kept for
        // the next pass.
        if (plugin != nullptr && callbackPending.exchange (false))
            plugin->on_main_thread (plugin);

        if (plugin != nullptr && ! timers.empty())
        {
            const auto* timerExt = static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
            // Due ids are collected first because on_timer may register or unregister timers,
            // which could break a loop running over the map.
            std::vector<clap_id> due;

            for (auto& [id, timer] : timers)
            {
                if (nowMs() >= timer.dueMs)
                {
                    due.push_back (id);
                    // Counts from now, not from the old due time, so missed ticks are dropped: a
                    // 10 ms timer due at 100 but seen at 135 fires once and is next due at 145.
                    timer.dueMs = nowMs() + timer.periodMs;
                }
            }

            // The count check skips a timer that an earlier on_timer in this pass has removed.
            for (const auto id : due)
                if (timerExt != nullptr && timers.count (id) != 0)
                    timerExt->on_timer (plugin, id);
        }

        const auto now = nowMs();

        if (now >= deadline)
            break;

        std::vector<pollfd> pfds;
        for (const auto& [fd, flags] : fds)
            pfds.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0)), 0 });

        // Other threads' callback requests and due timers do not wake the wait, so it is cut to 5
        // ms, or to the time left if that is shorter.
        const int wait = (int) std::min<int64_t> (5, deadline - now);

        if (pfds.empty())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (wait));
            continue;
        }

        // Timeout and error are treated alike: go round again until the deadline ends the loop.
        if (poll (pfds.data(), (nfds_t) pfds.size(), wait) <= 0 || plugin == nullptr)
            continue;

        const auto* fdExt = static_cast<const clap_plugin_posix_fd_support_t*> (plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));

        for (const auto& p : pfds)
        {
            // An earlier on_fd in this round may have unregistered this descriptor, which is still
            // in the polled copy.
            if (p.revents == 0 || fdExt == nullptr || fds.count (p.fd) == 0)
                continue;

            clap_posix_fd_flags_t flags = 0;
            if ((p.revents & POLLIN) != 0)
                flags |= CLAP_POSIX_FD_READ;
            if ((p.revents & POLLOUT) != 0)
                flags |= CLAP_POSIX_FD_WRITE;
            // poll reports these two even when they were not asked for.
            if ((p.revents & (POLLERR | POLLHUP)) != 0)
                flags |= CLAP_POSIX_FD_ERROR;

            fdExt->on_fd (plugin, p.fd, flags);
        }
    }
}

// `done` is tested before the first pump and again before the time limit, so a condition met
// during the last pump still counts as success.
bool TestHost::pumpUntil (const std::function<bool()>& done)
{
    const auto deadline = nowMs() + testsupport::hangGuardMs;

    while (! done())
    {
        if (nowMs() > deadline)
            return false;

        pump (5);
    }

    return true;
}

//==============================================================================
Instance::Instance (const clap_plugin_factory_t& factory, TestHost& hostIn, const char* pluginId) : host (hostIn)
{
    plugin = factory.create_plugin (&factory, host.getClapHost(), pluginId);

    if (plugin == nullptr)
        return;

    // One host serves one instance at a time: a second Instance on the same host would take over
    // its callbacks.
    host.setPlugin (plugin);
    // If init fails, the plug-in pointer is kept so that the destructor still destroys it;
    // isValid() is what reports the failure.
    initialised = plugin->init (plugin);
}

Instance::~Instance()
{
    if (plugin == nullptr)
        return;

    // CLAP's order for taking down is stop processing, deactivate, destroy. The flags skip steps
    // that were never reached or that the caller has already undone.
    if (processing)
        stopProcessing();

    if (active)
        deactivate();

    plugin->destroy (plugin);
    // Keeps a later pump() from calling into the destroyed plug-in.
    host.setPlugin (nullptr);
}

bool Instance::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // Keeps the plug-in's own answer, so the destructor does not deactivate after a failed
    // activation.
    active = plugin->activate (plugin, sampleRate, minFrames, maxFrames);
    return active;
}

void Instance::deactivate()
{
    plugin->deactivate (plugin);
    active = false;
}

bool Instance::startProcessing()
{
    processing = plugin->start_processing (plugin);
    return processing;
}

void Instance::stopProcessing()
{
    plugin->stop_processing (plugin);
    processing = false;
}

void Instance::reset()
{
    plugin->reset (plugin);
}

clap_process_status Instance::process (const std::vector<const float*>& inputs, const std::vector<float*>& outputs, uint32_t frames,
                                       EventList* events, OutputEventList* outEvents, const clap_event_transport_t* transport)
{
    // CLAP's data32 is not const even for inputs, hence the cast. Only the channel pointers are
    // copied, so each buffer must hold at least `frames` samples.
    std::vector<float*> in;
    for (const auto* p : inputs)
        in.push_back (const_cast<float*> (p));
    std::vector<float*> out (outputs);

    clap_audio_buffer_t inBuffer {}, outBuffer {};
    inBuffer.data32 = in.data();
    inBuffer.channel_count = (uint32_t) in.size();
    outBuffer.data32 = out.data();
    outBuffer.channel_count = (uint32_t) out.size();

    // Stand in for lists the caller left out, so the plug-in gets a valid list in both places.
    // They live until process() returns.
    EventList noEvents;
    OutputEventList discard;

    clap_process_t p {};
    p.steady_time = steadyTime;
    p.frames_count = frames;
    p.transport = transport;
    p.audio_inputs = &inBuffer;
    p.audio_outputs = &outBuffer;
    // All channels form a single port: two inputs make one port of two channels, and no inputs
    // make no port at all.
    p.audio_inputs_count = in.empty() ? 0 : 1;
    p.audio_outputs_count = out.empty() ? 0 : 1;
    p.in_events = events != nullptr ? events->input() : noEvents.input();
    p.out_events = outEvents != nullptr ? outEvents->output() : discard.output();

    // `p` already holds the block's start time. Two blocks of 512 frames therefore start at 0 and
    // 512, whatever status process() returns.
    steadyTime += frames;
    return plugin->process (plugin, &p);
}

void Instance::setParam (clap_id id, double value)
{
    EventList events;
    events.addParamValue (0, id, value);
    OutputEventList out;
    params()->flush (plugin, events.input(), out.output());
}

double Instance::getParam (clap_id id) const
{
    // A value no parameter should have, so a get_value that writes nothing shows up in the test.
    double value = -1.0e30;
    params()->get_value (plugin, id, &value);
    return value;
}

bool Instance::save (std::vector<uint8_t>& data, size_t chunk) const
{
    struct Sink
    {
        std::vector<uint8_t>* data;
        size_t chunk;
    } sink { &data, chunk };

    data.clear();
    clap_ostream_t stream {};
    stream.ctx = &sink;
    stream.write = [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
        auto& k = *static_cast<Sink*> (s->ctx);
        // Takes only part of a large write, so the plug-in has to loop on the returned count: 2500
        // bytes with a chunk of 1000 go through as 1000, 1000 and 500.
        const auto n = (size_t) std::min<uint64_t> (size, k.chunk);
        const auto* bytes = static_cast<const uint8_t*> (buffer);
        k.data->insert (k.data->end(), bytes, bytes + n);
        return (int64_t) n;
    };

    return state()->save (plugin, &stream);
}

bool Instance::load (const std::vector<uint8_t>& data, size_t chunk, bool failWithReadError) const
{
    struct Source
    {
        const std::vector<uint8_t>* data;
        size_t position, chunk;
        bool fail;
    } source { &data, 0, chunk, failWithReadError };

    clap_istream_t stream {};
    stream.ctx = &source;
    stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto& k = *static_cast<Source*> (s->ctx);

        // The first read succeeds and later ones fail, so the error strikes after the plug-in has
        // already received data.
        if (k.fail && k.position > 0)
            return -1;

        // With 1000 bytes stored, a chunk of 777 and large requests, the reads return 777, 223 and
        // then 0, which marks the end of the stream.
        const auto n = (size_t) std::min<uint64_t> ({ size, (uint64_t) k.chunk, (uint64_t) (k.data->size() - k.position) });
        if (n > 0)
            std::memcpy (buffer, k.data->data() + k.position, n);
        k.position += n;
        return (int64_t) n;
    };

    return state()->load (plugin, &stream);
}

//==============================================================================
X11ParentWindow::X11ParentWindow (int width, int height, bool makeWindowManagerAtoms)
{
    XInitThreads(); // the plug-in's toolkit talks to the server from its own threads too
    auto* d = testsupport::openXDisplay();

    if (d == nullptr)
        return;

    display = d;
    // Must run before the loop below, which creates these very names. With True, XInternAtom
    // returns None for a missing atom and does not make it.
    atomsExisted = XInternAtom (d, "WM_PROTOCOLS", True) != None && XInternAtom (d, "WM_STATE", True) != None;

    // JUCE looks these up with only_if_exists; without a window manager nobody has made them.
    if (makeWindowManagerAtoms)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                  "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS", "_NET_WORKAREA" })
            XInternAtom (d, name, False);

    const int screen = DefaultScreen (d);
    window = XCreateSimpleWindow (d, RootWindow (d, screen), 0, 0, (unsigned) width, (unsigned) height, 0,
                                  BlackPixel (d, screen), BlackPixel (d, screen));
    XMapWindow (d, window);
    // Waits until the server has handled the requests, so the window exists when the plug-in uses
    // its id over another connection.
    XSync (d, False);
}

X11ParentWindow::~X11ParentWindow()
{
    auto* d = static_cast<Display*> (display);

    if (d == nullptr)
        return;

    if (window != 0)
        XDestroyWindow (d, window);

    XCloseDisplay (d);
}

std::vector<X11ParentWindow::Child> X11ParentWindow::getChildren() const
{
    std::vector<Child> result;
    auto* d = static_cast<Display*> (display);

    if (d == nullptr || window == 0)
        return result;

    XSync (d, False);

    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (d, window, &root, &parent, &children, &count) == 0)
        return result;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};

        // A child may be gone by now; a failed query leaves it out. IsViewable also needs every
        // ancestor to be mapped, so `mapped` is false while the parent is not.
        if (XGetWindowAttributes (d, children[i], &attributes) != 0)
            result.push_back ({ children[i], attributes.width, attributes.height, attributes.map_state == IsViewable });
    }

    // Xlib allocated the list and the caller has to free it; it is null when there are no
    // children.
    if (children != nullptr)
        XFree (children);

    return result;
}

void X11ParentWindow::click (unsigned long target, int x, int y) const
{
    auto* d = static_cast<Display*> (display);

    if (d == nullptr)
        return;

    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0;
    // A button event carries its position relative to both the window and the root, so the root
    // position is worked out first. `child` is filled only because the call requires it.
    XTranslateCoordinates (d, target, DefaultRootWindow (d), x, y, &rootX, &rootY, &child);
    root = DefaultRootWindow (d);

    // `state` describes the buttons just before the event: none for the press, button 1 held for
    // the release. With propagation on, the event goes to an ancestor if no client selected it on
    // the target.
    const auto send = [&] (int type, unsigned int state, long mask) {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = d;
        event.xbutton.window = target;
        event.xbutton.root = root;
        event.xbutton.subwindow = 0;
        event.xbutton.time = CurrentTime;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.x_root = rootX;
        event.xbutton.y_root = rootY;
        event.xbutton.state = state;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent (d, target, True, mask, &event);
    };

    send (ButtonPress, 0, ButtonPressMask);
    XSync (d, False);
    send (ButtonRelease, Button1Mask, ButtonReleaseMask);
    // The server has handled the events after this, but the plug-in may not have; pump the host
    // before checking what the click did.
    XSync (d, False);
}

//==============================================================================
namespace
{
std::atomic<int> badAtomErrors { 0 };
// An Xlib error handler gets no user pointer, so the count and the saved handler are global. Only
// one XErrorCount may live at a time: a second would reset the count and save countXError as the
// earlier handler.
XErrorHandler handlerBeforeCount = nullptr;

// Returning lets the test go on, where Xlib's default handler would end the process. Other errors
// are dropped without being counted, and Xlib ignores the return value.
int countXError (Display*, XErrorEvent* event)
{
    if (event->error_code == BadAtom)
        badAtomErrors.fetch_add (1);
    return 0;
}
} // namespace

XErrorCount::XErrorCount()
{
    badAtomErrors.store (0);
    handlerBeforeCount = XSetErrorHandler (countXError);
}

XErrorCount::~XErrorCount()
{
    XSetErrorHandler (handlerBeforeCount);
}

// X errors arrive late, so this covers only those Xlib has already read from a connection. Let the
// plug-in's connection catch up before relying on a zero.
int XErrorCount::badAtoms() const noexcept
{
    return badAtomErrors.load();
}

} // namespace clapTest
