# Sourced by test.sh and run.sh: a display and a wine prefix for running the Windows build.
# wine_env_start PREFIX_DIR  starts Xvfb (when needed), prepares the prefix and one persistent
# wineserver; wine_env_stop stops everything that wine_env_start started.

WINE_ENV_XVFB_PID=""

wine_env_start() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64

  if [ -z "${DISPLAY:-}" ] || [ "${QUORVANE_OWN_DISPLAY:-}" = 1 ]; then
    local fdfile; fdfile="$(mktemp)"
    # -displayfd lets Xvfb pick a free display and tell us which.
    # QUORVANE_SCREEN sets another screen size (the measurements use 1280x720x24 too).
    Xvfb -displayfd 3 -screen 0 "${QUORVANE_SCREEN:-1920x1080x24}" -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
    WINE_ENV_XVFB_PID=$!
    for _ in $(seq 1 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
    [ -s "$fdfile" ] || { echo "wine-env: Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
  fi

  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || { echo "wine-env: wineboot failed" >&2; return 1; }
    wineserver -w
    # A crash must print and end the process, not wait on a dialog nobody can close.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    wineserver -w
  fi
  # One wineserver for the whole run; warm it so wine's background services don't inherit
  # (and hold open) the output pipes of the first test.
  wineserver -p 2>/dev/null || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  wine_env_fonts
  wine_env_hold_desktop
}

# Wine ends the prefix's desktop (explorer) a moment after the last program that used it, and a
# program that starts while it ends cannot make a window ("Invalid window handle"). One idle program
# holds the desktop until wine_env_stop, as a Windows desktop always is. It waits on a pipe that
# nobody writes to, with no output of anyone else's held open. It also starts the desktop process
# (explorer), which is waited for here: a program that started it instead would hand it its standard
# error for the whole run (ctest's scripts/lib/wine-emulator.sh keeps that from ctest's pipe anyway).
wine_env_hold_desktop() {
  local pipe="$WINEPREFIX/desktop-holder" _ p
  [ -p "$pipe" ] || mkfifo "$pipe" || return 1
  wine cmd /c pause <>"$pipe" >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    for p in $(pgrep -f 'explorer\.exe /desktop'); do
      tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    sleep 0.1
  done
  echo "wine-env: the prefix's desktop did not start within 30 s" >&2
  return 1
}

# The faces the window asks for by name, as wine's font replacements of faces from Debian's font
# packages (fonts-dejavu-core, fonts-symbola): the UI and symbol faces as DejaVu Sans, the monospace
# one as DejaVu Sans Mono, the emoji as Symbola's monochrome ones. Wine itself has none of them.
wine_env_fonts() {
  local reg; reg="$(mktemp --suffix=.reg)"
  cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Segoe UI"="DejaVu Sans"
"Segoe UI Symbol"="DejaVu Sans"
"Consolas"="DejaVu Sans Mono"
"Segoe UI Emoji"="Symbola"
REG
  wine regedit /S "$(wine_path "$reg")" >/dev/null 2>&1 || echo "wine-env: couldn't register the font replacements" >&2
  rm -f "$reg"
}

wine_env_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "$WINE_ENV_XVFB_PID" ]; then kill "$WINE_ENV_XVFB_PID" 2>/dev/null || true; wait "$WINE_ENV_XVFB_PID" 2>/dev/null || true; fi
  WINE_ENV_XVFB_PID=""
}

# A Linux path as the Windows program sees it (drive Z: is the Linux root).
wine_path() { printf 'Z:%s' "$(echo "$1" | tr '/' '\\')"; }
