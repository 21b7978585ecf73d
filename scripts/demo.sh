#!/usr/bin/env bash
# The main job in one command: installs what is missing, configures and
# builds the default preset (a second run reuses build/default), then runs
# `skptool demo`: one invoice along the main road on the virtual tax disk and
# the virtual security proxy, started in-process on loopback.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_packages "${BUILD_PACKAGES[@]}"

say "build (default)"
build_preset default
say "skptool demo"
exec "$SKP_ROOT/build/default/skptool" demo "$@"
