#!/usr/bin/env bash
# Installs what is needed, builds both builds and the fuzzers, and runs every test: natively under
# the sanitizers, the Windows tests under wine on a private Xvfb display, then each fuzzer for a
# bounded time. Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-8}"
started=$(date +%s)

die() { echo "test.sh: $*" >&2; exit 1; }

scripts/setup.sh || die "setup failed"

echo "test.sh: building (native, sanitized)"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null || die "native configure failed"
cmake --build build/native -j"$JOBS" || die "native build failed"

echo "test.sh: building (native, ThreadSanitizer: the tests of code that threads share)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_TSAN=ON >/dev/null || die "tsan configure failed"
cmake --build build/tsan -j"$JOBS" --target unit_tests session_tests || die "tsan build failed"

echo "test.sh: building (Windows)"
cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null \
  || die "Windows configure failed"
cmake --build build/win -j"$JOBS" || die "Windows build failed"

echo "test.sh: building (fuzzers, clang-16)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DQUORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || die "fuzz configure failed"
cmake --build build/fuzz -j"$JOBS" || die "fuzz build failed"

source scripts/lib/wine-env.sh
source scripts/lib/pulse-env.sh
SCRATCH="$(mktemp -d /tmp/quorvane-test.XXXX)"
cleanup() { wine_env_stop; pulse_env_stop; rm -rf "$SCRATCH"; }
trap cleanup EXIT
export QUORVANE_OWN_DISPLAY=1
# The sound server first: the wine processes inherit its variables.
pulse_env_start "$SCRATCH/pulse" || die "PulseAudio failed to start"
wine_env_start "$SCRATCH/wineprefix" || die "wine environment failed"
export QUORVANE_WIN_BUILD="$ROOT/build/win"

declare -A summary
failed=0
run_step() {
  local name="$1"; shift
  local log="$SCRATCH/$name.log"
  echo "test.sh: running $name"
  if "$@" >"$log" 2>&1; then summary[$name]="passed"; else summary[$name]="FAILED"; failed=1; cat "$log"; fi
  grep -E 'tests passed|tests failed|PASSED|FAILED|Done [0-9]+ runs' "$log" | tail -n 1 | sed "s/^/test.sh: $name: /"
}

run_step native ctest --test-dir build/native -j"$JOBS" --output-on-failure --timeout 300
run_step tsan env TSAN_OPTIONS=halt_on_error=1 build/tsan/unit_tests --gtest_brief=1 \
  --gtest_filter='HostState*:Hub*:Channel*:Conn*:Privacy*:Guarded*:AudioEngine*:Mixer*:CaptureLoop*:CaptureThread*:EncoderThread*:Clipboard*:Watcher*'
run_step tsan-sessions env TSAN_OPTIONS=halt_on_error=1 build/tsan/session_tests --gtest_brief=1
run_step windows ctest --test-dir build/win --output-on-failure --timeout 900 -LE no-sound-server

# The same audio layer on a computer without any sound server.
pulse_env_stop
pulse_env_none "$SCRATCH/no-pulse"
run_step windows-no-sound ctest --test-dir build/win --output-on-failure --timeout 300 -L no-sound-server

# Corpora stay under build/ so that later runs start from what earlier ones found; a finding's input
# is kept under build/fuzz-findings/ and the fuzzer's whole report is printed.
fuzz_all() {
  local status=0 f name
  mkdir -p build/fuzz-findings
  for f in build/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    local corpus="build/fuzz-corpus/$name" report="$SCRATCH/$name.report"
    mkdir -p "$corpus"
    echo "fuzz: $name for ${FUZZ_SECONDS}s"
    if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -artifact_prefix="build/fuzz-findings/$name-" \
        "$corpus" >"$report" 2>&1; then
      grep -E '^Done [0-9]+ runs' "$report" | sed "s/^/fuzz: $name: /"
    else
      echo "fuzz: $name FOUND A FAULT (inputs in build/fuzz-findings/):"; cat "$report"; status=1
    fi
  done
  return $status
}
run_step fuzz fuzz_all

echo
echo "test.sh: summary after $(( $(date +%s) - started )) s"
for name in native tsan tsan-sessions windows windows-no-sound fuzz; do echo "  $name: ${summary[$name]:-not run}"; done
exit $failed
