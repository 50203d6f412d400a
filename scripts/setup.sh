#!/usr/bin/env bash
# Installs what the native and Windows builds and their tests need, and cross-builds the Windows
# dependencies into a cache outside the checkout, keyed by package version. Safe to run again: a
# second run only checks. Any failed step stops the script and names the step.
# -E: the ERR trap also fires inside functions (every dependency build is one).
set -Eeuo pipefail

DEPS_ROOT="${QUORVANE_DEPS_DIR:-$HOME/.cache/quorvane-deps}"
JOBS="$(nproc)"

step() { STEP="$1"; echo "setup: $1"; }
trap 'echo "setup: FAILED at step: ${STEP:-start}" >&2' ERR

# One setup at a time per cache: two runs with the same HOME would otherwise each remove and rebuild
# the other's half-built dependencies (and meet in apt). The lock ends with this process.
step "lock $DEPS_ROOT"
mkdir -p "$DEPS_ROOT"
exec 9>"$DEPS_ROOT/.lock"
if ! flock -n 9; then
  echo "setup: another setup is using $DEPS_ROOT; waiting for it"
  flock 9
fi

SUDO=""
LISTS_REFRESHED=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # native build, tests, benchmarks, fuzzing (python3: test.sh's free port and skipped cases)
  build-essential cmake ninja-build pkg-config git dpkg-dev ccache python3
  libsodium-dev libopenh264-dev libgtest-dev googletest libgmock-dev libbenchmark-dev
  libyuv-dev libstb-dev
  clang-16 libclang-rt-16-dev
  # Windows build
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  nasm autoconf automake libtool make libvulkan-dev
  # running and testing the Windows build
  wine wine64 xvfb x11-utils xauth xdotool
  # faces for the window's text, symbols and emoji under wine (registered by scripts/lib/wine-env.sh)
  fonts-dejavu-core fonts-symbola
  # the window's Vulkan and Direct3D 12 (over Vulkan) renderers: Mesa's CPU driver, llvmpipe
  mesa-vulkan-drivers
  # the end-to-end tests draw on the X display and watch its pointer
  libx11-dev
  # the sound server the audio tests run against
  pulseaudio pulseaudio-utils libpulse0
)

step "enable Debian source packages"
# Only Debian's own entries get deb-src: a third-party source may have none, and apt-get update
# would then fail.
is_debian_uri() { grep -qE '(deb|security)\.debian\.org|snapshot\.debian\.org' <<<"$1"; }
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # Stanzas are blank-line separated: turn "Types: deb" into "deb deb-src" in stanzas whose URIs
  # are Debian's.
  if awk 'BEGIN{RS=""} /URIs:[^\n]*(deb|security|snapshot)\.debian\.org/ && /Types: deb\n/ {f=1} END{exit !f}' "$f"; then
    $SUDO awk 'BEGIN{RS=""; ORS="\n\n"} /URIs:[^\n]*(deb|security|snapshot)\.debian\.org/ {sub(/Types: deb\n/, "Types: deb deb-src\n")} {print}' "$f" \
      >"/tmp/quorvane-sources.$$" && $SUDO cp "/tmp/quorvane-sources.$$" "$f" && rm -f "/tmp/quorvane-sources.$$"
    NEED_UPDATE=1
  fi
done
if [ -f /etc/apt/sources.list ]; then
  while read -r line; do
    is_debian_uri "$line" || continue
    src_line="deb-src ${line#deb }"
    grep -qxF "$src_line" /etc/apt/sources.list && continue
    echo "$src_line" | $SUDO tee -a /etc/apt/sources.list >/dev/null
    NEED_UPDATE=1
  done < <(grep '^deb ' /etc/apt/sources.list)
fi

step "install Debian packages"
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${NEED_UPDATE:-}" ]; then
  $SUDO apt-get update -q
  LISTS_REFRESHED=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The version of a source package, as apt would fetch it. Package lists can be empty or stale on
# a machine that has every binary package already, so a failed lookup refreshes them once.
src_version_now() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}
# Sets SRC_VERSION (not echoed: the refresh must be remembered by this shell).
src_version() {
  SRC_VERSION="$(src_version_now "$1")"
  if [ -z "$SRC_VERSION" ] && [ -z "$LISTS_REFRESHED" ]; then
    echo "setup: no source version for $1 in the package lists; refreshing them" >&2
    $SUDO apt-get update -q >&2
    LISTS_REFRESHED=1
    SRC_VERSION="$(src_version_now "$1")"
  fi
}

MINGW_CC=x86_64-w64-mingw32-gcc-posix
MINGW_CXX=x86_64-w64-mingw32-g++-posix
MINGW_AR=x86_64-w64-mingw32-ar

# fetch_source NAME -> prints the unpacked source folder (in a scratch folder)
fetch_source() {
  local name="$1" work="$2"
  mkdir -p "$work"
  (cd "$work" && apt-get source -q --download-only "$name" >/dev/null 2>&1 || apt-get source -q --download-only "$name" >&2)
  (cd "$work" && dpkg-source --no-check -x ./*.dsc src >/dev/null)
  echo "$work/src"
}

# Sets DEP_<name> to the dependency's folder in the cache, named for the version apt would fetch.
dep_prefix() {
  local name="$1"
  src_version "$name"
  [ -n "$SRC_VERSION" ] || { echo "setup: no source package version for $name" >&2; false; }
  eval "DEP_${name//[-+.]/_}=\"$DEPS_ROOT/$name-$SRC_VERSION\""
}

build_dep() {
  local name="$1" fn="$2" prefix="$3"
  STEP="build $(basename "$prefix") for Windows"
  local work; work="$(mktemp -d /tmp/quorvane-src-$name.XXXX)"
  rm -rf "$prefix"; mkdir -p "$prefix"
  local src; src="$(fetch_source "$name" "$work")"
  # The build's own output goes to a log that is shown only when the build fails.
  "$fn" "$src" "$prefix" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; false; }
  touch "$prefix/.done"
  rm -rf "$work"
}

build_libsodium() {
  local src="$1" prefix="$2"
  (cd "$src" && autoreconf -fi \
    && ./configure --host=x86_64-w64-mingw32 CC="$MINGW_CC" --disable-shared --enable-static --prefix="$prefix" \
    && make -j"$JOBS" && make install)
}

build_openh264() {
  local src="$1" prefix="$2"
  (cd "$src" && make -j"$JOBS" OS=mingw_nt ARCH=x86_64 CC="$MINGW_CC" CXX="$MINGW_CXX" AR="$MINGW_AR" \
      PREFIX="$prefix" install-static)
}

build_googletest() {
  local src="$1" prefix="$2"
  cmake -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$MINGW_CC" -DCMAKE_CXX_COMPILER="$MINGW_CXX" \
    -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
    -DCMAKE_EXE_LINKER_FLAGS=-static -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
  && cmake --build "$src/build-win" -j"$JOBS" \
  && cmake --install "$src/build-win"
}

# Dear ImGui is compiled by the project itself: only its sources and the Vulkan headers are kept.
build_imgui() {
  local src="$1" prefix="$2" b
  mkdir -p "$prefix/imgui/backends" "$prefix/include" || return 1
  cp "$src"/*.cpp "$src"/*.h "$prefix/imgui/" || return 1
  for b in win32 dx12 vulkan opengl3; do
    cp "$src"/backends/imgui_impl_"$b".* "$prefix/imgui/backends/" || return 1
  done
  if [ -f "$src/backends/imgui_impl_opengl3_loader.h" ]; then
    cp "$src/backends/imgui_impl_opengl3_loader.h" "$prefix/imgui/backends/" || return 1
  fi
  cp -r /usr/include/vulkan "$prefix/include/" || return 1
  if [ -d /usr/include/vk_video ]; then cp -r /usr/include/vk_video "$prefix/include/" || return 1; fi
}

# The versions first (a lookup may refresh the package lists, once), then the missing builds side by
# side: one's configure script or download runs while another compiles.
DEPS=(libsodium openh264 googletest imgui)
for name in "${DEPS[@]}"; do dep_prefix "$name"; done
BUILDS=()
for name in "${DEPS[@]}"; do
  prefix_var="DEP_${name//[-+.]/_}"
  prefix="${!prefix_var}"
  if [ -f "$prefix/.done" ]; then
    echo "setup: $(basename "$prefix") cached in $prefix"
  else
    echo "setup: build $(basename "$prefix") for Windows"
    build_dep "$name" "build_$name" "$prefix" &
    BUILDS+=("$!:$name")
  fi
done
[ ${#BUILDS[@]} -eq 0 ] || step "wait for the dependency builds"
failed=""
for build in "${BUILDS[@]}"; do
  wait "${build%%:*}" || failed="$failed ${build#*:}"
done
if [ -n "$failed" ]; then
  echo "setup: FAILED to build:$failed" >&2
  exit 1
fi

step "write the dependency list"
cat > "$DEPS_ROOT/deps.cmake" <<CMAKE
set(QUORVANE_SODIUM_WIN "$DEP_libsodium")
set(QUORVANE_OPENH264_WIN "$DEP_openh264")
set(QUORVANE_GTEST_WIN "$DEP_googletest")
set(QUORVANE_IMGUI_SRC "$DEP_imgui")
CMAKE
echo "setup: done; Windows dependencies in $DEPS_ROOT"
