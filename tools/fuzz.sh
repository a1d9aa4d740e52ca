#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer and runs each for the given seconds
# (default 60): ./tools/fuzz.sh [seconds] [target ...]
set -e
cd "$(dirname "$0")/.."
./tools/install-deps.sh clang libclang-rt-14-dev
SECONDS_EACH=${1:-60}
[ $# -gt 0 ] && shift
BUILD=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGWY_FUZZ=ON
cmake --build "$BUILD" -j "$(nproc)"
TARGETS=${*:-$(cd "$BUILD/tests/fuzz" && ls *_fuzz)}
for target in $TARGETS; do
  name=${target%_fuzz}
  work="$BUILD/corpus-$name"
  mkdir -p "$work"
  echo "== $target for ${SECONDS_EACH}s"
  "$BUILD/tests/fuzz/$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
    "$work" "tests/fuzz/corpus/$name"
done
