# The loader's fuzz harness (AudioLoaderFuzz.cpp) as a program `target`: the loader's sources, taken
# from the list the program builds (TOLVESCA2_LOADER_SOURCES), the framework's modules it reads
# with (the patched copies where there are patches) and the system's codec libraries. The fuzz build
# (scripts/fuzz-loader.sh) adds libFuzzer and the sanitizers; the test build adds a main of its own
# that replays the seeds (tolvesca2_loader_replay), so that a harness that no longer builds or a seed
# that no longer loads cleanly fails the ordinary build and test run.
function(tolvesca2_add_loader_harness target)
    juce_add_console_app(${target} PRODUCT_NAME "${target}")
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/AudioLoaderFuzz.cpp" ${TOLVESCA2_LOADER_SOURCES})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/source")
    set_property(SOURCE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/AudioLoaderFuzz.cpp" APPEND PROPERTY COMPILE_OPTIONS -Wall -Wextra -Werror)
    target_compile_definitions(${target} PRIVATE JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0 JUCE_STANDALONE_APPLICATION=1
        TOLVESCA2_FUZZ_KEPT_SEEDS="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/seeds")
    target_link_libraries(${target} PRIVATE
        juce::juce_audio_formats
        juce::juce_recommended_config_flags
        PkgConfig::CODECS
        Threads::Threads)
endfunction()
