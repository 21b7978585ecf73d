#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang) and runs every one of
# them for SECONDS (default 60), each from a scratch copy of its corpus in
# build/fuzz/work/<target>/ so that new inputs stay out of the repository.
# A finding stops the run; its input is kept in build/fuzz/findings/<target>/
# (fix it, then add it to fuzz/corpus/<target>/). One line per target
# reports its executions, coverage and the number of findings.
#
#   bash scripts/fuzz.sh 10          (needs clang with libFuzzer)
#   SKP_FUZZ_TARGETS="exports proxy_response" bash scripts/fuzz.sh 600
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
seconds="${1:-60}"
cd "$SKP_ROOT"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found; install clang to build the libFuzzer targets"
  exit 1
fi
say "build (fuzz)"
build_preset fuzz

targets="${SKP_FUZZ_TARGETS:-}"
if [ -z "$targets" ]; then
  for src in fuzz/*.cpp; do targets+="$(basename "$src" .cpp) "; done
fi

failed=0
for name in $targets; do
  bin="build/fuzz/fuzz/fuzz_$name"
  work="build/fuzz/work/$name"
  findings="build/fuzz/findings/$name"
  mkdir -p "$work" "$findings"
  [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  opts=(-max_total_time="$seconds" -rss_limit_mb=4096 -timeout=30 -print_final_stats=1
        -artifact_prefix="$findings/")
  case "$name" in
    # Its server's connection threads outlive an input.
    emulator_bridge) opts+=(-detect_leaks=0) ;;
    # Proxy answers longer than 4 KiB (a data request's result).
    proxy_response) opts+=(-max_len=70000) ;;
  esac
  log="build/fuzz/work/$name.log"
  if "$bin" "${opts[@]}" "$work" >"$log" 2>&1; then status=ok; else status=FINDING; failed=1; fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  cov="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)"
  printf '%-20s %-8s runs %-10s %s\n' "$name" "$status" "${runs:-?}" "${cov:-}"
  [ "$status" = ok ] || tail -40 "$log"
done
[ "$failed" -eq 0 ] || { echo "fuzz: findings above (inputs in build/fuzz/findings/)"; exit 1; }
