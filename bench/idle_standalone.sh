#!/usr/bin/env bash
# What the idle standalone program costs: its editor open at 100 % under Xvfb, no audio device,
# nothing touched. Prints the share of one core (user + system time of every thread) and the
# context switches a second over SECS seconds, after SETTLE seconds for the window to come up.
#
#   bench/idle_standalone.sh [path/to/standalone]     # SECS=20 SETTLE=8 by default
#
# Without a path it takes the Release build in build/bench (configure it as bench/README.md says
# and build the tolvesca2_Standalone target). Needs xvfb-run. The program's settings go to a
# temporary folder, so the window opens at its default 100 % scale whatever the user chose.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bench/tolvesca2_artefacts/Release/Standalone/tolvesca2}"
secs="${SECS:-20}"
settle="${SETTLE:-8}"

[ -x "$bin" ] || { echo "no standalone program at $bin" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb)" >&2; exit 1; }

config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT

XDG_CONFIG_HOME="$config" SECS="$secs" SETTLE="$settle" BIN="$bin" \
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    set -euo pipefail
    "$BIN" >/dev/null 2>&1 &
    pid=$!
    trap "kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true" EXIT

    # user + system clock ticks of the whole process; voluntary + involuntary switches of its threads
    ticks() { sed "s/^.*) //" "/proc/$pid/stat" | awk "{ print \$12 + \$13 }"; }
    switches() { cat /proc/$pid/task/*/status 2>/dev/null | awk "/ctxt_switches/ { n += \$2 } END { print n }"; }

    sleep "$SETTLE"
    kill -0 "$pid" 2>/dev/null || { echo "the standalone program did not stay up" >&2; exit 1; }

    t0=$(ticks); c0=$(switches); s0=$(date +%s.%N)
    sleep "$SECS"
    t1=$(ticks); c1=$(switches); s1=$(date +%s.%N)

    hz=$(getconf CLK_TCK)
    awk -v t="$((t1 - t0))" -v c="$((c1 - c0))" -v s0="$s0" -v s1="$s1" -v hz="$hz" "BEGIN {
        wall = s1 - s0
        printf \"idle standalone over %.1f s: %.2f %% of one core, %.0f context switches a second\\n\", wall, 100 * t / hz / wall, c / wall
    }"
'
