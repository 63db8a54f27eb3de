#!/usr/bin/env bash
# Builds the extension module (and, with --tests, the C++ test executables)
# and installs the module into the current Python environment.
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore
cd "$(dirname "$0")/.."
bash scripts/setup.sh

tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON
jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
python3 -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps . \
  -Ccmake.define.TAVRIN_BUILD_TESTS=$tests \
  -Cbuild-dir=build/release
