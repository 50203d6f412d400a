#!/usr/bin/env bash
# The running product's figures under wine (the host limited to processors 0 and 1): pictures a
# second at one and five viewers against the capture rate, change-to-picture latency, input
# latency and file throughput through the relay, at 1920x1080 and 1280x720. Needs the native and
# Windows builds (scripts/test.sh makes both). Prints the "measure:" lines.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUORVANE_WIN_BUILD="$PWD/build/win"
source scripts/lib/wine-env.sh
SCRATCH="$(mktemp -d /tmp/quorvane-measure.XXXX)"
trap 'wine_env_stop; rm -rf "$SCRATCH"' EXIT
export QUORVANE_OWN_DISPLAY=1
for screen in 1920x1080x24 1280x720x24; do
  echo "== screen $screen"
  QUORVANE_SCREEN="$screen" wine_env_start "$SCRATCH/wineprefix"
  build/native/e2e_tests --gtest_also_run_disabled_tests --gtest_filter='Measure.*' 2>&1 | grep -E '^measure:|FAILED|Failure' || true
  wine_env_stop
done
