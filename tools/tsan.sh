#!/usr/bin/env bash
# Builds the front end's tests with ThreadSanitizer in build/tsan and runs the ones that
# share state between threads: the UiShared record (its two-thread stress test among
# them), the file choice and the keyboard matrix.
#   tools/tsan.sh                 those suites
#   tools/tsan.sh 'UiSharedStress*'   a gtest filter of your own
set -euo pipefail
cd "$(dirname "$0")/.."

FILTER=${1:-'UiShared*:ApplyFileChoice*:KeyboardMatrix*'}
JOBS=${JOBS:-3}
LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  -DKORVALE_TSAN=ON -DKORVALE_BUILD_BENCH=OFF "${LAUNCHER[@]}" >/dev/null
cmake --build build/tsan -j "$JOBS" --target frontend_tests

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
build/tsan/src/frontend/frontend_tests --gtest_filter="$FILTER"
