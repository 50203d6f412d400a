#!/usr/bin/env bash
# Brings the host up on this machine: the test rendezvous server (native) on 127.0.0.1:21116 and
# QuorvaneHost.exe with its window under wine (on Xvfb when there is no display), with its data
# folder in a fixed place. The window shows the host's ID and one-time code. The host gets an unattended-access password (QUORVANE_PASSWORD, or a random one kept in
# a file only this user can read), and the script prints the test viewer's command that connects
# with it, without showing the password itself.
# Arguments are passed to the program (for example --worker). Closing the window or Ctrl+C ends both.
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
if [ ! -f build/native/build.ninja ]; then
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build build/native --target rendezvous_server test_viewer host_password -j"$(nproc)"

source scripts/lib/wine-env.sh
SERVER_PID=""
stop_all() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
  # Ends the host and everything else wine runs in this prefix.
  wine_env_stop
}
trap stop_all EXIT
wine_env_start "$STATE/wineprefix"

DATA="$STATE/data"
mkdir -p "$DATA"
PASSWORD_FILE="$STATE/password"
if [ -n "${QUORVANE_PASSWORD:-}" ]; then
  PASSWORD="$QUORVANE_PASSWORD"
  PASSWORD_TEXT='"$QUORVANE_PASSWORD"'
else
  if [ ! -s "$PASSWORD_FILE" ]; then
    (umask 077 && head -c 9 /dev/urandom | base64 | tr '/+' 'xy' >"$PASSWORD_FILE")
  fi
  PASSWORD="$(cat "$PASSWORD_FILE")"
  PASSWORD_TEXT="\"\$(cat $PASSWORD_FILE)\""
fi
DEVICE_ID="$(build/native/host_password --data "$DATA" --password "$PASSWORD")"

build/native/rendezvous_server >"$STATE/rendezvous.log" 2>&1 &
SERVER_PID=$!

export QUORVANE_DATA_DIR="$(wine_path "$DATA")"
# Wine's Direct3D 12 over Vulkan can abort the whole process while it makes the window's swap chain;
# OpenGL draws the same window. QUORVANE_RENDERER chooses another renderer.
export QUORVANE_RENDERER="${QUORVANE_RENDERER:-opengl}"
cat <<EOF
run.sh: rendezvous server on 127.0.0.1:21116 (log: $STATE/rendezvous.log)
run.sh: host data folder $DATA (the program sees $QUORVANE_DATA_DIR); log: $DATA/host.log
run.sh: connect from another terminal with:
  build/native/test_viewer --id $DEVICE_ID --password $PASSWORD_TEXT --png screen.png
EOF
# The program has no console of its own to take Ctrl+C: the script ends it, with the server, when it
# is interrupted.
trap 'exit 130' INT TERM
wine "$ROOT/build/win/QuorvaneHost.exe" "$@" &
HOST_PID=$!
set +e
wait "$HOST_PID"
code=$?
set -e
echo "run.sh: QuorvaneHost.exe exited with code $code"
exit $code
