#!/usr/bin/env bash
# Builds every fuzz target with clang and runs each for FUZZ_SECONDS (default 60).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SECONDS_EACH=${FUZZ_SECONDS:-60}
# clang 16 reports an older __cpp_concepts than libstdc++ 12 wants before it enables std::expected.
CC=clang-16 CXX=clang++-16 CXXFLAGS="-D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined" cmake -S "$ROOT" -B "$ROOT/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVALE_FUZZ=ON -DKORVALE_BUILD_TESTS=OFF -DKORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build "$ROOT/build/fuzz" -j "$(nproc)"
status=0
for exe in "$ROOT"/build/fuzz/tools/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  corpus="$ROOT/build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="$ROOT/tools/fuzz/seeds/${name%_fuzz}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzz: $name for ${SECONDS_EACH}s"
  if ! "$exe" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -max_len=65536 "${args[@]}" >"$ROOT/build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED (see build/fuzz/$name.log)"; status=1
  fi
done
exit $status
