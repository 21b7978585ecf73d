#!/usr/bin/env bash
# An integrator's programs linked against each unpacked Windows zip (x64 and
# x86) with the header as shipped, and run under Wine against a natively
# running skp-emulator:
# - MinGW: tests/integrator/consumer.c with gcc -lKAVRO_SKP (libKAVRO_SKP.dll.a),
#   and again through find_package(KAVRO_SKP) (tests/integrator/find_package);
# - MSVC-style: tests/integrator/msvc/consumer.c with clang-cl and lld-link
#   against KAVRO_SKP.lib, directly and through find_package. MSVC's C runtime
#   is not here: the program has its own entry point and calls only the
#   exports and ExitProcess, linked /nodefaultlib against MinGW's
#   libkernel32.a (/safeseh:no on x86).
# On x86 every one of them must bind the decorated names (_TC_OpenDisk@8) to
# the DLL's plain exports: their import tables are checked, and they run
# when 32-bit Wine is there (without it the x86 programs are still linked
# and checked, and the skip is said).
#
#   bash scripts/stages/windows_link.sh   (after scripts/stages/windows.sh,
#                                          which makes the zips; made here
#                                          when missing)
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$SKP_ROOT"

need_packages g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64 wine wine64 clang-14 lld-14 llvm-14 cmake ninja-build

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
have_wine32=0
installed wine32:i386 && have_wine32=1

version="$(sed -n 's/^project(KAVRO_SKP VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
native="${SKP_NATIVE_BUILD:-$SKP_ROOT/build/default}"
native_tools "$native"
scratch_work

"$native/emulator/skp-emulator" --bus 127.0.0.1:0 --quiet >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
wait_bus
say "skp-emulator serves the disk bus on $bus"

# imports EXE: the names the program imports from KAVRO_SKP.dll, one a line.
imports() {
  x86_64-w64-mingw32-objdump -p "$1" |
    awk '/DLL Name: KAVRO_SKP.dll/ {on=1; next} /DLL Name:/ {on=0} on && $NF ~ /^TC_/ {print $NF}'
}

# check_and_run PRESET ARCH EXE EXPECTED: EXE imports exactly the plain names
# EXPECTED from KAVRO_SKP.dll; then it runs under Wine beside the zip's DLL.
failed=""
check_and_run() {
  local preset="$1" arch="$2" exe="$3" expected="$4" name
  name="$(basename "$(dirname "$exe")")/$(basename "$exe")"
  local got
  got="$(imports "$exe" | sort | tr '\n' ' ')"
  if [ "$got" != "$expected" ]; then
    echo "$preset $name imports from KAVRO_SKP.dll: '$got', expected '$expected'" >&2
    failed="$failed $preset:$name"
    return 0
  fi
  if [ "$preset" = win32 ] && [ "$have_wine32" != 1 ]; then
    say "$preset $name: linked, imports $got(not run: no 32-bit Wine)"
    return 0
  fi
  cp "$zipdir/KAVRO_SKP.dll" "$(dirname "$exe")/"
  local rc=0 prefix="$SKP_ROOT/build/$preset/wineprefix"
  (
    export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export KAVRO_SKP_DISK_BUS="$bus" KAVRO_SKP_LOG_DIR="Z:${work//\//\\}\\logs-$preset"
    unset DISPLAY
    [ -f "$prefix/system.reg" ] || timeout 180 wineboot -i >/dev/null 2>&1 || true
    cd "$(dirname "$exe")"
    timeout 120 wine "./$(basename "$exe")" >"$exe.out" 2>&1
  ) || rc=$?
  WINEPREFIX="$SKP_ROOT/build/$preset/wineprefix" wineserver -k >/dev/null 2>&1 || true
  if [ "$rc" != 0 ]; then
    echo "$preset $name exited with $rc under Wine:" >&2
    cat "$exe.out" >&2
    failed="$failed $preset:$name"
  else
    say "$preset $name: ran under Wine, imports $got$(tr -d '\r' <"$exe.out" | tr '\n' ' ')"
  fi
}

for preset in win64 win32; do
  if [ "$preset" = win64 ]; then
    triplet=x86_64-w64-mingw32 target=x86_64-pc-windows-msvc machine=x64 arch=win64 safeseh=""
  else
    triplet=i686-w64-mingw32 target=i686-pc-windows-msvc machine=x86 arch=win32 safeseh=/safeseh:no
  fi
  zip="build/$preset/packages/KAVRO_SKP-$version-$preset.zip"
  if [ ! -f "$zip" ]; then
    say "build and package ($preset)"
    build_preset "$preset"
    (cd "build/$preset" && cpack -G ZIP >/dev/null)
  fi
  python3 -m zipfile -e "$zip" "$work/$preset"
  zipdir="$work/$preset/KAVRO_SKP-$version-$preset"
  kernel32="/usr/$triplet/lib/libkernel32.a"
  out="$work/$preset-out"
  mkdir -p "$out/mingw" "$out/msvc"

  say "$preset: MinGW gcc -lKAVRO_SKP"
  "$triplet-gcc" -Wall -Wextra -Werror -I"$zipdir" tests/integrator/consumer.c -L"$zipdir" -lKAVRO_SKP \
    -o "$out/mingw/consumer.exe"
  check_and_run "$preset" "$arch" "$out/mingw/consumer.exe" "TC_CloseDisk TC_GetClock TC_GetCurStatus TC_GetLastErr TC_OpenDisk "

  say "$preset: MinGW find_package(KAVRO_SKP)"
  cmake -S tests/integrator/find_package -B "$out/mingw-cmake" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_PREFIX_PATH="$zipdir" >"$out/mingw-cmake.log" 2>&1 &&
    cmake --build "$out/mingw-cmake" >>"$out/mingw-cmake.log" 2>&1 ||
    { cat "$out/mingw-cmake.log" >&2; exit 1; }
  grep -q 'libKAVRO_SKP.dll.a' "$out/mingw-cmake/build.ninja" ||
    { echo "the MinGW find_package consumer did not link libKAVRO_SKP.dll.a" >&2; exit 1; }
  check_and_run "$preset" "$arch" "$out/mingw-cmake/consumer.exe" "TC_CloseDisk TC_GetClock TC_GetCurStatus TC_GetLastErr TC_OpenDisk "

  say "$preset: clang-cl + lld-link against KAVRO_SKP.lib, no C runtime"
  clang-cl-14 --target="$target" /nologo /c /O2 /GS- /W4 /WX -I"$zipdir" tests/integrator/msvc/consumer.c \
    /Fo"$out/msvc/consumer.obj" >/dev/null
  lld-link-14 /nologo /nodefaultlib /entry:skp_consumer_start /subsystem:console /machine:"$machine" $safeseh \
    /out:"$out/msvc/consumer.exe" "$out/msvc/consumer.obj" "$zipdir/KAVRO_SKP.lib" "$kernel32"
  check_and_run "$preset" "$arch" "$out/msvc/consumer.exe" "TC_CloseDisk TC_GetClock TC_GetCurStatus TC_GetLastErr TC_OpenDisk "

  say "$preset: clang-cl find_package(KAVRO_SKP)"
  cmake -S tests/integrator/msvc -B "$out/msvc-cmake" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=clang-cl-14 -DCMAKE_C_COMPILER_TARGET="$target" -DCMAKE_LINKER=lld-link-14 \
    -DCMAKE_C_COMPILER_WORKS=ON -DCMAKE_MT=: -DCMAKE_C_STANDARD_LIBRARIES= -DCMAKE_PREFIX_PATH="$zipdir" -DSKP_KERNEL32="$kernel32" \
    >"$out/msvc-cmake.log" 2>&1 &&
    cmake --build "$out/msvc-cmake" >>"$out/msvc-cmake.log" 2>&1 ||
    { cat "$out/msvc-cmake.log" >&2; exit 1; }
  grep -q 'KAVRO_SKP\.lib' "$out/msvc-cmake/build.ninja" ||
    { echo "the MSVC-style find_package consumer did not link KAVRO_SKP.lib" >&2; exit 1; }
  check_and_run "$preset" "$arch" "$out/msvc-cmake/consumer.exe" "TC_CloseDisk TC_GetClock TC_GetCurStatus TC_GetLastErr TC_OpenDisk "
done

if [ -n "$failed" ]; then
  echo "Windows consumers failed:$failed" >&2
  exit 1
fi
[ "$have_wine32" = 1 ] || say "SKIPPED: running the x86 consumers: wine32 (i386) is not installed here; they were linked and their imports checked"
say "windows_link stage passed"
