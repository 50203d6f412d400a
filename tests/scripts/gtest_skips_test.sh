#!/usr/bin/env bash
# gtest_skips_test.sh PROGRAM: scripts/lib/gtest-skips.py on the reports of runs of PROGRAM, a
# GoogleTest program. A run whose filter matched no case checked nothing, and its report passes for
# a run: it is listed as the program, as a skip is, so that the phase fails unless
# tests/expected-skips.txt allows it.
set -u
program="$1"
name="$(basename "$program")"
skips="$(dirname "$0")/../../scripts/lib/gtest-skips.py"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# check WHAT FILTER EXPECTED: a run of PROGRAM with FILTER, and what gtest-skips.py lists of its report.
check() {
  local what="$1" filter="$2" expected="$3" folder="$work/$1" listed status
  mkdir "$folder"
  GTEST_OUTPUT="xml:$folder/" "$program" --gtest_filter="$filter" >"$folder.log" 2>&1 ||
    fail "$what: the run failed: $(tail -n 3 "$folder.log")"
  listed="$(python3 "$skips" --expect "$name" "$folder"/*.xml)"
  status=$?
  [ $status = 0 ] || fail "$what: gtest-skips.py ended with $status"
  [ "$listed" = "$expected" ] || fail "$what: listed '$listed', not '$expected'"
}

check "a filter that matches no case" 'NoSuchSuite.*' "$name"$'\t'"ran no case"
check "a case that runs" 'Held.TracksEveryKeyAndButtonThatCanBeHeld' ""

[ $failed = 0 ] && echo "gtest_skips_test: passed"
exit $failed
