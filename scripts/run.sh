#!/usr/bin/env bash
# Builds the Windows program if needed and runs QuorvaneHost.exe under wine on this machine, with
# its data folder in a fixed place that it prints. Starts Xvfb when there is no display.
# Arguments are passed to the program (for example --worker).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
STATE="${QUORVANE_RUN_DIR:-$HOME/.cache/quorvane-run}"

if [ ! -f "${QUORVANE_DEPS_DIR:-$HOME/.cache/quorvane-deps}/deps.cmake" ] || ! command -v wine >/dev/null; then
  scripts/setup.sh
fi
if [ ! -f build/win/build.ninja ]; then
  cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build/win --target QuorvaneHost -j"$(nproc)"

source scripts/lib/wine-env.sh
trap wine_env_stop EXIT
wine_env_start "$STATE/wineprefix"

DATA="$STATE/data"
mkdir -p "$DATA"
export QUORVANE_DATA_DIR="$(wine_path "$DATA")"
echo "run.sh: data folder $DATA (the program sees $QUORVANE_DATA_DIR); log: $DATA/host.log"
set +e
wine "$ROOT/build/win/QuorvaneHost.exe" "$@"
code=$?
set -e
echo "run.sh: QuorvaneHost.exe exited with code $code"
exit $code
