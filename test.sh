#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, runs every test.
#   ./test.sh          every test but those labelled "slow"
#   ./test.sh --all    the slow ones too (ZEXALL, fuzz runs)
#   ./test.sh --werror every warning an error, and the benchmarks built too: CI's check
set -euo pipefail
cd "$(dirname "$0")"

ALL=0
CHECKS=(-DKORVALE_WERROR=OFF -DKORVALE_BUILD_BENCH=OFF)
for a in "$@"; do
  case "$a" in
    --all) ALL=1 ;;
    --werror) CHECKS=(-DKORVALE_WERROR=ON -DKORVALE_BUILD_BENCH=ON) ;;
    *) echo "usage: ./test.sh [--all] [--werror]" >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh

JOBS=$(nproc 2>/dev/null || echo 2)
build_start=$SECONDS
# -O1 with line tables: the sanitizers keep their reports, and the large CPU switch
# instantiations compile several times faster than at -O2 -g. The test programs' own
# sources take -O0 (KORVALE_TEST_O0), half the compile time again.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  -DKORVALE_SANITIZE=ON -DKORVALE_UNITY=ON -DKORVALE_TEST_O0=ON "${CHECKS[@]}" >/dev/null
cmake --build build/test -j "$JOBS"
build_seconds=$((SECONDS - build_start))

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export SDL_AUDIODRIVER=dummy
if [ -d ../shared/testdata ] && [ -z "${KORVALE_TESTDATA:-}" ]; then
  KORVALE_TESTDATA="$(cd ../shared/testdata && pwd)"
  export KORVALE_TESTDATA
fi

CTEST_ARGS=(--test-dir build/test --output-on-failure -j "$JOBS" --timeout 1500)
if [ "$ALL" -eq 0 ]; then
  CTEST_ARGS+=(-LE slow)
fi
status=0
tests_start=$SECONDS
ctest "${CTEST_ARGS[@]}" || status=$?
tests_seconds=$((SECONDS - tests_start))
echo "test.sh: build ${build_seconds} s, tests ${tests_seconds} s on ${JOBS} cores"
# CTest counts a skipped test as passed; say what did not run, and why, last.
./tools/report_skips.sh build/test/Testing/Temporary/LastTest.log
exit "$status"
