#!/usr/bin/env bash
# Builds and runs the state-vector / density-matrix benchmark (Release, native).
# Usage: bash bench/run_statevector.sh [build-dir [sizes...]]   (default build/bench, all sizes)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
shift || true
jobs=$(( $(nproc 2>/dev/null || echo 2) < 4 ? $(nproc 2>/dev/null || echo 2) : 4 ))
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j "$jobs" --target statevector_bench
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
"$build/statevector_bench" "$@"
