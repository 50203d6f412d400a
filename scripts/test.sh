#!/usr/bin/env bash
# Installs what is needed, builds the native, Windows, ThreadSanitizer and fuzzer builds, and runs
# every test: natively under the sanitizers, the Windows tests under wine on private Xvfb displays,
# and each fuzzer for a bounded time. Exits non-zero when anything fails, a build warns or a case
# skips that tests/expected-skips.txt does not allow; the summary gives every phase its time (and
# its log under build/test-logs when it failed), the skipped cases and the failed cases by name.
#
# The rendezvous address built into the host is 127.0.0.1 and a port this run finds free, so that
# two checkouts' runs, or a scripts/run.sh left running, never meet; QUORVANE_TEST_SERVER (host:port)
# gives one instead.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-8}"
TSAN_SECONDS="${TSAN_SECONDS:-900}"
started=$(date +%s)

# Wine prefixes and sound servers are thrown away; every phase's log is kept under build/test-logs,
# fresh each run, for reading after a failure.
SCRATCH="$(mktemp -d /tmp/quorvane-test.XXXX)"
LOGS="$ROOT/build/test-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"
BACKGROUND=()
# A phase run in the background is ended with everything it started; its wine environment's own
# exit handler stops the display, the prefix's processes and the sound server.
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null
}
cleanup() {
  local pid
  for pid in "${BACKGROUND[@]}"; do kill_tree "$pid"; done
  for pid in "${BACKGROUND[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Each phase leaves "<result> <seconds>" in its own file, so phases run in the background report
# the same way.
PHASES=()
record() { echo "$2 $3" >"$LOGS/$1.result"; }
# phase NAME COMMAND...: runs the command with its output in NAME's log, prints the log when it
# fails and the run's last count line either way.
phase() {
  local name="$1"; shift
  local log="$LOGS/$name.log" t0 status
  t0=$(date +%s)
  echo "test.sh: $name started"
  "$@" >"$log" 2>&1
  status=$?
  local secs=$(( $(date +%s) - t0 ))
  if [ $status = 0 ]; then
    record "$name" passed "$secs"
  else
    record "$name" FAILED "$secs"
    echo "test.sh: $name FAILED after ${secs} s; its output (kept in ${log#"$ROOT/"}):"
    cat "$log"
  fi
  grep -E 'tests passed|tests failed|PASSED|FAILED|Done [0-9]+ runs' "$log" | tail -n 1 | sed "s/^/test.sh: $name: /"
  echo "test.sh: $name done in ${secs} s"
  return $status
}
# Both builds, the ThreadSanitizer and the fuzz build are kept at zero warnings. -Werror (our own
# targets) keeps a warning failing on every later run, where ninja would not compile the file again;
# the log is read as well for what -Werror can't reach: the sources of others we compile, the linker.
build_phase() {
  local name="$1"; shift
  phase "$name" "$@" || return 1
  if grep -q 'warning:' "$LOGS/$name.log"; then
    record "$name" FAILED "$(cut -d' ' -f2 "$LOGS/$name.result")"
    echo "test.sh: $name FAILED: the build warned (${LOGS#"$ROOT/"}/$name.log):"
    grep -A4 'warning:' "$LOGS/$name.log"
    return 1
  fi
}

# Skipped cases. Every GoogleTest program of a phase leaves an XML report in the phase's folder
# (ctest counts a program whose cases skipped as passed, and a brief run doesn't name them); a skip
# that tests/expected-skips.txt doesn't allow fails the phase, and so does a program's run of no
# case at all, which passes for a run as well.
EXPECTED_SKIPS="$ROOT/tests/expected-skips.txt"
# expected_skip PHASE CASE: prints the reason the list gives, or fails.
expected_skip() {
  local phase case when why
  while read -r phase case when why; do
    case "$phase" in ''|'#'*) continue ;; esac
    [ "$phase" = "$1" ] && [ "$case" = "$2" ] || continue
    if [ "$when" = always ] || { [ "$when" = non-root ] && [ "$(id -u)" != 0 ]; }; then
      echo "$why"; return 0
    fi
  done <"$EXPECTED_SKIPS"
  return 1
}
# check_skips NAME EXPECTATION...: writes NAME.skips ("case<TAB>expected: why" or "case<TAB>NOT
# EXPECTED: message") and fails when a skip is not expected, or when a program the phase ran left no
# report to tell (the expectations are gtest-skips.py's --expect and --ctest-json options).
check_skips() {
  local name="$1" reports case message why status=0
  shift
  shopt -s nullglob
  reports=("$LOGS/$name"/*.xml)
  shopt -u nullglob
  local listed; listed="$(scripts/lib/gtest-skips.py "$@" "${reports[@]}")" || status=1
  : >"$LOGS/$name.skips"
  while IFS=$'\t' read -r case message; do
    [ -n "$case" ] || continue
    if why="$(expected_skip "$name" "$case")"; then
      printf '%s\texpected: %s\n' "$case" "$why" >>"$LOGS/$name.skips"
    else
      printf '%s\tNOT EXPECTED: %s\n' "$case" "$message" >>"$LOGS/$name.skips"
      echo "test.sh: $name: $case skipped, which this run should not: $message"
      status=1
    fi
  done <<<"$listed"
  return $status
}
# gtest_phase NAME [--wine] COMMAND...: a phase of GoogleTest programs, with their reports and the
# check of their skips. --wine: the programs run under wine and see the report folder as Z:\...
# COMMAND is ctest, whose every entry that runs a GoogleTest program must leave a report, or a
# command whose last word is the one program that must.
gtest_phase() {
  local name="$1"; shift
  local reports="$LOGS/$name/"
  mkdir -p "$reports"
  if [ "$1" = --wine ]; then shift; reports="$(wine_path "$reports")"; fi
  local -a expect
  if [ "$1" = ctest ]; then
    "$@" --show-only=json-v1 >"$LOGS/$name.tests.json" 2>/dev/null
    expect=(--ctest-json "$LOGS/$name.tests.json")
  else
    expect=(--expect "$(basename "${*: -1}")")
  fi
  local status=0
  (export GTEST_OUTPUT="xml:$reports"; phase "$name" "$@") || status=1
  if ! check_skips "$name" "${expect[@]}"; then
    # What each program took and how it ended, for a program that left no report.
    grep -E 'Test +#[0-9]+:' "$LOGS/$name.log" | sed "s/^/test.sh: $name: /"
    record "$name" FAILED "$(cut -d' ' -f2 "$LOGS/$name.result")"
    status=1
  fi
  return $status
}

# The summary: each phase's result and time (with its log when it failed), the skipped cases, and the
# failed cases by name. Fails when a phase did not pass.
summary() {
  local name result secs failed=0
  echo
  echo "test.sh: summary after $(( $(date +%s) - started )) s (logs in ${LOGS#"$ROOT/"}/)"
  for name in "${PHASES[@]}"; do
    if [ -f "$LOGS/$name.result" ]; then
      read -r result secs <"$LOGS/$name.result"
    else
      result="not run"; secs=""
    fi
    [ "$result" = passed ] || failed=1
    printf '  %-17s %-8s %-7s %s\n' "$name" "$result" "${secs:+${secs} s}" \
      "$([ "$result" = FAILED ] && echo "${LOGS#"$ROOT/"}/$name.log")"
  done
  local skips
  skips="$(for name in "${PHASES[@]}"; do
             [ -s "$LOGS/$name.skips" ] && sed "s/^/  $name  /" "$LOGS/$name.skips"
           done)"
  if [ -n "$skips" ]; then
    echo "test.sh: skipped cases:"
    echo "$skips" | tr '\t' ' '
  fi
  # ctest's list of failed entries and GoogleTest's of failed cases.
  local failures
  failures="$( { grep -h -A50 'The following tests FAILED' "$LOGS"/*.log | grep -E '^\s+[0-9]+ - ';
                 grep -ohE '^\[  FAILED  \] [^ ]+\.[^ ,]+' "$LOGS"/*.log; } 2>/dev/null | sort -u)"
  if [ -n "$failures" ]; then
    echo "test.sh: failed cases:"
    echo "$failures"
  fi
  return $failed
}
# A phase that the rest can't do without ends the run, with the summary so far.
die() { echo "test.sh: $*" >&2; summary; exit 1; }

PHASES+=(setup)
phase setup scripts/setup.sh || die "setup failed"

# The folders of common/src include only those below them (docs/architecture.md); no build needed.
PHASES+=(layers)
phase layers scripts/lib/check-layers.sh

# The rendezvous address built into the host and the test peers. Without QUORVANE_TEST_SERVER each
# run takes a port on 127.0.0.1 that nothing holds (the last run's while it is free, so nothing is
# rebuilt): a scripts/run.sh left running, or another checkout's run, never meets this one.
rendezvous_address() {
  if [ -n "${QUORVANE_TEST_SERVER:-}" ]; then echo "$QUORVANE_TEST_SERVER"; return; fi
  local last port
  last="$(sed -n 's/^QUORVANE_SERVER:STRING=127\.0\.0\.1:\([0-9]*\)$/\1/p' build/native/CMakeCache.txt 2>/dev/null)"
  port="$(scripts/lib/free-port.py "$last")" || return 1
  echo "127.0.0.1:$port"
}
SERVER="$(rendezvous_address)" || die "no free port for the rendezvous server"
echo "test.sh: the rendezvous server of this run: $SERVER"
# -Werror: see build_phase.
CONFIGURE=(-G Ninja -DCMAKE_UNITY_BUILD=ON -DQUORVANE_WERROR=ON "-DQUORVANE_SERVER=$SERVER")
configure() {
  cmake -S . -B build/native "${CONFIGURE[@]}" -DCMAKE_BUILD_TYPE=Debug \
  && cmake -S . -B build/tsan "${CONFIGURE[@]}" -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_TSAN=ON \
  && cmake -S . -B build/win "${CONFIGURE[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
       -DCMAKE_BUILD_TYPE=Release \
  && cmake -S . -B build/fuzz "${CONFIGURE[@]}" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
       -DQUORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
}
PHASES+=(configure build-native build-windows)
phase configure configure || die "configure failed"
build_phase build-native cmake --build build/native -j"$JOBS" || die "native build failed"
build_phase build-windows cmake --build build/win -j"$JOBS" || die "Windows build failed"

source scripts/lib/wine-env.sh
source scripts/lib/pulse-env.sh
export QUORVANE_OWN_DISPLAY=1
export QUORVANE_WIN_BUILD="$ROOT/build/win"

# A display, a wine prefix and a sound server of their own (the wine processes inherit its variables)
# for the phases that follow in the same subshell, whose exit stops them.
wine_env() {
  trap 'wine_env_stop; pulse_env_stop' EXIT
  pulse_env_start "$1/pulse" && wine_env_start "$1/wineprefix"
}

# Two lanes that share nothing: the end-to-end cases, one at a time (they share the rendezvous port
# and their display); the Windows suites on a display and prefix of their own, then the native
# suites. The ThreadSanitizer and fuzzer builds with their runs follow the end-to-end cases, so that
# our own builds never crowd them; not at a low priority, which starves behind anyone else's work
# on a busy machine (a ThreadSanitizer build at nice 19 beside two busy loops got 2 % of a core).
PHASES+=(e2e-env e2e)
(
  phase e2e-env wine_env "$SCRATCH/e2e" \
    && gtest_phase e2e ctest --test-dir build/native -L e2e --no-tests=error --output-on-failure --timeout 600
) &
E2E_LANE=$!
BACKGROUND+=($E2E_LANE)

windows() {
  phase windows-env wine_env "$SCRATCH/windows" || return 1
  local status=0
  gtest_phase windows --wine ctest --test-dir build/win --no-tests=error --output-on-failure --timeout 900 \
    -LE no-sound-server || status=1
  # The same audio layer on a computer without any sound server.
  pulse_env_stop
  pulse_env_none "$SCRATCH/no-pulse"
  gtest_phase windows-no-sound --wine ctest --test-dir build/win --no-tests=error --output-on-failure \
    --timeout 300 -L no-sound-server || status=1
  return $status
}
PHASES+=(windows-env windows windows-no-sound native)
(
  (windows)
  gtest_phase native ctest --test-dir build/native -LE e2e --no-tests=error -j"$JOBS" --output-on-failure
) &
BACKGROUND+=($!)

# Corpora stay under build/ so that later runs start from what earlier ones found; a finding's input
# is kept under build/fuzz-findings/ and the fuzzer's whole report is printed (and kept with the
# logs). $JOBS run at a time.
fuzz_one() {
  local f="$1" name corpus report
  name="$(basename "$f")"
  corpus="build/fuzz-corpus/$name"
  report="$LOGS/fuzz/$name.log"
  mkdir -p "$corpus"
  if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -artifact_prefix="build/fuzz-findings/$name-" \
      "$corpus" >"$report" 2>&1; then
    grep -E '^Done [0-9]+ runs' "$report" | sed "s/^/fuzz: $name: /"
  else
    echo "fuzz: $name FOUND A FAULT (inputs in build/fuzz-findings/):"; cat "$report"; return 1
  fi
}
fuzz_all() {
  mkdir -p build/fuzz-findings "$LOGS/fuzz"
  local -a targets=()
  local f
  for f in build/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$f"); done
  [ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz targets"; return 1; }
  export -f fuzz_one
  export FUZZ_SECONDS LOGS
  printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'fuzz_one "$1"' _ {}
}

# tsan_run NAME PROGRAM: a ThreadSanitizer program within TSAN_SECONDS. It
# prints every case's [ RUN ] line before the case (no --gtest_brief), so when the limit ends a hang
# the last one in its log names the stuck case.
tsan_run() {
  local name="$1" program="$2" status
  TSAN_OPTIONS=halt_on_error=1 timeout --kill-after=30 "$TSAN_SECONDS" "$program" --gtest_color=no
  status=$?
  if [ $status = 124 ] || [ $status = 137 ]; then
    echo "test.sh: $name was stopped after ${TSAN_SECONDS} s; $(stuck_case "$LOGS/$name.log")"
  fi
  return $status
}
# stuck_case LOG: the case that started last and never ended, from GoogleTest's progress lines.
stuck_case() {
  local last; last="$(grep -E '^\[ +(RUN|OK|FAILED|SKIPPED) +\] [^ ]+\.' "$1" | tail -n 1)"
  case "$last" in
    '[ RUN      ]'*) echo "the case running then: ${last#'[ RUN      ] '}" ;;
    '') echo "no case had started" ;;
    *) echo "no case was running; the last to end: ${last#*] }" ;;
  esac
}

PHASES+=(build-tsan tsan tsan-sessions build-fuzz fuzz)
wait "$E2E_LANE"
LANES=()
for pid in "${BACKGROUND[@]}"; do [ "$pid" = "$E2E_LANE" ] || LANES+=("$pid"); done
BACKGROUND=("${LANES[@]}")
if build_phase build-tsan cmake --build build/tsan -j"$JOBS" --target tsan_tests session_tests; then
  gtest_phase tsan tsan_run tsan build/tsan/tsan_tests
  gtest_phase tsan-sessions tsan_run tsan-sessions build/tsan/session_tests
fi
if build_phase build-fuzz cmake --build build/fuzz -j"$JOBS"; then
  phase fuzz fuzz_all
  grep '^fuzz: ' "$LOGS/fuzz.log"
fi

wait "${BACKGROUND[@]}"
BACKGROUND=()

summary
exit $?
