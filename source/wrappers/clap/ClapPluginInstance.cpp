/*
 * Presents one JUCE processor to a CLAP host. The constructor fills the C function table, init
 * builds the processor and parameter table that later calls rely on, and the extension tables at
 * the end forward into the same instance. In a block, host events are applied between rendered
 * slices; changes the processor makes itself pass through the listener callbacks into `outgoing`
 * and leave at the end of the block or in a flush. Requests for the main thread are gathered as
 * bits in mainThreadTasks and served by onMainThread. State travels in a checked frame, and the
 * editor lives in an EditorWindow that depends on the shared message loop.
 */
#include "wrappers/clap/ClapPluginInstance.h"

#include "wrappers/clap/ClapParameterIds.h"

#include "core/DocumentLimits.h"
#include "core/StateRestoreWatch.h"
#include "core/UserEditRecorder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qs::clap
{

namespace
{
/** Set while the host's own change (a parameter event, a state load) is being applied on this
    thread, so that the listener does not send it back to the host as the plug-in's change. Only
    the parameter the host set is held back (all of them for a state load): a change the
    processor makes to other parameters in response, a slot switch for instance, is its own and
    reaches the host. */
struct HostChange
{
    // Compared by address and not dereferenced here. Null means that no host change is being
    // applied on this thread; two instances driven by one thread are told apart by it.
    const void* instance = nullptr;
    int parameterIndex = -1; // -1: every parameter
};

// Per thread, so that a knob moved in the editor is still reported while the audio thread is
// applying automation to the same parameter.
thread_local HostChange currentHostChange;

// Marks the host's change for the length of a block of code. Scopes may nest: the destructor puts
// back the mark it replaced, also when the block is left early by a return.
class HostChangeScope
{
public:
    HostChangeScope (const void* instance, int parameterIndex) noexcept : previous (currentHostChange)
    {
        currentHostChange = { instance, parameterIndex };
    }

    ~HostChangeScope() { currentHostChange = previous; }

    static bool isFromHost (const void* instance, int parameterIndex) noexcept
    {
        // With a mark for parameter 5, index 5 gives true and index 7 gives false. Asking with
        // index -1 gives true only under a state load's mark of -1, which is how
        // audioProcessorChanged tells a load from a single parameter event.
        return currentHostChange.instance == instance
               && (currentHostChange.parameterIndex < 0 || currentHostChange.parameterIndex == parameterIndex);
    }

private:
    HostChange previous;
    JUCE_DECLARE_NON_COPYABLE (HostChangeScope)
};

/** Saved state: a 20-byte frame around the processor's own blob, so that a truncated or foreign
    stream is refused before it reaches the processor.
        0  magic "QSCP"
        4  format version (uint32, little-endian)
        8  payload size in bytes (uint64, little-endian)
       16  FNV-1a 32 of the payload (uint32, little-endian)
       20  payload: getStateInformation() */
namespace StateFrame
{
// Four bytes without a terminating zero, so it has to be compared and copied by length, not as a C
// string.
constexpr char magic[4] = { 'Q', 'S', 'C', 'P' };
// loadState accepts exactly this number. Raising it makes states saved with the previous number
// unreadable unless loadState learns to take both.
constexpr uint32_t version = 1;
// 4 bytes magic + 4 version + 8 size + 4 checksum = 20. The offsets used in saveState and
// loadState have to change together with this.
constexpr size_t headerSize = 20;
// Upper limit for one stream call. A 150000-byte payload is requested as 65536, 65536 and 18928
// bytes if the host takes each request whole.
constexpr size_t streamChunk = 1 << 16;

void putU32 (uint8_t* p, uint32_t v) noexcept
{
    // Shifting, rather than copying the integer's memory, fixes the byte order whatever the
    // machine: version 1 is written as 01 00 00 00.
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (v >> (8 * i));
}

void putU64 (uint8_t* p, uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        p[i] = (uint8_t) (v >> (8 * i));
}

uint32_t getU32 (const uint8_t* p) noexcept
{
    uint32_t v = 0;
    // The cast comes before the shift because a uint8_t would be promoted to a signed int, and a
    // top byte of 0x80 or more would be shifted into its sign bit.
    for (int i = 0; i < 4; ++i)
        v |= (uint32_t) p[i] << (8 * i);
    return v;
}

uint64_t getU64 (const uint8_t* p) noexcept
{
    uint64_t v = 0;
    // The cast to 64 bits is needed here: the upper four bytes are shifted by 32 to 56, more than
    // an int can hold.
    for (int i = 0; i < 8; ++i)
        v |= (uint64_t) p[i] << (8 * i);
    return v;
}

// Uses the same hash function as the parameter ids, so changing that function would also make
// existing saved states fail their checksum.
uint32_t checksum (const void* data, size_t size) noexcept
{
    return fnv1a32 ({ static_cast<const char*> (data), size });
}
} // namespace StateFrame

/** Writes all bytes, in chunks, accepting partial writes. */
bool writeAll (const clap_ostream_t* stream, const void* data, size_t size)
{
    auto* bytes = static_cast<const uint8_t*> (data);

    while (size > 0)
    {
        const auto request = std::min (size, StateFrame::streamChunk);
        const auto written = stream->write (stream, bytes, (uint64_t) request);

        // A write of 0 bytes counts as failure, since repeating it could loop for good. A count
        // above the request is refused too, because subtracting it could wrap the unsigned `size`
        // round to a huge number.
        if (written <= 0 || (uint64_t) written > request)
            return false;

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

/** Reads exactly `size` bytes, in chunks, accepting partial reads. False when the stream ends
    first or fails. */
bool readExactly (const clap_istream_t* stream, void* destination, size_t size)
{
    auto* bytes = static_cast<uint8_t*> (destination);

    while (size > 0)
    {
        const auto request = std::min (size, StateFrame::streamChunk);
        const auto got = stream->read (stream, bytes, (uint64_t) request);

        // 0 is the end of the stream and a negative count an error; both mean that the wanted
        // bytes are not all there. What was read before stays in the destination, so callers must
        // not use it after false.
        if (got <= 0 || (uint64_t) got > request)
            return false;

        bytes += got;
        size -= (size_t) got;
    }

    return true;
}

void copyString (const juce::String& text, char* destination, size_t capacity)
{
    if (capacity == 0)
        return;

    // Leaves a valid empty string even if nothing is copied. Text longer than the buffer is cut to
    // fit, with room kept for the terminating zero.
    destination[0] = 0;
    text.copyToUTF8 (destination, capacity);
}
} // namespace

//==============================================================================
double PluginInstance::Parameter::toPlain (float normalised) const
{
    // Turns JUCE's 0..1 into the parameter's own units: on a linear range of -60 to 0, a
    // normalised 0.5 becomes -30. A parameter without a range uses 0..1 on the CLAP side as well.
    normalised = juce::jlimit (0.0f, 1.0f, normalised);
    return ranged != nullptr ? (double) ranged->convertFrom0to1 (normalised) : (double) normalised;
}

float PluginInstance::Parameter::toNormalised (double plain) const
{
    // Has to come before the clamp, as a NaN compares false with both limits and would pass
    // through it. Infinities also become the default instead of the nearest limit.
    if (! std::isfinite (plain))
        plain = defaultValue;

    // Values outside the range are pulled to its edge: on a range of -60 to 0, a plain 12 becomes
    // 0 and so a normalised 1.0.
    plain = juce::jlimit (minValue, maxValue, plain);
    return ranged != nullptr ? ranged->convertTo0to1 ((float) plain) : (float) plain;
}

//==============================================================================
PluginInstance* PluginInstance::from (const clap_plugin_t* plugin) noexcept
{
    // plugin_data was set to `this` by the constructor, so no lookup table is needed. The cast
    // holds only for a clap_plugin that this class filled in.
    return plugin != nullptr ? static_cast<PluginInstance*> (plugin->plugin_data) : nullptr;
}

// Only fills in the function table. The host's extensions are looked up in init, because CLAP does
// not let a plug-in call the host while the factory is creating it.
PluginInstance::PluginInstance (const clap_host_t* hostIn, const clap_plugin_descriptor_t* descriptor)
    : host (hostIn)
{
    clapPlugin.desc = descriptor;
    clapPlugin.plugin_data = this;
    clapPlugin.init = [] (const clap_plugin_t* p) { return from (p)->init(); };
    // clapPlugin is a member of the instance, so the host's pointer to it ends here together with
    // everything else.
    clapPlugin.destroy = [] (const clap_plugin_t* p) { delete from (p); };
    clapPlugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
        return from (p)->activate (rate, minFrames, maxFrames);
    };
    clapPlugin.deactivate = [] (const clap_plugin_t* p) { from (p)->deactivate(); };
    clapPlugin.start_processing = [] (const clap_plugin_t* p) { return from (p)->startProcessing(); };
    clapPlugin.stop_processing = [] (const clap_plugin_t* p) { from (p)->stopProcessing(); };
    clapPlugin.reset = [] (const clap_plugin_t* p) { from (p)->reset(); };
    clapPlugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) -> clap_process_status {
        return process != nullptr ? from (p)->process (*process) : CLAP_PROCESS_ERROR;
    };
    clapPlugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p)->getExtension (id); };
    clapPlugin.on_main_thread = [] (const clap_plugin_t* p) { from (p)->onMainThread(); };
}

PluginInstance::~PluginInstance()
{
    // The editor works on the processor, so the window has to go while the processor still exists.
    editorWindow.reset();

    if (processor != nullptr)
    {
        // Covers a host that destroys the plug-in without deactivating it first, so
        // releaseResources is still called before the processor is deleted.
        if (active.load())
            deactivate();

        // The order matters: first no more callbacks into this object, then the second pointer to
        // the same processor is dropped, then the processor itself is deleted.
        processor->removeListener (this);
        processorWork = nullptr;
        processor.reset();
    }

    // The timer would otherwise fire into a deleted instance. timerId stays CLAP_INVALID_ID when
    // there was no timer support or the registration failed.
    if (timerId != CLAP_INVALID_ID && hostTimers != nullptr && hostTimers->unregister_timer != nullptr)
        hostTimers->unregister_timer (host, timerId);

    // The host pointer is the key under which the loop knows this instance. If the descriptors
    // were registered through it, the loop moves them to the next remaining client.
    if (registeredWithLoop)
        messageLoop->removeFdClient (host);
}

template <typename Extension>
const Extension* PluginInstance::hostExtension (const char* id) const
{
    // A missing extension comes back as null, so the code that uses one tests the table pointer
    // and then the function pointer before calling.
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;

    return static_cast<const Extension*> (host->get_extension (host, id));
}

//==============================================================================
bool PluginInstance::init()
{
    if (processor != nullptr)
        return true;

    hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
    hostState = hostExtension<clap_host_state_t> (CLAP_EXT_STATE);
    hostLatency = hostExtension<clap_host_latency_t> (CLAP_EXT_LATENCY);
    hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);
    hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    hostFds = hostExtension<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);

    // JUCE's global factory function, hence the leading `::`. The instance owns the result.
    processor.reset (::createPluginFilter());

    if (processor == nullptr)
        return false;

    // The processor keeps a pointer to this member; process refreshes its content from the host's
    // transport before and during rendering.
    processor->setPlayHead (&playHead);

    // The processor's message-thread work (a slot switch's load, a file step) is done on the
    // host's visits to the main thread, which the host makes when asked: a host may offer no
    // timer, and one rendering offline may not run its main thread between blocks unless asked.
    processorWork = dynamic_cast<qs::core::MessageThreadWork*> (processor.get());
    if (processorWork != nullptr)
        processorWork->setMessageThreadVisitRequest ([this] { requestMainThreadTask (taskProcessorWork); });

    // Audio configurations: stereo, and mono when the processor takes it.
    audioConfigs.push_back ({ 0, "Stereo", 2 });
    {
        // Stereo is listed without asking and becomes the starting layout below, while mono is
        // only offered after this check. The list stays as it is after init, and currentConfig is
        // an index into it.
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());

        if (processor->checkBusesLayoutSupported (mono))
            audioConfigs.push_back ({ 1, "Mono", 1 });
    }

    // A processor that refuses stereo makes init fail, even if it would accept mono.
    if (! applyAudioConfig (audioConfigs.front()))
        return false;

    // Parameters: CLAP ids from the string IDs, in the processor's order.
    const auto& juceParameters = processor->getParameters();
    // Sized once and not resized later: getParamInfo hands out the addresses of these elements as
    // cookies, and a reallocation would leave the host with dangling ones.
    parameters.resize ((size_t) juceParameters.size());
    idToIndex.reserve (parameters.size());

    for (int i = 0; i < juceParameters.size(); ++i)
    {
        auto* param = juceParameters.getUnchecked (i);
        auto& p = parameters[(size_t) i];
        p.param = param;
        p.ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        // A parameter without a string ID falls back to its index, so the third one is hashed from
        // "2". Such an id holds only as long as the parameter keeps its position.
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param);
        const auto stringId = withId != nullptr ? withId->getParameterID() : juce::String (i);
        p.id = parameterIdFor (stringId.toStdString());

        if (p.ranged != nullptr)
        {
            // The host sees the range in real units. Skewed ranges still report their plain start
            // and end; the curve is applied in toPlain and toNormalised.
            const auto& range = p.ranged->getNormalisableRange();
            p.minValue = (double) range.start;
            p.maxValue = (double) range.end;
        }

        // JUCE keeps the default normalised while CLAP wants it plain. p.ranged must already be
        // set, since toPlain converts through it.
        p.defaultValue = p.toPlain (param->getDefaultValue());

        // Choices and switches have a name for each step and are marked as enums; integers are
        // only stepped. The last branch catches on/off parameters that are not built on a range.
        // textToValue relies on the stepped flag.
        if (dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr || dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
            p.flags |= CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;
        else if (dynamic_cast<juce::AudioParameterInt*> (param) != nullptr)
            p.flags |= CLAP_PARAM_IS_STEPPED;
        else if (p.ranged == nullptr && param->isBoolean())
            p.flags |= CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;

        if (param->isAutomatable())
            p.flags |= CLAP_PARAM_IS_AUTOMATABLE;

        // Nested groups become CLAP's module path, outermost first: a parameter in "Low" inside
        // "EQ" gets "EQ/Low". One outside any group gets an empty path.
        juce::StringArray groupNames;
        for (const auto* group : processor->getParameterTree().getGroupsForParameter (param))
            groupNames.add (group->getName());
        p.module = groupNames.joinIntoString ("/");

        idToIndex.emplace_back (p.id, (size_t) i);
    }

    // Sorted by id for the binary search in findParameter. The sort also puts equal ids side by
    // side, which the duplicate check below needs.
    std::sort (idToIndex.begin(), idToIndex.end());

    const auto duplicate = std::adjacent_find (idToIndex.begin(), idToIndex.end(),
                                               [] (const auto& a, const auto& b) { return a.first == b.first; });

    // CLAP_INVALID_ID is the largest 32-bit value, so after sorting it could only be the last
    // entry, and looking at the back is enough.
    if (duplicate != idToIndex.end() || (! idToIndex.empty() && idToIndex.back().first == CLAP_INVALID_ID))
    {
        // Two string IDs share a hash: ids could not be stable. The tests keep this from shipping.
        jassertfalse;
        return false;
    }

    // Must come before addListener: the callbacks write into these slots, and resize may not run
    // while changes are being reported.
    outgoing.resize (parameters.size());
    processor->addListener (this);

    // JUCE's message loop runs on the host's main thread, driven by a host timer and the host's
    // watch on JUCE's file descriptors.
    if (hostTimers != nullptr && hostTimers->register_timer != nullptr)
        if (! hostTimers->register_timer (host, 16, &timerId))
            timerId = CLAP_INVALID_ID;

    // Both functions are required, because the message loop has to be able to take descriptors
    // back when it moves them to another instance.
    if (hostFds != nullptr && hostFds->register_fd != nullptr && hostFds->unregister_fd != nullptr)
    {
        messageLoop->addFdClient ({ host, hostFds });
        registeredWithLoop = true;
    }

    // Recorded without telling the host, which reads the latency itself through the extension.
    // Later checks compare against this value.
    reportedLatency.store (processor->getLatencySamples());
    return true;
}

bool PluginInstance::activate (double newSampleRate, uint32_t /*minFrames*/, uint32_t maxFrames)
{
    // A second activate without a deactivate in between is refused, as is a sample rate of zero or
    // less.
    if (processor == nullptr || active.load() || newSampleRate <= 0.0)
        return false;

    // While this is set, checkLatency ignores latency callbacks made from inside prepareToPlay;
    // the comparison at the end of this method reports the result once.
    const juce::ScopedValueSetter<bool> scope (activating, true);

    sampleRate = newSampleRate;
    maxFramesCount = juce::jmax (1u, maxFrames);

    const auto& config = audioConfigs[currentConfig];

    // Usually returns at once because the layout is already in place; it matters if the
    // processor's layout has changed since the configuration was chosen.
    if (! applyAudioConfig (config))
        return false;

    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFramesCount);
    processor->prepareToPlay (sampleRate, (int) maxFramesCount);

    // Allocated here so that process need not allocate. It stands in for output channels for which
    // the host supplies no buffer.
    scratch.setSize (juce::jmax (1, config.numChannels), (int) maxFramesCount);
    scratch.clear();
    midi.ensureSize (256);

    // Set only after everything above is prepared, since process refuses to run until it is true.
    active.store (true);

    // A latency found by prepareToPlay is reported now, while the host expects it.
    const int latency = processor->getLatencySamples();
    // The exchange stores the new value in either case and gives back the old one: going from 0 to
    // 512 samples calls changed once, and activating again with 512 stays quiet.
    if (reportedLatency.exchange (latency) != latency && hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (host);

    return true;
}

void PluginInstance::deactivate()
{
    // The exchange makes a repeated call harmless: releaseResources runs once for each successful
    // activate.
    if (! active.exchange (false))
        return;

    processing.store (false);
    processor->releaseResources();
}

bool PluginInstance::startProcessing()
{
    // From now on requestFlushIfIdle stays silent, because the next process call will carry the
    // changes.
    processing.store (true);
    return true;
}

void PluginInstance::stopProcessing()
{
    processing.store (false);

    // Changes that arrived after the last block would otherwise wait for the next one.
    if (outgoing.hasPending())
        requestFlushIfIdle();
}

void PluginInstance::reset()
{
    if (processor != nullptr)
        processor->reset();
}

//==============================================================================
clap_process_status PluginInstance::process (const clap_process_t& p)
{
    if (processor == nullptr || ! active.load (std::memory_order_relaxed))
        return CLAP_PROCESS_ERROR;

    const juce::ScopedNoDenormals noDenormals;
    const uint32_t frames = p.frames_count;
    const int numChannels = audioConfigs[currentConfig].numChannels;
    auto* output = p.audio_outputs_count > 0 ? p.audio_outputs : nullptr;
    const auto* input = p.audio_inputs_count > 0 ? p.audio_inputs : nullptr;

    // maxFramesCount is the size scratch was given in activate, and 8 is the size of the channel
    // array below; going beyond either would write past its end.
    if (frames > maxFramesCount || numChannels > 8)
    {
        // Outside what the host promised in activate: silence rather than a buffer overrun.
        if (output != nullptr && output->data32 != nullptr)
            for (uint32_t ch = 0; ch < output->channel_count; ++ch)
                if (output->data32[ch] != nullptr)
                    juce::FloatVectorOperations::clear (output->data32[ch], (int) frames);

        return CLAP_PROCESS_ERROR;
    }

    // Gives the position at the start of the block. Transport events inside the block update it
    // again before the slice that follows them.
    playHead.update (p.transport, sampleRate);

    // Work in place in the host's output buffers (the input copied there first).
    std::array<float*, 8> channels {};

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* destination = nullptr;

        // With a stereo configuration and a host output of one channel, channel 0 is rendered
        // straight into the host's buffer and channel 1 into scratch, where its result is dropped.
        if (output != nullptr && output->data32 != nullptr && (uint32_t) ch < output->channel_count)
            destination = output->data32[ch];

        if (destination == nullptr)
            destination = scratch.getWritePointer (ch);

        const float* source = nullptr;

        if (input != nullptr && input->data32 != nullptr && (uint32_t) ch < input->channel_count)
            source = input->data32[ch];

        // A missing input becomes silence instead of whatever the buffer held. When the host
        // passes the same buffer for input and output, the audio is already in place and copying
        // is skipped.
        if (source == nullptr)
            juce::FloatVectorOperations::clear (destination, (int) frames);
        else if (source != destination)
            juce::FloatVectorOperations::copy (destination, source, (int) frames);

        channels[(size_t) ch] = destination;
    }

    // Events split the block, so that each one takes effect at its own sample.
    uint32_t position = 0;
    const auto* events = p.in_events;
    const uint32_t numEvents = (events != nullptr && events->size != nullptr && events->get != nullptr) ? events->size (events) : 0;

    for (uint32_t i = 0; i < numEvents; ++i)
    {
        const auto* event = events->get (events, i);

        if (event == nullptr)
            continue;

        // An event stamped beyond the block, such as 600 in a block of 512, is moved to the
        // block's end and applied after the last slice rather than lost.
        const uint32_t time = std::min (event->time, frames);

        // For 512 frames and events at 0, 128 and 128: the first is applied before any rendering,
        // 128 frames are rendered before the second, the third follows at once, and the remaining
        // 384 frames are rendered after the loop. An event earlier than `position` is also applied
        // at once.
        if (time > position)
        {
            renderRange (channels.data(), numChannels, position, time - position);
            position = time;
        }

        handleInputEvent (*event, sampleRate);
    }

    if (position < frames)
        renderRange (channels.data(), numChannels, position, frames - position);

    if (output != nullptr)
    {
        // Host channels beyond the processor's own are silenced, as nothing else in this method
        // writes to them.
        if (output->data32 != nullptr)
            for (uint32_t ch = (uint32_t) numChannels; ch < output->channel_count; ++ch)
                if (output->data32[ch] != nullptr)
                    juce::FloatVectorOperations::clear (output->data32[ch], (int) frames);

        // States that no output channel is known to be constant, so the host has to read the
        // samples themselves.
        output->constant_mask = 0;
    }

    // Comes after rendering so that changes the processor made during this block go out with it
    // and not one block later.
    writeOutgoingChanges (p.out_events);

    // request_callback is thread-safe and asks only once until the visit has come.
    if (processorWork != nullptr && processorWork->hasMessageThreadWork())
        requestMainThreadTask (taskProcessorWork);

    return CLAP_PROCESS_CONTINUE;
}

void PluginInstance::renderRange (float* const* channels, int numChannels, uint32_t start, uint32_t length)
{
    // Only a view of the host's memory, moved on by `start` samples; no audio is copied.
    juce::AudioBuffer<float> view (channels, numChannels, (int) start, (int) length);

    // JUCE's suspendProcessing takes the same lock, so suspension cannot begin in the middle of a
    // slice. It is checked for every slice, and a suspended processor yields silence.
    const juce::ScopedLock lock (processor->getCallbackLock());

    if (processor->isSuspended())
        view.clear();
    else
        processor->processBlock (view, midi);

    // Drops whatever the processor wrote, since the plug-in has no note ports, and gives the next
    // slice an empty buffer.
    midi.clear();
}

void PluginInstance::handleInputEvent (const clap_event_header_t& event, double rate)
{
    // Type numbers have their meaning only within an event space; the same number in another space
    // may be a different structure.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;

    switch (event.type)
    {
        case CLAP_EVENT_PARAM_VALUE:
            // The host passes just a header, so its size is checked before it is read as the
            // longer structure.
            if (event.size >= sizeof (clap_event_param_value_t))
            {
                const auto& e = reinterpret_cast<const clap_event_param_value_t&> (event);

                if (auto* p = findParameter (e.param_id, e.cookie))
                    setParameterFromHost (*p, e.value);
            }
            break;

        case CLAP_EVENT_TRANSPORT:
            if (event.size >= sizeof (clap_event_transport_t))
                playHead.update (reinterpret_cast<const clap_event_transport_t*> (&event), rate);
            break;

        default:
            // No note ports and no modulatable parameters: nothing else is addressed to us.
            break;
    }
}

void PluginInstance::writeOutgoingChanges (const clap_output_events_t* out)
{
    // Returns before draining, so that without a list to write to the changes stay pending for a
    // later call.
    if (out == nullptr || out->try_push == nullptr)
        return;

    // Returning false from the lambda means that the host's list is full; drain then puts the
    // undelivered flags back. Gesture and value events for one parameter arrive here in order.
    outgoing.drain ([this, out] (OutgoingParameterChanges::Kind kind, size_t index, float normalised) {
        auto& p = parameters[index];

        if (kind == OutgoingParameterChanges::Kind::value)
        {
            clap_event_param_value_t event {};
            // The 0 after the size is the event time: the plug-in's own changes are stamped at the
            // start of the block, as no sample position is kept for them.
            event.header = { (uint32_t) sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            event.param_id = p.id;
            // The same address getParamInfo gives out, so a host that returns it spares
            // findParameter the search.
            event.cookie = &p;
            // -1 is CLAP's wildcard. With note, port, channel and key all set to it, the value
            // applies to the parameter as a whole and not to a single voice.
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = p.toPlain (normalised);
            return out->try_push (out, &event.header);
        }

        clap_event_param_gesture_t event {};
        const auto type = kind == OutgoingParameterChanges::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
        event.header = { (uint32_t) sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
        event.param_id = p.id;
        return out->try_push (out, &event.header);
    });
}

//==============================================================================
PluginInstance::Parameter* PluginInstance::findParameter (clap_id id, void* cookie) noexcept
{
    // The cookie is the address we gave in get_info; trust it only when it is one of ours.
    if (cookie != nullptr && ! parameters.empty())
    {
        auto* p = static_cast<Parameter*> (cookie);

        // The pointer must lie inside the table and the id must match too; with anything else the
        // search below decides. That search makes a stale or absent cookie slower but not wrong.
        if (p >= parameters.data() && p < parameters.data() + parameters.size() && p->id == id)
            return p;
    }

    // Index 0 makes this the smallest possible pair for the id, so the search lands on the id's
    // entry if there is one and otherwise on a larger id or the end, which the next test rejects.
    const auto it = std::lower_bound (idToIndex.begin(), idToIndex.end(), std::make_pair (id, size_t (0)));

    if (it == idToIndex.end() || it->first != id)
        return nullptr;

    return &parameters[it->second];
}

void PluginInstance::setParameterFromHost (Parameter& p, double plainValue)
{
    const float normalised = p.toNormalised (plainValue);
    // Must be open before the value is set: the processor's listener callback runs on this thread
    // inside that call and is silenced for this parameter only.
    const HostChangeScope scope (this, p.param->getParameterIndex());
    // Also on the main thread (a flush while not processing): the host's value, not an edit.
    const qs::core::UserEditRecorder::HostValues hostValue;
    // The notifying setter is used so that the processor's and the editor's listeners hear of the
    // change as well.
    p.param->setValueNotifyingHost (normalised);
}

void PluginInstance::paramsFlush (const clap_input_events_t* in, const clap_output_events_t* out)
{
    if (processor == nullptr)
        return;

    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        // Event times are ignored here, because no audio is rendered between the events. They are
        // applied in list order.
        const auto count = in->size (in);

        for (uint32_t i = 0; i < count; ++i)
            if (const auto* event = in->get (in, i))
                handleInputEvent (*event, sampleRate);
    }

    // Runs after the input events, so changes the processor makes to other parameters in response
    // go out in the same flush.
    writeOutgoingChanges (out);
}

bool PluginInstance::getParamInfo (uint32_t index, clap_param_info_t* info) const
{
    if (info == nullptr || index >= parameters.size())
        return false;

    const auto& p = parameters[index];
    // Clears the unused parts of the fixed-size text fields before the fields are filled.
    std::memset (info, 0, sizeof (*info));
    info->id = p.id;
    info->flags = p.flags;
    info->cookie = const_cast<Parameter*> (&p);
    copyString (p.param->getName ((int) CLAP_NAME_SIZE - 1), info->name, CLAP_NAME_SIZE);
    copyString (p.module, info->module, CLAP_PATH_SIZE);
    info->min_value = p.minValue;
    info->max_value = p.maxValue;
    info->default_value = p.defaultValue;
    return true;
}

bool PluginInstance::valueToText (clap_id id, double value, char* buffer, uint32_t capacity)
{
    auto* p = findParameter (id);

    if (p == nullptr || buffer == nullptr || capacity == 0)
        return false;

    // The value goes through the normalised form, so text for an out-of-range value shows the
    // nearest limit. The character limit leaves room for the terminating zero, and copyString then
    // applies the limit in bytes.
    auto text = p->param->getText (p->toNormalised (value), (int) capacity - 1);

    if (const auto label = p->param->getLabel(); label.isNotEmpty())
        text << " " << label;

    copyString (text, buffer, capacity);
    return true;
}

bool PluginInstance::textToValue (clap_id id, const char* text, double* value)
{
    auto* p = findParameter (id);

    if (p == nullptr || text == nullptr || value == nullptr)
        return false;

    auto string = juce::String::fromUTF8 (text).trim();

    // valueToText appends the label, so it is taken off again here, whatever its case: "-6 dB"
    // becomes "-6". Text that was nothing but the label is refused just below.
    if (const auto label = p->param->getLabel(); label.isNotEmpty() && string.endsWithIgnoreCase (label))
        string = string.dropLastCharacters (label.length()).trim();

    if (string.isEmpty())
        return false;

    // Stepped parameters: the step whose own text this is. This also reads back parameters
    // that turn values into names without a way back (note values, choices, on/off).
    if ((p->flags & CLAP_PARAM_IS_STEPPED) != 0 && p->maxValue - p->minValue <= 4096.0)
    {
        // Tries the steps in order and takes the first whose text matches, ignoring case. The
        // limit of 4096 on the range keeps this loop short; wider ranges go straight to the
        // numeric conversion.
        for (double step = p->minValue; step <= p->maxValue; step += 1.0)
        {
            if (p->param->getText (p->toNormalised (step), 1024).trim().equalsIgnoreCase (string))
            {
                *value = step;
                return true;
            }
        }

        // A choice has no meaningful number to fall back to. Other stepped parameters continue, so
        // text that matches no step can still be converted below.
        if (dynamic_cast<juce::AudioParameterChoice*> (p->param) != nullptr)
            return false;
    }

    // Numeric conversion turns text without digits into 0, which would look like a real answer;
    // reporting failure lets the host keep the old value.
    if ((dynamic_cast<juce::AudioParameterFloat*> (p->param) != nullptr || dynamic_cast<juce::AudioParameterInt*> (p->param) != nullptr)
        && ! string.containsAnyOf ("0123456789"))
        return false;

    *value = p->toPlain (p->param->getValueForText (string));
    return true;
}

//==============================================================================
bool PluginInstance::saveState (const clap_ostream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->write == nullptr)
        return false;

    juce::MemoryBlock payload;
    processor->getStateInformation (payload);

    uint8_t header[StateFrame::headerSize] {};
    std::memcpy (header, StateFrame::magic, 4);
    StateFrame::putU32 (header + 4, StateFrame::version);
    StateFrame::putU64 (header + 8, (uint64_t) payload.getSize());
    // The checksum covers the payload only. The header's other fields are checked one by one when
    // loading.
    StateFrame::putU32 (header + 16, StateFrame::checksum (payload.getData(), payload.getSize()));

    // Header first, and the payload is not attempted if that fails. On false the host may hold
    // part of a frame, which loadState would refuse.
    return writeAll (stream, header, sizeof (header)) && writeAll (stream, payload.getData(), payload.getSize());
}

bool PluginInstance::loadState (const clap_istream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->read == nullptr)
        return false;

    // The frame first: a stream that is not ours, or whose payload would be larger than any state
    // can be, is refused before a byte of the payload is read.
    uint8_t header[StateFrame::headerSize] {};

    if (! readExactly (stream, header, sizeof (header)))
        return false;

    // Read ahead of the magic and version checks, but not used before all conditions below have
    // passed; it sizes the allocation that follows.
    const auto payloadSize = StateFrame::getU64 (header + 8);

    if (std::memcmp (header, StateFrame::magic, 4) != 0
        || StateFrame::getU32 (header + 4) != StateFrame::version
        || payloadSize == 0
        || payloadSize > qs::core::DocumentLimits::maxStateBytes)
        return false;

    juce::MemoryBlock payload ((size_t) payloadSize);
    // After the payload one more byte is requested, and the answer has to be 0 for end of stream.
    // A frame followed by a single extra byte gives 1 and is refused before the processor is
    // touched.
    uint8_t pastTheEnd = 0;

    // The payload is the rest of the stream, whole and unchanged.
    if (! readExactly (stream, payload.getData(), payload.getSize())
        || stream->read (stream, &pastTheEnd, 1) != 0
        || StateFrame::getU32 (header + 16) != StateFrame::checksum (payload.getData(), payload.getSize()))
        return false;

    {
        // The host asked for this state: its parameter values are not the plug-in's own edits.
        // A payload the processor refuses (another document, cut-off XML) changed nothing, and
        // the host hears so.
        const HostChangeScope scope (this, -1);
        // setStateInformation returns nothing, so a refusal can only be learned from this watch,
        // which has to exist before the call.
        const qs::core::StateRestoreWatch watch;
        processor->setStateInformation (payload.getData(), (int) payload.getSize());

        if (watch.refused())
            return false;
    }

    // Only the values changed: a host asked to rescan the text too rebuilds its parameters (and
    // may drop their automation), and opens a session it just loaded as modified.
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);

    return true;
}

//==============================================================================
bool PluginInstance::applyAudioConfig (const AudioConfig& config)
{
    // Input and output get the same set: one channel means mono, and any other count is treated as
    // stereo.
    const auto set = config.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    // Skips setBusesLayout when nothing would change, which makes it cheap to call on every
    // activate.
    if (processor->getBusesLayout() == layout)
        return true;

    return processor->setBusesLayout (layout);
}

bool PluginInstance::getAudioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const
{
    // There is exactly one port in each direction, so index 0 is the only valid one.
    if (processor == nullptr || info == nullptr || index != 0)
        return false;

    const int numChannels = audioConfigs[currentConfig].numChannels;
    std::memset (info, 0, sizeof (*info));
    info->id = 0;

    const auto* bus = processor->getBus (isInput, 0);
    copyString (bus != nullptr ? bus->getName() : juce::String (isInput ? "Input" : "Output"), info->name, CLAP_NAME_SIZE);

    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = (uint32_t) numChannels;
    info->port_type = numChannels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    // Names port 0 of the other direction as the partner, so the host may pass one buffer for
    // both. process allows for it by skipping the copy when source and destination are equal.
    info->in_place_pair = 0;
    return true;
}

bool PluginInstance::getAudioPortsConfig (uint32_t index, clap_audio_ports_config_t* config) const
{
    if (config == nullptr || index >= audioConfigs.size())
        return false;

    const auto& c = audioConfigs[index];
    const auto* portType = c.numChannels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;

    std::memset (config, 0, sizeof (*config));
    config->id = c.id;
    copyString (c.name, config->name, CLAP_NAME_SIZE);
    config->input_port_count = 1;
    config->output_port_count = 1;
    config->has_main_input = true;
    config->main_input_channel_count = (uint32_t) c.numChannels;
    config->main_input_port_type = portType;
    config->has_main_output = true;
    config->main_output_channel_count = (uint32_t) c.numChannels;
    config->main_output_port_type = portType;
    return true;
}

bool PluginInstance::selectAudioPortsConfig (clap_id id)
{
    // Refused while active, because process reads currentConfig and the scratch buffer was sized
    // for the old channel count.
    if (processor == nullptr || active.load())
        return false;

    for (size_t i = 0; i < audioConfigs.size(); ++i)
    {
        if (audioConfigs[i].id == id)
        {
            if (! applyAudioConfig (audioConfigs[i]))
                return false;

            // Changed only after the processor has accepted the layout, so that the index and the
            // real layout agree; a refused choice leaves the old one in force.
            currentConfig = i;
            return true;
        }
    }

    return false;
}

//==============================================================================
uint32_t PluginInstance::getLatency() const
{
    return processor != nullptr ? (uint32_t) juce::jmax (0, processor->getLatencySamples()) : 0;
}

uint32_t PluginInstance::getTail() const
{
    if (processor == nullptr)
        return 0;

    const double seconds = processor->getTailLengthSeconds();

    // Written as a negated comparison so that a NaN also ends here with a tail of 0.
    if (! (seconds > 0.0))
        return 0;

    // 2.5 seconds at 48000 Hz give 120000 samples. A processor that reports an infinite tail is
    // caught by the next test, since CLAP reads INT32_MAX and above as endless.
    const double samples = seconds * sampleRate;

    if (! std::isfinite (samples) || samples >= (double) INT32_MAX)
        return (uint32_t) INT32_MAX; // infinite

    // Rounded up so that a fraction of a sample still counts: 0.48 becomes 1.
    return (uint32_t) std::ceil (samples);
}

void PluginInstance::checkLatency()
{
    if (processor == nullptr || activating)
        return; // activate reports what prepareToPlay found

    const int latency = processor->getLatencySamples();

    // JUCE may report a latency change without the number being different; such calls end here.
    if (latency == reportedLatency.load())
        return;

    if (active.load())
    {
        // The host may only take a new latency while the plug-in is deactivated: ask it to
        // deactivate and activate again (activate reports the new value).
        if (host->request_restart != nullptr)
            host->request_restart (host);
    }
    else
    {
        requestMainThreadTask (taskLatencyChanged);
    }
}

//==============================================================================
void PluginInstance::requestMainThreadTask (uint32_t task)
{
    // fetch_or returns the bits as they were, so a task that is already waiting does not ask
    // again: two state changes before the visit lead to one request_callback. Nothing here locks,
    // so the audio thread can use it.
    const auto before = mainThreadTasks.fetch_or (task);

    if ((before & task) == 0 && host->request_callback != nullptr)
        host->request_callback (host);
}

void PluginInstance::requestFlushIfIdle()
{
    // While processing, the next process call delivers the changes; otherwise the host calls
    // flush (on the audio thread when active, else on the main thread).
    if (! processing.load() && hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
}

void PluginInstance::onMainThread()
{
    // The bits are cleared before the work is done. A request made during the work therefore
    // counts as new and brings another visit instead of being wiped out.
    const auto tasks = mainThreadTasks.exchange (0);

    if ((tasks & taskLatencyChanged) != 0 && processor != nullptr)
    {
        const int latency = processor->getLatencySamples();

        // The plug-in may have been activated since the task was requested, so the state is read
        // afresh: when active a restart is asked for, otherwise the host is told directly.
        if (active.load())
        {
            if (latency != reportedLatency.load() && host->request_restart != nullptr)
                host->request_restart (host);
        }
        else if (reportedLatency.exchange (latency) != latency && hostLatency != nullptr && hostLatency->changed != nullptr)
        {
            hostLatency->changed (host);
        }
    }

    if ((tasks & taskMarkDirty) != 0 && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (host);

    if ((tasks & taskRescanText) != 0 && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_TEXT);

    // Without a host timer this is the only regular visit to the main thread we get.
    if (timerId == CLAP_INVALID_ID)
        messageLoop->dispatchPending();

    if ((tasks & taskProcessorWork) != 0 && processorWork != nullptr)
        processorWork->doMessageThreadWork();
}

//==============================================================================
void PluginInstance::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    // Without this test each automation value from the host would come straight back to it as a
    // change by the plug-in.
    if (HostChangeScope::isFromHost (this, index))
        return;

    // pushValue returns true only when the queue was empty before, so a burst of changes causes a
    // single flush request. The thread may be any that sets a parameter.
    if (outgoing.pushValue ((size_t) index, newValue))
        requestFlushIfIdle();
}

void PluginInstance::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (HostChangeScope::isFromHost (this, index))
        return;

    if (outgoing.pushGesture ((size_t) index, true))
        requestFlushIfIdle();
}

void PluginInstance::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (HostChangeScope::isFromHost (this, index))
        return;

    if (outgoing.pushGesture ((size_t) index, false))
        requestFlushIfIdle();
}

void PluginInstance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // Not held back during a state load: a loaded state can bring a different latency, and the
    // host cannot know that from the load itself.
    if (details.latencyChanged)
        checkLatency();

    // While the host loads a state, the processor's own "state and parameter info changed" is
    // that load: the host knows of it, and loadState asks it to rescan the values.
    const bool hostLoadsState = HostChangeScope::isFromHost (this, -1);

    if (details.nonParameterStateChanged && ! hostLoadsState)
        requestMainThreadTask (taskMarkDirty);

    if (details.parameterInfoChanged && ! hostLoadsState)
        requestMainThreadTask (taskRescanText);
}

//==============================================================================
bool PluginInstance::guiCreate (const char* api, bool isFloating)
{
    // One window at a time: the host has to call destroy before it can create another.
    if (processor == nullptr || editorWindow != nullptr || ! processor->hasEditor())
        return false;

    if (api == nullptr || std::strcmp (api, CLAP_WINDOW_API_X11) != 0 || isFloating)
        return false;

    // The editor needs JUCE's message loop: driven by a host timer, or by the host's watch on
    // JUCE's file descriptors (posted messages and X11 events both arrive there).
    if (timerId == CLAP_INVALID_ID && ! registeredWithLoop)
        return false;

    // Must run before the EditorWindow below, which may be the first JUCE window in this process.
    EditorWindow::prepareDisplay();
    auto window = std::make_unique<EditorWindow> (*processor);

    // The window is still a local here, so returning false deletes it and leaves the instance as
    // if create had not been called.
    if (! window->isValid())
        return false;

    // guiScale outlives guiDestroy, so an editor that is opened again starts at the scale the host
    // last gave.
    if (guiScale != 1.0)
        window->setHostScale (guiScale);

    // Passes the editor's own size changes on as a request, in host pixels. Capturing `this` is
    // sound because the instance owns the window and deletes it first in its destructor.
    window->onSizeRequested = [this] (int width, int height) {
        if (hostGui != nullptr && hostGui->request_resize != nullptr)
            hostGui->request_resize (host, (uint32_t) width, (uint32_t) height);
    };

    editorWindow = std::move (window);
    guiVisible = false;
    return true;
}

void PluginInstance::guiDestroy()
{
    editorWindow.reset();
    guiVisible = false;
}

bool PluginInstance::guiSetScale (double scale)
{
    // A NaN fails the first test and infinity the second, so guiScale holds either its initial
    // value or a finite positive number.
    if (! (scale > 0.0) || ! std::isfinite (scale))
        return false;

    guiScale = scale;

    if (editorWindow != nullptr)
        editorWindow->setHostScale (scale);

    return true;
}

bool PluginInstance::guiGetSize (uint32_t* width, uint32_t* height) const
{
    if (editorWindow == nullptr || width == nullptr || height == nullptr)
        return false;

    const auto area = editorWindow->getEditorArea();
    *width = (uint32_t) juce::jmax (1, area.getWidth());
    *height = (uint32_t) juce::jmax (1, area.getHeight());
    return true;
}

bool PluginInstance::guiCanResize() const
{
    return editorWindow != nullptr && editorWindow->isResizable();
}

bool PluginInstance::guiGetResizeHints (clap_gui_resize_hints_t* hints) const
{
    if (editorWindow == nullptr || hints == nullptr)
        return false;

    const bool resizable = editorWindow->isResizable();
    const double aspect = editorWindow->getFixedAspectRatio();

    hints->can_resize_horizontally = resizable;
    hints->can_resize_vertically = resizable;
    hints->preserve_aspect_ratio = resizable && aspect > 0.0;
    hints->aspect_ratio_width = 0;
    hints->aspect_ratio_height = 0;

    if (aspect > 0.0)
    {
        // The smallest whole-number ratio that gives the aspect (1400:930 is 140:93), found by
        // continued fractions; 1000ths when none with a denominator up to 10000 is exact.
        uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
        // Each round takes the whole part of x and then inverts the rest. For 140/93 the whole
        // parts are 1, 1, 1 and 46, which give 1/1, 2/1, 3/2 and finally 140/93. p1/q1 is the
        // newest fraction and p0/q0 the one before it.
        double x = aspect;

        for (int i = 0; i < 20; ++i)
        {
            const auto a = (uint64_t) std::floor (x);
            const uint64_t p2 = a * p1 + p0, q2 = a * q1 + q0;

            // Leaves before the new fraction is stored, so p1/q1 keeps the last one with a
            // denominator of at most 10000.
            if (q2 > 10000)
                break;

            p0 = p1, q0 = q1, p1 = p2, q1 = q2;

            // Stops on a match, or when the rest is almost zero, as the division below would then
            // blow up.
            if (std::abs ((double) p1 / (double) q1 - aspect) < 1.0e-9 || x - (double) a < 1.0e-12)
                break;

            x = 1.0 / (x - (double) a);
        }

        const bool exact = q1 > 0 && std::abs ((double) p1 / (double) q1 - aspect) < 1.0e-9;
        // An aspect of 3.14159265 ends at 355/113, which is off by more than 1e-9, so the hint
        // becomes 3142:1000 instead.
        hints->aspect_ratio_width = exact ? (uint32_t) p1 : (uint32_t) std::lround (aspect * 1000.0);
        hints->aspect_ratio_height = exact ? (uint32_t) q1 : 1000u;
    }

    return true;
}

bool PluginInstance::guiAdjustSize (uint32_t* width, uint32_t* height) const
{
    if (editorWindow == nullptr || width == nullptr || height == nullptr)
        return false;

    // Capped at 65536 while still unsigned, because a width above the int range would turn
    // negative in the cast. constrainSize then applies the editor's own limits.
    const auto size = editorWindow->constrainSize ({ (int) juce::jmin (*width, 1u << 16), (int) juce::jmin (*height, 1u << 16) });
    *width = (uint32_t) size.x;
    *height = (uint32_t) size.y;
    return true;
}

bool PluginInstance::guiSetSize (uint32_t width, uint32_t height)
{
    // Unlike guiAdjustSize, this refuses extreme sizes instead of correcting them; the host is
    // expected to have adjusted the size beforehand.
    if (editorWindow == nullptr || width == 0 || height == 0 || width > (1u << 16) || height > (1u << 16))
        return false;

    // A fixed-size editor accepts only the size it already has, so a host that simply confirms the
    // current size still gets true.
    if (! editorWindow->isResizable())
    {
        const auto area = editorWindow->getEditorArea();
        return (int) width == area.getWidth() && (int) height == area.getHeight();
    }

    editorWindow->setHostSize ((int) width, (int) height);
    return true;
}

bool PluginInstance::guiSetParent (const clap_window_t* window)
{
    if (editorWindow == nullptr || window == nullptr || window->api == nullptr
        || std::strcmp (window->api, CLAP_WINDOW_API_X11) != 0 || window->x11 == 0)
        return false;

    editorWindow->attachToHostWindow (window->x11);
    // Applies the remembered state, so a show or hide that came before the parent was set still
    // holds after embedding.
    editorWindow->setVisible (guiVisible);
    return true;
}

bool PluginInstance::guiShow()
{
    if (editorWindow == nullptr)
        return false;

    guiVisible = true;
    editorWindow->setVisible (true);
    return true;
}

bool PluginInstance::guiHide()
{
    if (editorWindow == nullptr)
        return false;

    guiVisible = false;
    editorWindow->setVisible (false);
    return true;
}

//==============================================================================
const clap_plugin_params_t PluginInstance::paramsExtension {
    [] (const clap_plugin_t* p) { return (uint32_t) from (p)->parameters.size(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return from (p)->getParamInfo (index, info); },
    [] (const clap_plugin_t* p, clap_id id, double* value) {
        // Reads the value live from the processor's parameter, so it can already include a change
        // still waiting in `outgoing`.
        auto* parameter = from (p)->findParameter (id);

        if (parameter == nullptr || value == nullptr)
            return false;

        *value = parameter->toPlain (parameter->param->getValue());
        return true;
    },
    [] (const clap_plugin_t* p, clap_id id, double value, char* buffer, uint32_t capacity) {
        return from (p)->valueToText (id, value, buffer, capacity);
    },
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value) { return from (p)->textToValue (id, text, value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { from (p)->paramsFlush (in, out); },
};

// The entries are matched to CLAP's structure by position, save first and then load.
const clap_plugin_state_t PluginInstance::stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return from (p)->saveState (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return from (p)->loadState (stream); },
};

const clap_plugin_audio_ports_t PluginInstance::audioPortsExtension {
    [] (const clap_plugin_t* p, bool) -> uint32_t { return from (p)->processor != nullptr ? 1 : 0; },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
        return from (p)->getAudioPortInfo (index, isInput, info);
    },
};

const clap_plugin_audio_ports_config_t PluginInstance::audioPortsConfigExtension {
    [] (const clap_plugin_t* p) { return (uint32_t) from (p)->audioConfigs.size(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config) { return from (p)->getAudioPortsConfig (index, config); },
    [] (const clap_plugin_t* p, clap_id id) { return from (p)->selectAudioPortsConfig (id); },
};

const clap_plugin_latency_t PluginInstance::latencyExtension {
    [] (const clap_plugin_t* p) { return from (p)->getLatency(); },
};

// Offline the processor sets its latency and applies the pitch shifter's stretch settings on
// the rendering thread, block by block: a host rendering faster than real time need not wait
// for the main thread to hear of a new latency.
const clap_plugin_render_t PluginInstance::renderExtension {
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t* p, clap_plugin_render_mode mode) {
        auto* self = from (p);
        // A render mode other than these two is refused and leaves the processor's setting alone.
        if (self->processor == nullptr || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
            return false;
        self->processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
        return true;
    },
};

const clap_plugin_tail_t PluginInstance::tailExtension {
    [] (const clap_plugin_t* p) { return from (p)->getTail(); },
};

// Entries are matched by position. show and hide have the same signature, as do get_size and
// adjust_size, so swapping them would compile and only show up in use.
const clap_plugin_gui_t PluginInstance::guiExtension {
    [] (const clap_plugin_t* p, const char* api, bool isFloating) {
        // Makes the same checks on API and embedding as guiCreate, but needs no open window and
        // does not look at timers or descriptors.
        auto* self = from (p);
        return self->processor != nullptr && self->processor->hasEditor() && api != nullptr
               && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! isFloating;
    },
    [] (const clap_plugin_t*, const char** api, bool* isFloating) {
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating) { return from (p)->guiCreate (api, isFloating); },
    [] (const clap_plugin_t* p) { from (p)->guiDestroy(); },
    [] (const clap_plugin_t* p, double scale) { return from (p)->guiSetScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) { return from (p)->guiGetSize (width, height); },
    [] (const clap_plugin_t* p) { return from (p)->guiCanResize(); },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints) { return from (p)->guiGetResizeHints (hints); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) { return from (p)->guiAdjustSize (width, height); },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) { return from (p)->guiSetSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return from (p)->guiSetParent (window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; }, // embedded only
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return from (p)->guiShow(); },
    [] (const clap_plugin_t* p) { return from (p)->guiHide(); },
};

// The timer id is ignored, since an instance registers just one. The loop is shared by the
// process, so one instance's tick also runs messages that belong to the others.
const clap_plugin_timer_support_t PluginInstance::timerExtension {
    [] (const clap_plugin_t* p, clap_id) { from (p)->messageLoop->dispatchPending(); },
};

// The flags are ignored because the descriptors are registered for reading only.
const clap_plugin_posix_fd_support_t PluginInstance::fdExtension {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) { from (p)->messageLoop->dispatchFd (fd); },
};

const void* PluginInstance::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    // Ids are compared by text, since the host's string need not be the same pointer as the
    // constant. The tables returned below are static and shared by all instances, so the pointers
    // stay valid after an instance is destroyed.
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_AUDIO_PORTS))        return &audioPortsExtension;
    if (is (CLAP_EXT_AUDIO_PORTS_CONFIG)) return &audioPortsConfigExtension;
    if (is (CLAP_EXT_PARAMS))             return &paramsExtension;
    if (is (CLAP_EXT_STATE))              return &stateExtension;
    if (is (CLAP_EXT_LATENCY))            return &latencyExtension;
    if (is (CLAP_EXT_TAIL))               return &tailExtension;
    if (is (CLAP_EXT_RENDER))             return &renderExtension;
    if (is (CLAP_EXT_TIMER_SUPPORT))      return &timerExtension;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))   return &fdExtension;

    // Offered whenever there is an editor, so a scanner that grants nothing still sees it;
    // guiCreate refuses when the host gives no way to run JUCE's message loop.
    if (is (CLAP_EXT_GUI) && processor != nullptr && processor->hasEditor())
        return &guiExtension;

    return nullptr;
}

} // namespace qs::clap
