#!/usr/bin/env bash
# Runs the suites again and again on a few cores that busy loops keep loaded, to find the cases
# that pass only on an idle machine. Assumes the builds test.sh makes (build/native, build/tsan,
# build/win); builds nothing.
#
#   SOAK_CORES  the cores everything runs on, busy loops included (default 0,1)
#   SOAK_BUSY   how many busy loops share them for the whole run (default 4)
#   SOAK_RUNS   runs of each native suite (default 20)
#   SOAK_SLOW   runs of the Windows suites and of the end-to-end cases (default 3)
#   SOAK_JOBS   suites run at once (default 1; more loads the cores harder still)
#   SOAK_ONLY   a regular expression: only the suites whose names match
#   SOAK_BUILD  the folder that holds native/, tsan/ and win/ (default build)
#
# Each run's result goes into build/soak/<time>-<pid>/; the log of every failed run is kept there, and
# the summary counts runs and failures per suite, with the failed cases by name. Exits non-zero
# when any run failed.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
CORES="${SOAK_CORES:-0,1}"
BUSY="${SOAK_BUSY:-4}"
RUNS="${SOAK_RUNS:-20}"
SLOW="${SOAK_SLOW:-3}"
JOBS="${SOAK_JOBS:-1}"
ONLY="${SOAK_ONLY:-.}"
BUILD="$(cd "${SOAK_BUILD:-build}" && pwd)" || exit 1

OUT="$ROOT/build/soak/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$OUT/work"
echo "soak: cores $CORES, $BUSY busy loops, $RUNS native runs, $SLOW Windows and e2e runs, $JOBS at once"
echo "soak: builds in $BUILD, results in $OUT"

# name  runs  command (run by run_once in a fresh folder of its own, with the run number as $1)
SUITES=(
  "unit       $RUNS native $BUILD/native/unit_tests"
  "peers      $RUNS native $BUILD/native/peers_tests"
  "session    $RUNS native $BUILD/native/session_tests"
  "tsan       $RUNS tsan   $BUILD/tsan/tsan_tests"
  "tsan-session $RUNS tsan $BUILD/tsan/session_tests"
  "windows    $SLOW windows"
  "e2e        $SLOW e2e"
)

BUSY_PIDS=()
LANES=()
# Wine's server leaves the process tree: every prefix a run made is noted here, so that the exit
# can end its server wherever the run was stopped.
PREFIXES="$OUT/prefixes"
: >"$PREFIXES"
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null
}
cleanup() {
  local pid prefix
  for pid in "${LANES[@]}"; do kill_tree "$pid"; done
  for pid in "${LANES[@]}"; do wait "$pid" 2>/dev/null; done
  while read -r prefix; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
  done <"$PREFIXES"
  for pid in "${BUSY_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${BUSY_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$OUT/work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for suite in "${SUITES[@]}"; do
  read -r name _ kind binary <<<"$suite"
  [[ "$name" =~ $ONLY ]] || continue
  case "$kind" in
    native|tsan) [ -x "$binary" ] || { echo "soak: $binary is missing; build it first" >&2; exit 1; } ;;
    windows) [ -f "$BUILD/win/CTestTestfile.cmake" ] || { echo "soak: $BUILD/win is missing" >&2; exit 1; } ;;
    e2e) [ -x "$BUILD/native/e2e_tests" ] || { echo "soak: $BUILD/native/e2e_tests is missing" >&2; exit 1; } ;;
  esac
done

for _ in $(seq 1 "$BUSY"); do
  taskset -c "$CORES" bash -c 'while :; do :; done' &
  BUSY_PIDS+=($!)
done

source scripts/lib/wine-env.sh
source scripts/lib/pulse-env.sh
export QUORVANE_OWN_DISPLAY=1
export QUORVANE_WIN_BUILD="$BUILD/win"

# A display, a fresh prefix and a sound server for the rest of the calling subshell, as test.sh
# gives its Windows and end-to-end phases.
wine_env() {
  trap 'wine_env_stop; pulse_env_stop' EXIT
  echo "$1/wineprefix" >>"$PREFIXES"
  pulse_env_start "$1/pulse" && wine_env_start "$1/wineprefix"
}

# The Windows suites as test.sh runs them: with the sound server, then without one.
windows_run() {
  wine_env "$1" || return 1
  local status=0
  ctest --test-dir "$BUILD/win" --output-on-failure --no-tests=error --timeout 900 -LE no-sound-server || status=1
  pulse_env_stop
  pulse_env_none "$1/no-pulse"
  ctest --test-dir "$BUILD/win" --output-on-failure --no-tests=error --timeout 300 -L no-sound-server || status=1
  return $status
}

e2e_run() {
  wine_env "$1" || return 1
  ctest --test-dir "$BUILD/native" -L e2e --output-on-failure --no-tests=error --timeout 600
}

# run_once NAME N KIND BINARY: one run, its output in a log kept only when it fails.
run_once() {
  local name="$1" n="$2" kind="$3" binary="${4:-}" work="$OUT/work/$1-$2" log="$OUT/$1-$2.log" status
  mkdir -p "$work"
  case "$kind" in
    native) timeout -k 10 900 taskset -c "$CORES" "$binary" --gtest_brief=1 --gtest_color=no ;;
    tsan) TSAN_OPTIONS=halt_on_error=1 timeout -k 10 1800 taskset -c "$CORES" "$binary" --gtest_brief=1 --gtest_color=no ;;
    windows) (windows_run "$work") ;;
    e2e) (e2e_run "$work") ;;
  esac >"$log" 2>&1
  status=$?
  rm -rf "$work"
  echo "$n $status" >>"$OUT/$name.status"
  if [ "$status" = 0 ]; then
    rm -f "$log"
  else
    echo "soak: $name run $n FAILED (exit $status), log kept: $log"
  fi
}

# One lane per suite: its runs one after another (the e2e cases share a port, so never two of them).
soak_suite() {
  local name="$1" runs="$2" kind="$3" binary="${4:-}" n t0
  for n in $(seq 1 "$runs"); do
    t0=$(date +%s)
    run_once "$name" "$n" "$kind" "$binary"
    echo "$(( $(date +%s) - t0 ))" >>"$OUT/$name.secs"
  done
}

export -f run_once soak_suite windows_run e2e_run wine_env wine_env_start wine_env_stop wine_env_fonts wine_env_hold_desktop \
  wine_path pulse_env_start pulse_env_stop pulse_env_none pulse_env_client_conf
export OUT CORES PREFIXES BUILD
started=$(date +%s)
# The lanes themselves run on the loaded cores too, and so does everything they start.
active=0
for suite in "${SUITES[@]}"; do
  read -r name runs kind binary <<<"$suite"
  [[ "$name" =~ $ONLY ]] || continue
  if [ "$active" -ge "$JOBS" ]; then
    wait -n
    active=$((active - 1))
  fi
  taskset -c "$CORES" bash -c 'soak_suite "$@"' _ "$name" "$runs" "$kind" "$binary" &
  LANES+=($!)
  active=$((active + 1))
done
wait "${LANES[@]}"
LANES=()

echo
echo "soak: summary after $(( $(date +%s) - started )) s on cores $CORES with $BUSY busy loops"
failed=0
for suite in "${SUITES[@]}"; do
  read -r name _ <<<"$suite"
  [ -f "$OUT/$name.status" ] || continue
  local_runs=$(wc -l <"$OUT/$name.status")
  fails=$(grep -cv ' 0$' "$OUT/$name.status")
  secs=$(sort -n "$OUT/$name.secs" | awk '{a[NR]=$1} END {print a[1] "-" a[NR]}')
  [ "$fails" = 0 ] || failed=1
  printf '  %-13s %3d runs %3d failed  (%s s a run)\n' "$name" "$local_runs" "$fails" "$secs"
  # The failed cases by name, with how many runs each failed in.
  while read -r n status; do
    [ "$status" = 0 ] && continue
    log="$OUT/$name-$n.log"
    { grep -ohE '^\[  FAILED  \] [^ ]+\.[^ ,]+' "$log" | sed 's/^\[  FAILED  \] //'
      grep -A50 'The following tests FAILED' "$log" | grep -oE '^\s+[0-9]+ - [^ ]+' | sed -E 's/^\s+[0-9]+ - //'
      grep -oE '^(ThreadSanitizer|AddressSanitizer|LeakSanitizer): [A-Za-z -]+' "$log" | head -n1
      case "$status" in 124|137) echo "(the time limit ended the run)" ;; esac
      grep -qE '\*\*\*Timeout' "$log" && echo "(a ctest time limit ended an entry)"
    } | sort -u
  done <"$OUT/$name.status" | sort | uniq -c | sed 's/^/      /'
done
exit $failed
