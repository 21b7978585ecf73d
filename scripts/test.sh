#!/usr/bin/env bash
# Builds and runs every test: the default build, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the extra stages.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_packages "${BUILD_PACKAGES[@]}"

for preset in default asan; do
  say "build ($preset)"
  build_preset "$preset"
  say "test ($preset)"
  ctest --preset "$preset" -j "$SKP_JOBS"
done

# Further stages (Windows under Wine, the kernel guest) add themselves here.
for stage in "$SKP_ROOT"/scripts/stages/*.sh; do
  [ -f "$stage" ] || continue
  say "stage $(basename "$stage" .sh)"
  bash "$stage"
done
say "all tests passed"
