#!/usr/bin/env bash
# The sanitizer pass: a portable (no -march=native) build with the address and
# undefined-behaviour sanitizers, every C++ test through ctest, and the Python
# tests against the instrumented module loaded from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
python=$(command -v python3)
nanobind_dir=$("$python" -m nanobind --cmake_dir)
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SANITIZE=ON -DTAVRIN_NATIVE=OFF \
  -DTAVRIN_BUILD_TESTS=ON -DPython_EXECUTABLE="$python" -Dnanobind_DIR="$nanobind_dir" >/dev/null
cmake --build build/sanitize -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
# A register too large for memory must fail as std::bad_alloc (MemoryError), as
# in the plain build, instead of being reported as a sanitizer error.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
# The interpreter itself is not instrumented: the runtime is preloaded, and
# leaks (the interpreter's own, at exit) are not reported.
LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)" PYTHONPATH=build/sanitize \
  "$python" -m pytest tests/python -q -p no:cacheprovider
