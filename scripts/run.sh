#!/usr/bin/env bash
# Installs what is needed, makes an optimised build and starts Marketly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARKETLY_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

# The program keeps its settings file and its data folder beside itself
# (build/release/app/marketly.ini and data/), where a first start makes them.
exec build/release/app/marketly
