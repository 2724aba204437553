#!/usr/bin/env bash
# Builds the audio loader's libFuzzer harness (tests/fuzz) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, against the patched framework modules, and runs it.
#
#   scripts/fuzz-loader.sh [libFuzzer arguments]
#
# Defaults: 20 minutes in 2 forked workers that go on after a finding, over build/fuzz/corpus
# (seeded with small WAV, AIFF, FLAC and Ogg files the harness writes, and the files earlier runs
# found, kept in tests/fuzz/seeds), 10 s per input, 2 GB per process; findings go to
# build/fuzz/findings. Arguments replace the first two defaults, e.g.
#   scripts/fuzz-loader.sh -fork=3 -max_total_time=3600
# and a single file replays one finding:
#   scripts/fuzz-loader.sh build/fuzz/findings/crash-...
set -euo pipefail
source "$(dirname "$0")/common.sh"

build="$ROOT/build/fuzz"
# libFuzzer comes with clang, which scripts/install-deps.sh does not install (the build and the tests
# need only GCC).
if ! command -v "${CXX:-clang++}" >/dev/null; then
  echo "fuzz-loader.sh needs clang (libFuzzer and the sanitizers come with it): apt-get install clang" >&2
  exit 1
fi
CC="${CC:-clang}" CXX="${CXX:-clang++}" cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVESCA2_BUILD_TESTS=OFF -DTOLVESCA2_BUILD_LOADER_FUZZER=ON >/dev/null
cmake --build "$build" -j "$JOBS" --target tolvesca2_loader_fuzz

fuzzer="$(find "$build" -type f -name tolvesca2_loader_fuzz -perm -u+x | head -n 1)"
# Whole allocation stacks, so that the leak suppressions can name the library a leak was made for
# (tests/fuzz/lsan.supp).
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$ROOT/tests/fuzz/lsan.supp"
# Undefined behaviour stops the run (unless suppressed), so that libFuzzer keeps the input.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tests/validation/ubsan.supp"

if [ "$#" -eq 1 ] && [ -f "$1" ]; then
  exec "$fuzzer" "$1"
fi

mkdir -p "$build/corpus" "$build/findings"
if [ -z "$(ls -A "$build/corpus")" ]; then
  TOLVESCA2_FUZZ_SEEDS="$build/corpus" "$fuzzer" -runs=0 "$build/corpus" >/dev/null 2>&1 || true
fi

args=("$@")
if [ "${#args[@]}" -eq 0 ]; then
  args=(-fork=2 -max_total_time=1200)
fi
cd "$build/findings"
exec "$fuzzer" "$build/corpus" -artifact_prefix="$build/findings/" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "${args[@]}"
