/*
 * Declares the object that stands between a CLAP host and a juce::AudioProcessor. The host holds a
 * pointer to the C struct kept inside the object, and from() leads from that struct back to the
 * object, so that C callbacks can reach its methods. Host calls go down to the processor; what the
 * processor changes on its own comes back through the AudioProcessorListener overrides. Work for
 * the main thread is asked for as bits in one atomic mask. The order of the data members matters,
 * because they are destroyed in the reverse of it.
 */
#pragma once

#include "core/MessageThreadWork.h"
#include "wrappers/clap/ClapAbi.h"
#include "wrappers/clap/ClapEditorWindow.h"
#include "wrappers/clap/ClapMessageLoop.h"
#include "wrappers/clap/ClapParameterQueue.h"
#include "wrappers/clap/ClapTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace qs::clap
{

/** One CLAP plug-in instance around a juce::AudioProcessor made by createPluginFilter().

    The processor is driven only through juce::AudioProcessor. Threads follow the CLAP rules:
    [main] for life cycle, parameters info/text, state, latency, GUI; [audio] for process,
    start/stop_processing, reset; flush on either. */
class PluginInstance final : private juce::AudioProcessorListener
{
public:
    PluginInstance (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor);
    ~PluginInstance() override;

    // The address points into this object, so it is good only as long as the instance lives.
    const clap_plugin_t* getClapPlugin() const noexcept { return &clapPlugin; }

    static PluginInstance* from (const clap_plugin_t* plugin) noexcept;

private:
    //==============================================================================
    struct Parameter
    {
        juce::AudioProcessorParameter* param = nullptr;
        juce::RangedAudioParameter* ranged = nullptr; // null for parameters without a range: 0..1
        clap_id id = CLAP_INVALID_ID;
        uint32_t flags = 0;
        double minValue = 0.0, maxValue = 1.0, defaultValue = 0.0;
        juce::String module;

        // JUCE keeps parameter values normalised to 0..1, while CLAP passes plain ones between
        // minValue and maxValue; this pair converts between the two. For a range of 20 to 20000, 0
        // stands for 20 and 1 for 20000, and the parameter's own mapping decides what lies
        // between.
        double toPlain (float normalised) const;
        float toNormalised (double plain) const;
    };

    struct AudioConfig
    {
        clap_id id;
        // Only the pointer is kept, so the text must outlive the config, as a string literal does.
        const char* name;
        int numChannels;
    };

    //==============================================================================
    // Life cycle and processing
    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process (const clap_process_t& process);
    const void* getExtension (const char* id) const;
    void onMainThread();

    void renderRange (float* const* channels, int numChannels, uint32_t start, uint32_t length);
    void handleInputEvent (const clap_event_header_t& event, double sampleRate);
    void writeOutgoingChanges (const clap_output_events_t* out);

    // Parameters
    Parameter* findParameter (clap_id id, void* cookie = nullptr) noexcept;
    void setParameterFromHost (Parameter& p, double plainValue);
    void paramsFlush (const clap_input_events_t* in, const clap_output_events_t* out);
    bool valueToText (clap_id id, double value, char* buffer, uint32_t capacity);
    bool textToValue (clap_id id, const char* text, double* value);
    bool getParamInfo (uint32_t index, clap_param_info_t* info) const;

    // State
    bool saveState (const clap_ostream_t* stream);
    bool loadState (const clap_istream_t* stream);

    // Audio ports
    bool getAudioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const;
    bool getAudioPortsConfig (uint32_t index, clap_audio_ports_config_t* config) const;
    bool selectAudioPortsConfig (clap_id id);
    bool applyAudioConfig (const AudioConfig& config);

    // Latency and tail
    uint32_t getLatency() const;
    uint32_t getTail() const;
    void checkLatency();

    // GUI
    bool guiCreate (const char* api, bool isFloating);
    void guiDestroy();
    bool guiSetScale (double scale);
    bool guiGetSize (uint32_t* width, uint32_t* height) const;
    bool guiCanResize() const;
    bool guiGetResizeHints (clap_gui_resize_hints_t* hints) const;
    bool guiAdjustSize (uint32_t* width, uint32_t* height) const;
    bool guiSetSize (uint32_t width, uint32_t height);
    bool guiSetParent (const clap_window_t* window);
    bool guiShow();
    bool guiHide();

    // Main-thread work asked for from other threads
    enum MainThreadTask : uint32_t
    {
        // Each task has a bit of its own, so requests add up in one word: latency and text
        // together are 1 | 4 = 5. A task asked for twice before it is handled sets the same bit
        // and counts once.
        taskLatencyChanged = 1u << 0,
        taskMarkDirty = 1u << 1,
        taskRescanText = 1u << 2,
        taskProcessorWork = 1u << 3, // the processor's message-thread work (qs::core::MessageThreadWork)
    };
    void requestMainThreadTask (uint32_t task);
    void requestFlushIfIdle();

    // juce::AudioProcessorListener
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    // CLAP hands extensions out as untyped pointers, so Extension must be the struct that belongs
    // to the id; the compiler cannot check that the two match.
    template <typename Extension>
    const Extension* hostExtension (const char* id) const;

    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_audio_ports_config_t audioPortsConfigExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_tail_t tailExtension;
    static const clap_plugin_render_t renderExtension;
    static const clap_plugin_gui_t guiExtension;
    static const clap_plugin_timer_support_t timerExtension;
    static const clap_plugin_posix_fd_support_t fdExtension;

    //==============================================================================
    // JUCE is initialised first and shut down last (reference-counted across instances).
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<HostMessageLoop> messageLoop;

    const clap_host_t* const host;
    clap_plugin_t clapPlugin {};

    // Null until looked up, and still null for an extension the host does not offer, so these need
    // a check before use.
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_posix_fd_support_t* hostFds = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    bool registeredWithLoop = false;

    std::unique_ptr<juce::AudioProcessor> processor;
    // Not owned: it refers to the processor held above and must not be used once that is gone.
    qs::core::MessageThreadWork* processorWork = nullptr; // the processor's, when it has any
    std::vector<Parameter> parameters;                  // processor order (= parameter index)
    // The second half of a pair is an index into parameters, so the two lists must change
    // together. The order by id is what makes a binary search possible.
    std::vector<std::pair<clap_id, size_t>> idToIndex;  // sorted by id
    OutgoingParameterChanges outgoing;

    std::vector<AudioConfig> audioConfigs;
    size_t currentConfig = 0;

    TransportPlayHead playHead;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> scratch;  // stands in for channels the host did not give
    double sampleRate = 44100.0;
    uint32_t maxFramesCount = 0;

    // CLAP starts and stops processing on the audio thread but activates on the main thread, so
    // both flags can be read and written across threads.
    std::atomic<bool> active { false }, processing { false };
    bool activating = false;
    std::atomic<int> reportedLatency { 0 };
    std::atomic<uint32_t> mainThreadTasks { 0 };

    // Declared after the processor and so destroyed before it: a JUCE editor must not outlive its
    // processor.
    std::unique_ptr<EditorWindow> editorWindow;
    double guiScale = 1.0;
    bool guiVisible = false;

    // A copy would hold a second clapPlugin at another address, while the host would still use the
    // first.
    JUCE_DECLARE_NON_COPYABLE (PluginInstance)
};

} // namespace qs::clap
