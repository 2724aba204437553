// The entry point of tolvesca2.clap: the exported clap_entry, its plug-in factory and the one
// plug-in descriptor.

#include "wrappers/clap/ClapAbi.h"
#include "wrappers/clap/ClapPluginInstance.h"

#include <cstring>
#include <mutex>

#ifndef TOLVESCA2_CLAP_ID
 #error "TOLVESCA2_CLAP_ID must be defined (see the top-level CMakeLists.txt)"
#endif

namespace
{
const char* const features[] = { "audio-effect", "distortion", "delay", "reverb", "pitch-shifter", "equalizer", nullptr };

const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION,
    TOLVESCA2_CLAP_ID,
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    "", // manual
    "", // support
    JucePlugin_VersionString,
    JucePlugin_Desc,
    features,
};

std::mutex entryLock;
int entryUsers = 0;

bool entryInit (const char* /*pluginPath*/)
{
    // Hosts may call init more than once; each call is matched by a deinit.
    const std::lock_guard<std::mutex> lock (entryLock);
    ++entryUsers;
    return true;
}

void entryDeinit()
{
    const std::lock_guard<std::mutex> lock (entryLock);

    if (entryUsers > 0)
        --entryUsers;
}

uint32_t getPluginCount (const clap_plugin_factory_t*)
{
    return 1;
}

const clap_plugin_descriptor_t* getPluginDescriptor (const clap_plugin_factory_t*, uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const clap_plugin_t* createPlugin (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId)
{
    if (host == nullptr || pluginId == nullptr || ! clap_version_is_compatible (host->clap_version)
        || std::strcmp (pluginId, descriptor.id) != 0)
        return nullptr;

    try
    {
        // On the host's main thread: JUCE is initialised here (first instance) and this thread
        // becomes its message thread.
        return (new qs::clap::PluginInstance (host, &descriptor))->getClapPlugin();
    }
    catch (...)
    {
        // Nothing may leave through the C interface.
        return nullptr;
    }
}

const clap_plugin_factory_t factory { getPluginCount, getPluginDescriptor, createPlugin };

const void* getFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &factory;

    return nullptr;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry {
    CLAP_VERSION,
    entryInit,
    entryDeinit,
    getFactory,
};
