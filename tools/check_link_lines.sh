#!/usr/bin/env bash
# Checks that each library's link line names exactly the Korvale libraries its own sources
# include (tests aside), so a dependency can neither be missing nor linger after its last
# use. Run by CTest as build.link_lines; prints every library that differs.
#   tools/check_link_lines.sh [source-dir]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src"

status=0
for dir in */; do
  lib=${dir%/}
  cm="$lib/CMakeLists.txt"
  [ -f "$cm" ] || continue
  # The first link line of the folder: korvale_library(name DEPS ...) or, where the folder
  # builds its own targets, the first target_link_libraries. Continuation lines are joined.
  line=$(tr '\n' ' ' <"$cm" | grep -oE '(korvale_library|target_link_libraries)\([^)]*\)' | head -n 1)
  line=${line%%TEST_DEPS*}
  linked=$(grep -oE 'korvale::[a-z0-9_]+' <<<"$line" | sed 's/korvale:://' | grep -vx "$lib" | sort -u || true)
  included=$(find "$lib" \( -name '*.cpp' -o -name '*.hpp' \) -not -path '*/tests/*' -print0 |
    xargs -0 -r grep -hoE '^#include "[a-z0-9_]+/' | sed -E 's/#include "([a-z0-9_]+)\//\1/' |
    while read -r used; do [ -d "$used" ] && [ -f "$used/CMakeLists.txt" ] && echo "$used"; done |
    grep -vx "$lib" | sort -u || true)
  if [ "$linked" != "$included" ]; then
    status=1
    missing=$(comm -13 <(echo "$linked") <(echo "$included") | tr '\n' ' ')
    extra=$(comm -23 <(echo "$linked") <(echo "$included") | tr '\n' ' ')
    echo "src/$cm: links [$(echo $linked)], includes [$(echo $included)]${missing:+; missing: $missing}${extra:+; not included: $extra}"
  fi
done
if [ "$status" -eq 0 ]; then echo "link lines match includes"; fi
exit "$status"
