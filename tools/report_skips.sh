#!/usr/bin/env bash
# Reads a CTest log (Testing/Temporary/LastTest.log) and tells what did not run: one
# line per skipped test with its reason, then one closing line that names the suites
# left out and why, so that "100% tests passed" never hides what was skipped.
#   tools/report_skips.sh build/test/Testing/Temporary/LastTest.log
set -euo pipefail
log=${1:?usage: report_skips.sh LASTTEST_LOG}
if [ ! -r "$log" ]; then
  echo "not run: unknown (no test log at $log)"
  exit 0
fi
awk '
  function reset() { name = ""; reason = ""; in_output = 0; after_skip_line = 0; cases_told = 0 }
  function record(n, why,   key, s) {
    if (why == "") why = "no reason given"
    printf "skipped: %s: %s\n", n, why
    # Grouped by the reason up to its first colon, so paths do not split a group.
    key = why; sub(/: .*/, "", key)
    s = suite_of(n)
    if (!((key, s) in count)) { order[key] = order[key] (order[key] == "" ? "" : SUBSEP) s }
    count[key, s]++
    if (!(key in seen)) { seen[key] = 1; keys[++nkeys] = key }
    skipped++
  }
  function suite_of(n,   parts, k) {
    k = split(n, parts, ".")
    return k >= 2 ? parts[1] "." parts[2] : n
  }
  BEGIN { reset(); skipped = 0 }
  /^[0-9]+\/[0-9]+ Test: / { reset(); name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
  /^Output:$/ { in_output = 1; next }
  /^<end of output>$/ { in_output = 0; next }
  in_output {
    # GoogleTest: "file:line: Skipped", then the message on the next line.
    if (after_skip_line) { if (reason == "" && $0 != "") reason = $0; after_skip_line = 0 }
    if ($0 ~ /: Skipped$/) after_skip_line = 1
    # Tests registered without their data say "skipped: <reason>".
    if (reason == "" && $0 ~ /^skipped: /) { reason = $0; sub(/^skipped: /, "", reason) }
    # A suite run as one test: each case that skipped itself ends with its own line,
    # "[  SKIPPED ] Suite.Case (N ms)"; the summary repeats it without the time.
    if ($0 ~ /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/) {
      c = $0; sub(/^\[  SKIPPED \] /, "", c); sub(/ \([0-9]+ ms\)$/, "", c)
      prefix = name; sub(/[^.]*$/, "", prefix)
      record(prefix c, reason)
      reason = ""; cases_told = 1
    }
    next
  }
  /^Skip regular expression found in output/ || /^Test Skipped/ {
    if (name == "" || cases_told) next
    record(name, reason)
    name = ""
  }
  END {
    if (skipped == 0) { print "not run: nothing; every registered test ran"; exit }
    line = "not run: " skipped " test" (skipped == 1 ? "" : "s") " —"
    for (i = 1; i <= nkeys; i++) {
      key = keys[i]
      n = split(order[key], suites, SUBSEP)
      part = ""
      for (j = 1; j <= n; j++) part = part (j > 1 ? ", " : "") suites[j] " (" count[key, suites[j]] ")"
      line = line (i > 1 ? ";" : "") " " part ": " key
    }
    print line
  }
' "$log"
