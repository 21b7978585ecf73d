#!/usr/bin/env bash
# Runs the README's lines for reproducing a customer's fault exactly as they
# stand (the shell block after the line that names this script), in a
# scratch folder, with the built skp-emulator and skptool on PATH: a run is
# recorded in the library's log, its story told, and the log replayed with
# the same results. Fails when a line fails or the replay is not whole.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

build="${SKP_README_BUILD:-$SKP_ROOT/build/default}"
if [ ! -x "$build/emulator/skp-emulator" ] || [ ! -x "$build/skptool" ]; then
  say "build skp-emulator and skptool ($build)"
  build_preset default
  cmake --build "$build" -j "$SKP_JOBS" --target skp-emulator skptool KAVRO_SKP
fi

lines="$(awk '/scripts\/stages\/replay.sh runs/ {found=1; next}
              found && /^```sh$/ {inside=1; next}
              inside && /^```$/ {exit}
              inside {print}' "$SKP_ROOT/README.md")"
if [ -z "$lines" ]; then
  echo "README.md: no replay lines after the replay.sh marker" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
say "README replay lines in $work"
printf '%s\n' "$lines" | sed 's/^/  | /'
(
  cd "$work"
  export PATH="$build/emulator:$build:$PATH"
  set -euo pipefail
  eval "$lines"
) > "$work/stage.out" 2>&1 || { cat "$work/stage.out"; echo "the README replay lines failed" >&2; exit 1; }
cat "$work/stage.out"
grep -q '^replay plan: [1-9][0-9]* commands reach the disks' "$work/stage.out" ||
  { echo "skptool replay printed no plan" >&2; exit 1; }
grep -Eq '^replay: replayed ([0-9]+) of \1 commands and ([0-9]+) of \2 proxy exchanges; no divergence$' "$work/replay.out" ||
  { echo "the replay was not whole" >&2; exit 1; }
grep -q '^demo: every step gave the expected result' "$work/stage.out" ||
  { echo "the replayed demo did not pass" >&2; exit 1; }
say "README replay lines: ok"
