#!/usr/bin/env bash
# Builds and runs every test: the default build, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the extra stages.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# Every stage's packages up front: a run without root prints one apt-get
# line, not one per stage after the builds.
mapfile -t stage_needs < <(stage_packages "$SKP_ROOT"/scripts/stages/*.sh)
need_packages "${BUILD_PACKAGES[@]}" "${stage_needs[@]}"

for preset in default asan; do
  say "build ($preset)"
  build_preset "$preset"
  say "test ($preset)"
  ctest --preset "$preset" -j "$SKP_JOBS"
done

# Further stages (the Debian packages, TSan, fuzzing, the kernel guest, Windows
# under Wine and the programs linked against its zips, the
# README's emulator lines) add themselves here.
# The bindings and the integrator's checks come last: they pack and list the
# Windows DLLs and zips that the Windows stage makes.
last=(bindings integrator)
for stage in "$SKP_ROOT"/scripts/stages/*.sh; do
  [ -f "$stage" ] || continue
  name="$(basename "$stage" .sh)"
  [[ " ${last[*]} " == *" $name "* ]] && continue
  say "stage $name"
  bash "$stage"
done
for name in "${last[@]}"; do
  say "stage $name"
  bash "$SKP_ROOT/scripts/stages/$name.sh"
done
say "all tests passed"
