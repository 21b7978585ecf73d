#!/usr/bin/env bash
# Runs the benchmarks whose figures are ratios against a reference measured
# in the same run, and prints every goal with its measured value:
#  - the library against a raw client sending the same messages to the same
#    peer (a null disk-bus peer, the virtual proxy): time of ours / time of
#    raw, lower is better;
#  - IDEA, the digests and RSA-1024 against libgcrypt and OpenSSL: speed of
#    ours / speed of the reference, higher is better.
#
# The client and the peer are pinned (taskset, and each thread to its CPU
# through SKP_BENCH_CLIENT_CPU / SKP_BENCH_PEER_CPU): on one CPU, where the
# library's own cost shows and the goals hold, and on two CPUs, where the
# loopback round trip is longer and noisier. Each figure is the median of
# the ratios of several rounds (ours and the reference back to back in each
# round), with their spread (lowest and highest).
#
#   bash scripts/bench.sh
#   SKP_BENCH_ROUNDS=7     rounds per case (default 7)
#   SKP_BENCH_CPUS=C,P     the client's and the peer's CPU (default: the last
#                          two this shell may use)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_packages "${BUILD_PACKAGES[@]}" util-linux
cd "$SKP_ROOT"

preset=default
[ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
say "build (benchmarks)"
cmake --build --preset "$preset" -j "$SKP_JOBS" --target skp_bench_overhead skp_bench_proxy skp_bench_crypto

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
rounds="${SKP_BENCH_ROUNDS:-7}"

# The CPUs this shell may use, one per line.
allowed="$(python3 -c 'import os; print("\n".join(str(c) for c in sorted(os.sched_getaffinity(0))))')"
if [ -n "${SKP_BENCH_CPUS:-}" ]; then
  client_cpu="${SKP_BENCH_CPUS%%,*}"
  peer_cpu="${SKP_BENCH_CPUS#*,}"
else
  client_cpu="$(tail -n 1 <<<"$allowed")"
  peer_cpu="$(tail -n 2 <<<"$allowed" | head -n 1)"
fi
two_cpus=yes
if [ "$(wc -l <<<"$allowed")" -lt 2 ] || [ "$client_cpu" = "$peer_cpu" ]; then two_cpus=no; fi

bench() {  # case round program filter
  local case="$1" round="$2" program="$3" filter="$4" cpus peer
  if [ "$case" = one ]; then cpus="$client_cpu"; peer="$client_cpu"; else cpus="$client_cpu,$peer_cpu"; peer="$peer_cpu"; fi
  SKP_BENCH_CLIENT_CPU="$client_cpu" SKP_BENCH_PEER_CPU="$peer" \
    taskset -c "$cpus" "build/$preset/bench/skp_bench_$program" --benchmark_filter="$filter" \
    --benchmark_min_time=0.2 --benchmark_out="$out/$case.$program.$round.json" \
    --benchmark_out_format=json >/dev/null
}

cases=one
[ "$two_cpus" = yes ] && cases="one two"
for case in $cases; do
  if [ "$case" = one ]; then
    say "one CPU: client and peer on CPU $client_cpu ($rounds rounds)"
  else
    say "two CPUs: client on CPU $client_cpu, peer on CPU $peer_cpu ($rounds rounds)"
  fi
  for round in $(seq 1 "$rounds"); do
    bench "$case" "$round" overhead '^(Lib|Raw)_'
    bench "$case" "$round" proxy '^(Lib|Raw)_'
    # No peer: the ciphers and digests are measured on one CPU only.
    [ "$case" = one ] && bench "$case" "$round" crypto '^(Lib|Ref)_'
  done
done

python3 - "$out" "$two_cpus" "$client_cpu" "$peer_cpu" <<'PY'
import glob, json, os, statistics, sys

out, two_cpus, client_cpu, peer_cpu = sys.argv[1], sys.argv[2] == "yes", sys.argv[3], sys.argv[4]

# runs[case][round][name] = real time in seconds
runs = {}
for path in sorted(glob.glob(os.path.join(out, "*.json"))):
    case, program, round_ = os.path.basename(path).split(".")[:3]
    for b in json.load(open(path))["benchmarks"]:
        if b.get("error_occurred") or b.get("run_type") == "aggregate":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        runs.setdefault(case, {}).setdefault(round_, {})[b["run_name"]] = b["real_time"] * scale

def per_round(case, f):
    values = []
    for times in runs.get(case, {}).values():
        try:
            values.append(f(times))
        except (KeyError, ZeroDivisionError):
            pass
    return values

slower = lambda ours, ref: (lambda t: t[ours] / t[ref])
faster = lambda ours, ref: (lambda t: t[ref] / t[ours])
added_us = lambda ours, ref: (lambda t: (t[ours] - t[ref]) * 1e6)
def growth(t):  # ms/MiB at 16 MiB over ms/MiB at 1 MiB
    return (t["Lib_ChunkedRead/16"] / 16) / (t["Lib_ChunkedRead/1"] / 1)

# label, figure, unit, goal test, goal text
goals = [
    ("per command (TC_GetCurStatus), time", slower("Lib_GetCurStatus", "Raw_GetCurStatus"), "x",
     lambda v: v <= 1.35, "<= 1.35x"),
    ("per command, time added", added_us("Lib_GetCurStatus", "Raw_GetCurStatus"), "us",
     lambda v: v <= 6.0, "<= +6 us"),
    ("16 MiB chunked read (TC_GetExeResult)", slower("Lib_ChunkedRead/16", "Raw_ChunkedRead/16"), "x",
     lambda v: v <= 2.0, "<= 2.0x"),
    ("16 MiB long write", slower("Lib_LongWrite", "Raw_LongWrite"), "x", lambda v: v <= 1.4, "<= 1.4x"),
    ("one proxy request (QueryDiskState)", slower("Lib_ProxyRequest", "Raw_ProxyRequest"), "x",
     lambda v: v <= 1.5, "<= 1.5x"),
    ("IDEA ECB 1 MiB, speed vs libgcrypt", faster("Lib_Idea", "Ref_Idea"), "x", lambda v: v >= 1.0, ">= 1.0x"),
    ("chunked read ms/MiB, 16 MiB / 1 MiB", growth, "x", lambda v: abs(v - 1.0) <= 0.10, "within 10%"),
]
others = [
    ("  1 MiB chunked read", slower("Lib_ChunkedRead/1", "Raw_ChunkedRead/1"), "x", None, ""),
]
for size, label in (("64", "64 B"), ("1024", "1 KiB"), ("1048576", "1 MiB")):
    others.append(("MD5 at %s, speed vs OpenSSL" % label, faster("Lib_Md5/" + size, "Ref_Md5/" + size), "x",
                   (lambda v: v >= 1.0) if size == "64" else None, ">= 1.0x" if size == "64" else ""))
for size, label in (("64", "64 B"), ("1024", "1 KiB"), ("1048576", "1 MiB")):
    others.append(("SHA-1 at %s, speed vs OpenSSL" % label, faster("Lib_Sha1/" + size, "Ref_Sha1/" + size), "x",
                   (lambda v: v >= 0.8) if size == "64" else None, ">= 0.8x" if size == "64" else ""))
others.append(("RSA-1024 public block, speed vs OpenSSL", faster("Lib_Rsa1024", "Ref_Rsa1024"), "x", None, ""))

def fmt(v, unit):
    return ("%+.1f us" % v) if unit == "us" else ("%.2fx" % v)

def row(case, label, f, unit, ok, goal_text):
    values = per_round(case, f)
    if not values:
        print("%-40s %10s %20s %10s  %s" % (label, "-", "-", goal_text, "not measured"))
        return 0 if ok is None else 1
    m = statistics.median(values)
    spread = "%s .. %s" % (fmt(min(values), unit), fmt(max(values), unit))
    verdict = "" if ok is None else ("met" if ok(m) else "MISSED")
    print("%-40s %10s %20s %10s  %s" % (label, fmt(m, unit), spread, goal_text, verdict))
    return 0 if ok is None or ok(m) else 1

def table(case, title, with_goals):
    n = len(runs.get(case, {}))
    print()
    print("%s (%d rounds; median of the per-round figures, spread lowest .. highest)" % (title, n))
    print("%-40s %10s %20s %10s  %s" % ("measure", "median", "spread", "goal", ""))
    print("-" * 96)
    missed = 0
    for label, f, unit, ok, goal_text in goals:
        if not with_goals and label.startswith(("IDEA",)):
            continue
        missed += row(case, label, f, unit, ok if with_goals else None, goal_text if with_goals else "")
    return missed

missed = table("one", "One CPU: client and peer on CPU %s, the log on" % client_cpu, True)
for label, f, unit, ok, goal_text in others:
    missed += row("one", label, f, unit, ok, goal_text)
if two_cpus:
    table("two", "Two CPUs: client on CPU %s, peer on CPU %s, the log on (no goals)" % (client_cpu, peer_cpu),
          False)
else:
    print()
    print("Two CPUs: cannot be measured, this machine lets the benchmark use a single CPU")
print()
print("time: ours / raw client (lower is better); speed: reference time / ours (higher is better)")
print("goals missed: %d" % missed)
PY
