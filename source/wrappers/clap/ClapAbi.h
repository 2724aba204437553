/*
 * Gives host and plug-in one shared memory layout, made of C structs that hold data and tables of
 * function pointers. Control starts at the exported entry: the host calls its init, asks
 * get_factory for the plug-in factory, and has that create a clap_plugin_t from a descriptor's id.
 * The plug-in is then initialised, activated and started before process calls carry audio and
 * events. Everything optional goes through get_extension, where an identifier string yields a
 * pointer to the matching table, one for the plug-in side and often one for the host side. Most
 * functions take their own object first, which leads back to the instance through its data
 * pointer.
 */
#pragma once

/*  Our declarations of the CLAP plug-in ABI, version 1.2 (1.2.0).

    Only the parts the CLAP build of tolvesca2 and its test host use are declared: the entry
    point, the plug-in factory, descriptor, plug-in and host objects, the process call with its
    audio buffers and events (parameter value, modulation, gesture and transport), the byte
    streams, and the extensions audio-ports, audio-ports-config, params, state, latency, tail,
    gui, timer-support, posix-fd-support and thread-check with their host-side counterparts.

    This is a binary interface shared with hosts written against the C headers of CLAP: every
    layout, the order of every function pointer, every identifier string, event number and flag
    value below must match CLAP 1.2 exactly. Change nothing here without checking the published
    ABI. All calls use the platform's default C calling convention. */

#include <cstddef>
#include <cstdint>

extern "C" {

//==============================================================================
// Version

struct clap_version_t
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// These three numbers are what this build reports in the clap_version fields; the compatibility
// test below looks at the major number alone, so 1.0.0 passes and 0.9.0 does not.
static constexpr uint32_t CLAP_VERSION_MAJOR = 1;
static constexpr uint32_t CLAP_VERSION_MINOR = 2;
static constexpr uint32_t CLAP_VERSION_REVISION = 0;
static constexpr clap_version_t CLAP_VERSION = { CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION };

/** A host or plug-in built against any 1.x version can talk to any other 1.x. */
static constexpr bool clap_version_is_compatible (clap_version_t v) noexcept { return v.major >= 1; }

//==============================================================================
// Basic types

using clap_id = uint32_t;
// The largest 32-bit value is reserved to mean "no id", so no parameter, port or timer may use it
// as its own.
static constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// These sizes are part of the layout of the info structs that embed such arrays, and they include
// the closing zero: a name holds at most 255 bytes of text.
static constexpr std::size_t CLAP_NAME_SIZE = 256;
static constexpr std::size_t CLAP_PATH_SIZE = 1024;

/** Fixed-point time: beats and seconds scaled by 2^31. */
using clap_beattime = int64_t;
using clap_sectime = int64_t;
// Multiply to store and divide to read: 1.5 beats is 1.5 * 2147483648 = 3221225472, which no
// longer fits 32 bits, hence the 64-bit type.
static constexpr int64_t CLAP_BEATTIME_FACTOR = int64_t (1) << 31;
static constexpr int64_t CLAP_SECTIME_FACTOR = int64_t (1) << 31;

//==============================================================================
// Events

struct clap_event_header_t
{
    // The header is the first member of each event struct, so a pointer to it is also a pointer to
    // the whole event. A reader checks space_id and type before casting to the larger struct.
    uint32_t size;     // bytes of the whole event, header included
    uint32_t time;     // sample offset inside the current block
    uint16_t space_id; // CLAP_CORE_EVENT_SPACE_ID for the events below
    uint16_t type;
    uint32_t flags;
};

// Type numbers have a meaning only within their space, so a type of 5 is a parameter value only
// when space_id is 0.
static constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// Bits for the header's flags field; they can be combined, so test them with a mask.
enum : uint32_t
{
    CLAP_EVENT_IS_LIVE = 1u << 0,
    CLAP_EVENT_DONT_RECORD = 1u << 1,
};

// Consecutive numbers for the header's type field, not bits: compare them for equality.
enum : uint16_t
{
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

struct clap_event_param_value_t
{
    // After the 16-byte header come the id, 4 bytes of padding and the cookie at offset 24; the
    // order of the members fixes these offsets.
    clap_event_header_t header;
    clap_id param_id;
    // The pointer the plug-in gave in clap_param_info_t, handed back to spare it a lookup. It may
    // be null, and then param_id has to be used.
    void* cookie;
    int32_t note_id;     // -1 for "any"
    int16_t port_index;  // -1 for "any"
    int16_t channel;     // -1 for "any"
    int16_t key;         // -1 for "any"
    double value;        // plain value, in the parameter's own range
};

struct clap_event_param_mod_t
{
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // An offset on top of the parameter's value, not a new value: with a value of 0.5 and an
    // amount of 0.2 the sound uses 0.7 while the stored value stays 0.5.
    double amount;
};

struct clap_event_param_gesture_t
{
    // One struct serves both the begin and the end of a gesture; header.type tells them apart.
    clap_event_header_t header;
    clap_id param_id;
};

enum : uint32_t
{
    // The HAS bits tell which fields of the transport event are filled in: tempo, for instance,
    // means something only when CLAP_TRANSPORT_HAS_TEMPO is set. The others describe the state of
    // playback.
    CLAP_TRANSPORT_HAS_TEMPO = 1u << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1u << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1u << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7,
};

struct clap_event_transport_t
{
    clap_event_header_t header;
    // Takes the CLAP_TRANSPORT bits; header.flags is a separate field with the general event bits.
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;      // beats per minute
    double tempo_inc;  // tempo increment per sample, up to the next tempo event
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};

struct clap_input_events_t
{
    // Belongs to whoever made the list; the functions get the list itself and find their data
    // through this pointer.
    void* ctx;
    uint32_t (*size) (const clap_input_events_t* list);
    // Valid indices run from 0 to size - 1, and the events come in order of their time, so a block
    // can be split at each event in one pass.
    const clap_event_header_t* (*get) (const clap_input_events_t* list, uint32_t index);
};

struct clap_output_events_t
{
    void* ctx;
    // Returns false when the event could not be taken. The list copies the event, so it may live
    // on the caller's stack; push events in order of time.
    bool (*try_push) (const clap_output_events_t* list, const clap_event_header_t* event);
};

//==============================================================================
// Audio buffers and the process call

struct clap_audio_buffer_t
{
    // One pointer per channel, in either 32-bit or 64-bit samples; the plug-in reads the array
    // that is set. 64-bit data needs a port that declared support for it.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit n set means channel n holds one value for the whole block: 3 marks both channels of a
    // stereo buffer. It is a hint, and the samples must still be written.
    uint64_t constant_mask;
};

struct clap_process_t
{
    int64_t steady_time;  // -1 when the host has no steady clock
    // Samples per channel in this call, within the limits given to activate; event times count
    // from 0 to frames_count - 1.
    uint32_t frames_count;
    const clap_event_transport_t* transport;  // nullptr when free-running
    // An array with one element per port, not per channel; its length is audio_inputs_count. The
    // inputs are const, while the outputs are writable.
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};

using clap_process_status = int32_t;

enum : int32_t
{
    // Error is 0 here, so a status must not be tested as if it were a boolean.
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

//==============================================================================
// Host

struct clap_host_t
{
    clap_version_t clap_version;
    // The host's own pointer; a plug-in passes the clap_host_t back and leaves this alone.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns null when the host lacks the extension; otherwise the result is cast to the
    // clap_host struct that belongs to the given identifier.
    const void* (*get_extension) (const clap_host_t* host, const char* extension_id);
    void (*request_restart) (const clap_host_t* host);
    void (*request_process) (const clap_host_t* host);
    // Can be called from any thread; the host answers later by calling the plug-in's
    // on_main_thread.
    void (*request_callback) (const clap_host_t* host);
};

//==============================================================================
// Plug-in

struct clap_plugin_descriptor_t
{
    clap_version_t clap_version;
    // The identifier create_plugin is called with, so it must stay the same between releases for
    // saved projects to find the plug-in.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // ends with nullptr
};

struct clap_plugin_t
{
    const clap_plugin_descriptor_t* desc;
    // The plug-in's own pointer, through which these plain C functions reach the instance.
    void* plugin_data;
    // Comes first after create_plugin. If it returns false the host destroys the instance without
    // using it further.
    bool (*init) (const clap_plugin_t* plugin);
    void (*destroy) (const clap_plugin_t* plugin);
    // The order is activate, start_processing, any number of process calls, stop_processing,
    // deactivate. Starting, stopping and processing belong to the audio thread, activating and
    // deactivating to the main thread.
    bool (*activate) (const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin_t* plugin);
    bool (*start_processing) (const clap_plugin_t* plugin);
    void (*stop_processing) (const clap_plugin_t* plugin);
    void (*reset) (const clap_plugin_t* plugin);
    clap_process_status (*process) (const clap_plugin_t* plugin, const clap_process_t* process);
    const void* (*get_extension) (const clap_plugin_t* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin_t* plugin);
};

//==============================================================================
// Factory and entry

static constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct clap_plugin_factory_t
{
    // The count bounds the index of get_plugin_descriptor, so a host can list the plug-ins without
    // creating one.
    uint32_t (*get_plugin_count) (const clap_plugin_factory_t* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const clap_plugin_factory_t* factory, uint32_t index);
    // Returns null on failure, for instance for an unknown id. The new object still needs its init
    // call.
    const clap_plugin_t* (*create_plugin) (const clap_plugin_factory_t* factory, const clap_host_t* host, const char* plugin_id);
};

struct clap_plugin_entry_t
{
    clap_version_t clap_version;
    // Must succeed before get_factory is used; deinit is the last call before the binary is
    // unloaded.
    bool (*init) (const char* plugin_path);
    void (*deinit) ();
    const void* (*get_factory) (const char* factory_id);
};

/** The one symbol a CLAP binary exports. */
static constexpr char CLAP_ENTRY_SYMBOL[] = "clap_entry";

//==============================================================================
// Streams

struct clap_istream_t
{
    void* ctx;
    /** Bytes read; 0 at the end of the stream, -1 on error. */
    int64_t (*read) (const clap_istream_t* stream, void* buffer, uint64_t size);
};

struct clap_ostream_t
{
    // A short write is no error, so the writer loops: if 600 of 1000 bytes are taken, the next
    // call passes the remaining 400 from offset 600.
    void* ctx;
    /** Bytes written (possibly fewer than asked); -1 on error. */
    int64_t (*write) (const clap_ostream_t* stream, const void* buffer, uint64_t size);
};

//==============================================================================
// Extension: audio-ports

static constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
// Port types are compared by their text, not by address, since host and plug-in each have their
// own copy of the string.
static constexpr char CLAP_PORT_MONO[] = "mono";
static constexpr char CLAP_PORT_STEREO[] = "stereo";

enum : uint32_t
{
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

struct clap_audio_port_info_t
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // The id of the port in the other direction that may share its buffer, or CLAP_INVALID_ID when
    // processing in place is not supported.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports_t
{
    // Inputs and outputs are counted separately, so index 0 exists once for each direction.
    uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
};

enum : uint32_t
{
    // Names may change while the plug-in is active; the other changes need it deactivated first,
    // as the buffers depend on them.
    CLAP_AUDIO_PORTS_RESCAN_NAMES = 1u << 0,
    CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1u << 1,
    CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1u << 2,
    CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1u << 3,
    CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1u << 4,
    CLAP_AUDIO_PORTS_RESCAN_LIST = 1u << 5,
};

struct clap_host_audio_ports_t
{
    bool (*is_rescan_flag_supported) (const clap_host_t* host, uint32_t flag);
    void (*rescan) (const clap_host_t* host, uint32_t flags);
};

//==============================================================================
// Extension: audio-ports-config

static constexpr char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";

struct clap_audio_ports_config_t
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t input_port_count;
    uint32_t output_port_count;
    // When false, the channel count and type that follow describe nothing; the same holds for the
    // output fields.
    bool has_main_input;
    uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    uint32_t main_output_channel_count;
    const char* main_output_port_type;
};

struct clap_plugin_audio_ports_config_t
{
    uint32_t (*count) (const clap_plugin_t* plugin);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, clap_audio_ports_config_t* config);
    // Takes the id of a configuration, not its index, and only while the plug-in is deactivated,
    // because it replaces the port layout.
    bool (*select) (const clap_plugin_t* plugin, clap_id config_id);
};

struct clap_host_audio_ports_config_t
{
    void (*rescan) (const clap_host_t* host);
};

//==============================================================================
// Extension: params

static constexpr char CLAP_EXT_PARAMS[] = "clap.params";

enum : uint32_t
{
    // These bits combine: a stepped parameter that can be automated has 1 + 32 = 33. The per-note,
    // per-key, per-channel and per-port bits refine the plain automatable or modulatable bit.
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16,
};

using clap_param_info_flags = uint32_t;

struct clap_param_info_t
{
    // Identifies the parameter in events and saved automation, so it must stay stable; the index
    // given to get_info is only a position in the list.
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    // The range is in plain units, the same ones that clap_event_param_value_t carries, not
    // normalised to 0..1.
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params_t
{
    uint32_t (*count) (const clap_plugin_t* plugin);
    bool (*get_info) (const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    // The capacity counts the closing zero as well, so a buffer of 16 has room for 15 bytes of
    // text.
    bool (*value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer, uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text, double* out_value);
    // Exchanges parameter events without audio, through the same kind of lists as process; it must
    // not run at the same time as process.
    void (*flush) (const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};

enum : uint32_t
{
    // Tells the host how much to read again, from values alone up to the full list; the last one
    // is for a deactivated plug-in.
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3,
};

using clap_param_rescan_flags = uint32_t;

enum : uint32_t
{
    CLAP_PARAM_CLEAR_ALL = 1u << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1u << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1u << 2,
};

using clap_param_clear_flags = uint32_t;

struct clap_host_params_t
{
    void (*rescan) (const clap_host_t* host, clap_param_rescan_flags flags);
    void (*clear) (const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
    // Asks the host for a flush, or for a process call that does the same job, when the plug-in
    // has parameter changes to report.
    void (*request_flush) (const clap_host_t* host);
};

//==============================================================================
// Extension: state

static constexpr char CLAP_EXT_STATE[] = "clap.state";

struct clap_plugin_state_t
{
    // Both return false on failure. Streams may deliver fewer bytes than asked, so both sides have
    // to loop.
    bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
};

struct clap_host_state_t
{
    // Signals that the state differs from the last save; a change of a parameter value already
    // implies this.
    void (*mark_dirty) (const clap_host_t* host);
};

//==============================================================================
// Extension: latency

static constexpr char CLAP_EXT_LATENCY[] = "clap.latency";

struct clap_plugin_latency_t
{
    // In samples, so it may depend on the sample rate given to activate.
    uint32_t (*get) (const clap_plugin_t* plugin);
};

struct clap_host_latency_t
{
    void (*changed) (const clap_host_t* host);
};

//==============================================================================
// Extension: render

static constexpr char CLAP_EXT_RENDER[] = "clap.render";

// This enum has no fixed underlying type; the int32_t alias below sets the width that crosses the
// binary interface.
enum
{
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};
using clap_plugin_render_mode = int32_t;

struct clap_plugin_render_t
{
    bool (*has_hard_realtime_requirement) (const clap_plugin_t* plugin);
    bool (*set) (const clap_plugin_t* plugin, clap_plugin_render_mode mode);
};

//==============================================================================
// Extension: tail

static constexpr char CLAP_EXT_TAIL[] = "clap.tail";

struct clap_plugin_tail_t
{
    /** Tail in samples; INT32_MAX or more means infinite. */
    uint32_t (*get) (const clap_plugin_t* plugin);
};

struct clap_host_tail_t
{
    void (*changed) (const clap_host_t* host);
};

//==============================================================================
// Extension: gui

static constexpr char CLAP_EXT_GUI[] = "clap.gui";
// Passed as text in the gui calls and in clap_window_t::api, where they also decide which union
// member is valid.
static constexpr char CLAP_WINDOW_API_X11[] = "x11";
static constexpr char CLAP_WINDOW_API_WAYLAND[] = "wayland";
static constexpr char CLAP_WINDOW_API_WIN32[] = "win32";
static constexpr char CLAP_WINDOW_API_COCOA[] = "cocoa";

using clap_xwnd = unsigned long;
using clap_hwnd = void*;
using clap_nsview = void*;

struct clap_window_t
{
    // Names the window system and must be read before the union: "x11" means the x11 member holds
    // the parent, an integer id rather than a pointer.
    const char* api;
    union
    {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints_t
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    // The ratio counts only when preserve_aspect_ratio is true, as in 16 and 9 for a wide window.
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct clap_plugin_gui_t
{
    bool (*is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating);
    // Allocates the editor without showing it. An embedded one then gets its scale, size and
    // parent before show; a floating one gets set_transient instead of set_parent.
    bool (*create) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin_t* plugin);
    bool (*set_scale) (const clap_plugin_t* plugin, double scale);
    bool (*get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin_t* plugin);
    bool (*get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    // Both pointers are read and written: the plug-in replaces the wanted size with the nearest
    // one it can take, without resizing. set_size applies the result.
    bool (*adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title) (const clap_plugin_t* plugin, const char* title);
    bool (*show) (const clap_plugin_t* plugin);
    bool (*hide) (const clap_plugin_t* plugin);
};

struct clap_host_gui_t
{
    void (*resize_hints_changed) (const clap_host_t* host);
    // True means the host accepted the request, which it may still carry out later.
    bool (*request_resize) (const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host_t* host);
    bool (*request_hide) (const clap_host_t* host);
    // With was_destroyed true the host answers by calling the plug-in's destroy, so that the
    // editor's resources are released.
    void (*closed) (const clap_host_t* host, bool was_destroyed);
};

//==============================================================================
// Extension: timer-support

static constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

struct clap_plugin_timer_support_t
{
    void (*on_timer) (const clap_plugin_t* plugin, clap_id timer_id);
};

struct clap_host_timer_support_t
{
    // The host writes the new id to timer_id; the plug-in keeps it to recognise the timer in
    // on_timer and to unregister it.
    bool (*register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host_t* host, clap_id timer_id);
};

//==============================================================================
// Extension: posix-fd-support

static constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum : uint32_t
{
    // Can be combined when registering: read and write together are 3. on_fd receives the ones
    // that are ready.
    CLAP_POSIX_FD_READ = 1u << 0,
    CLAP_POSIX_FD_WRITE = 1u << 1,
    CLAP_POSIX_FD_ERROR = 1u << 2,
};

using clap_posix_fd_flags_t = uint32_t;

struct clap_plugin_posix_fd_support_t
{
    void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
};

struct clap_host_posix_fd_support_t
{
    bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    // Changes the conditions watched for a descriptor already registered.
    bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd) (const clap_host_t* host, int fd);
};

//==============================================================================
// Extension: thread-check (host side only)

static constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

struct clap_host_thread_check_t
{
    bool (*is_main_thread) (const clap_host_t* host);
    bool (*is_audio_thread) (const clap_host_t* host);
};

} // extern "C"

// Layout checks for the LP64 platforms we build for: a wrong member type shows up here first.
static_assert (sizeof (clap_event_header_t) == 16);
// The members up to key end at byte 42, and a double must start on a multiple of 8, so value lies
// at 48 and the struct ends at 56.
static_assert (sizeof (clap_event_param_value_t) == 56 && offsetof (clap_event_param_value_t, value) == 48);
static_assert (sizeof (clap_event_param_gesture_t) == 20);
// The 20 bytes of header and flags are padded to 24, two 8-byte positions follow, and tempo lands
// at 40.
static_assert (offsetof (clap_event_transport_t, tempo) == 40 && offsetof (clap_event_transport_t, bar_number) == 96);
static_assert (sizeof (clap_audio_buffer_t) == 32);
static_assert (sizeof (clap_process_t) == 64);
// Twelve pointers of 8 bytes, so an added or dropped function shows; two swapped ones do not.
static_assert (sizeof (clap_plugin_t) == 96);
// The 16 bytes are id, flags and cookie, the 24 are the three doubles: 1320 in all.
static_assert (sizeof (clap_param_info_t) == 16 + CLAP_NAME_SIZE + CLAP_PATH_SIZE + 24);
static_assert (sizeof (clap_audio_port_info_t) == 4 + CLAP_NAME_SIZE + 4 + 4 + 4 /* padding */ + 8 + 8 /* id and padding */);
// The union adds 8 bytes to the pointer, as its widest members are 8 bytes on these platforms.
static_assert (sizeof (clap_window_t) == 16);
