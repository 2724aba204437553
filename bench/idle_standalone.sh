#!/usr/bin/env bash
# What the idle standalone program costs: its editor open at 100 % (and at each scale in SCALES)
# under Xvfb, no audio device, nothing touched. Prints the share of one core and the context
# switches a second over SECS seconds, after SETTLE seconds for the window to come up, for the
# whole process and for each of its threads. CPU time is the scheduler's own count per thread
# (/proc/<pid>/task/*/schedstat, nanoseconds), not the 10 ms ticks of /proc/<pid>/stat, which miss
# most of a program that wakes briefly a few hundred times a second.
#
#   bench/idle_standalone.sh [path/to/standalone]     # SECS=20 SETTLE=8 RUNS=3 SCALES=100 by default
#   SCALES="100 200" bench/idle_standalone.sh         # the editor at 100 % and at 200 %
#   FLOOR=path/to/floor-program                         # another build of the floor
#
# Without a path it takes the Release build in build/bench (configure it as bench/README.md says
# and build the tolvesca2_Standalone target). When the idle floor (target
# tolvesca2_idle_floor_Standalone: JUCE's standalone wrapper with one empty window of the same size)
# is built there too, it is measured the same way after our program: what the framework alone costs
# with a window open on this display. Needs xvfb-run and python3. Each program runs with a
# temporary HOME (and XDG_CONFIG_HOME inside it), so nothing of the user's settings is read or
# written: the framework's ~/.config/tolvesca2.settings is one the script writes, holding a state
# that asks for the scale measured. The screen is large enough for the window at 200 %.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bench/tolvesca2_artefacts/Release/Standalone/tolvesca2}"
floor="${FLOOR:-$here/build/bench/bench/idle-floor/tolvesca2_idle_floor_artefacts/Release/Standalone/tolvesca2-idle-floor}"
secs="${SECS:-20}"
settle="${SETTLE:-8}"
runs="${RUNS:-3}"
scales="${SCALES:-100}"
screen="${SCREEN:-3840x2160x24}"

[ -x "$bin" ] || { echo "no standalone program at $bin" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb)" >&2; exit 1; }

# The framework's settings file of the standalone program with a state that holds only the UI
# scale (percent): the program opens at that scale with every other value at its default.
write_settings() {
    local file="$1" percent="$2"
    mkdir -p "$(dirname "$file")"
    python3 - "$file" "$percent" <<'PY'
import struct, sys
path, percent = sys.argv[1], float(sys.argv[2])
xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<Parameters><UIScale factor="%g"/></Parameters>' % (percent / 100.0)).encode()
block = struct.pack('<II', 0x21324356, len(xml)) + xml + b'\0'
# the framework's own base-64 text: "<size>." then 6-bit groups, lowest bits first
table = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'
value = int.from_bytes(block, 'little')
text = '%d.' % len(block) + ''.join(table[(value >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6))
with open(path, 'w') as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' % text)
PY
}

measure() {
    local label="$1" program="$2" percent="$3" home
    home="$(mktemp -d)"
    write_settings "$home/.config/tolvesca2.settings" "$percent"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" SECS="$secs" SETTLE="$settle" BIN="$program" LABEL="$label" \
    xvfb-run -a -s "-screen 0 $screen" bash -c '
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
                printf \"%-14s %5.2f %% of one core, %4.0f context switches a second;\", label, 100 * total / wall, switches / wall
                for (i = 1; i <= NR; ++i)
                    if (c[i] > 0 || s[i] > 0)
                        printf \"  %s %.2f %%\", name[i], 100 * c[i] / wall
                printf \"\\n\"
            }"
    '
    rm -rf "$home"
}

for ((run = 1; run <= runs; ++run)); do
    for percent in $scales; do
        measure "tolvesca2@$percent" "$bin" "$percent"
    done
    if [ -x "$floor" ]; then
        measure "floor" "$floor" 100
    fi
done
