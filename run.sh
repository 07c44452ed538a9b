#!/usr/bin/env bash
# Installs what is missing, builds a release build and runs korvale with the given options.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
"$ROOT/scripts/install-deps.sh"
JOBS=$(nproc 2>/dev/null || echo 2)
cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVALE_BUILD_TESTS=OFF -DKORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build "$ROOT/build/release" -j "$JOBS" --target korvale >&2
exec "$ROOT/build/release/src/cli/korvale" "$@"
