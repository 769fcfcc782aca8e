#!/usr/bin/env bash
# Installs what is needed, makes an optimised build and starts Marketly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARKETLY_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

if [ -x build/release/app/marketly ]; then
    exec build/release/app/marketly "$@"
fi
echo "The engine libraries are built; the Marketly program itself is not part of this build yet."
