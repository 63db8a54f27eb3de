#!/usr/bin/env bash
# Builds everything and runs every test: C++ through ctest, Python through pytest.
# Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --tests
bash scripts/check_format.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build/release --output-on-failure -j "$jobs"
python3 -m pytest tests/python -q
