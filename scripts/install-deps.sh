#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache lld dpkg-dev
  # The unity build check lists each source's file-local functions.
  python3 universal-ctags
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # The fuzzers: clang 15, the first to have std::source_location; its
  # package brings libFuzzer and the sanitizers' runtimes.
  clang-15
  juce-modules-source juce-tools
  liblua5.1-0-dev lua5.1 lua-socket
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  # libpng: the PNG decoder's benchmark and tests make and read files with it.
  # Boost.Context: the model's schedule explorer switches between its
  # scenario threads' stacks.
  libboost-dev libboost-context-dev libsecret-1-dev libspng-dev libpng-dev libcairo2-dev libagg-dev
  # libjpeg: the editor decodes JPEG images with it directly (and so does
  # Debian's JUCE).
  libjpeg-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libasound2-dev
  liblilv-dev
  xvfb xauth
  # A Secret Service on a private bus for the credential vault's tests.
  gnome-keyring dbus-daemon dbus-bin
  # Real hosts for the built plug-ins' tests: Ardour's headless tools
  # (ardour7-lua, ardour7-export), jalv on JACK's dummy driver, LV2's
  # validator and lilv's lv2info.
  ardour jalv jackd2 lv2-dev sordi lilv-utils
  # valgrind: an LV2 host that leaves a sequence's unit unwritten must meet
  # no read of it (its memcheck header marks the bytes in the test host).
  valgrind
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale, so the tests can prove that state numbers are
# written and read the same whatever locale the host sets.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q "install ok installed" || {
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends locales
  }
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# Lua 5.1 is compiled into the plug-in binaries from Debian's own source
# package (Debian's patches applied), position-independent and with hidden
# symbols: Debian's liblua5.1.a is not position-independent, and the shared
# liblua5.1 would let a host's own Lua (Ardour exports Lua 5.3) take over the
# plug-in's calls. The build reads it from PEVREL_LUA51_SOURCE_DIR.
LUA51_SOURCE_DIR=${PEVREL_LUA51_SOURCE_DIR:-/usr/local/src/pevrel/lua5.1}
if [ ! -f "$LUA51_SOURCE_DIR/.pevrel-unpacked" ]; then
  # apt-get source needs a deb-src entry; one of our own unless the machine
  # already has one.
  if ! grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    printf '%s\n' "# Debian source packages the Pevrel build compiles itself (scripts/install-deps.sh)." \
      "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $codename" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      $SUDO tee /etc/apt/sources.list.d/pevrel-deb-src.sources >/dev/null
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  unpack=$(mktemp -d)
  # apt downloads as _apt, which may not write to a private temporary folder.
  if id _apt >/dev/null 2>&1; then $SUDO chown _apt "$unpack"; fi
  (cd "$unpack" && $SUDO apt-get source -q lua5.1)
  $SUDO rm -rf "$LUA51_SOURCE_DIR"
  $SUDO mkdir -p "$(dirname "$LUA51_SOURCE_DIR")"
  $SUDO mv "$unpack"/lua5.1-*/ "$LUA51_SOURCE_DIR"
  $SUDO rm -rf "$unpack"
  $SUDO touch "$LUA51_SOURCE_DIR/.pevrel-unpacked"
fi
