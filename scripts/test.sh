#!/usr/bin/env bash
# The project's test command: installs what a fresh Debian machine lacks,
# then configures, builds and runs every test, first with the default
# build and then under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake
  ninja-build
  gcc
  g++
  pkgconf
  binutils
  libgtest-dev
  libglib2.0-dev
  nlohmann-json3-dev
  libcli11-dev
  scdoc
  libsqlite3-dev
  python3-dev
  python3-pytest
  python3-pytest-asyncio
  python3-venv
  python3-pip
  pybind11-dev
  mypy
  util-linux
  libbenchmark-dev
  libsystemd-dev
  dbus-daemon
  valgrind
  abigail-tools
  clang-14
  clang-tidy-14
  libclang-rt-14-dev
  gcovr
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# scripts/demo shares the list above: it runs only this install step.
if [ "${1:-}" = "--install-only" ]; then exit 0; fi

# Line tables only (-g1) outside the two libraries: stack traces keep their
# file and line, and the builds take about half the time of full debug
# information (the libraries keep it: the ABI check reads it).
for preset in default sanitize; do
  echo "==== $preset ===="
  if [ "$preset" = default ]; then
    cmake --preset "$preset" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  else
    cmake --preset "$preset" -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
  fi
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# ---- hardening ------------------------------------------------------------
# (valgrind and the ABI check run inside ctest above, labels valgrind and abi)

echo "==== static analysis ===="
scripts/tidy

echo "==== fuzz smoke: every target for a few seconds ===="
fuzz/run 3
