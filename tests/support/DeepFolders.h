#pragma once

// A folder path longer than the system takes by name (PATH_MAX): made folder by folder with
// mkdirat, each folder held open, read from through the folder held, and removed the same way
// when the test ends. JUCE's own calls take the whole path by name and cannot.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

class DeepFolder
{
public:
    /** `depth` folders of names of `nameBytes` bytes each, one in the other, in `base`. */
    DeepFolder (const juce::File& base, int depth, int nameBytes) : fullPath (base.getFullPathName().toStdString())
    {
        levels.push_back (::open (fullPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < depth && levels.back() >= 0; ++i)
        {
            auto name = std::to_string (i) + "-";
            name += std::string ((std::size_t) nameBytes - name.size(), 'd');
            if (::mkdirat (levels.back(), name.c_str(), 0755) != 0)
                break;
            names.push_back (name);
            fullPath += "/" + name;
            levels.push_back (::openat (levels.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        complete = levels.back() >= 0 && (int) names.size() == depth;
    }

    ~DeepFolder()
    {
        // The deepest folder emptied (what the test and its saves left there), then each removed.
        if (levels.back() >= 0)
            if (const int listed = ::openat (levels.back(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listed >= 0)
                if (auto* dir = ::fdopendir (listed))
                {
                    std::vector<std::string> entries;
                    while (const auto* entry = ::readdir (dir))
                        if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
                            entries.push_back (entry->d_name);
                    for (const auto& entry : entries)
                        if (::unlinkat (levels.back(), entry.c_str(), 0) != 0)
                            ::unlinkat (levels.back(), entry.c_str(), AT_REMOVEDIR);
                    ::closedir (dir);
                }

        for (auto i = names.size(); i-- > 0;)
            ::unlinkat (levels[i], names[i].c_str(), AT_REMOVEDIR);
        for (const int fd : levels)
            if (fd >= 0)
                ::close (fd);
    }

    bool made() const noexcept { return complete; }

    /** The deepest folder. */
    juce::File path() const { return juce::File (fullPath); }

    /** The whole file `name` in the deepest folder; empty when it cannot be read. */
    juce::MemoryBlock read (const std::string& name) const
    {
        juce::MemoryBlock bytes;
        const int fd = ::openat (levels.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return bytes;
        char buffer[65536];
        for (ssize_t n; (n = ::read (fd, buffer, sizeof (buffer))) > 0;)
            bytes.append (buffer, (std::size_t) n);
        ::close (fd);
        return bytes;
    }

    DeepFolder (const DeepFolder&) = delete;
    DeepFolder& operator= (const DeepFolder&) = delete;

private:
    std::string fullPath;
    std::vector<int> levels; // the base, then each folder made
    std::vector<std::string> names;
    bool complete = false;
};

} // namespace testsupport
