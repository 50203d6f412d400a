#!/usr/bin/env bash
# Installs what is needed, builds the native, Windows, ThreadSanitizer and fuzzer builds, and runs
# every test: natively under the sanitizers, the Windows tests under wine on private Xvfb displays,
# and each fuzzer for a bounded time. Exits non-zero when anything fails; the summary gives every
# phase its time, and the failed cases by name.
#
# QUORVANE_TEST_SERVER (host:port) builds another rendezvous address into the host, so that two
# checkouts on one machine do not meet on the default port.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-8}"
started=$(date +%s)

die() { echo "test.sh: $*" >&2; exit 1; }

SCRATCH="$(mktemp -d /tmp/quorvane-test.XXXX)"
LOGS="$SCRATCH/logs"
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
    echo "test.sh: $name FAILED after ${secs} s; its output:"
    cat "$log"
  fi
  grep -E 'tests passed|tests failed|PASSED|FAILED|Done [0-9]+ runs' "$log" | tail -n 1 | sed "s/^/test.sh: $name: /"
  echo "test.sh: $name done in ${secs} s"
  return $status
}
# A build's warnings are shown even when it succeeds: both builds are kept at zero.
build_phase() {
  local name="$1"; shift
  phase "$name" "$@"
  local status=$?
  [ $status = 0 ] && grep -A4 -E 'warning:' "$LOGS/$name.log"
  return $status
}
PHASES+=(setup)
phase setup scripts/setup.sh || die "setup failed"

CONFIGURE=(-G Ninja -DCMAKE_UNITY_BUILD=ON)
if [ -n "${QUORVANE_TEST_SERVER:-}" ]; then CONFIGURE+=("-DQUORVANE_SERVER=$QUORVANE_TEST_SERVER"); fi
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

# Three lanes that share nothing: the end-to-end cases, one at a time (they share the rendezvous port
# and their display); the Windows suites on a display and prefix of their own, then the native
# suites; and the ThreadSanitizer and fuzzer builds with their runs, at the lowest priority, so that
# they take only the time the tests leave idle.
PHASES+=(e2e-env e2e)
(
  phase e2e-env wine_env "$SCRATCH/e2e" \
    && phase e2e ctest --test-dir build/native -L e2e --output-on-failure --timeout 600
) &
BACKGROUND+=($!)

windows() {
  phase windows-env wine_env "$SCRATCH/windows" || return 1
  local status=0
  phase windows ctest --test-dir build/win --output-on-failure --timeout 900 -LE no-sound-server || status=1
  # The same audio layer on a computer without any sound server.
  pulse_env_stop
  pulse_env_none "$SCRATCH/no-pulse"
  phase windows-no-sound ctest --test-dir build/win --output-on-failure --timeout 300 -L no-sound-server \
    || status=1
  return $status
}
PHASES+=(windows-env windows windows-no-sound native)
(
  (windows)
  phase native ctest --test-dir build/native -LE e2e -j"$JOBS" --output-on-failure
) &
BACKGROUND+=($!)

# Corpora stay under build/ so that later runs start from what earlier ones found; a finding's input
# is kept under build/fuzz-findings/ and the fuzzer's whole report is printed. $JOBS run at a time.
fuzz_one() {
  local f="$1" name corpus report
  name="$(basename "$f")"
  corpus="build/fuzz-corpus/$name"
  report="$SCRATCH/$name.report"
  mkdir -p "$corpus"
  if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -artifact_prefix="build/fuzz-findings/$name-" \
      "$corpus" >"$report" 2>&1; then
    grep -E '^Done [0-9]+ runs' "$report" | sed "s/^/fuzz: $name: /"
  else
    echo "fuzz: $name FOUND A FAULT (inputs in build/fuzz-findings/):"; cat "$report"; return 1
  fi
}
fuzz_all() {
  mkdir -p build/fuzz-findings
  local -a targets=()
  local f
  for f in build/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$f"); done
  [ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz targets"; return 1; }
  export -f fuzz_one
  export FUZZ_SECONDS SCRATCH
  printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} nice -n 19 bash -c 'fuzz_one "$1"' _ {}
}

PHASES+=(build-tsan tsan tsan-sessions build-fuzz fuzz)
if build_phase build-tsan nice -n 19 cmake --build build/tsan -j"$JOBS" --target tsan_tests session_tests; then
  phase tsan env TSAN_OPTIONS=halt_on_error=1 build/tsan/tsan_tests --gtest_brief=1
  phase tsan-sessions env TSAN_OPTIONS=halt_on_error=1 build/tsan/session_tests --gtest_brief=1
fi
if build_phase build-fuzz nice -n 19 cmake --build build/fuzz -j"$JOBS"; then
  phase fuzz fuzz_all
  grep '^fuzz: ' "$LOGS/fuzz.log"
fi

wait "${BACKGROUND[@]}"
BACKGROUND=()

echo
echo "test.sh: summary after $(( $(date +%s) - started )) s"
failed=0
for name in "${PHASES[@]}"; do
  if [ -f "$LOGS/$name.result" ]; then
    read -r result secs <"$LOGS/$name.result"
  else
    result="not run"; secs=""
  fi
  [ "$result" = passed ] || failed=1
  printf '  %-17s %-8s %s\n' "$name" "$result" "${secs:+${secs} s}"
done
# The failed cases by name: ctest's list of failed entries and GoogleTest's of failed cases.
failures="$( { grep -h -A50 'The following tests FAILED' "$LOGS"/*.log | grep -E '^\s+[0-9]+ - ';
               grep -ohE '^\[  FAILED  \] [^ ]+\.[^ ,]+' "$LOGS"/*.log; } 2>/dev/null | sort -u)"
if [ -n "$failures" ]; then
  echo "test.sh: failed cases:"
  echo "$failures"
fi
exit $failed
