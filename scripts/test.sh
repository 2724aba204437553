#!/usr/bin/env bash
# Builds tolvesca2 with its tests and runs every test.
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$ROOT/scripts/install-deps.sh"
# Our own sources build without a warning: any warning in them stops the build here. The
# benchmarks are compiled too (not run), so that a change elsewhere cannot leave them broken.
configure_and_build test RelWithDebInfo -DTOLVESCA2_BUILD_TESTS=ON -DTOLVESCA2_BUILD_BENCHMARKS=ON -DTOLVESCA2_LOG_ASSERTIONS=ON -DTOLVESCA2_WERROR=ON

cd "$ROOT/build/test"
# Tests that open real windows need an X server; xvfb-run gives them one.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$JOBS"
