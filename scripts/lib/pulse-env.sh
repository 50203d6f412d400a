# Sourced by test.sh: a user-space PulseAudio server with a null sink and a null source, which
# Wine's audio (WASAPI) reaches. pulse_env_start DIR starts it with its runtime folder under DIR and
# exports the variables that clients (the wine processes) need; pulse_env_stop stops what it started.
# pulse_env_none DIR points clients at a server that is not there, with autospawn off.

PULSE_ENV_PID=""

pulse_env_client_conf() {
  local dir="$1"
  mkdir -p "$dir"
  printf 'autospawn = no\n' >"$dir/client.conf"
  export PULSE_CLIENTCONFIG="$dir/client.conf"
}

pulse_env_start() {
  local dir="$1"
  mkdir -p "$dir/runtime/pulse" "$dir/home"
  chmod 700 "$dir/runtime" "$dir/runtime/pulse"
  export XDG_RUNTIME_DIR="$dir/runtime"
  export PULSE_RUNTIME_PATH="$dir/runtime/pulse"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  pulse_env_client_conf "$dir"
  # Nothing of the user's: no default script, no cookie (anonymous access over our own socket).
  cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native
load-module module-null-sink
load-module module-null-source
PA
  # HOME only for the server's own state files; the wine processes keep theirs.
  HOME="$dir/home" pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$dir/server.pa" \
    --log-target=file:"$dir/pulseaudio.log" >/dev/null 2>&1 &
  PULSE_ENV_PID=$!
  local _
  for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then return 0; fi
    kill -0 "$PULSE_ENV_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "pulse-env: PulseAudio did not start; its log:" >&2
  cat "$dir/pulseaudio.log" >&2 2>/dev/null
  pulse_env_stop
  return 1
}

pulse_env_stop() {
  if [ -n "$PULSE_ENV_PID" ]; then
    kill "$PULSE_ENV_PID" 2>/dev/null || true
    wait "$PULSE_ENV_PID" 2>/dev/null || true
  fi
  PULSE_ENV_PID=""
}

pulse_env_none() {
  local dir="$1"
  mkdir -p "$dir"
  unset XDG_RUNTIME_DIR PULSE_RUNTIME_PATH
  export PULSE_SERVER="unix:$dir/no-server-here"
  pulse_env_client_conf "$dir"
}
