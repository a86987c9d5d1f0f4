#!/usr/bin/env bash
# Builds an optimised Linux agent and starts it in the foreground.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target vorla_plenmark
exec build/release/vorla_plenmark "$@"
