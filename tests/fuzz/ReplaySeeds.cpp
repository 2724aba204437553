// Replays files through the loader's fuzz harness without libFuzzer: each file in the folders
// given, once (tests/fuzz/LoaderHarness.cmake). With TOLVESCA2_FUZZ_SEEDS naming one of them, the
// harness first writes its seeds there, as a fuzz run starts. A crash or an assertion is a
// failure, as in a fuzz run; so is a folder without a file, which would replay nothing.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);

    int replayed = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator (argv[i], error))
        {
            if (! entry.is_regular_file())
                continue;
            std::ifstream in (entry.path(), std::ios::binary);
            const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
            ++replayed;
        }
        if (error)
        {
            std::fprintf (stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
            return 1;
        }
    }

    std::printf ("%d files replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
