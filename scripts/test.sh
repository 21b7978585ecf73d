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

# Further stages (the Debian packages, TSan, fuzzing, the kernel guest, Windows
# under Wine and the programs linked against its zips, the
# README's emulator lines) add themselves here.
# The integrator's checks come last: they list the Windows zips that the
# Windows stage makes.
for stage in "$SKP_ROOT"/scripts/stages/*.sh; do
  [ -f "$stage" ] || continue
  [ "$(basename "$stage")" = integrator.sh ] && continue
  say "stage $(basename "$stage" .sh)"
  bash "$stage"
done
say "stage integrator"
bash "$SKP_ROOT/scripts/stages/integrator.sh"
say "all tests passed"
