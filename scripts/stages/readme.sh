#!/usr/bin/env bash
# Runs the emulator lines of README.md exactly as they stand (the shell block
# after the line that names this script), in a scratch folder, with the
# built skp-emulator and skptool on PATH. Fails when a line fails, the key
# file is not made (mode 0600), the state file is not left, or the emulator's
# request log shows in the demo's output.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

build="${SKP_README_BUILD:-$SKP_ROOT/build/default}"
if [ ! -x "$build/emulator/skp-emulator" ] || [ ! -x "$build/skptool" ]; then
  say "build skp-emulator and skptool ($build)"
  build_preset default
  cmake --build "$build" -j "$SKP_JOBS" --target skp-emulator skptool KAVRO_SKP
fi

# block N: the shell block after the N-th marker line.
block() {
  awk -v want="$1" '/scripts\/stages\/readme.sh runs/ {n++; found = (n == want); next}
                    found && /^```sh$/ {inside=1; next}
                    inside && /^```$/ {exit}
                    inside {print}' "$SKP_ROOT/README.md"
}
lines="$(block 1)"
if [ -z "$lines" ]; then
  echo "README.md: no emulator lines after the readme.sh marker" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
say "README emulator lines in $work"
printf '%s\n' "$lines" | sed 's/^/  | /'
(
  cd "$work"
  export PATH="$build/emulator:$build:$PATH"
  set -euo pipefail
  eval "$lines" >"$work/output.txt" 2>&1
  wait
) || { cat "$work/output.txt" >&2; exit 1; }
sed 's/^/  /' "$work/output.txt"
# The emulator's request log stays in its own file, out of the demo's output.
[ -s "$work/emulator.log" ] || { echo "the emulator wrote no request log to emulator.log" >&2; exit 1; }
if grep -Fxf "$work/emulator.log" "$work/output.txt" >/dev/null; then
  echo "the emulator's request log reached the demo's output" >&2
  exit 1
fi
[ -f "$work/proxy.key" ] || { echo "the key file was not made" >&2; exit 1; }
[ "$(stat -c %a "$work/proxy.key")" = 600 ] || { echo "the key file is not mode 0600" >&2; exit 1; }
grep -q '^key file proxy.key created' "$work/emulator.out" || { echo "no line saying the key file was made" >&2; exit 1; }
grep -q '^\[disk 1\]' "$work/disks.state" || { echo "no state file left" >&2; exit 1; }

# The control API lines: unplug and plug a disk with curl.
need_packages curl
lines="$(block 2)"
if [ -z "$lines" ]; then
  echo "README.md: no control lines after the second readme.sh marker" >&2
  exit 1
fi
first="$work"
work="$(mktemp -d)"
trap 'rm -rf "$first" "$work"' EXIT
say "README control lines in $work"
printf '%s\n' "$lines" | sed 's/^/  | /'
(
  cd "$work"
  export PATH="$build/emulator:$build:$PATH"
  set -euo pipefail
  eval "$lines"
  wait
)
grep -q '^control http://127.0.0.1:[0-9]*/?token=[0-9a-f]\{64\}$' "$work/emulator.out" ||
  { echo "no control line with a token" >&2; exit 1; }
say "README emulator lines: ok"
