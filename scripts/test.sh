#!/usr/bin/env bash
# Builds both targets and runs every test: Linux natively (with AddressSanitizer and
# UndefinedBehaviorSanitizer), Windows under Wine. Installs what it needs first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
jobs=$(nproc)

echo "== Linux build (sanitizers) =="
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLA_SANITIZE=ON -DVORLA_BENCH=ON >/dev/null
cmake --build build/linux -j "$jobs"

echo "== Windows build (mingw-w64) =="
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/windows -j "$jobs"

echo "== Linux tests =="
status=0
(cd build/linux && ctest --output-on-failure) || status=1

echo "== Windows tests (Wine) =="
export WINEPREFIX="$here/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One persistent wineserver for the whole run (a cold start costs seconds per program).
# Wine's own services are started here, away from ctest's output pipes: a service
# started by a test program would inherit them, and ctest would wait for it forever.
wineserver -p </dev/null >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 || true
else
  wineboot </dev/null >/dev/null 2>&1 || true
fi
(cd build/windows && ctest --output-on-failure) || status=1
wineserver -k </dev/null >/dev/null 2>&1 || true
exit $status
