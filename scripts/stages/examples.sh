#!/usr/bin/env bash
# The programs of examples/ as an integrator builds them: install build/default
# into a temporary prefix, build the examples from that prefix only (once
# with find_package(KAVRO_SKP), once with pkg-config), and run them against
# skp-emulator (disk bus and proxy on port 0, a fresh key file). Also checks
# that the install holds a section-3 page for every export.
#
#   bash scripts/stages/examples.sh
#
# SKP_NATIVE_BUILD: the Linux build folder to install from (default
# build/default, built by scripts/test.sh before this stage).
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$SKP_ROOT"

need_packages cmake make gcc pkgconf python3

build="${SKP_NATIVE_BUILD:-$SKP_ROOT/build/default}"
native_tools "$build"
# The man pages are made by their own target (native_tools builds only the
# library and the tools).
cmake --build "$build" -j "$SKP_JOBS" --target skp_man3 >/dev/null

scratch_work
prefix="$work/prefix"

say "install $build into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
missing=0
while read -r name; do
  [ -f "$prefix/share/man/man3/$name.3" ] || { echo "the install lacks share/man/man3/$name.3" >&2; missing=1; }
done <"$build/exports.txt"
[ -f "$prefix/share/man/man3/kavro_skp.3" ] || { echo "the install lacks share/man/man3/kavro_skp.3" >&2; missing=1; }
[ "$missing" = 0 ] || exit 1
libdir="$(dirname "$(find "$prefix" -name 'libKAVRO_SKP.so.1' | head -n1)")"

say "build the examples from the installed tree"
# A copy outside the source tree, so nothing of the build tree is in reach.
cp -r examples "$work/src"
cmake -S "$work/src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
mkdir -p "$work/make"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$work/src" O="$work/make"

say "run them against skp-emulator"
"$prefix/bin/skp-emulator" --bus 127.0.0.1:0 --proxy 127.0.0.1:0 --key-file "$work/proxy.key" --quiet \
  >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
for _ in $(seq 100); do
  grep -q '^proxy ' "$work/emulator.out" && break
  kill -0 "$emulator_pid" 2>/dev/null || break
  sleep 0.1
done
bus="$(sed -n 's/^bus //p' "$work/emulator.out")"
proxy="$(sed -n 's/^proxy //p' "$work/emulator.out")"
if [ -z "$bus" ] || [ -z "$proxy" ]; then
  echo "skp-emulator did not announce its bus and proxy:" >&2
  cat "$work/emulator.out" "$work/emulator.err" >&2
  exit 1
fi
export KAVRO_SKP_DISK_BUS="$bus" KAVRO_SKP_KEY_FILE="$work/proxy.key" KAVRO_SKP_LOG_DIR="$work/log"
# The virtual disk's PIN, on standard input as first_invoice reads it.
printf '88888888\n' >"$work/pin"
for route in cmake make; do
  for run in "disk_info" "first_invoice 2 $proxy"; do
    set -- $run
    if ! "$work/$route/$1" "${@:2}" <"$work/pin" >"$work/$route.$1.out" 2>&1; then
      echo "examples/$1 ($route build) failed:" >&2
      cat "$work/$route.$1.out" >&2
      exit 1
    fi
    sed "s/^/  [$route] /" "$work/$route.$1.out"
  done
done
# The examples found the installed library, not the build tree's.
ldd "$work/cmake/first_invoice" | grep -q "$prefix" || { echo "first_invoice does not load the installed library" >&2; exit 1; }
say "examples stage passed"
