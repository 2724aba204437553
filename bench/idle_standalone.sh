#!/usr/bin/env bash
# What the idle standalone program costs: its editor open at 100 % under Xvfb, no audio device,
# nothing touched. Prints the share of one core and the context switches a second over SECS
# seconds, after SETTLE seconds for the window to come up, for the whole process and for each of
# its threads. CPU time is the scheduler's own count per thread (/proc/<pid>/task/*/schedstat,
# nanoseconds), not the 10 ms ticks of /proc/<pid>/stat, which miss most of a program that wakes
# briefly a few hundred times a second.
#
#   bench/idle_standalone.sh [path/to/standalone]     # SECS=20 SETTLE=8 RUNS=3 by default
#
# Without a path it takes the Release build in build/bench (configure it as bench/README.md says
# and build the tolvesca2_Standalone target). When the idle floor (target
# tolvesca2_idle_floor_Standalone: JUCE's standalone wrapper with one empty window of the same size)
# is built there too, it is measured the same way after our program: what the framework alone costs
# with a window open on this display. Needs xvfb-run. The programs' settings go to a temporary
# folder, so the window opens at its default 100 % scale whatever the user chose.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bench/tolvesca2_artefacts/Release/Standalone/tolvesca2}"
floor="$here/build/bench/bench/idle-floor/tolvesca2_idle_floor_artefacts/Release/Standalone/tolvesca2-idle-floor"
secs="${SECS:-20}"
settle="${SETTLE:-8}"
runs="${RUNS:-3}"

[ -x "$bin" ] || { echo "no standalone program at $bin" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb)" >&2; exit 1; }

measure() {
    local label="$1" program="$2" config
    config="$(mktemp -d)"
    XDG_CONFIG_HOME="$config" SECS="$secs" SETTLE="$settle" BIN="$program" LABEL="$label" \
    xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
        set -euo pipefail
        "$BIN" >/dev/null 2>&1 &
        pid=$!
        trap "kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true" EXIT

        # per thread: id, name, nanoseconds on a CPU, voluntary + involuntary switches
        snapshot() {
            for t in /proc/$pid/task/*; do
                [ -r "$t/schedstat" ] || continue
                printf "%s %s %s %s\n" "${t##*/}" "$(tr " " "_" < "$t/comm")" "$(cut -d" " -f1 "$t/schedstat")" \
                    "$(awk "/ctxt_switches/ { n += \$2 } END { print n }" "$t/status")"
            done 2>/dev/null | sort
        }

        sleep "$SETTLE"
        kill -0 "$pid" 2>/dev/null || { echo "the program did not stay up" >&2; exit 1; }

        before="$(snapshot)"; s0=$(date +%s.%N)
        sleep "$SECS"
        after="$(snapshot)"; s1=$(date +%s.%N)

        # only threads alive at both readings count (at rest none start or end)
        join <(echo "$before") <(echo "$after") | awk -v s0="$s0" -v s1="$s1" -v label="$LABEL" "
            { cpu = (\$6 - \$3) / 1e9; sw = \$7 - \$4; total += cpu; switches += sw
              name[NR] = \$2; c[NR] = cpu; s[NR] = sw }
            END {
                wall = s1 - s0
                printf \"%-10s %5.2f %% of one core, %4.0f context switches a second;\", label, 100 * total / wall, switches / wall
                for (i = 1; i <= NR; ++i)
                    if (c[i] > 0 || s[i] > 0)
                        printf \"  %s %.2f %%\", name[i], 100 * c[i] / wall
                printf \"\\n\"
            }"
    '
    rm -rf "$config"
}

for ((run = 1; run <= runs; ++run)); do
    measure "tolvesca2" "$bin"
    if [ -x "$floor" ]; then
        measure "floor" "$floor"
    fi
done
