# Read by ctest each time it runs (see tests/CMakeLists.txt): adds one ctest test per GoogleTest
# case of the built test binary, named as GoogleTest names it ("Suite.Test",
# "Instance/Suite.Test/case", "Suite/entry.Test" for a typed suite). GoogleTest's list prints each
# parameterised case's value or type after a '#': that is left out of the name.
#
# Set by the caller: TOLVESCA2_TEST_BINARY, TOLVESCA2_TEST_WORKING_DIR, TOLVESCA2_TEST_FAIL_REGEX.

if(NOT EXISTS "${TOLVESCA2_TEST_BINARY}")
    add_test(tolvesca2_tests_NOT_BUILT "${TOLVESCA2_TEST_BINARY}")
    return()
endif()

execute_process(
    COMMAND "${TOLVESCA2_TEST_BINARY}" --gtest_list_tests
    WORKING_DIRECTORY "${TOLVESCA2_TEST_WORKING_DIR}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listingErrors
    RESULT_VARIABLE listingResult
    TIMEOUT 120)
if(NOT listingResult EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${TOLVESCA2_TEST_BINARY} failed (${listingResult}):\n${listing}\n${listingErrors}")
endif()

# One list element per line (no GoogleTest name holds ';', '[' or ']').
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

# One X server serves every test process that ctest runs at once, and it has one input focus: a
# window that takes it makes the framework take the keyboard focus from whatever had it in every
# other window. The cases that need their window to keep it (keys sent to the focused component,
# Escape closing a pop-up) run one at a time: name such a case so that this expression finds it.
set(keyboard_focus_cases "(^|/)(KeyFocus|KeysAfterAPress)[./]|EscapeCloses")

set(suite "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^  +([^ ].*)$")
        if(NOT suite STREQUAL "")
            set(name "${suite}.${CMAKE_MATCH_1}")
            add_test("${name}" "${TOLVESCA2_TEST_BINARY}" "--gtest_filter=${name}")
            set_tests_properties("${name}" PROPERTIES
                WORKING_DIRECTORY "${TOLVESCA2_TEST_WORKING_DIR}"
                FAIL_REGULAR_EXPRESSION "${TOLVESCA2_TEST_FAIL_REGEX}"
                SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
            if(name MATCHES "${keyboard_focus_cases}")
                set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK x-keyboard-focus)
            endif()
        endif()
    elseif(line MATCHES "^([^ ].*)\\.$")
        set(suite "${CMAKE_MATCH_1}")
    endif()
endforeach()
