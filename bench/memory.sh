#!/usr/bin/env bash
# Resident memory per tolvesca2 processor instance (48 kHz, blocks of 512): default, guitar and
# everything-on patches of bench/patches.tsv. Each case runs in a process of its own. Not part of CI.
# Environment: BUILD_DIR (build/bench), COUNT (8 instances), SKIP_BUILD=1.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
count=${COUNT:-8}
bench=$build/bench/tolvesca2_bench
log=$repo/build/memory-build.log

if [[ ${SKIP_BUILD:-0} != 1 ]]; then
    for attempt in 1 2 3; do
        CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=$repo \
            cmake --build "$build" --target tolvesca2_bench >"$log" 2>&1 && break
        ((attempt < 3)) || { echo "build failed, see $log" >&2; exit 1; }
        sleep 10
    done
fi

export TOLVESCA2_PATCHES=$repo/bench/patches.tsv
printf '%-12s %12s %14s %22s %12s\n' patch first_instance per_instance per_instance_after_1s process_rss
for row in default guitar everything; do
    "$bench" --benchmark_filter="^residentMemory/$row/$count/" --benchmark_format=json 2>/dev/null \
        | python3 -c '
import json, sys
row, = sys.argv[1:]
b = json.load(sys.stdin)["benchmarks"]
if not b or "error_message" in b[0]:
    sys.exit("%s: %s" % (row, b[0]["error_message"] if b else "no such case"))
b = b[0]
mib = lambda k: "%.1f MiB" % (b[k] / 2**20)
print("%-12s %12s %14s %22s %12s" % (row, mib("first_instance"), mib("per_instance"), mib("per_instance_after_1s"), mib("process_rss")))
' "$row"
done

# One idle instance (first in its process, so it includes code and shared tables) and what a 60 s
# take adds next to the take's own samples.
"$bench" --benchmark_filter='^takeMemory' --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
mib = lambda k: "%.1f MiB" % (b[k] / 2**20)
print("idle instance %s; a 60 s take adds %s (its samples: %s)" % (mib("idle_instance"), mib("take_growth"), mib("take_samples")))
'
