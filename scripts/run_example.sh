#!/usr/bin/env bash
# Builds the module and runs the example circuit end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
python3 examples/quickstart.py
