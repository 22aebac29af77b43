#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache lld
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  juce-modules-source juce-tools
  liblua5.1-0-dev lua5.1 lua-socket
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libboost-dev libsecret-1-dev libspng-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libasound2-dev
  liblilv-dev
  xvfb xauth
  # Real hosts for the built plug-ins' tests: Ardour's headless tools
  # (ardour7-lua, ardour7-export), jalv on JACK's dummy driver, LV2's
  # validator and lilv's lv2info.
  ardour jalv jackd2 lv2-dev sordi lilv-utils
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
