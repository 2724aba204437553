#!/usr/bin/env bash
# Real-DAW check: the LV2 build in Ardour (Debian's ardour, run headless by ardour7-lua on its
# dummy backend). A stereo track with the plug-in, values set through Ardour, 3 s of the dummy
# sine recorded and bounced through the plug-in, the session saved, closed and reopened in a fresh
# process. Prints what Ardour sees against what the plug-in holds. Not part of CI; see
# bench/README.md.
#
# Environment: OUT_DIR (build/real-daw-check), BUILD_DIR (build/bench), BUNDLE (an LV2 folder
# holding tolvesca2.lv2; default: build it in BUILD_DIR), SKIP_INSTALL=1, SKIP_BUILD=1.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${OUT_DIR:-$repo/build/real-daw-check}
build=${BUILD_DIR:-$repo/build/bench}
uri=https://quorvathselbrix.audio/plugins/tolvesca2
lua_dir=$repo/scripts/real-daw

# 1. Ardour from Debian.
if [[ ${SKIP_INSTALL:-0} != 1 ]] && ! command -v ardour7-lua >/dev/null; then
    echo "installing ardour" >&2
    sudo=(); [[ $(id -u) == 0 ]] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=600 ardour >/dev/null
fi
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (package ardour)" >&2; exit 1; }

# 2. The LV2 bundle, copied so a rebuild elsewhere cannot swap it mid-run.
if [[ -z ${BUNDLE:-} ]]; then
    if [[ ${SKIP_BUILD:-0} != 1 ]]; then
        # The same build folder and settings as bench/compare_peers.sh.
        if [[ ! -f $build/CMakeCache.txt ]]; then
            cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVESCA2_BUILD_BENCHMARKS=ON \
                  -DTOLVESCA2_BUILD_TESTS=OFF >/dev/null
        fi
        CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=$repo cmake --build "$build" --target tolvesca2_LV2 >/dev/null
    fi
    BUNDLE=$build/tolvesca2_artefacts/Release/LV2
fi
[[ -d $BUNDLE/tolvesca2.lv2 ]] || { echo "no tolvesca2.lv2 in $BUNDLE" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/lv2"
cp -r "$BUNDLE/tolvesca2.lv2" "$out/lv2/"
export LV2_PATH=$out/lv2

# 3. Two Ardour processes: create, record, bounce, save; then reopen and bounce again.
run_phase() {
    local phase=$1 script=$out/$1.lua
    { printf 'OUT = "%s"\nURI = "%s"\n' "$out" "$uri"; cat "$lua_dir/common.lua" "$lua_dir/$phase.lua"; } >"$script"
    if ! timeout 300 ardour7-lua "$script" >"$out/$phase.log" 2>&1 || ! grep -q "^$phase done" "$out/$phase.log"; then
        echo "ardour7-lua $phase failed, see $out/$phase.log:" >&2
        tail -5 "$out/$phase.log" >&2
        exit 1
    fi
}
run_phase phase1
run_phase phase2

# 4. Compare with what the plug-in holds: the parameter values inside the state Ardour saved.
python3 - "$out" <<'PY'
import glob, re, struct, sys, xml.etree.ElementTree as ET

out = sys.argv[1]

def juce_base64(text):
    # JUCE's MemoryBlock::toBase64Encoding: "<size>.<6-bit groups, least significant bit first>"
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    size, _, body = text.partition(".")
    data = bytearray(int(size))
    pos = 0
    for c in body:
        v = table.index(c)
        for b in range(6):
            if (v >> b) & 1 and (pos + b) // 8 < len(data):
                data[(pos + b) // 8] |= 1 << ((pos + b) % 8)
        pos += 6
    return bytes(data)

def plugin_values():
    ttl = sorted(glob.glob(f"{out}/session/plugins/*/state*/state.ttl"))[-1]
    text = re.search(r':StateString> "([^"]*)"', open(ttl).read()).group(1)
    blob = juce_base64(text)
    length = struct.unpack("<I", blob[4:8])[0]
    root = ET.fromstring(blob[8:8 + length].decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}

def ardour_values(name):
    return {line.split("\t")[0]: float(line.split("\t")[1]) for line in open(f"{out}/{name}") if "\t" in line}

results = {}
for line in open(f"{out}/results.tsv"):
    tag, key, value = line.rstrip("\n").split("\t")
    results[(tag, key)] = value

plugin = plugin_values()
failures = []

def check(ok, text):
    print(("PASS  " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)

def close(a, b):
    return abs(a - b) <= 1e-3 * max(1.0, abs(b))

print("Ardour 7.3 (ardour7-lua, dummy backend, 48 kHz, 128-sample blocks), LV2 bundle", out + "/lv2")
print()
print("parameters Ardour sees: %s at insert, %s after reload (the plug-in has %d)"
      % (results[("before", "parameters")], results[("after", "parameters")], len(plugin)))
check(int(results[("before", "parameters")]) == len(plugin) == int(results[("after", "parameters")]), "parameter count")
print()

chosen = ["compEnabled", "compThreshold", "limiterThreshold", "outputPan", "limiterEnabled", "outputGain", "compRatio", "inputGain"]
views = [("at insert", "ardour-at-insert.tsv"), ("before save", "ardour-before-save.tsv"), ("after reload", "ardour-after-reload.tsv")]
print("%-18s %10s %12s %12s %13s" % ("parameter", "plug-in", *[v[0] for v in views]))
tables = {name: ardour_values(file) for name, file in views}
for pid in chosen:
    print("%-18s %10g %12g %12g %13g" % (pid, plugin[pid], *[tables[name].get(pid, float("nan")) for name, _ in views]))
print()
for name, _ in views[1:]:
    differing = sorted(pid for pid, v in plugin.items() if pid in tables[name] and not close(tables[name][pid], v))
    print("Ardour's displayed values %s: %d of %d differ from the plug-in's (%s)"
          % (name, len(differing), len(plugin), ", ".join(differing[:6]) + (" ..." if len(differing) > 6 else "")))
# Not a check of ours: Ardour 7.3's controls for lv2:Parameter properties hold only what Ardour
# itself set in this process (the plug-in's patch:Set messages do not reach them, and they are not
# saved: a value Ardour set reads 0 after the reload). tests/Lv2HostTest.cpp checks the messages.
kept = [pid for pid in ("compThreshold", "limiterThreshold", "outputPan") if close(tables["after reload"].get(pid, 0.0), plugin[pid])]
print("NOTE  values Ardour itself set and read back after the reload: %d of 3 (Ardour keeps no lv2:Parameter value)" % len(kept))
print()

for tag in ("before", "after"):
    print("bounce %-6s reload: raw %s dB RMS, bounced %s dB RMS, peak %s dBFS; reported latency %s, delay of the bounce %s samples (%s zero crossings, within +-%s)"
          % (tag, results[(tag, "raw_rms_db")], results[(tag, "out_rms_db")], results[(tag, "out_peak_db")],
             results[(tag, "latency")], results[(tag, "delay")], results[(tag, "crossings")], results[(tag, "window")]))
check(abs(float(results[("before", "out_rms_db")]) - float(results[("after", "out_rms_db")])) <= 0.01,
      "the bounce has the same level before and after the reload")
check(results[("before", "latency")] == results[("after", "latency")] != "0", "Ardour sees the limiter's look-ahead as latency")
check(results[("before", "delay")] == "0" and results[("after", "delay")] == "0",
      "Ardour's bounce is aligned with the raw recording (the reported latency is the real delay)")
sys.exit(1 if failures else 0)
PY
