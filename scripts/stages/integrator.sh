#!/usr/bin/env bash
# What an integrator does with the project, checked: install into a staging
# prefix; build two small C programs out of the tree against it, one with
# find_package(KAVRO_SKP), one with pkg-config; run both against the
# installed skp-emulator; list the Windows zips' contents when the Windows
# stage has made them. The Debian packages have their own stage
# (scripts/stages/debian.sh), the programs linked against the Windows zips
# theirs (scripts/stages/windows_link.sh).
#
#   bash scripts/stages/integrator.sh
#
# SKP_NATIVE_BUILD: the Linux build folder to install from (default
# build/default, built by scripts/test.sh before this stage).
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$SKP_ROOT"

need_packages cmake make gcc pkgconf

build="${SKP_NATIVE_BUILD:-$SKP_ROOT/build/default}"
native_tools "$build"

scratch_work
stage="$work/stage"

say "install into a staging prefix"
cmake --install "$build" --prefix "$stage" >/dev/null
for f in include/kavro_skp.h bin/skptool bin/skp-emulator share/man/man1/skptool.1 share/man/man1/skp-emulator.1 \
         lib/udev/rules.d/60-kavro-skp.rules; do
  [ -e "$stage/$f" ] || { echo "the install lacks $f" >&2; exit 1; }
done
libdir="$(dirname "$(find "$stage" -name 'libKAVRO_SKP.so.1' | head -n1)")"
for f in libKAVRO_SKP.so libKAVRO_SKP.so.1 pkgconfig/kavro_skp.pc cmake/KAVRO_SKP/KAVRO_SKPConfig.cmake \
         cmake/KAVRO_SKP/KAVRO_SKPConfigVersion.cmake; do
  [ -e "$libdir/$f" ] || { echo "the install lacks ${libdir#"$stage"/}/$f" >&2; exit 1; }
done

say "build the consumers out of the tree"
cmake -S tests/integrator/find_package -B "$work/find_package" -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/find_package" >/dev/null
mkdir -p "$work/pkg_config"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -f tests/integrator/pkg_config/Makefile O="$work/pkg_config"

say "run them against the installed skp-emulator"
"$stage/bin/skp-emulator" --bus 127.0.0.1:0 --quiet >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
wait_bus
for consumer in find_package pkg_config; do
  if ! KAVRO_SKP_DISK_BUS="$bus" "$work/$consumer/consumer" >"$work/$consumer.out" 2>&1; then
    echo "the $consumer consumer failed:" >&2
    cat "$work/$consumer.out" >&2
    exit 1
  fi
  say "$consumer consumer: $(tr '\n' ' ' <"$work/$consumer.out")"
done
"$stage/bin/skptool" --bus "$bus" info >/dev/null

zips=(build/win64/packages/*.zip build/win32/packages/*.zip)
listed=0
for zip in "${zips[@]}"; do
  [ -f "$zip" ] || continue
  say "$zip"
  python3 -m zipfile -l "$zip"
  listed=1
done
[ "$listed" = 1 ] || say "NOTE: no Windows zips yet (scripts/stages/windows.sh makes them)"
say "integrator stage passed"
