#!/usr/bin/env bash
# A short run of every libFuzzer target (SKP_FUZZ_SECONDS each, default 10)
# where clang is present; longer runs: scripts/fuzz.sh SECONDS.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
if ! command -v clang++ >/dev/null 2>&1; then
  try_packages clang || true
fi
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz stage SKIPPED: clang++ is not installed"
  exit 0
fi
bash "$SKP_ROOT/scripts/fuzz.sh" "${SKP_FUZZ_SECONDS:-10}"
