#!/usr/bin/env bash
# Builds Quarlen (release) and starts it; arguments go to the app (e.g. --server 1024).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target quarlen
exec build/src/app/quarlen "$@"
