#!/usr/bin/env bash
# Exports of both generations and proxy requests from 16 threads under
# ThreadSanitizer (preset tsan, tests/threads): every answer must equal the
# single-threaded one, and the run must end without a report.
#
#   bash scripts/stages/tsan.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$SKP_ROOT"

probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'int main() { return 0; }' >"$probe/t.cpp"
if ! ${CXX:-c++} -fsanitize=thread "$probe/t.cpp" -o "$probe/t" >/dev/null 2>&1 || ! "$probe/t"; then
  echo "tsan stage SKIPPED: the compiler cannot build or run -fsanitize=thread programs"
  exit 0
fi
say "build (tsan)"
build_preset tsan
say "test (tsan)"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" \
  build/tsan/tests/skp_test_threads --gtest_brief=1
