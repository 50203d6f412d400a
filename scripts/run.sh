#!/usr/bin/env bash
# Brings the host up on this machine: the test rendezvous server (native) on the built-in address
# (127.0.0.1:21116, or the port scripts/test.sh configured the builds with), a user-space PulseAudio
# server with a null microphone and speaker (the same as scripts/test.sh starts, so the host has its
# voice devices) and QuorvaneHost.exe with its window under wine (on Xvfb when there is no display),
# with its data folder in a fixed place. The window shows the host's
# ID and one-time code. The host gets an unattended-access password (QUORVANE_PASSWORD, or a random
# one kept in a file only this user can read), and the script prints the test viewer's command that
# connects with it, without showing the password itself. The console shows only this script's own
# lines: the builds', the servers' and wine's output go to log files it names.
# Arguments are passed to the program (for example --worker). Closing the window or Ctrl+C ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
STATE="${QUORVANE_RUN_DIR:-$HOME/.cache/quorvane-run}"

if [ ! -f "${QUORVANE_DEPS_DIR:-$HOME/.cache/quorvane-deps}/deps.cmake" ] || ! command -v wine >/dev/null; then
  scripts/setup.sh
fi
mkdir -p "$STATE"
BUILD_LOG="$STATE/build.log"
# build DIR TARGET... [-- CONFIGURE...]: configures DIR the first time, then builds the targets; the
# output goes to the build log, which is shown only when the build fails.
build() {
  local dir="$1"; shift
  local -a targets=() configure=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift && configure=("$@")
  echo "run.sh: building ${targets[*]} in $dir"
  if { [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "${configure[@]}"; } >>"$BUILD_LOG" 2>&1 \
      && cmake --build "$dir" --target "${targets[@]}" -j"$(nproc)" >>"$BUILD_LOG" 2>&1; then
    return 0
  fi
  tail -n 40 "$BUILD_LOG" >&2
  echo "run.sh: the build failed; its whole output is in $BUILD_LOG" >&2
  exit 1
}
: >"$BUILD_LOG"
build build/win QuorvaneHost -- -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
build build/native rendezvous_server test_viewer host_password -- -DCMAKE_BUILD_TYPE=Debug

source scripts/lib/wine-env.sh
source scripts/lib/pulse-env.sh
SERVER_PID=""
PULSE_DIR="$STATE/pulse"
# A socket left by an earlier run that was killed would be in the way.
rm -rf "$PULSE_DIR/runtime"
stop_all() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
  # Ends the host and everything else wine runs in this prefix, then the sound server.
  wine_env_stop
  pulse_env_stop
}
trap stop_all EXIT
# The sound server first: wine's processes find it through the variables it exports.
pulse_env_start "$PULSE_DIR" || exit 1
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

# The server, the host and the test viewer all use the address built in.
SERVER_ADDRESS="$(sed -n 's/^QUORVANE_SERVER:STRING=//p' build/native/CMakeCache.txt)"
build/native/rendezvous_server >"$STATE/rendezvous.log" 2>&1 &
SERVER_PID=$!

export QUORVANE_DATA_DIR="$(wine_path "$DATA")"
# Wine's Direct3D 12 over Vulkan can abort the whole process while it makes the window's swap chain;
# OpenGL draws the same window. QUORVANE_RENDERER chooses another renderer.
export QUORVANE_RENDERER="${QUORVANE_RENDERER:-opengl}"
WINE_LOG="$STATE/wine.log"
cat <<EOF
run.sh: rendezvous server on $SERVER_ADDRESS (log: $STATE/rendezvous.log)
run.sh: sound server: PulseAudio with a null microphone and speaker (log: $PULSE_DIR/pulseaudio.log)
run.sh: host data folder $DATA (the program sees $QUORVANE_DATA_DIR); log: $DATA/host.log
run.sh: wine's own output: $WINE_LOG
run.sh: connect from another terminal with:
  build/native/test_viewer --id $DEVICE_ID --password $PASSWORD_TEXT --png screen.png
EOF
# The program has no console of its own to take Ctrl+C: the script ends it, with the server, when it
# is interrupted.
trap 'exit 130' INT TERM
wine "$ROOT/build/win/QuorvaneHost.exe" "$@" >"$WINE_LOG" 2>&1 &
HOST_PID=$!
set +e
wait "$HOST_PID"
code=$?
set -e
echo "run.sh: QuorvaneHost.exe exited with code $code"
exit $code
