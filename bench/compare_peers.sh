#!/usr/bin/env bash
# CPU of tolvesca2's LV2 build next to the open-source LV2 plug-ins that do the same jobs, timed
# in one lv2perf run on one core. Patches of ours: bench/patches.tsv; peers: bench/lv2perf/peers.tsv
# plus bench/peers-extra.tsv. lv2perf (bench/lv2perf, a small lilv host) times each run() by the
# thread's CPU clock (--cpu-time), prints the worst block of each plug-in, and gives every plug-in of
# the chain the same guitar input (--same-input), not its predecessor's output.
# Not part of CI. See bench/README.md. Our rows process stereo, so a mono peer (one audio input)
# counts twice (one instance per channel, "x2" after its name); results.tsv keeps what each run cost.
# Beside our default row runs the framework's floor: bench/wrapper-floor, an LV2 plug-in built with
# JUCE's own LV2 wrapper that declares our parameters and processes nothing, so the fixed cost can be
# read net of what any JUCE LV2 build of the processor pays per block.
#
# Environment: CORE (1), BLOCK (128), WARM (1 s), SECS (2 s per repeat), REPS (5),
# BUILD_DIR (build/bench), SKIP_INSTALL=1, SKIP_BUILD=1, ROWS (an extended regular expression:
# time only the rows of patches.tsv whose whole name matches, with the default row and the limiter
# peers, e.g. ROWS='flanger.*|reverb' REPS=9 to repeat a few rows).
set -euo pipefail

SECONDS=0
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tools=$repo/bench/lv2perf
build=${BUILD_DIR:-$repo/build/bench}
out=$repo/build/compare_peers
core=${CORE:-1} block=${BLOCK:-128} warm=${WARM:-1} secs=${SECS:-2} reps=${REPS:-5}
uri=https://quorvathselbrix.audio/plugins/tolvesca2
floor_uri=$uri-wrapper-floor
patches=$repo/bench/patches.tsv
peers=$out/peers.tsv
lv2perf=$repo/build/lv2perf/lv2perf
bundle_dir=$build/tolvesca2_artefacts/Release/LV2
floor_bundle=$build/bench/wrapper-floor/tolvesca2_wrapper_floor_artefacts/Release/LV2/tolvesca2-wrapper-floor.lv2
mkdir -p "$out" "$(dirname "$lv2perf")"
{ cat "$tools/peers.tsv"; grep -v -e '^#' -e '^job' "$repo/bench/peers-extra.tsv"; } >"$peers"
if [[ -n ${ROWS:-} ]]; then
    awk -F'\t' -v re="^(default|$ROWS)\$" '/^#/ || !NF || $1 == "row" || $1 ~ re' "$patches" >"$out/patches.tsv"
    patches=$out/patches.tsv
fi

# 1. Peer packages (lv2perf's README list, plus the packages holding the rest of peers.tsv).
packages=(lilv-utils liblilv-dev lv2-dev guitarix-lv2 calf-plugins lsp-plugins-lv2 rubberband-lv2
          dragonfly-reverb-lv2 invada-studio-plugins-lv2 mda-lv2 x42-plugins zam-plugins
          swh-lv2 eq10q fomp abgate lv2-examples vocproc dpf-plugins-lv2 ardour-lv2-plugins)
if [[ ${SKIP_INSTALL:-0} != 1 ]]; then
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "installing ${missing[*]}" >&2
        sudo=(); [[ $(id -u) == 0 ]] || sudo=(sudo)
        apt_install=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends
                     -o DPkg::Lock::Timeout=600 "${missing[@]}")
        "${apt_install[@]}" >"$out/apt.log" 2>&1 \
            || { "${sudo[@]}" apt-get update -q >>"$out/apt.log" 2>&1 && "${apt_install[@]}" >>"$out/apt.log" 2>&1; } \
            || { echo "apt-get failed, see $out/apt.log" >&2; exit 1; }
    fi
fi

# 2. lv2perf, built from bench/lv2perf (timing by thread CPU time, the costliest run() per
#    repeat printed as WORST lines).
if [[ ! -x $lv2perf || $tools/lv2perf.c -nt $lv2perf ]]; then
    gcc -O2 -o "$lv2perf" "$tools/lv2perf.c" $(pkg-config --cflags --libs lilv-0) -lm
fi

# 3. Our Release LV2 bundle and the wrapper floor's. Others may build in the same tree: retry a failed
#    build, and time a copy of the bundles so a relink elsewhere cannot swap a library under the run.
snapshot=$out/lv2
export LV2_PATH=$snapshot:${LV2_PATH:-$HOME/.lv2:/usr/local/lib/lv2:/usr/lib/lv2}
if [[ ! -f $build/CMakeCache.txt && ${SKIP_BUILD:-0} != 1 ]]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVESCA2_BUILD_BENCHMARKS=ON \
          -DTOLVESCA2_BUILD_TESTS=OFF >"$out/build.log" 2>&1
fi
for attempt in 1 2 3 4 5; do
    if [[ ${SKIP_BUILD:-0} != 1 ]]; then
        CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=$repo \
            cmake --build "$build" --target tolvesca2_LV2 tolvesca2_wrapper_floor_LV2 >"$out/build.log" 2>&1 \
            || { sleep 10; continue; }
    fi
    rm -rf "$snapshot" && mkdir -p "$snapshot" && cp -r "$bundle_dir/tolvesca2.lv2" "$floor_bundle" "$snapshot/" \
        || { sleep 10; continue; }
    "$lv2perf" -w 0 -s 0.01 -r 1 "$uri" "$floor_uri" >/dev/null 2>"$out/load.err" && break
    sleep 10
done
"$lv2perf" -w 0 -s 0.01 -r 1 "$uri" "$floor_uri" >/dev/null 2>>"$out/load.err" \
    || { echo "could not build and load $uri and $floor_uri, see $out/build.log and $out/load.err" >&2; exit 1; }
# The floor must declare as many parameters as we do (each is an lv2:Parameter in dsp.ttl).
count_parameters() { grep -c 'a lv2:Parameter' "$1/dsp.ttl"; }
nparams=$(count_parameters "$snapshot/tolvesca2.lv2")
floor_nparams=$(count_parameters "$snapshot/tolvesca2-wrapper-floor.lv2")
floor_label="framework LV2 wrapper floor ($floor_nparams parameters, nothing processed)"
((floor_nparams == nparams)) || floor_label+=" [we declare $nparams parameters]"

# Our rows: row, vs, settings, note (comments and the header skipped).
rows=$(awk -F'\t' '!/^#/ && NF && $1 != "row"' "$patches" | tr '\t' '\037')

# 4. Settings check, untimed: each of our patches alone, output RMS against the default patch's.
#    A patch whose effect processes changes the level; one that still passes audio through does not.
#    Last the wrapper floor, whose output must equal its input (third column: input RMS).
: >"$out/rms.tsv"; : >"$out/rms.err"
check_level() { # row, plug-in with its settings
    local rms
    rms=$(taskset -c "$core" "$lv2perf" -b "$block" -w 0.5 -s 1.5 -r 1 -i guitar --out-rms "$2" 2>>"$out/rms.err" \
          | awk '$1 == "RMS" { print $2 "\t" $3 }') || true
    [[ -n $rms ]] || { echo "settings check failed for $1, see $out/rms.err" >&2; exit 1; }
    printf '%s\t%s\n' "$1" "$rms" >>"$out/rms.tsv"
}
while IFS=$'\037' read -r row vs settings note; do
    check_level "$row" "$uri${settings:+,$settings}"
done <<<"$rows"
check_level floor "$floor_uri"

# 5. The timed run: per row of ours its instance, then the peers of its job (once each); then the
#    peers of jobs no row names (with ROWS: only those of the chosen rows' jobs, and the limiter's).
#    The wrapper floor runs right after our default row. All in one chain, each run() timed, blocks
#    interleaved.
awk -F'\t' -v uri="$uri" -v floor_uri="$floor_uri" -v subset="${ROWS:+1}" '
    FNR == 1 { file++ }
    file == 1 { if ($0 ~ /^#/ || !NF || $1 == "row") next; n++; row[n] = $1; vs[n] = $2; set[n] = $3; next }
    FNR > 1 && NF { if (!(($1) in seen)) { seen[$1] = 1; jobs[++nj] = $1 } peer[$1] = peer[$1] "\n" $2 }
    function emit_peers(j,   k, m, p) {
        if (done[j]++) return
        m = split(substr(peer[j], 2), p, "\n")
        for (k = 1; k <= m; ++k) printf "peer\t%s\t%s\n", j, p[k]
    }
    END {
        for (i = 1; i <= n; ++i) {
            printf "ours\t%s\t%s%s\n", row[i], uri, set[i] == "" ? "" : "," set[i]
            if (row[i] == "default") printf "floor\tfloor\t%s\n", floor_uri
            if (vs[i] !~ / /) emit_peers(vs[i])
        }
        if (subset) {
            for (i = 1; i <= n; ++i) { k = split(vs[i], j, " "); for (q = 1; q <= k; ++q) emit_peers(j[q]) }
            emit_peers("limiter")
        } else
            for (i = 1; i <= nj; ++i) emit_peers(jobs[i])
    }' "$patches" "$peers" >"$out/chain.tsv"

mapfile -t args < <(cut -f3 "$out/chain.tsv")
echo "timing ${#args[@]} plug-ins on core $core: block $block, ${warm}s warm-up, $reps x ${secs}s" >&2
taskset -c "$core" "$lv2perf" -b "$block" -w "$warm" -s "$secs" -r "$reps" -i guitar --same-input --cpu-time --shuffle --out-rms "${args[@]}" \
    >"$out/lv2perf.txt" 2>"$out/lv2perf.err" || { echo "lv2perf failed, see $out/lv2perf.err" >&2; exit 1; }

# 5b. The fixed cost without the chain's cold caches: our default row, the wrapper floor and the
#     limiter peers alone.
mapfile -t alone < <(awk -F'\t' '($1 == "ours" && $2 == "default") || $1 == "floor" || ($1 == "peer" && $2 == "limiter") { print $3 }' "$out/chain.tsv")
taskset -c "$core" "$lv2perf" -b "$block" -w "$warm" -s "$secs" -r "$reps" -i guitar --same-input --cpu-time --shuffle "${alone[@]}" \
    >"$out/alone.txt" 2>"$out/alone.err" || { echo "lv2perf failed (fixed cost alone), see $out/alone.err" >&2; exit 1; }

# 6. The table.
# Under each fixed-cost line, the wrapper floor: its share of the cheapest limiter peer, and our
# default row net of the floor against that peer (what our own code costs beyond the framework's).
floor_awk='function floor_lines(wrapper, fixed, limiter) {
    if (wrapper == "" || limiter <= 0) return
    printf "#   %s %.3f%%: floor / cheapest limiter peer = %.2f; (default row - floor) / that peer = %.2f\n",
           floor_label, wrapper, wrapper / limiter, (fixed - wrapper) / limiter
}'
grep '^RES' "$out/lv2perf.txt" | head -n "${#args[@]}" | awk '{ print $2 }' >"$out/mean.col"
grep '^WORST' "$out/lv2perf.txt" | awk -v OFS='\t' '{ print $2, $3 }' >"$out/worst.col"
# Audio inputs of each plug-in, in chain order (lv2perf prints them when it instantiates).
grep '^# \[' "$out/lv2perf.err" | sed -E 's/^# \[([0-9]+)\] .*: ([0-9]+) audio in .*/\1\t\2/' | sort -n | cut -f2 >"$out/inputs.col"
[[ $(wc -l <"$out/inputs.col") == "${#args[@]}" ]] || { echo "could not read audio inputs from $out/lv2perf.err" >&2; exit 1; }
paste "$out/chain.tsv" "$out/mean.col" "$out/worst.col" "$out/inputs.col" >"$out/results.tsv"
printf '# %s, %s, core %s, block %s at 48 kHz, %s x %ss (median), %s\n' "$(date -u +%FT%TZ)" \
    "$(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?')" "$core" "$block" "$reps" "$secs" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
awk -F'\t' -v floor_label="$floor_label" "$floor_awk"'
    function short(a,   s, i, u, parts, n, host, vendor, last, base, frag, b) {
        s = ""; i = index(a, ","); if (i) { s = substr(a, i + 1); a = substr(a, 1, i - 1) }
        u = a; sub(/^[a-z]+:\/\//, "", u)
        if (u ~ /^urn:/) { n = split(u, parts, ":"); vendor = parts[2]; last = parts[n] }
        else {
            n = split(u, parts, "/"); split(parts[1], host, "."); vendor = host[1]; last = parts[n]
            if (vendor == "drobilla") vendor = parts[n - 1]
        }
        vendor = (vendor in alias) ? alias[vendor] : vendor
        if (split(last, base, "#") == 2) {
            frag = base[2]; gsub(/_/, "", frag); b = base[1]; gsub(/_/, "", b); sub(/^gx/, "", b)
            if (frag == b) last = base[1]
        }
        a = vendor ":" last
        if (s != "") { n = gsub(/=/, "=", s); a = a (length(s) <= 20 ? "," s : " +" n " settings") }
        return length(a) > 38 ? substr(a, 1, 37) "~" : a
    }
    BEGIN {
        nm = split("plugin swh lv2plug lv2 invadarecords invada breakfastquay rubberband hyperglitch vocproc " \
                   "hippie abgate github dragonfly gareus x42 lsp-plug lsp zamaudio zam", m, " ")
        for (i = 1; i < nm; i += 2) alias[m[i]] = m[i + 1]
    }
    FNR == 1 { file++ }
    file == 1 { if ($0 ~ /^#/ || !NF || $1 == "row") next; n++; row[n] = $1; vs[n] = $2; note[n] = $4; next }
    file == 2 { rms[$1] = $2; rmsin[$1] = $3; next }
    $1 == "ours" || $1 == "floor" { ours[$2] = $4; worst[$2] = $5; next }
    $1 == "peer" {
        # Every row of ours processes stereo: a mono peer needs one instance per channel.
        npeers[$2]++; k = $7 == 1 ? 2 : 1; cost = $4 * k
        if (!($2 in best) || cost < best[$2]) {
            best[$2] = cost; bestworst[$2] = $5 * k; bestname[$2] = short($3) (k == 2 ? " x2" : "")
        }
        if (!($2 in shown)) { shown[$2] = 0; order[++nj] = $2 }
    }
    END {
        fmt = "%-10s %9s %8s  %-52s %8s %6s %6s %8s  %s\n"
        printf fmt, "job", "tolvesca2", "worst", "best peer (% of one core)", "its worst", "ratio", "net", "dOut dB", "note"
        for (i = 1; i <= n; ++i) {
            r = row[i]; o = ours[r] + 0; k = split(vs[i], j, " ")
            if (k == 1) {
                shown[j[1]] = 1
                peerpct = best[j[1]]; label = sprintf("%s %.3f%% (of %d)", bestname[j[1]], peerpct, npeers[j[1]])
                pw = sprintf("%.1f%%", bestworst[j[1]])
            } else {
                peerpct = 0
                for (q = 1; q <= k; ++q) peerpct += best[j[q]]
                label = sprintf("sum of cheapest of %d jobs %.3f%%", k, peerpct); pw = "-"
            }
            ratio = peerpct > 0 ? sprintf("%.2f", o / peerpct) : "-"
            net = peerpct > 0 && r != "default" ? sprintf("%.2f", (o - ours["default"]) / peerpct) : "-"
            d = rms[r] - rms["default"]
            delta = r == "default" ? sprintf("(%.1f)", rms[r]) : sprintf("%+.2f", d)
            flag = ""
            if (note[i] ~ /not yet processing/ && note[i] !~ /partly/ && (d > 0.005 || d < -0.005)) flag = " [output changes: re-check note]"
            if (note[i] !~ /not yet processing/ && note[i] !~ /unchanged/ && r != "default" && d <= 0.005 && d >= -0.005) flag = " [no level change]"
            printf fmt, r, sprintf("%.3f%%", o), sprintf("%.1f%%", worst[r]), label, pw, ratio, net, delta, note[i] flag
            if (r == "default" && ("floor" in ours)) {
                # The wrapper floor, compared as the default row is; dOut shows its own RMS.
                f = ours["floor"]; d = rms["floor"] - rmsin["floor"]
                flag = d > 0.005 || d < -0.005 ? " [output differs from its input]" : ""
                ratio = peerpct > 0 ? sprintf("%.2f", f / peerpct) : "-"
                printf fmt, "floor", sprintf("%.3f%%", f), sprintf("%.1f%%", worst["floor"]), label, pw, ratio, "-",
                       sprintf("(%.1f)", rms["floor"]), floor_label flag
            }
        }
        for (i = 1; i <= nj; ++i)
            if (!shown[order[i]])
                printf fmt, order[i], "-", "-", sprintf("%s %.3f%% (of %d)", bestname[order[i]], best[order[i]], npeers[order[i]]),
                       sprintf("%.1f%%", bestworst[order[i]]), "-", "-", "", "no row in patches.tsv"
        if ("limiter" in best) {
            printf "# fixed cost: default row / cheapest limiter peer (%s %.3f%%) = %.2f\n", bestname["limiter"], best["limiter"],
                   ours["default"] / best["limiter"]
            floor_lines(ours["floor"], ours["default"], best["limiter"])
        }
    }' "$patches" "$out/rms.tsv" "$out/results.tsv"
awk -v uri="$uri" -v floor_uri="$floor_uri" -v floor_label="$floor_label" "$floor_awk"'
    $1 == "RES" && $6 != "-" {
        if ($7 == uri) ours = $2
        else if ($7 == floor_uri) floor = $2
        else if (best == "" || $2 < best) { best = $2; name = $7 }
    }
    END { if (ours != "" && best > 0) {
              printf "# fixed cost alone (default row, wrapper floor and the limiter peers in their own run): %.3f%% / %.3f%% (%s) = %.2f\n",
                     ours, best, name, ours / best
              floor_lines(floor, ours, best)
          } }' "$out/alone.txt"
awk '$1 == "RES" && $6 == "-" { printf "# %s: %.3f%% of one core\n", substr($0, index($0, " - ") + 3), $2 }' "$out/lv2perf.txt"
awk '$1 == "RMS" { printf "# chain output RMS %.2f dBFS (input %.2f dBFS)\n", $2, $3 }' "$out/lv2perf.txt"
printf '# every plug-in: %s; run time %d s\n' "$out/results.tsv" "$SECONDS"
