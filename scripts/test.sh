#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UBSan and runs it headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUARLEN_TESTS=ON -DQUARLEN_SANITIZE=ON >/dev/null
jobs="${QUARLEN_JOBS:-$(nproc)}"
cmake --build build-test -j"$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-test
ctest --output-on-failure -j"$jobs" --timeout 300
