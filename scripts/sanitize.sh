#!/usr/bin/env bash
# Builds the tests with a sanitizer and runs them.
#
#   scripts/sanitize.sh tsan [gtest args]  ThreadSanitizer into build/tsan; runs the concurrency,
#                                          restore, teardown and LV2-host tests (default filter
#                                          below, or the given gtest args).
#   scripts/sanitize.sh asan [ctest args]  AddressSanitizer + UndefinedBehaviorSanitizer into
#                                          build/asan; runs the whole suite under ctest.
#
# Everything is instrumented, the framework's modules included (they compile into the plug-in's
# shared code). The allocation counter of the validation tests compiles to nothing here: the
# sanitizer owns malloc, and its tests report themselves as skipped. Neither build is part of
# the ordinary test run (scripts/test.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"

mode="${1:-}"
shift || true

case "$mode" in
  tsan)
    dir=tsan
    flags="-fsanitize=thread"
    ;;
  asan)
    dir=asan
    # Undefined behaviour stays recoverable so that its suppressions apply; UBSAN_OPTIONS below
    # still stops at the first report that is not suppressed.
    flags="-fsanitize=address,undefined"
    ;;
  *)
    echo "usage: $0 tsan|asan [arguments for the test run]" >&2
    exit 2
    ;;
esac

flags="$flags -fno-omit-frame-pointer"
build="$ROOT/build/$dir"

bash "$ROOT/scripts/install-deps.sh"

# The build runs programs it has just linked (the LV2 helper that writes the bundle's .ttl); a
# leak report at their exit must not fail the build.
export ASAN_OPTIONS="detect_leaks=0"

cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVESCA2_BUILD_TESTS=ON -DTOLVESCA2_LOG_ASSERTIONS=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags"
cmake --build "$build" -j "$JOBS" --target tolvesca2_tests

# ThreadSanitizer needs the classic address-space layout; newer kernels randomise mmap beyond
# what it can map around. Running without ASLR is the documented remedy.
norandom=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi

case "$mode" in
  tsan)
    export TSAN_OPTIONS="suppressions=$ROOT/tests/validation/tsan.supp second_deadlock_stack=1 history_size=7 halt_on_error=0 exitcode=66"
    args=("$@")
    if [ "${#args[@]}" -eq 0 ]; then
      # The concurrency tests, state restores on host threads, instances freed on a host thread,
      # idle work handed off the audio thread, the visualiser's render thread, and the built LV2
      # bundle in the lilv host (instrumented too: it runs in that process).
      # Parameterised suites carry their instantiation's prefix ("Shards/…").
      args=(--gtest_filter='ValidationConcurrency*:ValidationState*:*/ValidationStateRoundTrip*:ProcessorAudioBlockTest.TwoInstances*:GraphicEQSeeds.BandCountFromAnotherThread*:SlotManagerTest.AutomationOffTheMessageThread*:ProcessorTeardown*:Lv2Host*:Lv2Host/*:IdleWork/*:VisualizerThreads*')
    fi
    cd "$build"
    "${norandom[@]}" "$build/tests/tolvesca2_tests" "${args[@]}"
    ;;
  asan)
    export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tests/validation/ubsan.supp"
    cd "$build"
    # Tests that open real windows need an X server; xvfb-run gives them one.
    xvfb-run -a -s "-screen 0 1920x1080x24" "${norandom[@]}" ctest --output-on-failure -j "$JOBS" "$@"
    ;;
esac
