// The LV2 plug-in's entry point: the framework's LV2 wrapper, with our own step in front of its
// teardown. Host threads call everything here, as the LV2 threading classes allow.
//
// The framework's wrapper frees an instance's parts in the order it declares them: its parameter
// listener and value cache go before the processor, and nothing tells the processor before they
// go. Meanwhile the framework's message thread may run the processor's timers (a slot switch
// setting values), which call that listener and write that cache. So the instance is freed
// inside a WrapperTeardown: the message thread is parked from before the first part goes until
// the processor's last member is gone.
//
// The build compiles the framework's wrapper with its `lv2_descriptor` renamed to
// `tolvesca2_framework_lv2_descriptor` (CMakeLists.txt); this file exports the real one.

#include "core/WrapperTeardown.h"

#include <lv2/core/lv2.h>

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
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || framework() == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor = [] {
        auto d = *framework();
        d.cleanup = cleanup;
        return d;
    }();

    return &descriptor;
}
