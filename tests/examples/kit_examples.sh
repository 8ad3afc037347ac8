#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds the test kit's
# examples against it as a user would (examples/c with pkg-config,
# examples/cpp with find_package(vsan COMPONENTS sim_testing)) and runs
# them: the installed kit finds the installed vsan-simd by itself.
# Usage: kit_examples.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR CC CXX
set -euo pipefail
build=$1 src=$2 scratch=$3 cc=$4 cxx=$5
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvsan-sim-testing.so' | head -n1)")
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
unset VSAN_SIMD
export PATH=/usr/bin:/bin   # not the build's vsan-simd: the installed one

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" ${VSAN_CFLAGS:-} -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$scratch/sim_test_c" \
  "$src/examples/c/sim_test.c" $(pkg-config --cflags --libs vsan-sim-testing) ${VSAN_LDFLAGS:-}
"$scratch/sim_test_c"

cmake -S "$src/examples/cpp" -B "$scratch/cpp-build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="${VSAN_CXXFLAGS:-} -Wall -Wextra -Werror" \
  -DCMAKE_EXE_LINKER_FLAGS="${VSAN_LDFLAGS:-}" >/dev/null
cmake --build "$scratch/cpp-build" >/dev/null
"$scratch/cpp-build/sim_test" --gtest_brief=1
