#!/usr/bin/env bash
# The C#, Java and Python bindings (bindings/): the generated declarations are
# current and agree with the description and the header for every target;
# the packages build (wheel, NuGet layout, jar); each binding's tests pass
# against skp-emulator; and each binding's README example runs as written
# (the Python one from the wheel installed in a fresh venv).
#
#   bash scripts/stages/bindings.sh
#
# SKP_NATIVE_BUILD: the Linux build with the library, skptool and skp-emulator
# (default build/default).
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$SKP_ROOT"

need_packages python3 python3-venv python3-build python3-setuptools python3-wheel python3-pytest \
  mono-mcs mono-runtime default-jdk-headless libjna-java
# The Debian tools run under the system's Python, whatever python3 is first on PATH.
py=/usr/bin/python3
jna=/usr/share/java/jna.jar

build="${SKP_NATIVE_BUILD:-$SKP_ROOT/build/default}"
native_tools "$build"
scratch_work
out="$work/out"

say "bindings: generated declarations current, packages built"
LIBRARY_BUILD="$build" bash bindings/build.sh "$out"
version="$(sed -n 's/^version = "\(.*\)"/\1/p' bindings/python/pyproject.toml)"
wheel="$out/python/kavro_skp-$version-py3-none-any.whl"
assembly="$out/dotnet/Kavro.Skp/lib/net45/Kavro.Skp.dll"
jar="$out/java/kavro-skp-$version.jar"
for f in "$wheel" "$assembly" "$out/dotnet/Kavro.Skp/Kavro.Skp.nuspec" \
         "$out/dotnet/Kavro.Skp/runtimes/linux-x64/native/libKAVRO_SKP.so.1" "$out/dotnet/Kavro.Skp.$version.nupkg" \
         "$jar" "$out/java/pom.xml"; do
  [ -f "$f" ] || { echo "bindings: the build did not make $f" >&2; exit 1; }
done
"$py" -c "import sys, zipfile; sys.exit('org/kavro/skp/NativeApi.class' not in zipfile.ZipFile(sys.argv[1]).namelist())" "$jar"

export KAVRO_SKP_LIBRARY="$build/libKAVRO_SKP.so"
export KAVRO_SKP_EMULATOR="$build/emulator/skp-emulator"
export KAVRO_SKP_SKPTOOL="$build/skptool"
export KAVRO_SKP_LOG_DIR="$work/log"
export KAVRO_SKP_FORM_CASES="$SKP_ROOT/bindings/tests/form_cases.txt"

say "bindings: C# tests (mono)"
mkdir -p "$work/cs"
cp "$assembly" "$work/cs/"
mcs -warnaserror -r:"$work/cs/Kavro.Skp.dll" -r:System.Numerics.dll -out:"$work/cs/tests.exe" bindings/dotnet/tests/Tests.cs
mono "$work/cs/tests.exe"

say "bindings: Java tests (JNA)"
mkdir -p "$work/java"
javac -Xlint:all -Werror -cp "$jar:$jna" -d "$work/java" bindings/java/src/test/java/org/kavro/skp/Tests.java
java -cp "$jar:$jna:$work/java" org.kavro.skp.Tests

say "bindings: the declarations of every target against the description"
"$py" bindings/tests/check_declarations.py --dotnet "mono $work/cs/tests.exe --declarations" \
  --java "java -cp $jar:$jna:$work/java org.kavro.skp.Tests --declarations"
PYTHONDONTWRITEBYTECODE=1 "$py" -m pytest -q -p no:cacheprovider bindings/tests/test_check.py

say "bindings: Python tests (pytest, the wheel installed)"
"$py" -m venv --system-site-packages "$work/venv-test"
"$work/venv-test/bin/python" -m pip install -q --no-index --no-deps "$wheel"
cp -r bindings/python/tests "$work/pytests"
(cd "$work" && "$work/venv-test/bin/python" -m pytest -q -p no:cacheprovider pytests)

say "bindings: the library found by the system's search under its versioned name alone, and in the NuGet layout"
# A folder with libKAVRO_SKP.so.1 only, as the runtime package installs it
# (no unversioned link: mono's DllImport would not find it).
mkdir -p "$work/versioned" "$work/find"
cp -L "$build/libKAVRO_SKP.so.1" "$work/versioned/"
cat >"$work/find/Find.cs" <<'CS'
class Find { static void Main() { System.Console.WriteLine(Kavro.Skp.Library.Load().Path); } }
CS
cat >"$work/find/Find.java" <<'JAVA'
public class Find { public static void main(String[] a) { System.out.println(org.kavro.skp.Library.load().path); } }
JAVA
mcs -warnaserror -r:"$assembly" -out:"$work/find/Find.exe" "$work/find/Find.cs"
found() {  # found WHAT EXPECTED COMMAND...: the binding loaded the library EXPECTED names
  local what="$1" want="$2"; shift 2
  local got
  got="$(env -u KAVRO_SKP_LIBRARY "$@" 2>&1 | tail -n1)"
  [ "$got" = "$want" ] || { echo "bindings: $what: loaded '$got', expected '$want'" >&2; exit 1; }
  echo "  $what: $got"
}
found "Python, the system's search" libKAVRO_SKP.so.1 \
  env LD_LIBRARY_PATH="$work/versioned" "$work/venv-test/bin/python" -c "import kavro_skp; print(kavro_skp.Library.load().path)"
found "C#, the system's search" libKAVRO_SKP.so.1 env LD_LIBRARY_PATH="$work/versioned" MONO_PATH="$work/cs" mono "$work/find/Find.exe"
found "Java, the system's search" libKAVRO_SKP.so.1 env LD_LIBRARY_PATH="$work/versioned" java -cp "$jar" "$work/find/Find.java"
found "C#, the NuGet layout" "$out/dotnet/Kavro.Skp/lib/net45/../../runtimes/linux-x64/native/libKAVRO_SKP.so.1" \
  env MONO_PATH="$out/dotnet/Kavro.Skp/lib/net45" mono "$work/find/Find.exe"
env -u KAVRO_SKP_LIBRARY MONO_PATH="$work/cs" mono "$work/find/Find.exe" >"$work/find/none.out" 2>&1 &&
  { echo "bindings: C# loaded a library where there is none" >&2; exit 1; }
grep -q "KAVRO_SKP_LIBRARY" "$work/find/none.out" || { echo "bindings: C#: no clear message without a library:" >&2; cat "$work/find/none.out" >&2; exit 1; }

say "bindings: the README examples"
"$KAVRO_SKP_EMULATOR" --bus 127.0.0.1:0 --quiet >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
wait_bus
export KAVRO_SKP_DISK_BUS="$bus"

# first_block FILE LANG: the first fenced code block of FILE, fenced as LANG.
first_block() {
  awk -v fence='```'"$2" '!inside && $0 == fence {inside=1; next} inside && $0 == "```" {exit} inside {print}' "$1"
}
mkdir -p "$work/ex/python" "$work/ex/cs" "$work/ex/java"
first_block bindings/python/README.md python >"$work/ex/python/example.py"
first_block bindings/dotnet/README.md csharp >"$work/ex/cs/Example.cs"
first_block bindings/java/README.md java >"$work/ex/java/Example.java"
for f in "$work/ex/python/example.py" "$work/ex/cs/Example.cs" "$work/ex/java/Example.java"; do
  [ -s "$f" ] || { echo "bindings: no example in the README for $(basename "$f")" >&2; exit 1; }
done

# run_example NAME COMMAND...: the example issues and reads back one invoice.
run_example() {
  local name="$1"; shift
  if ! "$@" >"$work/ex/$name.out" 2>&1; then
    echo "bindings: the $name README example failed:" >&2; cat "$work/ex/$name.out" >&2; exit 1
  fi
  grep -q '^issued 1440000020[0-9][0-9] [0-9]\{8\} read back: Thank you$' "$work/ex/$name.out" ||
    { echo "bindings: the $name example did not issue and read back an invoice:" >&2; cat "$work/ex/$name.out" >&2; exit 1; }
  sed 's/^/  | /' "$work/ex/$name.out"
}
"$py" -m venv "$work/venv-example"
"$work/venv-example/bin/python" -m pip install -q --no-index --no-deps "$wheel"
run_example python "$work/venv-example/bin/python" "$work/ex/python/example.py"
cp "$assembly" "$work/ex/cs/"
mcs -warnaserror -r:"$work/ex/cs/Kavro.Skp.dll" -out:"$work/ex/cs/Example.exe" "$work/ex/cs/Example.cs"
run_example csharp mono "$work/ex/cs/Example.exe"
run_example java java -cp "$jar" "$work/ex/java/Example.java"
say "bindings: ok"
