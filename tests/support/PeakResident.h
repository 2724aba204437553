#pragma once

// How far this process's resident memory rose at its peak during a call: the kernel's high-water
// mark is reset (/proc/self/clear_refs) before the call and read (/proc/self/status) after it.
// Other threads count too, so the figure is an upper bound on what the call itself needed.

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace testsupport
{

/** A "<field>: <n> kB" line of /proc/self/status in bytes; nothing when it is not there. */
inline std::optional<std::int64_t> statusBytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field + ":", 0) == 0)
            return std::stoll (line.substr (field.size() + 1)) * 1024;
    return std::nullopt;
}

/** The peak resident size during `call` less the resident size before it, in bytes; nothing
    when the kernel cannot reset or report its high-water mark. */
inline std::optional<std::int64_t> peakResidentGrowth (const std::function<void()>& call)
{
    {
        std::ofstream clearRefs ("/proc/self/clear_refs");
        if (! (clearRefs << "5" << std::flush))
            return std::nullopt;
    }

    const auto before = statusBytes ("VmRSS");
    call();
    const auto peak = statusBytes ("VmHWM");

    if (! before || ! peak)
        return std::nullopt;
    return *peak - *before;
}

} // namespace testsupport
