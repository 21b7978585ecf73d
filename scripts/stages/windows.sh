#!/usr/bin/env bash
# The Windows DLLs, skptool.exe and skp-emulator.exe: cross-built with
# MinGW-w64 for x64 and x86 and tested under Wine: the DLL's tests against a
# natively running skp-emulator on loopback; skptool.exe demo with the DLL;
# the Windows skp-emulator.exe serving the Linux library over the disk bus.
# Ends with the zip of each architecture (cpack) and its contents; the
# programs linked against the zips are scripts/stages/windows_link.sh.
#
#   bash scripts/stages/windows.sh      (as root it installs what it needs)
#
# SKP_NATIVE_BUILD: the Linux build folder that holds skp-emulator
# (default build/default, built by scripts/test.sh before this stage).
# The test program gets SKP_TEST_BUS (the emulator's disk bus) and, when the
# emulator has its virtual proxy, SKP_TEST_PROXY and SKP_TEST_KEY_FILE.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$SKP_ROOT"

# llvm-14: llvm-dlltool makes the zips' KAVRO_SKP.lib (MSVC).
need_packages g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64 googletest wine wine64 nlohmann-json3-dev curl llvm-14

# 32-bit Wine comes from the i386 architecture. Without it the x86 DLL is
# still built, and the skip of its tests is said out loud.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
have_wine32=0
if installed wine32:i386; then
  have_wine32=1
elif [ "$(id -u)" -eq 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    rm -f /tmp/.skp-apt-updated   # the package lists must now include i386
  fi
  say "installing wine32:i386"
  try_packages wine32:i386 && have_wine32=1
fi

for preset in win64 win32; do
  say "build ($preset)"
  build_preset "$preset"
done

# The shipped DLLs must export exactly the 96 undecorated TC_ names and
# nothing else; their imports are listed for the record.
for preset in win64 win32; do
  dll="build/$preset/KAVRO_SKP.dll"
  dump="$(x86_64-w64-mingw32-objdump -p "$dll")"
  names="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -E '^\s*\[ *[0-9]+\] ' || true)"
  exports="$(grep -cE '\] TC_[A-Za-z0-9]+$' <<<"$names" || true)"
  others="$(grep -vcE '\] TC_[A-Za-z0-9]+$' <<<"$names" || true)"
  imports="$(grep 'DLL Name:' <<<"$dump" | awk '{print $3}' | tr '\n' ' ')"
  say "$preset: $exports undecorated TC_ exports, $others other names; imports: $imports"
  if [ "$exports" != 96 ] || [ "$others" != 0 ]; then
    echo "KAVRO_SKP.dll ($preset) must export exactly the 96 TC_ names" >&2
    exit 1
  fi
done

# The virtual tax disks, served natively on loopback.
native="${SKP_NATIVE_BUILD:-$SKP_ROOT/build/default}"
emulator="$native/emulator/skp-emulator"
native_tool="$native/skptool"
native_tools "$native"

scratch_work

bus=""
proxy=""
key_file=""
if [ -x "$emulator" ]; then
  args=(--bus 127.0.0.1:0 --quiet)
  # The virtual security proxy too, with a key table made for this run.
  usage="$("$emulator" --help 2>&1 || true)"
  if grep -q -- '--proxy' <<<"$usage"; then
    key_file="$work/KAVRO_SKP.key"
    od -An -v -tx1 -N128 /dev/urandom | tr -d ' \n' >"$key_file"
    args+=(--proxy 127.0.0.1:0 --key-file "$key_file")
  fi
  "$emulator" "${args[@]}" >"$work/emulator.out" 2>"$work/emulator.err" &
  emulator_pid=$!
  for _ in $(seq 100); do
    bus="$(sed -n 's/^bus //p' "$work/emulator.out" | head -n1)"
    proxy="$(sed -n 's/^proxy //p' "$work/emulator.out" | head -n1)"
    [ -n "$bus" ] && { [ -z "$key_file" ] || [ -n "$proxy" ]; } && break
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$bus" ] || { [ -n "$key_file" ] && [ -z "$proxy" ]; }; then
    echo "skp-emulator did not announce its bus and proxy:" >&2
    cat "$work/emulator.out" "$work/emulator.err" >&2
    exit 1
  fi
  say "skp-emulator serves the disk bus on $bus${proxy:+ and the proxy on $proxy}"
else
  say "NOTE: no skp-emulator; the tests that need the disk bus are skipped"
fi

# run_wine PRESET WINEARCH: the Windows test program in its own prefix.
run_wine() {
  local preset="$1" arch="$2" prefix="$SKP_ROOT/build/$1/wineprefix"
  # A prefix made for another architecture, or by another Wine (before
  # wine32 was installed, a 64-bit prefix cannot load kernel32.dll after),
  # cannot start these programs: make a new one.
  local stamp
  stamp="$(wine --version 2>/dev/null) wine32=$have_wine32"
  if [ -d "$prefix" ] && { ! grep -q "^#arch=$arch" "$prefix/system.reg" 2>/dev/null ||
                           [ "$(cat "$prefix/.skp-wine" 2>/dev/null)" != "$stamp" ]; }; then
    rm -rf "$prefix"
  fi
  (
    export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Where the library tests find the native emulator; the key file as a
    # Windows path (Wine's Z: drive is the root of the file system).
    export SKP_TEST_BUS="$bus" SKP_TEST_PROXY="$proxy" SKP_TEST_KEY_FILE="Z:${key_file//\//\\}"
    [ -n "$bus" ] || unset SKP_TEST_BUS
    [ -n "$proxy" ] || unset SKP_TEST_PROXY SKP_TEST_KEY_FILE
    unset KAVRO_SKP_DISK_BUS KAVRO_SKP_KEY_FILE DISPLAY
    if [ ! -f "$prefix/system.reg" ]; then
      say "$preset: creating the Wine prefix ($arch)"
      timeout 180 wineboot -i >/dev/null 2>&1 || true
      printf '%s\n' "$stamp" >"$prefix/.skp-wine"
    fi
    say "test ($preset under Wine)"
    cd "$SKP_ROOT/build/$preset"
    rc=0
    timeout 600 wine ./skp_test_windows.exe --gtest_brief=1 || rc=$?
    wineserver -k >/dev/null 2>&1 || true
    exit "$rc"
  )
}

# run_tools PRESET WINEARCH: skptool.exe demo with the DLL (its virtual disk
# and proxy in-process), then skp-emulator.exe serving its disks to the
# Linux library: the native skptool's demo drives them over the disk bus,
# and its control API answers curl: with the token, and 403 without.
run_tools() {
  local preset="$1" arch="$2" prefix="$SKP_ROOT/build/$1/wineprefix"
  (
    export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset KAVRO_SKP_DISK_BUS KAVRO_SKP_KEY_FILE SKPTOOL_LIBRARY DISPLAY
    cd "$SKP_ROOT/build/$preset"
    out="$work/$preset"
    say "skptool.exe demo ($preset under Wine)"
    if ! timeout 300 wine ./skptool.exe demo >"$out.demo" 2>&1; then
      cat "$out.demo" >&2
      wineserver -k >/dev/null 2>&1 || true
      exit 1
    fi
    tail -n1 "$out.demo"
    say "skp-emulator.exe ($preset under Wine) serving the Linux library"
    timeout 300 wine ./emulator/skp-emulator.exe --bus 127.0.0.1:0 --control 127.0.0.1:0 --quiet \
      >"$out.emu" 2>"$out.emu.err" &
    local pid=$! wbus="" wcontrol="" rc=0
    for _ in $(seq 300); do
      wbus="$(sed -n 's/^bus //p' "$out.emu" | tr -d '\r' | head -n1)"
      wcontrol="$(sed -n 's/^control //p' "$out.emu" | tr -d '\r' | head -n1)"
      [ -n "$wcontrol" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -z "$wbus" ] || [ -z "$wcontrol" ]; then
      echo "skp-emulator.exe did not announce its bus and control API:" >&2
      cat "$out.emu" "$out.emu.err" >&2
      rc=1
    elif ! "$native_tool" demo --bus "$wbus" >"$out.native" 2>&1; then
      cat "$out.native" >&2
      rc=1
    else
      tail -n1 "$out.native"
      local api="${wcontrol%%/\?token=*}" token="${wcontrol##*token=}" with without
      with="$(curl -sS -o "$out.disks" -w '%{http_code}' -H "Authorization: Bearer $token" "$api/api/disks" || true)"
      without="$(curl -sS -o /dev/null -w '%{http_code}' "$api/api/disks" || true)"
      if [ "$with" != 200 ] || ! grep -q '"generation":2' "$out.disks" || [ "$without" != 403 ]; then
        echo "skp-emulator.exe control API: $with with the token, $without without (want 200 and 403)" >&2
        cat "$out.disks" >&2 || true
        rc=1
      else
        say "skp-emulator.exe control API: 200 with the token, 403 without"
      fi
    fi
    wineserver -k >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
    exit "$rc"
  )
}

failed=""
run_wine win64 win64 || failed="$failed x64"
run_tools win64 win64 || failed="$failed x64-tools"
if [ "$have_wine32" = 1 ]; then
  run_wine win32 win32 || failed="$failed x86"
  run_tools win32 win32 || failed="$failed x86-tools"
else
  say "SKIPPED: x86 tests under Wine: wine32 (i386) cannot be installed here; the x86 DLL was built and checked"
fi
if [ -n "$failed" ]; then
  echo "Windows tests failed under Wine:$failed" >&2
  exit 1
fi

# The zip of each architecture, and what it holds.
for preset in win64 win32; do
  say "package ($preset)"
  (cd "build/$preset" && cpack -G ZIP >/dev/null)
  zip="build/$preset/packages/KAVRO_SKP-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$preset/CMakeCache.txt")-$preset.zip"
  python3 - "$zip" <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
print(sys.argv[1] + ":")
for n in names:
    print("  " + n)
need = ["KAVRO_SKP.dll", "libKAVRO_SKP.dll.a", "KAVRO_SKP.lib", "KAVRO_SKP.def", "kavro_skp.h", "skptool.exe",
        "skp-emulator.exe", "README.md", "LICENSE", "cmake/KAVRO_SKPConfig.cmake", "cmake/KAVRO_SKPConfigVersion.cmake"]
missing = [n for n in need if not any(x.endswith("/" + n) for x in names)]
if missing:
    sys.exit("the zip lacks " + ", ".join(missing))
PY
done
say "windows stage passed"
