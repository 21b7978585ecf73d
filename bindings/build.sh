#!/usr/bin/env bash
# Builds the three bindings' packages into OUT (default build/bindings):
#   OUT/python/kavro_skp-VERSION-py3-none-any.whl      the wheel (pure Python)
#   OUT/dotnet/Kavro.Skp/                              the NuGet layout: its package manifest (from
#       dotnet/package-manifest.xml.in),
#       lib/net45/Kavro.Skp.dll, runtimes/{win-x86,win-x64,linux-x64}/native/
#   OUT/dotnet/Kavro.Skp.VERSION.nupkg                 the same, zipped
#   OUT/java/kavro-skp-VERSION.jar, pom.xml            the jar (Class-Path: the system's jna.jar)
# LIBRARY_BUILD: the Linux build holding libKAVRO_SKP.so (default build/default);
# build/win32 and build/win64 give the Windows DLLs when they are there.
# Needs python3-build, mono-mcs, default-jdk-headless, libjna-java.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="$(mkdir -p "${1:-$root/build/bindings}" && cd "${1:-$root/build/bindings}" && pwd)"
lib_build="${LIBRARY_BUILD:-$root/build/default}"
version="$(sed -n 's/^version = "\(.*\)"/\1/p' "$here/python/pyproject.toml")"
jna="${JNA_JAR:-/usr/share/java/jna.jar}"

# The generated declarations must be those of the description.
/usr/bin/python3 "$here/generate.py" --check

rm -rf "$out/python" "$out/dotnet" "$out/java"
mkdir -p "$out/python" "$out/dotnet" "$out/java"

# Python: built from a copy, so that the source folder stays clean.
cp -r "$here/python" "$out/python/src"
rm -rf "$out/python/src/tests"
/usr/bin/python3 -m build --wheel --no-isolation -o "$out/python" "$out/python/src" >"$out/python/build.log" 2>&1 ||
  { cat "$out/python/build.log" >&2; exit 1; }
rm -rf "$out/python/src"

# .NET: one assembly for .NET Framework 4.5 and later (mono), in NuGet's layout.
pkg="$out/dotnet/Kavro.Skp"
mkdir -p "$pkg/lib/net45" "$pkg/runtimes/linux-x64/native" "$pkg/runtimes/win-x86/native" "$pkg/runtimes/win-x64/native"
mcs -warnaserror -target:library -r:System.Numerics.dll -out:"$pkg/lib/net45/Kavro.Skp.dll" "$here"/dotnet/src/*.cs
so="$(readlink -f "$lib_build/libKAVRO_SKP.so")"
cp "$so" "$pkg/runtimes/linux-x64/native/libKAVRO_SKP.so.1"
for arch in win32:win-x86 win64:win-x64; do
  dll="$root/build/${arch%%:*}/KAVRO_SKP.dll"
  if [ -f "$dll" ]; then cp "$dll" "$pkg/runtimes/${arch#*:}/native/"; else rmdir "$pkg/runtimes/${arch#*:}/native" "$pkg/runtimes/${arch#*:}"; fi
done
sed "s/@VERSION@/$version/" "$here/dotnet/package-manifest.xml.in" >"$pkg/Kavro.Skp.nuspec"
cp "$here/dotnet/README.md" "$pkg/README.md"
/usr/bin/python3 - "$pkg" "$out/dotnet/Kavro.Skp.$version.nupkg" <<'PY'
import os, sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="nuspec" ContentType="application/octet"/><Default Extension="dll" ContentType="application/octet"/>'
               '<Default Extension="so" ContentType="application/octet"/><Default Extension="1" ContentType="application/octet"/>'
               '<Default Extension="md" ContentType="application/octet"/></Types>')
    for folder, _dirs, files in os.walk(src):
        for f in sorted(files):
            p = os.path.join(folder, f)
            z.write(p, os.path.relpath(p, src))
PY

# Java: the jar, compiled for Java 11, with the system's JNA on its Class-Path.
classes="$out/java/classes"
mkdir -p "$classes"
javac -Xlint:all -Werror --release 11 -cp "$jna" -d "$classes" $(find "$here/java/src/main/java" -name '*.java')
printf 'Class-Path: %s\nImplementation-Title: kavro-skp\nImplementation-Version: %s\n' "$jna" "$version" >"$out/java/MANIFEST.MF"
jar --create --file "$out/java/kavro-skp-$version.jar" --manifest "$out/java/MANIFEST.MF" -C "$classes" .
sed "s/@VERSION@/$version/" "$here/java/pom.xml" >"$out/java/pom.xml"
rm -rf "$classes" "$out/java/MANIFEST.MF"
echo "bindings built in $out"
