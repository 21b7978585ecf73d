#!/usr/bin/env bash
# The kernel transport stage: the shipped Linux library driven through a real
# Linux kernel's usb-storage, SCSI midlayer, sd and sg to the virtual tax
# disks, in a QEMU guest (tests/kernel/), ending with the device pulled out
# while an export runs and put back; then the log of a scenario run in
# the guest replays on the host (skp-emulator --replay over the disk bus).
# Run by scripts/test.sh after the other tests; alone:
# bash scripts/stages/kernel.sh
#
# Uses the default build (built here if missing); the kernel package, the
# unpacked kernel and the initramfs are cached in build/kernel/. Where QEMU
# cannot be installed the stage prints a skip and exits 0; every other
# problem fails it.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

BUILD_DIR="${SKP_KERNEL_BUILD:-$SKP_ROOT/build/default}"
CACHE_DIR="${SKP_KERNEL_CACHE:-$SKP_ROOT/build/kernel}"

skip() {
  say "kernel stage SKIPPED: $*"
  exit 0
}

if ! command -v qemu-system-x86_64 >/dev/null 2>&1 || [ ! -x /bin/busybox ]; then
  if [ "$(id -u)" -ne 0 ]; then
    skip "qemu-system-x86_64 and busybox-static are not installed and this is not root; install them with: sudo apt-get install -y --no-install-recommends qemu-system-x86 busybox-static"
  fi
  try_packages qemu-system-x86 busybox-static cpio xz-utils ||
    skip "qemu-system-x86 or busybox-static could not be installed"
fi
command -v qemu-system-x86_64 >/dev/null 2>&1 || skip "qemu-system-x86_64 is not available"
need_packages cpio xz-utils python3
# The kernel package comes from apt's lists: fetch them once if missing.
if [ ! -f "$CACHE_DIR/vmlinux" ] && [ "$(id -u)" -eq 0 ] &&
   ! apt-cache depends linux-image-amd64 2>/dev/null | grep -q 'Depends: linux-image-6\.1'; then
  apt-get update -qq && touch /tmp/.skp-apt-updated
fi

# The programs: the gadget, the in-guest test and the shipped library; the
# emulator replays the guest's log on the host.
if [ "$BUILD_DIR" = "$SKP_ROOT/build/default" ]; then
  [ -f "$BUILD_DIR/CMakeCache.txt" ] || (cd "$SKP_ROOT" && cmake --preset default >/dev/null)
fi
cmake --build "$BUILD_DIR" -j "$SKP_JOBS" --target KAVRO_SKP skp_kernel_gadget skp_kernel_guest skp-emulator

say "kernel guest (QEMU, usb-storage + sd + sg)"
bash "$SKP_ROOT/tests/kernel/run-guest.sh" "$BUILD_DIR" "$CACHE_DIR"
