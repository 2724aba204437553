# Read by ctest each time it runs (see tests/CMakeLists.txt): adds one ctest test per GoogleTest
# case of the built test binary, named as GoogleTest names it ("Suite.Test",
# "Instance/Suite.Test/case", "Suite/entry.Test" for a typed suite). GoogleTest's list prints each
# parameterised case's value or type after a '#': that is left out of the name.
#
# Set by the caller: TOLVESCA2_TEST_BINARY, TOLVESCA2_TEST_WORKING_DIR, TOLVESCA2_TEST_FAIL_REGEX,
# TOLVESCA2_OWN_X_SERVER.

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

# An X server has one input focus: a window that takes it makes the framework take the keyboard
# focus from whatever had it in every other window, and any test process that shows or clicks a
# window takes it. The cases that need their window to keep it (keys sent to the focused
# component, Escape closing a pop-up) each run on an X server of their own, started and ended
# around the case by TOLVESCA2_OWN_X_SERVER; the other cases share the display ctest was given.
# Name such a case so that this expression finds it.
set(keyboard_focus_cases "(^|/)(KeyFocus|KeysAfterAPress|KeysAfterAComboBox|KeysKeepTheirPlace|TabWalk|TabInItsOwnWalk|KeysBesideOtherWindows)[./]|EscapeCloses")
# So do the cases that need a server as it starts, without what a window manager makes on it.
set(bare_server_cases "WithoutAWindowManager")

set(suite "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^  +([^ ].*)$")
        if(NOT suite STREQUAL "")
            set(name "${suite}.${CMAKE_MATCH_1}")
            set(command "${TOLVESCA2_TEST_BINARY}" "--gtest_filter=${name}")
            if(name MATCHES "${keyboard_focus_cases}" OR name MATCHES "${bare_server_cases}")
                list(PREPEND command "${TOLVESCA2_OWN_X_SERVER}")
            endif()
            add_test("${name}" ${command})
            set_tests_properties("${name}" PROPERTIES
                WORKING_DIRECTORY "${TOLVESCA2_TEST_WORKING_DIR}"
                FAIL_REGULAR_EXPRESSION "${TOLVESCA2_TEST_FAIL_REGEX}"
                SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
        endif()
    elseif(line MATCHES "^([^ ].*)\\.$")
        set(suite "${CMAKE_MATCH_1}")
    endif()
endforeach()
