#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds and runs a tiny
# C program against it twice: through find_package(vsan) and through
# pkg-config.  Usage: check_install.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail
build=$1 src=$2 scratch=$3
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvsan.so' | head -n1)")
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

cmake -S "$src/tests/install/consumer" -B "$scratch/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="${VSAN_CFLAGS:-}" \
  -DCMAKE_EXE_LINKER_FLAGS="${VSAN_LDFLAGS:-}" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
"$scratch/cmake-build/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc ${VSAN_CFLAGS:-} -std=c99 -o "$scratch/consumer-pc" "$src/tests/install/consumer/consumer.c" \
  $(pkg-config --cflags --libs vsan) ${VSAN_LDFLAGS:-}
"$scratch/consumer-pc"
