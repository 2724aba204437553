# The CLAP test host (tests/clap/ClapTestHost.*) goes into the test executable; ClapHostTest.cpp
# loads the built tolvesca2.clap through it. Included from tests/CMakeLists.txt; the CLAP target
# itself is defined at the end of the top-level CMakeLists.txt.
target_sources(tolvesca2_tests PRIVATE
    "${CMAKE_CURRENT_LIST_DIR}/ClapTestHost.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ClapTestHost.h")
# The layer's message loop is also run in-process, on the test's own framework (ClapHostTest.cpp).
target_sources(tolvesca2_tests PRIVATE "${PROJECT_SOURCE_DIR}/source/wrappers/clap/ClapMessageLoop.cpp")
target_link_libraries(tolvesca2_tests PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(tolvesca2_tests PRIVATE TOLVESCA2_CLAP_FILE="$<TARGET_FILE:tolvesca2_CLAP>")
add_dependencies(tolvesca2_tests tolvesca2_CLAP)
