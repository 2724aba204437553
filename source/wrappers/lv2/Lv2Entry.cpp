// The LV2 plug-in's entry point: the framework's LV2 wrapper, with our own steps around its
// teardown and its state restore. Host threads call everything here, as the LV2 threading
// classes allow.
//
// The framework's wrapper frees an instance's parts in the order it declares them: its parameter
// listener and value cache go before the processor, and nothing tells the processor before they
// go. Meanwhile the framework's message thread may run the processor's timers (a slot switch
// setting values), which call that listener and write that cache. So the instance is freed
// inside a WrapperTeardown: the message thread is parked from before the first part goes until
// the processor's last member is gone.
//
// The framework's state restore answers its host success whatever the processor did with the
// state, so our restore runs it under a StateRestoreWatch and answers an error for a state the
// processor refused (it changed nothing).
//
// The build compiles the framework's wrapper with its `lv2_descriptor` renamed to
// `tolvesca2_framework_lv2_descriptor` (CMakeLists.txt); this file exports the real one.

#include "core/StateRestoreWatch.h"
#include "core/WrapperTeardown.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <cstring>

extern "C" const LV2_Descriptor* tolvesca2_framework_lv2_descriptor (uint32_t index);

namespace
{
const LV2_Descriptor* framework()
{
    return tolvesca2_framework_lv2_descriptor (0);
}

void cleanup (LV2_Handle instance)
{
    const qs::core::WrapperTeardown teardown;
    framework()->cleanup (instance);
}

const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*> (framework()->extension_data (LV2_STATE__interface));
}

LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                          const LV2_Feature* const* features)
{
    const qs::core::StateRestoreWatch watch;
    const auto status = frameworkState()->restore (instance, retrieve, handle, flags, features);
    return status == LV2_STATE_SUCCESS && watch.refused() ? LV2_STATE_ERR_UNKNOWN : status;
}

const void* extensionData (const char* uri)
{
    if (uri != nullptr && std::strcmp (uri, LV2_STATE__interface) == 0 && frameworkState() != nullptr)
    {
        static const LV2_State_Interface state { frameworkState()->save, restore };
        return &state;
    }

    return framework()->extension_data (uri);
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || framework() == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor = [] {
        auto d = *framework();
        d.cleanup = cleanup;
        d.extension_data = extensionData;
        return d;
    }();

    return &descriptor;
}
