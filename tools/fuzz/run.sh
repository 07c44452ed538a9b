#!/usr/bin/env bash
# Builds every fuzz target with clang and runs each for FUZZ_SECONDS (default 60), or
# only the targets named as arguments ("sna" or "sna_fuzz"). Any sanitizer report, a
# crash, an input that runs longer than FUZZ_TIMEOUT seconds (default 10) or one that
# needs more than 2 GB fails the target. A line per target gives its executions and
# peak memory.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SECONDS_EACH=${FUZZ_SECONDS:-60}
TIMEOUT_EACH=${FUZZ_TIMEOUT:-10}
BUILD="$ROOT/build/fuzz"
# FUZZ_NO_BUILD=1 runs what is built already (several run.sh side by side share one build).
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  # clang 16 reports an older __cpp_concepts than libstdc++ 12 wants before it enables std::expected.
  CC=clang-16 CXX=clang++-16 CXXFLAGS="-D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined" cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVALE_FUZZ=ON -DKORVALE_BUILD_TESTS=OFF -DKORVALE_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j "${FUZZ_BUILD_JOBS:-$(nproc)}"
fi
# An undefined-behaviour or address report stops the process with a failing status.
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do targets+=("$BUILD/tools/fuzz/${t%_fuzz}_fuzz"); done
else
  targets=("$BUILD"/tools/fuzz/*_fuzz)
fi
status=0
for exe in "${targets[@]}"; do
  [ -x "$exe" ] || { echo "fuzz: no target $exe"; status=1; continue; }
  name=$(basename "$exe")
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus"
  seeds="$ROOT/tools/fuzz/seeds/${name%_fuzz}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  log="$BUILD/$name.log"
  if "$exe" -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT_EACH" -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 "${args[@]}" >"$log" 2>&1; then
    outcome=ok
  else
    outcome="FAILED (see $log)"; status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  peak=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  echo "fuzz: $name ${SECONDS_EACH}s: ${runs:-?} executions, peak ${peak:-?} MB: $outcome"
done
exit $status
