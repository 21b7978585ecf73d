#!/usr/bin/env bash
# Boots a QEMU guest with a Debian kernel in which the virtual tax disks are a
# USB mass-storage device (FunctionFS gadget on dummy_hcd, seen through
# usb-storage, sd and sg) and runs the in-guest test of the shipped library.
#
# Usage: run-guest.sh BUILD_DIR CACHE_DIR
#   BUILD_DIR  a build with libKAVRO_SKP.so, skp_kernel_gadget, skp_kernel_guest
#   CACHE_DIR  where the kernel package, the unpacked kernel and the initramfs
#              are kept between runs (build/kernel)
# Needs qemu-system-x86_64, a static busybox, apt-get and dpkg-deb.
# Exit 0 only when the guest reported its results and none failed.
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
CACHE="$2"
mkdir -p "$CACHE"
CACHE="$(cd "$CACHE" && pwd)"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

MODULES="crct10dif_common crct10dif_generic crc-t10dif crc64 crc64_rocksoft_generic crc64-rocksoft
 t10-pi scsi_common scsi_mod sd_mod sg configfs usb-common usbcore udc-core libcomposite usb_f_fs
 dummy_hcd usb-storage"

# ---------------------------------------------------------------- the kernel
if [ ! -f "$CACHE/vmlinux" ] || [ ! -f "$CACHE/modules/usb-storage.ko" ]; then
  pkg="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-6\.1\.0-[0-9]+-amd64$/ {print $2; exit}')"
  if [ -z "$pkg" ]; then
    pkg="$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64$' | awk '{print $1}' | sort -V | tail -n 1)"
  fi
  [ -n "$pkg" ] || { echo "run-guest: apt offers no linux-image-6.1.0-*-amd64 package" >&2; exit 1; }
  echo "run-guest: fetching $pkg"
  rm -rf "$CACHE/pkg" "$CACHE/root" "$CACHE/modules"
  mkdir -p "$CACHE/pkg" "$CACHE/root" "$CACHE/modules"
  (cd "$CACHE/pkg" && apt-get download -q "$pkg" >/dev/null 2>&1) ||
    { echo "run-guest: apt-get download $pkg failed" >&2; exit 1; }
  deb="$(ls "$CACHE"/pkg/*.deb | head -n 1)"
  patterns=("./boot/vmlinuz-*")
  for m in $MODULES; do patterns+=("*/$m.ko" "*/$m.ko.xz"); done
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$CACHE/root" --wildcards "${patterns[@]}" 2>/dev/null || true
  for m in $MODULES; do
    f="$(find "$CACHE/root/lib/modules" -name "$m.ko" -o -name "$m.ko.xz" | head -n 1)"
    [ -n "$f" ] || { echo "run-guest: module $m not in $pkg" >&2; exit 1; }
    case "$f" in
      *.xz) xz -dc "$f" > "$CACHE/modules/$m.ko" ;;
      *) cp "$f" "$CACHE/modules/$m.ko" ;;
    esac
  done
  # The uncompressed kernel boots through its PVH entry point and skips the
  # decompressor, which is slow under software emulation.
  vmlinuz="$(ls "$CACHE"/root/boot/vmlinuz-* | head -n 1)"
  offset="$(python3 - "$vmlinuz" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
print(data.find(b'\xfd7zXZ\x00'))
EOF
)"
  [ "$offset" -ge 0 ] || { echo "run-guest: no xz stream in $vmlinuz" >&2; exit 1; }
  tail -c +"$((offset + 1))" "$vmlinuz" | xz -dc 2>/dev/null > "$CACHE/vmlinux.tmp" || true
  [ -s "$CACHE/vmlinux.tmp" ] || { echo "run-guest: could not unpack the kernel" >&2; exit 1; }
  mv "$CACHE/vmlinux.tmp" "$CACHE/vmlinux"
  rm -rf "$CACHE/root"
fi

# ---------------------------------------------------------------- the initramfs
for f in libKAVRO_SKP.so skp_kernel_gadget skp_kernel_guest; do
  [ -e "$BUILD/$f" ] || { echo "run-guest: $BUILD/$f is missing (build it first)" >&2; exit 1; }
done
BUSYBOX=/bin/busybox  # busybox-static
[ -x "$BUSYBOX" ] || { echo "run-guest: $BUSYBOX is missing (busybox-static)" >&2; exit 1; }
stage="$CACHE/initrd"
rm -rf "$stage"
mkdir -p "$stage"/{bin,proc,sys,dev,tmp,modules,opt/skp}
cp "$BUSYBOX" "$stage/bin/busybox"
cp "$CACHE"/modules/*.ko "$stage/modules/"
cp -L "$BUILD/libKAVRO_SKP.so" "$stage/opt/skp/libKAVRO_SKP.so"
cp "$BUILD/skp_kernel_gadget" "$BUILD/skp_kernel_guest" "$stage/opt/skp/"
# The shared objects that the test program and the library need, at the
# paths the dynamic loader looks for them.
for lib in $( { ldd "$BUILD/skp_kernel_guest"; ldd "$BUILD/libKAVRO_SKP.so"; } |
              awk '/=> \// {print $3} /^\t\/[^ ]+ \(/ {print $1}' | sort -u); do
  mkdir -p "$stage$(dirname "$lib")"
  cp -L "$lib" "$stage$lib"
done
sed "s|@MODULES@|$(echo $MODULES)|" "$HERE/init.sh.in" > "$stage/init"
chmod +x "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1 > "$CACHE/initrd.cpio.gz")

# ---------------------------------------------------------------- boot
console="$CACHE/console.log"
start=$(date +%s%N)
timeout "${SKP_KERNEL_TIMEOUT:-240}" qemu-system-x86_64 -M pc -accel tcg -smp 1 -m 512 \
  -nodefaults -display none -nic none -serial stdio -no-reboot \
  -kernel "$CACHE/vmlinux" -initrd "$CACHE/initrd.cpio.gz" \
  -append "console=ttyS0 quiet panic=-1" < /dev/null > "$console" 2>&1 || true
end=$(date +%s%N)
tr -d '\r' < "$console" > "$console.txt"
grep '^KT ' "$console.txt" | grep -v '^KT LOG ' || true
echo "run-guest: guest ran $(( (end - start) / 1000000 )) ms; console in $console.txt"

result="$(grep '^KT RESULT ' "$console.txt" | tail -n 1 || true)"
if [ -z "$result" ]; then
  echo "run-guest: FAILED: the guest reported no result; last console lines:" >&2
  tail -n 30 "$console.txt" >&2
  exit 1
fi
read -r _ _ passed failed <<<"$result"
if [ "$failed" != 0 ] || [ "$passed" -lt 1 ] || grep -q '^KT FAIL' "$console.txt"; then
  echo "run-guest: FAILED: $passed passed, $failed failed" >&2
  exit 1
fi
echo "run-guest: passed ($passed checks)"

# ---------------------------------------------------------------- the replay
# The guest's recording (the scenario's log, made through usb-storage, sd, sg
# and SG_IO) replays on the host over the disk bus: skp-emulator --replay
# answers every command from it, and the scenario prints the same results.
grep '^KT SCENARIO ' "$console.txt" > "$CACHE/scenario.guest" || true
sed -n 's/^KT LOG //p' "$console.txt" | base64 -d | gzip -dc > "$CACHE/guest-replay.log" ||
  { echo "run-guest: FAILED: the guest's log did not come out whole" >&2; exit 1; }
[ -s "$CACHE/scenario.guest" ] && [ -s "$CACHE/guest-replay.log" ] ||
  { echo "run-guest: FAILED: no scenario or no log from the guest" >&2; exit 1; }
replay="$(mktemp -d)"
"$BUILD/emulator/skp-emulator" --bus 127.0.0.1:0 --quiet --replay "$CACHE/guest-replay.log" > "$replay/emulator.out" 2>&1 &
emulator=$!
until grep -q '^bus ' "$replay/emulator.out" || ! kill -0 $emulator 2>/dev/null; do sleep 0.05; done
bus="$(sed -n 's/^bus //p' "$replay/emulator.out")"
KAVRO_SKP_DISK_BUS="$bus" KAVRO_SKP_LOG_DIR="$replay/log" "$BUILD/skp_kernel_guest" --scenario "$BUILD/libKAVRO_SKP.so" \
  > "$replay/scenario.host" || true
kill $emulator 2>/dev/null || true
replayed=0
wait $emulator || replayed=$?
sed 's/^/run-guest: host /' "$replay/emulator.out"
if [ "$replayed" != 0 ] || ! cmp -s "$CACHE/scenario.guest" "$replay/scenario.host"; then
  echo "run-guest: FAILED: the guest's log did not replay on the host (emulator exit $replayed); guest | host:" >&2
  diff "$CACHE/scenario.guest" "$replay/scenario.host" >&2 || true
  rm -rf "$replay"
  exit 1
fi
rm -rf "$replay"
echo "run-guest: the guest's log ($(grep -c 'SCSI PROC START' "$CACHE/guest-replay.log") requests) replayed on the host over the disk bus, same results"
