#!/usr/bin/env bash
# The Debian packages from debian/ (debhelper, the cmake buildsystem; the
# library and the tools only, no tests or benchmarks): libkavro-skp1,
# libkavro-skp-dev, kavro-skp-tools and the source package. lintian reports no
# error and no warning on them (its info tags are printed). Then, as root:
# dpkg -i of the three; consumers built from /usr with pkg-config and with
# find_package run against the installed skp-emulator; the installed library
# logs to the user's state folder, never beside itself; dpkg -P leaves no file
# of the packages behind.
#
#   bash scripts/stages/debian.sh
#
# The build runs in a copy of the tracked files, in a scratch folder: the
# packages land beside it, not beside the checkout.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$SKP_ROOT"

need_packages debhelper dpkg-dev fakeroot lintian cmake make g++ pkgconf git

# The symbols file names exactly the exports of KAVRO_SKP.def.
diff <(grep -E '^[[:space:]]+TC_' src/interface/KAVRO_SKP.def | tr -d ' \t\r' | sort) \
     <(sed -n 's/^ \(TC_[A-Za-z0-9_]*\)@KAVRO_SKP_1 .*/\1/p' debian/libkavro-skp1.symbols | sort) ||
  { echo "debian/libkavro-skp1.symbols and src/interface/KAVRO_SKP.def name different exports" >&2; exit 1; }

scratch_work
version="$(dpkg-parsechangelog -l debian/changelog -S Version)"
src="$work/kavro-skp-$version"
mkdir -p "$src"
# Tracked files, and new ones not ignored (a run before a commit).
git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$src" 2>/dev/null || {
  git ls-files -z | xargs -0 cp --parents -t "$src"
}

say "dpkg-buildpackage (kavro-skp $version)"
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$SKP_JOBS noddebs" dpkg-buildpackage -us -uc >"$work/build.log" 2>&1); then
  tail -n 60 "$work/build.log" >&2
  exit 1
fi
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
changes="$work/kavro-skp_${version}_${arch}.changes"
for deb in "$work"/*.deb; do
  say "$(basename "$deb")"
  dpkg-deb -c "$deb" | awk '{print "  " $6 ($7 ? " " $7 " " $8 : "")}'
done

say "lintian"
# --fail-on error,warning: any error or warning fails the stage; the info
# and pedantic tags are shown (running as root adds a note of lintian's own).
if ! lintian --info --display-info --pedantic --fail-on error,warning "$changes" >"$work/lintian.out" 2>&1; then
  cat "$work/lintian.out" >&2
  echo "lintian reports errors or warnings" >&2
  exit 1
fi
if [ -s "$work/lintian.out" ]; then sed 's/^/  /' "$work/lintian.out"; else say "lintian: no tag at all"; fi

if [ "$(id -u)" -ne 0 ]; then
  say "SKIPPED: dpkg -i and dpkg -P of the packages need root; they were built and checked by lintian"
  say "debian stage passed"
  exit 0
fi

packages=(libkavro-skp1 libkavro-skp-dev kavro-skp-tools)
# A package left from an earlier, broken run goes first.
dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
snapshot() {
  { find /usr /etc -xdev \( -iname '*kavro*' -o -iname '*skplog*' -o -iname 'skptool*' -o -iname 'skp-emulator*' \) \
      2>/dev/null || true; } | sort
}
snapshot >"$work/before"
# Every path of the packages, and which of them were there before (shared
# folders such as /usr/lib or /usr/share/man/man1 stay after the purge).
for deb in "$work"/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed 's|^\./|/|; s|/$||' | grep -v '^\.\?$' | sort -u >"$work/files"
while IFS= read -r f; do [ -e "$f" ] && printf '%s\n' "$f"; done <"$work/files" >"$work/existing"

say "dpkg -i"
# A failed check purges the packages too: the machine keeps nothing of them.
purge_on_exit() {
  dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
  _scratch_cleanup
}
trap purge_on_exit EXIT
dpkg -i "$work"/*.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$work/listed"
comm -13 "$work/files" "$work/listed" | grep -v '^/\.$' | sed 's/^/  not in the .debs: /' || true
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
# (/lib is /usr/lib on a merged /usr: the cache may name either.)
ldconfig -p | grep -E "libKAVRO_SKP\.so\.1 .*=> (/usr)?/lib/$multiarch/libKAVRO_SKP\.so\.1\$" >/dev/null ||
  { echo "the loader's cache does not know libKAVRO_SKP.so.1" >&2; exit 1; }

# Logs of this run: root's log goes to the state folder of this HOME.
home="$work/home"
mkdir -p "$home"
run_clean() { env -u KAVRO_SKP_LOG_DIR -u XDG_STATE_HOME HOME="$home" "$@"; }

say "consumers from /usr: pkg-config and find_package"
mkdir -p "$work/pkg_config"
cflags="$(pkg-config --cflags --libs kavro_skp)"
gcc -Wall -Wextra -Werror -o "$work/pkg_config/consumer" tests/integrator/consumer.c $cflags
cmake -S tests/integrator/find_package -B "$work/find_package" >/dev/null
cmake --build "$work/find_package" >/dev/null

run_clean /usr/bin/skp-emulator --bus 127.0.0.1:0 --quiet >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
wait_bus
for consumer in pkg_config find_package; do
  if ! run_clean KAVRO_SKP_DISK_BUS="$bus" "$work/$consumer/consumer" >"$work/$consumer.out" 2>&1; then
    echo "the $consumer consumer failed:" >&2
    cat "$work/$consumer.out" >&2
    exit 1
  fi
  ldd "$work/$consumer/consumer" | grep -E "libKAVRO_SKP\.so\.1 => (/usr)?/lib/$multiarch/" >/dev/null ||
    { echo "the $consumer consumer did not load /usr/lib/$multiarch/libKAVRO_SKP.so.1" >&2; exit 1; }
  say "$consumer consumer: $(tr '\n' ' ' <"$work/$consumer.out")"
done
demo="$(run_clean /usr/bin/skptool demo 2>&1)" || { printf '%s\n' "$demo" >&2; exit 1; }
say "skptool demo: $(grep '^log ' <<<"$demo" | tr -s ' ')"
kill "$emulator_pid" 2>/dev/null || true
wait "$emulator_pid" 2>/dev/null || true
emulator_pid=""

# The library installed under /usr wrote, as root, to the user's state folder only.
today="_$(date +%Y-%m-%d).log"
[ -s "$home/.local/state/kavro_skp/_skplog/$today" ] ||
  { echo "the installed library wrote no log to \$HOME/.local/state/kavro_skp/_skplog" >&2; exit 1; }
grep -q "^log .*$home/.local/state/kavro_skp/_skplog/$today" <<<"$demo" ||
  { echo "skptool demo names another log: $(grep '^log ' <<<"$demo")" >&2; exit 1; }
if [ -n "$(find /usr -xdev -name '_skplog' 2>/dev/null || true)" ]; then
  echo "the installed library wrote into /usr:" >&2
  find /usr -xdev -name '_skplog' >&2
  exit 1
fi

say "dpkg -P"
dpkg -P "${packages[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
left=""
while IFS= read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  grep -qxF -- "$f" "$work/existing" || left="$left $f"
done <"$work/files"
snapshot >"$work/after"
if [ -n "$left" ] || ! diff -u "$work/before" "$work/after" >"$work/diff"; then
  echo "dpkg -P left files behind:$left" >&2
  cat "$work/diff" >&2 2>/dev/null || true
  exit 1
fi
say "dpkg -P left nothing behind ($(wc -l <"$work/files") paths checked)"
say "debian stage passed"
