#!/usr/bin/env bash
# Installs what is needed, builds the program and its tests with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs the whole test suite once. The
# benchmarks are not built here: they measure an optimised build of their own
# (cmake -DCMAKE_BUILD_TYPE=Release -DMARKETLY_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

jobs=$(nproc)
# The layers are shared libraries here and the debug information is line
# tables only (enough for the sanitizers' reports): with every test and
# benchmark linking its own copy of the instrumented engine, the build
# would take about 7 GB of disk instead of 1.5 GB. A warning in our code fails
# the build, so that none comes in unnoticed.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARKETLY_SANITIZE=ON \
      -DMARKETLY_BUILD_TESTS=ON -DMARKETLY_BUILD_BENCH=OFF -DBUILD_SHARED_LIBS=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DMARKETLY_WARNINGS_AS_ERRORS=ON
cmake --build build/sanitize -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure
