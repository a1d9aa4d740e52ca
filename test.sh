#!/bin/sh
# Installs what is missing, builds the tests with ASan/UBSan and warnings as errors, runs
# them all and at the end names each test that failed. Arguments go to ctest.
# The settings are the "sanitize" presets of CMakePresets.json. Where the tree was configured
# with -DGWY_BENCH=ON (CI), the build leaves the benchmarks to their own "benchmarks" target.
# CMAKE_BUILD_PARALLEL_LEVEL: compile jobs at most (default: one per core).
set -e
cd "$(dirname "$0")"
JOBS=$(nproc)
case "${CMAKE_BUILD_PARALLEL_LEVEL:-}" in
  '') BUILD_JOBS=$JOBS ;;
  *[!0-9]*|0) echo "test.sh: CMAKE_BUILD_PARALLEL_LEVEL must be a number above 0" >&2; exit 2 ;;
  *) BUILD_JOBS=$CMAKE_BUILD_PARALLEL_LEVEL ;;
esac
./tools/install-deps.sh
BUILD=build/test-asan
# The tests mostly wait (for the peers, the program's shortened timers, sockets), so ctest
# runs two at a time per core; GWY_TEST_JOBS sets another number.
TEST_JOBS=${GWY_TEST_JOBS:-$((JOBS * 2))}
cmake --preset sanitize
cmake --build --preset sanitize -j "$BUILD_JOBS"
rm -rf "$BUILD/test-results"
status=0
ctest --preset sanitize -j "$TEST_JOBS" "$@" || status=$?
[ "$status" -eq 0 ] || python3 tools/test_summary.py "$BUILD"
exit "$status"
