#!/bin/sh
# Installs what is missing, builds the tests with ASan/UBSan and warnings as errors, runs
# them all and at the end names each test that failed. Arguments go to ctest.
# The settings are the "sanitize" presets of CMakePresets.json. Where the tree was configured
# with -DGWY_BENCH=ON (CI), the build leaves the benchmarks to their own "benchmarks" target.
set -e
cd "$(dirname "$0")"
./tools/install-deps.sh
BUILD=build/test-asan
JOBS=$(nproc)
# The tests mostly wait (for the peers, the program's shortened timers, sockets), so ctest
# runs two at a time per core; GWY_TEST_JOBS sets another number.
TEST_JOBS=${GWY_TEST_JOBS:-$((JOBS * 2))}
cmake --preset sanitize
cmake --build --preset sanitize -j "$JOBS"
rm -rf "$BUILD/test-results"
status=0
ctest --preset sanitize -j "$TEST_JOBS" "$@" || status=$?
[ "$status" -eq 0 ] || python3 tools/test_summary.py "$BUILD"
exit "$status"
