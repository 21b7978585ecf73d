#!/usr/bin/env bash
# Runs the benchmarks whose figures are ratios against a reference measured
# in the same run, and prints the table:
#  - the library against a raw client of the same null disk-bus peer
#    (time of ours / time of raw: lower is better);
#  - the digests, RSA-1024 and IDEA against OpenSSL and libgcrypt
#    (speed of ours / speed of the reference: higher is better).
#
#   bash scripts/bench.sh            (SKP_BENCH_REPETITIONS=9 by default)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_packages "${BUILD_PACKAGES[@]}"
cd "$SKP_ROOT"

preset=default
[ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
say "build (benchmarks)"
cmake --build --preset "$preset" -j "$SKP_JOBS" --target skp_bench_overhead skp_bench_crypto

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
reps="${SKP_BENCH_REPETITIONS:-9}"
for b in overhead crypto; do
  say "run skp_bench_$b ($reps repetitions, ours and the reference interleaved)"
  # Interleaved short repetitions: a busy machine slows ours and the
  # reference alike, and the median of each is compared.
  "build/$preset/bench/skp_bench_$b" --benchmark_filter='^(Lib|Raw|Ref)_' \
    --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$b.json" --benchmark_out_format=json >/dev/null
done

python3 - "$out/overhead.json" "$out/crypto.json" <<'PY'
import json, sys

times = {}
cpu = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") != "median" or b.get("error_occurred"):
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[b["run_name"]] = b["real_time"] * scale
        cpu[b["run_name"]] = b["cpu_time"] * scale

def pair(ours, ref):
    if ours not in times or ref not in times:
        return None
    return times[ours], times[ref]

rows = []
def slower(label, name, goal):
    p = pair("Lib_" + name, "Raw_" + name)
    rows.append((label, p, "time", goal))
def faster(label, name, goal):
    p = pair("Lib_" + name, "Ref_" + name)
    rows.append((label, p, "speed", goal))

slower("TC_GetCurStatus over the bridge, log on", "GetCurStatus", 1.5)
slower("16 MiB chunked read, TC_GetExeResult", "ChunkedRead", 2.5)
slower("16 MiB long write", "LongWrite", 1.5)
for size, label in (("64", "64 B"), ("1024", "1 KiB"), ("1048576", "1 MiB")):
    faster("MD5 at %s vs OpenSSL" % label, "Md5/" + size, 1.0 if size == "64" else None)
for size, label in (("64", "64 B"), ("1024", "1 KiB"), ("1048576", "1 MiB")):
    faster("SHA-1 at %s vs OpenSSL" % label, "Sha1/" + size, 0.8 if size == "64" else None)
faster("RSA-1024 public block vs OpenSSL", "Rsa1024", None)
faster("IDEA ECB 1 MiB vs libgcrypt", "Idea", None)

def us(t):
    return "%.1f us" % (t * 1e6) if t < 1e-3 else "%.2f ms" % (t * 1e3)

print()
print("%-42s %12s %12s %8s %8s  %s" % ("measure", "ours", "reference", "ratio", "goal", ""))
print("-" * 96)
missed = 0
for label, p, kind, goal in rows:
    if p is None:
        print("%-42s %12s %12s %8s %8s  %s" % (label, "-", "-", "-", "-", "not measured"))
        continue
    ours, ref = p
    if kind == "time":
        ratio = ours / ref
        ok = goal is None or ratio <= goal
        goal_text = "<= %.1fx" % goal if goal else ""
    else:
        ratio = ref / ours
        ok = goal is None or ratio >= goal
        goal_text = ">= %.1fx" % goal if goal else ""
    missed += 0 if ok else 1
    print("%-42s %12s %12s %7.2fx %8s  %s" % (label, us(ours), us(ref), ratio, goal_text,
                                              "" if goal is None else ("met" if ok else "MISSED")))
p = pair("Lib_GetCurStatus", "Raw_GetCurStatus")
if p:
    extra = (p[0] - p[1]) * 1e6
    ok = extra <= 8.0
    missed += 0 if ok else 1
    print("%-42s %12s %12s %8s %8s  %s" % ("  per-command time added by the library", "%.1f us" % extra, "", "",
                                            "<= 8 us", "met" if ok else "MISSED"))
if "Lib_GetCurStatus" in cpu and "Raw_GetCurStatus" in cpu:
    extra = (cpu["Lib_GetCurStatus"] - cpu["Raw_GetCurStatus"]) * 1e6
    print("%-42s %12s %12s %7.2fx %8s  %s" % ("  the same in the calling thread's CPU time", "%.1f us" % extra, "",
                                              cpu["Lib_GetCurStatus"] / cpu["Raw_GetCurStatus"], "", ""))
print()
print("time: ours / reference (lower is better); speed: reference time / ours (higher is better)")
print("goals missed: %d" % missed)
PY
