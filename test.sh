#!/bin/sh
# Installs what is missing, builds the tests with ASan/UBSan and runs them all.
set -e
cd "$(dirname "$0")"
./tools/install-deps.sh
BUILD=build/test-asan
JOBS=$(nproc)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE= -DGWY_SANITIZE=ON -DGWY_TESTS=ON
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" "$@"
