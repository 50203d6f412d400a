#!/usr/bin/env bash
# The window's process under wine at 100, 150, 200 and 300 %: its memory (resident, and its peak)
# once the window has drawn for a while, and how much of it is the process's own (not wine's and
# Mesa's libraries mapped from files). The renderer is QUORVANE_RENDERER, OpenGL unless set:
# under wine that is llvmpipe, so the font texture counts in the process as it would with a
# software renderer on Windows. Needs the Windows build; another QuorvaneHost.exe may be given.
# Prints one "measure:" line per scale.
set -euo pipefail
cd "$(dirname "$0")/.."
EXE="$(realpath "${1:-build/win/QuorvaneHost.exe}")"
source scripts/lib/wine-env.sh
SCRATCH="$(mktemp -d /tmp/quorvane-window-memory.XXXX)"
HOST=""
trap '[ -n "$HOST" ] && kill "$HOST" 2>/dev/null; wine_env_stop; rm -rf "$SCRATCH"' EXIT
# A screen that holds the window at 300 % (1320 x 2280 pixels).
export QUORVANE_OWN_DISPLAY=1 QUORVANE_SCREEN=2560x2560x24
wine_env_start "$SCRATCH/wineprefix"

# The wine process that runs the program in this prefix (no other run's).
host_pid() {
  local p
  for p in $(pgrep -f 'QuorvaneHost\.exe' || true); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      echo "$p"
      return
    fi
  done
}

kb() { awk -v field="$1:" '$1 == field {print $2}' "/proc/$2/status"; }

for dpi in 96 144 192 288; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  data="$SCRATCH/data-$dpi"
  mkdir -p "$data"
  QUORVANE_DATA_DIR="$(wine_path "$data")" QUORVANE_RENDERER="${QUORVANE_RENDERER:-opengl}" \
    wine "$EXE" >/dev/null 2>&1 &
  HOST=$!
  # The renderer's line comes before the first frame; then some frames, a few seconds' worth.
  for _ in $(seq 1 120); do grep -q 'renderer:' "$data/host.log" 2>/dev/null && break; sleep 0.5; done
  sleep 10
  pid="$(host_pid)"
  if [ -z "$pid" ]; then
    echo "measure: window at $((dpi * 100 / 96)) %: the program is not running"
  else
    echo "measure: window at $((dpi * 100 / 96)) %: resident $(($(kb VmRSS "$pid") / 1024)) MB" \
      "(its own memory $(($(kb RssAnon "$pid") / 1024)) MB," \
      "mapped files $(($(kb RssFile "$pid") / 1024)) MB), peak $(($(kb VmHWM "$pid") / 1024)) MB"
    kill "$pid"
  fi
  wait "$HOST" 2>/dev/null || true
  HOST=""
done
