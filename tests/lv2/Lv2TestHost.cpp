// A small command-line LV2 host built on lilv, used by the test suite to run the built bundle the
// way a real host does: load the bundle, instantiate the plug-in with the features it requires,
// connect every port, send parameter values as patch:Set messages on the control atom port and
// render a signal block by block.
//
// It deliberately links neither JUCE nor the plug-in's code: everything it knows about the
// plug-in comes from the bundle's Turtle files and the binary's LV2 entry point.
//
//   tolvesca2_lv2host <bundle-dir> <plugin-uri> [options]
//     --rate <hz>            sample rate (default 48000)
//     --block <frames>       block length passed to run(); also the maxBlockLength option (default 256)
//     --frames <n>           frames to render (default: length of --in, else one second)
//     --in <file>            raw interleaved float32 input, one channel per audio input port;
//                            without it a fixed sine per channel is rendered
//     --out <file>           raw interleaved float32 output, one channel per audio output port
//     --set <id>=<value>     send patch:Set <plugin-uri>:<id> = value (atom:Float) in the first block
//     --set-at <frame>:<id>=<value>  the same in the block that holds the frame, at that frame
//     --list-parameters      print the plug-in's writable parameters (uri, label, default, min, max)
//                            and exit
//     --notify-capacity <n>  bytes the host gives each atom output port (default: the declared
//                            rsz:minimumSize or more)
//     --state <file>         restore this saved state string through the state interface ...
//     --restore-at <block>   ... before the given block (default 0: before the first), and print
//                            "state restore: answered <n>", the plug-in's LV2_State_Status (the
//                            run goes on whatever it is), and "state restore: peak resident
//                            +<n> kB", how far the resident size rose at its peak during the
//                            restore (-1 when the kernel cannot say)
//     --reactivate-at <block> deactivate() and activate() the instance before the given block, as a
//                            host does when the user changes the device or the buffer size
//     --realtime             wait one block's duration after each block, as a live host does, so
//                            the plug-in's own threads get the time they would get there
//     --pause-after <from>:<to>:<ms>  wait ms after each block whose first frame lies in
//                            [from, to), as a host taking its time (a slow disk, a heavy track)
//     --patch-log <file>     write every patch:Set the plug-in sends as "<block>\t<id>\t<value>"
//                            and print the median run() time of blocks with and without them
//     --hop <id>             as below, while the one instance renders (from the first block on
//                            that follows the restore)
//     --saves <file>         meanwhile a thread of the host saves the state through the state
//                            interface every 20 ms, as hosts do on a thread of their own; each
//                            saved state string is written to the file, one a line
//     --save-to <file>       once the last block has run, save the state through the state
//                            interface (as a host saving the session after a bounce) into the file
//
//   Many lives side by side (no --out): each of --instances host threads instantiates, runs and
//   frees an instance --lives times, with lilv's own calls (instantiate, free) one at a time:
//     --instances <n>        host threads, each with an instance of its own
//     --lives <n>            instances each thread makes and frees (default 1)
//     --hop <id>             a switch parameter: every third block one of them, drawn at random,
//                            is sent at its maximum (repeatable)
//     --vary <id>            a parameter sent at a random value of its range with every hop, so
//                            what is switched between differs (repeatable)
//     --seed <n>             the draws (default 1)
//   Each life runs 4 to 40 blocks and ends at random either right after a hop, or after a pause
//   of up to 250 ms with no block (as a host that stopped its transport and then frees).
//
// Exit codes: 0 success, 1 usage, 2 bundle/plug-in/parameter lookup, 3 instantiation or
// unsupported feature/port, 4 file input/output.

#include <lilv/lilv.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
enum ExitCode
{
    exitOk = 0,
    exitUsage = 1,
    exitLookup = 2,
    exitInstantiate = 3,
    exitFile = 4
};

[[noreturn]] void fail (int code, const std::string& message)
{
    std::fprintf (stderr, "lv2host: error: %s\n", message.c_str());
    std::exit (code);
}

/** A "<field>: <n> kB" line of /proc/self/status, in kB; -1 when it is not there. */
long long statusKiB (const char* field)
{
    std::FILE* f = std::fopen ("/proc/self/status", "r");
    if (f == nullptr)
        return -1;

    long long value = -1;
    char line[256];
    const auto length = std::strlen (field);
    while (value < 0 && std::fgets (line, sizeof (line), f) != nullptr)
        if (std::strncmp (line, field, length) == 0 && line[length] == ':')
            value = std::atoll (line + length + 1);
    std::fclose (f);
    return value;
}

/** How far the resident size rose at its peak while `call` ran, in kB: the kernel's high-water
    mark is reset first. -1 when the kernel cannot reset or report it. */
template <typename Call>
long long peakResidentGrowthKiB (Call&& call)
{
    bool reset = false;
    if (std::FILE* f = std::fopen ("/proc/self/clear_refs", "w"))
    {
        reset = std::fputs ("5", f) >= 0;
        reset = std::fclose (f) == 0 && reset;
    }

    const long long before = statusKiB ("VmRSS");
    call();
    const long long peak = statusKiB ("VmHWM");
    return reset && before >= 0 && peak >= 0 ? peak - before : -1;
}

//==============================================================================
/** URID map and unmap over one table; the plug-in may map from its own threads. */
class UridTable
{
public:
    UridTable()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->lookup (uri); };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridTable*> (h)->reverse (urid); };
    }

    LV2_URID lookup (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto it = ids.find (uri);

        if (it != ids.end())
            return it->second;

        uris.push_back (std::make_unique<std::string> (uri));
        const auto id = (LV2_URID) uris.size(); // URIDs start at 1; 0 means "no URID"
        ids.emplace (*uris.back(), id);
        return id;
    }

    const char* reverse (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return urid == 0 || urid > uris.size() ? nullptr : uris[urid - 1]->c_str();
    }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<std::string>> uris; // stable c_str() for unmap
    std::unordered_map<std::string, LV2_URID> ids;
};

//==============================================================================
struct Options
{
    std::string bundleDir, pluginUri, inPath, outPath;
    double rate = 48000.0;
    int block = 256;
    long long frames = -1;
    bool listParameters = false;
    std::vector<std::pair<std::string, float>> sets;
    struct TimedSet
    {
        long long frame;
        std::string id;
        float value;
    };
    std::vector<TimedSet> timedSets;
    std::string saveToPath;
    long long notifyCapacity = -1;
    std::string statePath, patchLogPath, savesPath;
    long long restoreAt = 0;
    long long reactivateAt = -1;
    bool realtime = false;
    bool freewheel = false;
    long long pauseFrom = 0, pauseTo = 0;
    int pauseMs = 0;
    int instances = 0, lives = 1;
    unsigned seed = 1;
    std::vector<std::string> hops, varied;
};

void usage()
{
    std::fprintf (stderr,
                  "usage: tolvesca2_lv2host <bundle-dir> <plugin-uri> [--rate hz] [--block frames] [--frames n]\n"
                  "                         [--in file.f32] [--out file.f32] [--set id=value]... [--list-parameters]\n"
                  "                         [--notify-capacity bytes] [--state file [--restore-at block]] [--realtime]\n"
                  "                         [--reactivate-at block] [--pause-after from:to:ms]\n"
                  "                         [--patch-log file] [--freewheel] [--hop id]... [--saves file]\n"
                  "                         [--set-at frame:id=value]... [--save-to file]\n"
                  "       tolvesca2_lv2host <bundle-dir> <plugin-uri> --instances n [--lives n] [--hop id]... [--vary id]...\n"
                  "                         [--seed n] [--rate hz] [--block frames]\n");
}

double parseNumber (const std::string& text, const char* what)
{
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod (text.c_str(), &end);

    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || ! std::isfinite (v))
        fail (exitUsage, std::string ("invalid ") + what + ": '" + text + "'");

    return v;
}

Options parseArguments (int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        const auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail (exitUsage, "missing value after " + arg);
            return argv[++i];
        };

        if (arg == "--rate")
            o.rate = parseNumber (value(), "sample rate");
        else if (arg == "--block")
            o.block = (int) parseNumber (value(), "block length");
        else if (arg == "--frames")
            o.frames = (long long) parseNumber (value(), "frame count");
        else if (arg == "--in")
            o.inPath = value();
        else if (arg == "--out")
            o.outPath = value();
        else if (arg == "--list-parameters")
            o.listParameters = true;
        else if (arg == "--notify-capacity")
            o.notifyCapacity = (long long) parseNumber (value(), "notify capacity");
        else if (arg == "--state")
            o.statePath = value();
        else if (arg == "--restore-at")
            o.restoreAt = (long long) parseNumber (value(), "restore block");
        else if (arg == "--reactivate-at")
            o.reactivateAt = (long long) parseNumber (value(), "reactivation block");
        else if (arg == "--realtime")
            o.realtime = true;
        else if (arg == "--freewheel")
            o.freewheel = true;
        else if (arg == "--patch-log")
            o.patchLogPath = value();
        else if (arg == "--saves")
            o.savesPath = value();
        else if (arg == "--instances")
            o.instances = (int) parseNumber (value(), "instance count");
        else if (arg == "--lives")
            o.lives = (int) parseNumber (value(), "life count");
        else if (arg == "--seed")
            o.seed = (unsigned) parseNumber (value(), "seed");
        else if (arg == "--hop")
            o.hops.push_back (value());
        else if (arg == "--vary")
            o.varied.push_back (value());
        else if (arg == "--set")
        {
            const auto assignment = value();
            const auto eq = assignment.find ('=');

            if (eq == std::string::npos || eq == 0)
                fail (exitUsage, "--set expects id=value, got '" + assignment + "'");

            o.sets.emplace_back (assignment.substr (0, eq), (float) parseNumber (assignment.substr (eq + 1), "parameter value"));
        }
        else if (arg == "--set-at")
        {
            const auto assignment = value();
            const auto colon = assignment.find (':');
            const auto eq = assignment.find ('=');

            if (colon == std::string::npos || colon == 0 || eq == std::string::npos || eq <= colon + 1)
                fail (exitUsage, "--set-at expects frame:id=value, got '" + assignment + "'");

            o.timedSets.push_back ({ (long long) parseNumber (assignment.substr (0, colon), "frame"),
                                     assignment.substr (colon + 1, eq - colon - 1),
                                     (float) parseNumber (assignment.substr (eq + 1), "parameter value") });
        }
        else if (arg == "--pause-after")
        {
            const auto range = value();
            const auto first = range.find (':');
            const auto second = first == std::string::npos ? std::string::npos : range.find (':', first + 1);

            if (second == std::string::npos)
                fail (exitUsage, "--pause-after expects from:to:ms, got '" + range + "'");

            o.pauseFrom = (long long) parseNumber (range.substr (0, first), "frame");
            o.pauseTo = (long long) parseNumber (range.substr (first + 1, second - first - 1), "frame");
            o.pauseMs = (int) parseNumber (range.substr (second + 1), "pause");
        }
        else if (arg == "--save-to")
            o.saveToPath = value();
        else if (arg == "--help" || arg == "-h")
        {
            usage();
            std::exit (exitOk);
        }
        else if (arg.rfind ("--", 0) == 0)
        {
            usage();
            fail (exitUsage, "unknown option " + arg);
        }
        else
            positional.push_back (arg);
    }

    if (positional.size() != 2)
    {
        usage();
        fail (exitUsage, "expected a bundle folder and a plug-in URI");
    }

    o.bundleDir = positional[0];
    o.pluginUri = positional[1];

    if (! (o.rate > 0.0))
        fail (exitUsage, "sample rate must be positive");
    if (o.block <= 0)
        fail (exitUsage, "block length must be positive");
    if (o.instances < 0 || o.lives < 1)
        fail (exitUsage, "--instances and --lives must be positive");
    if (! o.listParameters && o.instances == 0 && o.outPath.empty())
        fail (exitUsage, "--out is required");

    return o;
}

//==============================================================================
/** Owns a LilvNode / LilvNodes and frees it. */
struct NodeDeleter
{
    void operator() (LilvNode* n) const { lilv_node_free (n); }
};
struct NodesDeleter
{
    void operator() (LilvNodes* n) const { lilv_nodes_free (n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;
using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

std::string nodeString (const LilvNode* n)
{
    return n != nullptr ? lilv_node_as_string (n) : "";
}

float nodeFloat (const LilvNode* n, float fallback)
{
    return n != nullptr && (lilv_node_is_float (n) || lilv_node_is_int (n)) ? lilv_node_as_float (n) : fallback;
}

struct ParameterInfo
{
    std::string uri, label;
    float defaultValue, minimum, maximum;
};

/** The plug-in's patch:writable properties that are declared as lv2:Parameter, in Turtle order
    as lilv returns them. */
std::vector<ParameterInfo> findParameters (LilvWorld* world, const LilvPlugin* plugin)
{
    const Node writable (lilv_new_uri (world, LV2_PATCH__writable));
    const Node rdfType (lilv_new_uri (world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"));
    const Node lv2Parameter (lilv_new_uri (world, LV2_CORE_PREFIX "Parameter"));
    const Node rdfsLabel (lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label"));
    const Node lv2Default (lilv_new_uri (world, LV2_CORE__default));
    const Node lv2Minimum (lilv_new_uri (world, LV2_CORE__minimum));
    const Node lv2Maximum (lilv_new_uri (world, LV2_CORE__maximum));

    std::vector<ParameterInfo> result;
    const Nodes properties (lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable.get(), nullptr));

    if (properties == nullptr)
        return result;

    LILV_FOREACH (nodes, it, properties.get())
    {
        const LilvNode* property = lilv_nodes_get (properties.get(), it);

        if (! lilv_world_ask (world, property, rdfType.get(), lv2Parameter.get()))
            continue;

        const auto get = [&] (const LilvNode* predicate) { return Node (lilv_world_get (world, property, predicate, nullptr)); };
        const Node label = get (rdfsLabel.get()), def = get (lv2Default.get()), lo = get (lv2Minimum.get()), hi = get (lv2Maximum.get());

        result.push_back ({ nodeString (property),
                            nodeString (label.get()),
                            nodeFloat (def.get(), 0.0f),
                            nodeFloat (lo.get(), -std::numeric_limits<float>::infinity()),
                            nodeFloat (hi.get(), std::numeric_limits<float>::infinity()) });
    }

    return result;
}

//==============================================================================
/** One port as the host sees it, with the memory connected to it. */
struct PortBinding
{
    enum class Kind { audioIn, audioOut, controlIn, controlOut, atomIn, atomOut, unconnected };

    Kind kind = Kind::unconnected;
    std::string symbol;
    float control = 0.0f;                 // control ports
    std::vector<float> audio;             // audio ports, one block
    std::vector<std::uint64_t> atomStore; // atom ports; 64-bit words keep the sequence aligned
    std::size_t atomCapacity = 0;         // bytes
};

std::vector<float> readInput (const Options& o, int channels, long long& frames)
{
    std::vector<float> data;

    if (o.inPath.empty())
    {
        if (frames < 0)
            frames = (long long) std::llround (o.rate);

        // A sine per channel, each at its own frequency so swapped or mixed channels show up.
        data.resize ((std::size_t) (frames * channels));
        for (long long n = 0; n < frames; ++n)
            for (int c = 0; c < channels; ++c)
            {
                const double freq = 440.0 * (1.0 + 0.5 * c);
                data[(std::size_t) (n * channels + c)] = (float) (0.5 * std::sin (6.283185307179586 * freq * (double) n / o.rate));
            }

        return data;
    }

    std::FILE* f = std::fopen (o.inPath.c_str(), "rb");
    if (f == nullptr)
        fail (exitFile, "cannot open input file " + o.inPath + ": " + std::strerror (errno));

    std::fseek (f, 0, SEEK_END);
    const long bytes = std::ftell (f);
    std::fseek (f, 0, SEEK_SET);

    const long frameBytes = (long) sizeof (float) * channels;
    if (channels <= 0 || bytes < 0 || bytes % frameBytes != 0)
    {
        std::fclose (f);
        fail (exitFile, "input file " + o.inPath + " (" + std::to_string (bytes) + " bytes) is not whole frames of "
                            + std::to_string (channels) + " float32 channels");
    }

    const long long available = bytes / frameBytes;
    if (frames < 0)
        frames = available;
    if (frames > available)
    {
        std::fclose (f);
        fail (exitFile, "input file " + o.inPath + " holds " + std::to_string (available) + " frames, "
                            + std::to_string (frames) + " requested");
    }

    data.resize ((std::size_t) (frames * channels));
    const auto got = std::fread (data.data(), sizeof (float), data.size(), f);
    std::fclose (f);

    if (got != data.size())
        fail (exitFile, "short read from " + o.inPath);

    return data;
}

std::string withTrailingSlash (std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    const Options opts = parseArguments (argc, argv);

    // Load only the given bundle, so whatever else is installed cannot stand in for it.
    // Declared first so that it goes last: every node below belongs to it.
    const std::unique_ptr<LilvWorld, void (*) (LilvWorld*)> worldOwner (lilv_world_new(), lilv_world_free);
    LilvWorld* const world = worldOwner.get();
    {
        char* resolved = realpath (opts.bundleDir.c_str(), nullptr);
        if (resolved == nullptr)
            fail (exitLookup, "bundle folder " + opts.bundleDir + " not found");

        const std::string dir = withTrailingSlash (resolved);
        std::free (resolved);

        const Node bundleUri (lilv_new_file_uri (world, nullptr, dir.c_str()));
        lilv_world_load_bundle (world, bundleUri.get());
    }

    const Node pluginUriNode (lilv_new_uri (world, opts.pluginUri.c_str()));
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUriNode.get());

    if (plugin == nullptr)
        fail (exitLookup, "plug-in <" + opts.pluginUri + "> not found in bundle " + opts.bundleDir);

    if (! lilv_plugin_verify (plugin))
        fail (exitLookup, "plug-in <" + opts.pluginUri + "> has an invalid description");

    const auto parameters = findParameters (world, plugin);

    if (opts.listParameters)
    {
        for (const auto& p : parameters)
            std::printf ("%s\t%s\t%g\t%g\t%g\n", p.uri.c_str(), p.label.c_str(), p.defaultValue, p.minimum, p.maximum);

        return exitOk;
    }

    UridTable urids;
    const LV2_URID atomInt = urids.lookup (LV2_ATOM__Int);
    const LV2_URID atomFloat = urids.lookup (LV2_ATOM__Float);
    const LV2_URID atomChunk = urids.lookup (LV2_ATOM__Chunk);

    // Resolve every --set before anything runs: an unknown ID or a value outside the declared
    // range is a mistake in the caller, not something to pass on silently.
    struct PendingSet
    {
        LV2_URID property;
        float value;
        std::uint32_t time = 0; // frame of the block it is sent at
    };
    std::vector<PendingSet> pendingSets;

    const auto findParameter = [&] (const std::string& id) -> const ParameterInfo& {
        const auto uri = opts.pluginUri + ":" + id;

        for (const auto& p : parameters)
            if (p.uri == uri)
                return p;

        fail (exitLookup, "parameter '" + id + "' is not a writable lv2:Parameter of the plug-in (<" + uri + ">)");
    };

    for (const auto& [id, value] : opts.sets)
    {
        const auto uri = opts.pluginUri + ":" + id;
        const ParameterInfo* info = &findParameter (id);

        if (value < info->minimum || value > info->maximum)
            fail (exitLookup, "value " + std::to_string (value) + " for parameter '" + id + "' is outside its range ["
                                  + std::to_string (info->minimum) + ", " + std::to_string (info->maximum) + "]");

        pendingSets.push_back ({ urids.lookup (uri.c_str()), value });
    }

    struct TimedSet
    {
        long long frame;
        PendingSet set;
    };
    std::vector<TimedSet> timedSets;
    for (const auto& t : opts.timedSets)
    {
        const ParameterInfo& info = findParameter (t.id);
        if (t.value < info.minimum || t.value > info.maximum || t.frame < 0)
            fail (exitLookup, "--set-at " + std::to_string (t.frame) + ":" + t.id + " is outside the render or the parameter's range");
        timedSets.push_back ({ t.frame, { urids.lookup (info.uri.c_str()), t.value } });
    }

    // Options and features. The option values must outlive the instance.
    const auto blockLength = (std::int32_t) opts.block;
    const std::int32_t minBlockLength = 1; // the last block may be shorter than --block
    const auto sampleRate = (float) opts.rate;

    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urids.lookup (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urids.lookup (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t), atomInt, &minBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, urids.lookup (LV2_BUF_SIZE__nominalBlockLength), sizeof (std::int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urids.lookup (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };

    LV2_Feature mapFeature { LV2_URID__map, &urids.map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    {
        const Nodes required (lilv_plugin_get_required_features (plugin));
        std::string missing;

        if (required != nullptr)
        {
            LILV_FOREACH (nodes, it, required.get())
            {
                const std::string uri = lilv_node_as_uri (lilv_nodes_get (required.get(), it));
                bool provided = false;

                for (const auto* f : features)
                    if (f != nullptr && uri == f->URI)
                        provided = true;

                if (! provided)
                    missing += (missing.empty() ? "" : ", ") + uri;
            }
        }

        if (! missing.empty())
            fail (exitInstantiate, "plug-in requires unsupported feature(s): " + missing);
    }

    // Ports.
    const Node audioPortClass (lilv_new_uri (world, LV2_CORE__AudioPort));
    const Node controlPortClass (lilv_new_uri (world, LV2_CORE__ControlPort));
    const Node atomPortClass (lilv_new_uri (world, LV2_ATOM__AtomPort));
    const Node inputPortClass (lilv_new_uri (world, LV2_CORE__InputPort));
    const Node outputPortClass (lilv_new_uri (world, LV2_CORE__OutputPort));
    const Node connectionOptional (lilv_new_uri (world, LV2_CORE__connectionOptional));
    const Node minimumSize (lilv_new_uri (world, LV2_RESIZE_PORT__minimumSize));
    const Node latencyDesignation (lilv_new_uri (world, LV2_CORE__latency));
    const Node designationPredicate (lilv_new_uri (world, LV2_CORE__designation));
    const Node freeWheelingDesignation (lilv_new_uri (world, LV2_CORE__freeWheeling));

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<PortBinding> ports (numPorts);
    std::vector<std::uint32_t> audioIns, audioOuts;
    std::uint32_t controlInputIndex = UINT32_MAX;
    std::size_t outputCapacity = 0;

    // Room for every parameter as a patch:Set (about 72 bytes each, as the plug-in itself
    // assumes when it declares rsz:minimumSize) plus the sequence header.
    const std::size_t atomDefault = 65536 + 96 * (parameters.size() + pendingSets.size());

    for (std::uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        auto& b = ports[i];
        b.symbol = nodeString (lilv_port_get_symbol (plugin, port));

        const bool isInput = lilv_port_is_a (plugin, port, inputPortClass.get());
        const bool isOutput = lilv_port_is_a (plugin, port, outputPortClass.get());

        if (lilv_port_is_a (plugin, port, audioPortClass.get()))
        {
            b.kind = isInput ? PortBinding::Kind::audioIn : PortBinding::Kind::audioOut;
            b.audio.assign ((std::size_t) opts.block, 0.0f);
            (isInput ? audioIns : audioOuts).push_back (i);
        }
        else if (lilv_port_is_a (plugin, port, controlPortClass.get()))
        {
            b.kind = isInput ? PortBinding::Kind::controlIn : PortBinding::Kind::controlOut;
            LilvNode *def = nullptr, *lo = nullptr, *hi = nullptr;
            lilv_port_get_range (plugin, port, &def, &lo, &hi);
            b.control = nodeFloat (def, nodeFloat (lo, 0.0f));

            // Rendering faster than real time, as a host bouncing a session does.
            const Node designation (lilv_port_get (plugin, port, designationPredicate.get()));
            if (isInput && opts.freewheel && designation != nullptr && lilv_node_equals (designation.get(), freeWheelingDesignation.get()))
                b.control = 1.0f;

            lilv_node_free (def);
            lilv_node_free (lo);
            lilv_node_free (hi);
        }
        else if (lilv_port_is_a (plugin, port, atomPortClass.get()))
        {
            b.kind = isInput ? PortBinding::Kind::atomIn : PortBinding::Kind::atomOut;
            const Node declared (lilv_port_get (plugin, port, minimumSize.get()));
            const auto wanted = declared != nullptr ? (std::size_t) std::max (0, lilv_node_as_int (declared.get())) : 0;
            b.atomCapacity = std::max (wanted, atomDefault);
            if (! isInput && opts.notifyCapacity > 0)
                b.atomCapacity = (std::size_t) opts.notifyCapacity;
            if (! isInput)
                outputCapacity = b.atomCapacity;
            b.atomStore.assign ((b.atomCapacity + 7) / 8, 0);

            if (isInput && controlInputIndex == UINT32_MAX)
                controlInputIndex = i;
        }
        else if (lilv_port_has_property (plugin, port, connectionOptional.get()))
        {
            b.kind = PortBinding::Kind::unconnected;
        }
        else
        {
            fail (exitInstantiate, "port " + std::to_string (i) + " (" + b.symbol + ") has a type this host does not support");
        }

        if (! isInput && ! isOutput && b.kind != PortBinding::Kind::unconnected)
            fail (exitInstantiate, "port " + std::to_string (i) + " (" + b.symbol + ") is neither input nor output");
    }

    if ((! pendingSets.empty() || ! timedSets.empty()) && controlInputIndex == UINT32_MAX)
        fail (exitInstantiate, "parameters were given but the plug-in has no atom input port to receive them");

    const LV2_URID patchSet = urids.lookup (LV2_PATCH__Set);
    const LV2_URID patchProperty = urids.lookup (LV2_PATCH__property);
    const LV2_URID patchValue = urids.lookup (LV2_PATCH__value);

    const auto connectPorts = [&] (LilvInstance* target, std::vector<PortBinding>& bindings) {
        for (std::uint32_t i = 0; i < numPorts; ++i)
        {
            auto& b = bindings[i];
            void* data = nullptr;

            switch (b.kind)
            {
                case PortBinding::Kind::audioIn:
                case PortBinding::Kind::audioOut: data = b.audio.data(); break;
                case PortBinding::Kind::controlIn:
                case PortBinding::Kind::controlOut: data = &b.control; break;
                case PortBinding::Kind::atomIn:
                case PortBinding::Kind::atomOut: data = b.atomStore.data(); break;
                case PortBinding::Kind::unconnected: break;
            }

            lilv_instance_connect_port (target, i, data);
        }
    };

    // Atom ports before a block: inputs get a fresh sequence (with `sets` on the control input),
    // outputs get their whole capacity to write into.
    const auto prepareAtomPorts = [&] (std::vector<PortBinding>& bindings, LV2_Atom_Forge& f, const std::vector<PendingSet>& sets) {
        for (std::uint32_t i = 0; i < numPorts; ++i)
        {
            auto& b = bindings[i];

            if (b.kind == PortBinding::Kind::atomIn)
            {
                lv2_atom_forge_set_buffer (&f, reinterpret_cast<std::uint8_t*> (b.atomStore.data()), b.atomCapacity);
                LV2_Atom_Forge_Frame sequence;
                bool ok = lv2_atom_forge_sequence_head (&f, &sequence, 0) != 0;

                if (i == controlInputIndex)
                {
                    for (const auto& s : sets)
                    {
                        LV2_Atom_Forge_Frame object;
                        ok = ok && lv2_atom_forge_frame_time (&f, (std::int64_t) s.time) != 0;
                        ok = ok && lv2_atom_forge_object (&f, &object, 0, patchSet) != 0;
                        ok = ok && lv2_atom_forge_key (&f, patchProperty) != 0;
                        ok = ok && lv2_atom_forge_urid (&f, s.property) != 0;
                        ok = ok && lv2_atom_forge_key (&f, patchValue) != 0;
                        ok = ok && lv2_atom_forge_float (&f, s.value) != 0;
                        if (ok)
                            lv2_atom_forge_pop (&f, &object);
                    }
                }

                if (! ok)
                    fail (exitInstantiate, "atom input buffer of " + std::to_string (b.atomCapacity) + " bytes is too small for the parameter messages");

                lv2_atom_forge_pop (&f, &sequence);
            }
            else if (b.kind == PortBinding::Kind::atomOut)
            {
                auto* atom = reinterpret_cast<LV2_Atom*> (b.atomStore.data());
                atom->type = atomChunk;
                atom->size = (std::uint32_t) (b.atomCapacity - sizeof (LV2_Atom));
            }
        }
    };

    if (opts.instances > 0)
    {
        if (controlInputIndex == UINT32_MAX)
            fail (exitInstantiate, "the plug-in has no atom input port to receive parameter messages");

        std::vector<const ParameterInfo*> hopParameters, variedParameters;
        for (const auto& id : opts.hops)
            hopParameters.push_back (&findParameter (id));
        for (const auto& id : opts.varied)
            variedParameters.push_back (&findParameter (id));

        // lilv's world and library list are not made for concurrent use: its calls take turns;
        // the plug-in's own calls (connect, activate, run, deactivate) run side by side.
        std::mutex lilvCalls;
        std::atomic<long long> hopsSent { 0 }, pausedEndings { 0 };

        const auto liveLives = [&] (int thread) {
            std::mt19937 random (opts.seed * 7919u + (unsigned) thread);
            const auto draw = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); };

            for (int life = 0; life < opts.lives; ++life)
            {
                auto bindings = ports;
                LilvInstance* mine = nullptr;
                {
                    const std::lock_guard<std::mutex> turn (lilvCalls);
                    mine = lilv_plugin_instantiate (plugin, opts.rate, features);
                }
                if (mine == nullptr)
                    fail (exitInstantiate, "instantiation of <" + opts.pluginUri + "> failed");

                connectPorts (mine, bindings);
                lilv_instance_activate (mine);

                LV2_Atom_Forge f;
                lv2_atom_forge_init (&f, &urids.map);
                const int blocks = draw (4, 40);
                const bool pauseAtTheEnd = draw (0, 1) == 1;
                std::vector<PendingSet> sets;

                for (int b = 0; b < blocks; ++b)
                {
                    sets.clear();
                    const bool hop = ! hopParameters.empty() && (b % 3 == 1 || (b == blocks - 1 && ! pauseAtTheEnd));
                    if (hop)
                    {
                        const auto* p = hopParameters[(std::size_t) draw (0, (int) hopParameters.size() - 1)];
                        sets.push_back ({ urids.lookup (p->uri.c_str()), p->maximum });
                        for (const auto* v : variedParameters)
                            sets.push_back ({ urids.lookup (v->uri.c_str()),
                                              std::uniform_real_distribution<float> (v->minimum, v->maximum) (random) });
                        hopsSent.fetch_add (1);
                    }

                    prepareAtomPorts (bindings, f, sets);
                    for (const auto index : audioIns)
                        for (int k = 0; k < opts.block; ++k)
                            bindings[index].audio[(std::size_t) k] = 0.25f * std::sin (0.05f * (float) (b * opts.block + k));

                    lilv_instance_run (mine, (std::uint32_t) opts.block);
                }

                if (pauseAtTheEnd)
                {
                    pausedEndings.fetch_add (1);
                    std::this_thread::sleep_for (std::chrono::milliseconds (draw (0, 250)));
                }

                lilv_instance_deactivate (mine);
                const std::lock_guard<std::mutex> turn (lilvCalls);
                lilv_instance_free (mine);
            }
        };

        std::vector<std::thread> threads;
        for (int t = 0; t < opts.instances; ++t)
            threads.emplace_back (liveLives, t);
        for (auto& t : threads)
            t.join();

        std::printf ("%d instance(s) x %d lives, %lld hop(s) sent, %lld life(s) ended after a pause\n", opts.instances,
                     opts.lives, hopsSent.load(), pausedEndings.load());
        return exitOk;
    }

    // Input signal.
    long long frames = opts.frames;
    const auto numIn = (int) audioIns.size();
    const auto numOut = (int) audioOuts.size();
    const auto input = readInput (opts, numIn, frames);
    std::vector<float> output ((std::size_t) (frames * numOut), 0.0f);

    // Instantiate, connect, activate.
    LilvInstance* instance = lilv_plugin_instantiate (plugin, opts.rate, features);

    if (instance == nullptr)
        fail (exitInstantiate, "instantiation of <" + opts.pluginUri + "> failed");

    connectPorts (instance, ports);
    lilv_instance_activate (instance);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.map);

    long long outputEvents = 0;

    // The saved state, restored through the plug-in's state interface between two blocks.
    std::string savedState;
    if (! opts.statePath.empty())
    {
        std::FILE* f = std::fopen (opts.statePath.c_str(), "rb");
        if (f == nullptr)
            fail (exitFile, "cannot open state file " + opts.statePath);
        char chunk[4096];
        for (std::size_t got; (got = std::fread (chunk, 1, sizeof (chunk), f)) > 0;)
            savedState.append (chunk, got);
        std::fclose (f);
    }

    struct StateSource
    {
        LV2_URID key, type;
        const std::string* text;
    } stateSource { urids.lookup ((opts.pluginUri + ":StateString").c_str()), urids.lookup (LV2_ATOM__String), &savedState };

    const auto restoreState = [&] {
        const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (iface == nullptr || iface->restore == nullptr)
            fail (exitInstantiate, "the plug-in has no state interface");

        const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            const auto* source = static_cast<const StateSource*> (handle);
            if (key != source->key)
                return nullptr;
            *size = source->text->size() + 1;
            *type = source->type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return source->text->c_str();
        };

        LV2_State_Status status = LV2_STATE_SUCCESS;
        const long long growth = peakResidentGrowthKiB ([&] {
            status = iface->restore (lilv_instance_get_handle (instance), retrieve, &stateSource, 0, features);
        });
        // A refused state is the plug-in's answer, not the host's failure: as a host does, this
        // one goes on with what the plug-in has.
        std::printf ("state restore: answered %d\n", (int) status);
        std::printf ("state restore: peak resident +%lld kB\n", growth);
    };

    // Every patch:Set the plug-in sends, and how full its output buffers got.
    std::FILE* patchLog = nullptr;
    if (! opts.patchLogPath.empty() && (patchLog = std::fopen (opts.patchLogPath.c_str(), "wb")) == nullptr)
        fail (exitFile, "cannot create patch log " + opts.patchLogPath);
    const LV2_URID atomObject = urids.lookup (LV2_ATOM__Object);
    const LV2_URID atomUrid = urids.lookup (LV2_ATOM__URID);
    const std::string parameterPrefix = opts.pluginUri + ":";
    long long patchSets = 0, incompletePatchSets = 0;
    std::size_t fullestOutput = 0;
    long long block = 0;
    std::vector<double> runNsWithPatchSets, runNsWithout;

    std::uint32_t latencyPort = UINT32_MAX;
    float lastLatency = -1.0f;
    for (std::uint32_t i = 0; i < numPorts; ++i)
    {
        const Node designation (lilv_port_get (plugin, lilv_plugin_get_port_by_index (plugin, i), designationPredicate.get()));
        if (ports[i].kind == PortBinding::Kind::controlOut && designation != nullptr && lilv_node_equals (designation.get(), latencyDesignation.get()))
            latencyPort = i;
    }

    // Hops while rendering, and a thread of the host saving the state meanwhile.
    std::vector<const ParameterInfo*> renderHops;
    for (const auto& id : opts.hops)
        renderHops.push_back (&findParameter (id));
    std::mt19937 hopRandom (opts.seed);
    long long renderHopsSent = 0;

    std::atomic<bool> stopSaving { false };
    std::vector<std::string> savedStates; // the saving thread's until it has been joined
    std::thread saver;

    // One save through the state interface, as a host does it: the state string it stored.
    const auto saveState = [&] (const LV2_State_Interface* iface) {
        struct Sink
        {
            LV2_URID key;
            std::string text;
        } sink { stateSource.key, {} };

        const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) -> LV2_State_Status {
            auto* target = static_cast<Sink*> (handle);
            if (key == target->key && value != nullptr)
                target->text.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
            return LV2_STATE_SUCCESS;
        };

        if (iface->save (lilv_instance_get_handle (instance), store, &sink, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features)
            != LV2_STATE_SUCCESS)
            fail (exitInstantiate, "the plug-in could not save its state");
        return sink.text;
    };

    const auto stateInterface = [&] {
        const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (iface == nullptr || iface->save == nullptr)
            fail (exitInstantiate, "the plug-in has no state interface");
        return iface;
    };

    const auto startSaving = [&] {
        saver = std::thread ([&, iface = stateInterface()] {
            while (! stopSaving.load())
            {
                savedStates.push_back (saveState (iface));
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
    };

    for (long long start = 0; start < frames; start += opts.block, ++block)
    {
        const auto n = (std::uint32_t) std::min<long long> (opts.block, frames - start);

        if (! savedState.empty() && block == opts.restoreAt)
            restoreState();

        if (block == opts.reactivateAt)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_activate (instance);
        }

        // Saving starts once the state is in: a restore may not run beside a save.
        const bool restored = savedState.empty() || block >= opts.restoreAt;
        if (! opts.savesPath.empty() && restored && ! saver.joinable())
            startSaving();

        // The parameter messages go in the first block only; a hop every third block.
        auto sets = start == 0 ? pendingSets : std::vector<PendingSet> {};
        for (const auto& t : timedSets)
            if (t.frame >= start && t.frame < start + (long long) n)
                sets.push_back ({ t.set.property, t.set.value, (std::uint32_t) (t.frame - start) });
        std::stable_sort (sets.begin(), sets.end(), [] (const PendingSet& a, const PendingSet& b) { return a.time < b.time; });
        if (! renderHops.empty() && restored && block % 3 == 1)
        {
            const auto* p = renderHops[std::uniform_int_distribution<std::size_t> (0, renderHops.size() - 1) (hopRandom)];
            sets.push_back ({ urids.lookup (p->uri.c_str()), p->maximum });
            ++renderHopsSent;
        }
        prepareAtomPorts (ports, forge, sets);

        for (int c = 0; c < numIn; ++c)
        {
            auto& buffer = ports[audioIns[(std::size_t) c]].audio;
            for (std::uint32_t k = 0; k < n; ++k)
                buffer[k] = input[(std::size_t) ((start + k) * numIn + c)];
        }

        const auto runStart = std::chrono::steady_clock::now();
        lilv_instance_run (instance, n);
        const auto runEnd = std::chrono::steady_clock::now();

        // What a host reads from the latency port after each block, logged when it changes.
        if (latencyPort != UINT32_MAX && (block == 0 || ports[latencyPort].control != lastLatency))
        {
            lastLatency = ports[latencyPort].control;
            std::printf ("latency after block %lld: %g\n", block, (double) lastLatency);
        }

        const auto runNs = std::chrono::duration<double, std::nano> (runEnd - runStart).count();
        const long long patchSetsBefore = patchSets;

        for (int c = 0; c < numOut; ++c)
        {
            const auto& buffer = ports[audioOuts[(std::size_t) c]].audio;
            for (std::uint32_t k = 0; k < n; ++k)
                output[(std::size_t) ((start + k) * numOut + c)] = buffer[k];
        }

        for (const auto& b : ports)
        {
            if (b.kind != PortBinding::Kind::atomOut)
                continue;

            const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (b.atomStore.data());
            if (seq->atom.type != urids.lookup (LV2_ATOM__Sequence))
                continue;

            fullestOutput = std::max (fullestOutput, (std::size_t) seq->atom.size + sizeof (LV2_Atom));

            LV2_ATOM_SEQUENCE_FOREACH (seq, ev)
            {
                ++outputEvents;

                if (ev->body.type != atomObject)
                    continue;

                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
                if (object->body.otype != patchSet)
                    continue;

                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);

                if (property == nullptr || property->type != atomUrid || value == nullptr || value->type != atomFloat)
                {
                    ++incompletePatchSets;
                    continue;
                }

                ++patchSets;
                const char* uri = urids.reverse (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                std::string id = uri != nullptr ? uri : "";
                if (id.rfind (parameterPrefix, 0) == 0)
                    id = id.substr (parameterPrefix.size());

                if (patchLog != nullptr)
                    std::fprintf (patchLog, "%lld\t%s\t%.9g\n", block, id.c_str(), (double) reinterpret_cast<const LV2_Atom_Float*> (value)->body);
            }
        }

        (patchSets > patchSetsBefore ? runNsWithPatchSets : runNsWithout).push_back (runNs);

        if (opts.realtime)
            std::this_thread::sleep_for (std::chrono::microseconds ((long long) (1.0e6 * n / opts.rate)));
        if (start >= opts.pauseFrom && start < opts.pauseTo)
            std::this_thread::sleep_for (std::chrono::milliseconds (opts.pauseMs));
    }

    if (patchLog != nullptr)
        std::fclose (patchLog);

    if (saver.joinable())
    {
        stopSaving.store (true);
        saver.join();

        std::FILE* saves = std::fopen (opts.savesPath.c_str(), "wb");
        if (saves == nullptr)
            fail (exitFile, "cannot create " + opts.savesPath);
        for (const auto& text : savedStates)
            std::fprintf (saves, "%s\n", text.c_str());
        if (std::fclose (saves) != 0)
            fail (exitFile, "could not write " + opts.savesPath);

        std::printf ("saved %zu state(s) while %lld hop(s) were sent\n", savedStates.size(), renderHopsSent);
    }

    if (! opts.saveToPath.empty())
    {
        std::FILE* f = std::fopen (opts.saveToPath.c_str(), "wb");
        const auto text = saveState (stateInterface());
        if (f == nullptr || std::fwrite (text.data(), 1, text.size(), f) != text.size() || std::fclose (f) != 0)
            fail (exitFile, "could not write " + opts.saveToPath);
    }

    lilv_instance_deactivate (instance);

    // Report the output control ports (latency among them) for the caller's log.
    for (std::uint32_t i = 0; i < numPorts; ++i)
    {
        if (ports[i].kind != PortBinding::Kind::controlOut)
            continue;

        const Node designation (lilv_port_get (plugin, lilv_plugin_get_port_by_index (plugin, i), designationPredicate.get()));
        const bool isLatency = designation != nullptr && lilv_node_equals (designation.get(), latencyDesignation.get());
        std::printf ("%s %s=%g\n", isLatency ? "latency" : "control", ports[i].symbol.c_str(), (double) ports[i].control);
    }

    if (! opts.patchLogPath.empty())
        std::printf ("patch:Set received %lld, incomplete %lld, fullest output buffer %zu of %zu bytes\n", patchSets,
                     incompletePatchSets, fullestOutput, outputCapacity);

    const auto median = [] (std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::nth_element (v.begin(), v.begin() + (std::ptrdiff_t) (v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    if (! opts.patchLogPath.empty())
        std::printf ("run() median: %.0f ns in %zu block(s) with patch:Set output, %.0f ns in %zu without\n",
                     median (runNsWithPatchSets), runNsWithPatchSets.size(), median (runNsWithout), runNsWithout.size());

    std::printf ("rendered %lld frames, %d in, %d out, block %d, rate %g, %zu parameter message(s) sent, %lld output event(s)\n",
                 frames, numIn, numOut, opts.block, opts.rate, pendingSets.size(), outputEvents);

    lilv_instance_free (instance);

    std::FILE* out = std::fopen (opts.outPath.c_str(), "wb");
    if (out == nullptr)
        fail (exitFile, "cannot create output file " + opts.outPath + ": " + std::strerror (errno));

    const auto written = std::fwrite (output.data(), sizeof (float), output.size(), out);
    const bool closed = std::fclose (out) == 0;

    if (written != output.size() || ! closed)
        fail (exitFile, "could not write " + opts.outPath);

    return exitOk;
}
