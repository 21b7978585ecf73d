#!/usr/bin/env bash
# The emulator's web console in headless Chromium (selenium): both disks
# shown, an invoice issued through the library in the table and the trace
# within 2 seconds, a fault rule added with the form failing the library's
# next call, the unplug button taking a disk off the bus. Screenshots stay
# in build/default/console/.
#
#   bash scripts/stages/console.sh      (as root it installs what it needs)
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$SKP_ROOT"

need_packages chromium chromium-driver python3-selenium curl

native="${SKP_NATIVE_BUILD:-$SKP_ROOT/build/default}"
native_tools "$native"
say "console in headless Chromium"
# Debian's own Python: python3-selenium is installed for it.
/usr/bin/python3 "$SKP_ROOT/tests/console/console_browser_test.py" "$native" "$native/console"
