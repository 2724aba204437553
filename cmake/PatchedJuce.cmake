# Mends to Debian's JUCE that cannot be made from our own code, each a patch in cmake/juce-patches
# named after the module it changes (<module>-<what>.patch) and saying why it is needed.
#
# A patched module is copied into the build folder and patched there; its module sources then
# replace the system's in the module's targets (the plug-in client's format wrappers included), so every target that compiles the module (the
# shared code, hence the plug-ins, the standalone program, the tests and the benchmarks) compiles
# the mended copy. Headers reached through the include path stay the system's: the patches change
# module sources, and headers those sources include from beside themselves (the standalone
# wrapper's window), which come from the copy with them.
# Included after find_package(JUCE).

file(GLOB TOLVESCA2_JUCE_PATCHES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch")
# A patch changed (not only added or removed) configures again, so the copy is patched anew.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOLVESCA2_JUCE_PATCHES})
set(TOLVESCA2_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/patched-juce")

set(patched_modules "")
foreach(patch_file IN LISTS TOLVESCA2_JUCE_PATCHES)
    get_filename_component(patch_name "${patch_file}" NAME)
    string(REGEX REPLACE "-.*$" "" module "${patch_name}")
    list(APPEND patched_modules "${module}")
endforeach()
list(REMOVE_DUPLICATES patched_modules)

find_program(TOLVESCA2_PATCH_PROGRAM patch REQUIRED)

foreach(module IN LISTS patched_modules)
    set(module_patches "${TOLVESCA2_JUCE_PATCHES}")
    list(FILTER module_patches INCLUDE REGEX "/${module}-[^/]*\\.patch$")

    # Copied and patched again only when a patch or the system's module changed, so that an
    # ordinary reconfigure does not make the module look new to the build.
    set(stamp_text "${JUCE_MODULES_DIR}/${module}")
    foreach(patch_file IN LISTS module_patches)
        file(SHA256 "${patch_file}" patch_hash)
        string(APPEND stamp_text ";${patch_hash}")
    endforeach()
    file(SHA256 "${JUCE_MODULES_DIR}/${module}/${module}.h" module_hash)
    string(APPEND stamp_text ";${module_hash}")

    set(stamp_file "${TOLVESCA2_PATCHED_JUCE_DIR}/${module}.stamp")
    set(previous_stamp "")
    if(EXISTS "${stamp_file}")
        file(READ "${stamp_file}" previous_stamp)
    endif()

    if(NOT previous_stamp STREQUAL stamp_text)
        file(REMOVE_RECURSE "${TOLVESCA2_PATCHED_JUCE_DIR}/${module}")
        file(COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${TOLVESCA2_PATCHED_JUCE_DIR}")

        foreach(patch_file IN LISTS module_patches)
            execute_process(
                COMMAND "${TOLVESCA2_PATCH_PROGRAM}" -p1 --batch --forward --silent -i "${patch_file}"
                WORKING_DIRECTORY "${TOLVESCA2_PATCHED_JUCE_DIR}"
                RESULT_VARIABLE patch_result
                OUTPUT_VARIABLE patch_output
                ERROR_VARIABLE patch_output)
            if(NOT patch_result EQUAL 0)
                file(REMOVE_RECURSE "${TOLVESCA2_PATCHED_JUCE_DIR}/${module}")
                message(FATAL_ERROR "${patch_file} does not apply to ${JUCE_MODULES_DIR}/${module}:\n${patch_output}")
            endif()
        endforeach()

        file(WRITE "${stamp_file}" "${stamp_text}")
    endif()

    # The plug-in client module compiles its format wrappers in targets of their own
    # (juce_audio_plugin_client_LV2, ...); every other module compiles in its own target.
    set(module_targets "")
    foreach(candidate IN ITEMS ${module} ${module}_LV2 ${module}_VST3 ${module}_Standalone ${module}_Unity)
        if(TARGET ${candidate})
            list(APPEND module_targets ${candidate})
        endif()
    endforeach()

    set(mended_any FALSE)
    foreach(module_target IN LISTS module_targets)
        get_target_property(module_sources ${module_target} INTERFACE_SOURCES)
        if(NOT module_sources)
            continue()
        endif()
        set(mended_sources "${module_sources}")
        list(TRANSFORM mended_sources REPLACE "^${JUCE_MODULES_DIR}/${module}/" "${TOLVESCA2_PATCHED_JUCE_DIR}/${module}/")
        if(NOT mended_sources STREQUAL module_sources)
            set_property(TARGET ${module_target} PROPERTY INTERFACE_SOURCES "${mended_sources}")
            set(mended_any TRUE)
        endif()
    endforeach()
    if(NOT mended_any)
        message(FATAL_ERROR "No target compiles a source of ${JUCE_MODULES_DIR}/${module}: its patches would not apply")
    endif()
    message(STATUS "JUCE module ${module}: compiled from the patched copy in ${TOLVESCA2_PATCHED_JUCE_DIR}")
endforeach()
