# Shared set-up for the project's scripts: sourced, not run.
set -euo pipefail
SKP_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SKP_JOBS="${SKP_JOBS:-$(nproc 2>/dev/null || echo 2)}"

say() { printf '== %s\n' "$*"; }

# need_packages PKG...: installs the Debian packages that are missing (as
# root), or prints the one apt-get line that would and stops.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    say "installing ${missing[*]}"
    if [ ! -f /tmp/.skp-apt-updated ]; then
      apt-get update -qq && touch /tmp/.skp-apt-updated
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages; install them with:"
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
}

# try_packages PKG...: like need_packages, but reports failure instead of
# stopping, for optional test stages that print a skip.
try_packages() {
  ( need_packages "$@" ) >/dev/null 2>&1
}

# libssl-dev and libgcrypt20-dev are references of the benchmarks only;
# man-db lints the generated section-3 pages; nlohmann-json3-dev is the
# emulator's control API, libcpp-httplib-dev the HTTP client of its tests.
BUILD_PACKAGES=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev binutils python3 libssl-dev libgcrypt20-dev man-db
  nlohmann-json3-dev libcpp-httplib-dev)

# build_preset NAME: configures (once) and builds one CMake preset.
build_preset() {
  local preset="$1"
  cd "$SKP_ROOT"
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -j "$SKP_JOBS"
}

# native_tools DIR: the native build in DIR holds the library, skptool and
# skp-emulator (configured and built there when one is missing).
native_tools() {
  local build="$1"
  [ -x "$build/skptool" ] && [ -x "$build/emulator/skp-emulator" ] && [ -f "$build/libKAVRO_SKP.so" ] && return 0
  say "build skp-emulator and skptool ($build)"
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$SKP_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKP_WERROR=ON >/dev/null
  cmake --build "$build" -j "$SKP_JOBS" --target KAVRO_SKP skptool skp-emulator
}

# scratch_work: a fresh folder in $work, removed at exit together with the
# process whose id is left in $emulator_pid.
scratch_work() {
  work="$(mktemp -d)"
  emulator_pid=""
  trap _scratch_cleanup EXIT
}
_scratch_cleanup() {
  if [ -n "$emulator_pid" ]; then kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# wait_bus: once an skp-emulator started in the background writes its
# standard output to $work/emulator.out and its errors to $work/emulator.err
# (its process id in $emulator_pid), sets $bus to the address it announced,
# or ends the stage with what it said.
wait_bus() {
  bus=""
  for _ in $(seq 100); do
    bus="$(sed -n 's/^bus //p' "$work/emulator.out" | head -n1)"
    [ -n "$bus" ] && return 0
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "skp-emulator did not announce its bus:" >&2
  cat "$work/emulator.out" "$work/emulator.err" >&2
  exit 1
}

# stage_packages STAGE...: the packages that the stages' need_packages lines
# name (continued lines joined), so that a run of every stage asks for them
# all at once, before it builds anything.
stage_packages() {
  awk '/^need_packages / {
         line = $0
         while (line ~ /\\$/ && (getline more) > 0) { sub(/\\$/, " ", line); line = line more }
         sub(/^need_packages /, "", line)
         n = split(line, names, /[ \t]+/)
         for (i = 1; i <= n; i++) if (names[i] != "") print names[i]
       }' "$@" | sort -u
}
