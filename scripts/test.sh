#!/usr/bin/env bash
# Builds everything and runs every test: C++ through ctest, Python through pytest.
# Exits non-zero when any test fails.
# With --sanitize: a portable build with the address and undefined-behaviour
# sanitizers in build/sanitize, and the same tests run against it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
  exec bash scripts/sanitize.sh
fi
bash scripts/build.sh --tests
bash scripts/check_format.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build/release --output-on-failure -j "$jobs"
python3 -m pytest tests/python -q
