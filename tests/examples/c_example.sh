#!/usr/bin/env bash
# Builds examples/c/hello.c against the build tree, runs it against a fresh
# vsan-simd and removes its VSAN with vsanctl from another process: the C
# example of the README, run as written.
# Usage: c_example.sh SOURCE_DIR BUILD_DIR VSAN_SIMD VSANCTL CC
set -euo pipefail
src=$1 build=$2 simd=$3 vsanctl=$4 cc=$5
work=$(mktemp -d)
sim_pid="" hello_pid=""
cleanup() {
  [ -n "$hello_pid" ] && kill "$hello_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck disable=SC2086
"$cc" ${VSAN_CFLAGS:-} -o "$work/hello" "$src/examples/c/hello.c" \
  -I"$src/include" -I"$src/platform/host" -L"$build/src" -L"$build/platform/host" \
  -lvsan -lvsan-host -Wl,-rpath,"$build/src:$build/platform/host" ${VSAN_LDFLAGS:-}

export VSAN_RUNTIME_DIR=$work/run
mkfifo "$work/ready" "$work/out"
"$simd" --ready-fd 3 3>"$work/ready" >/dev/null &
sim_pid=$!
read -r -t 30 ready <"$work/ready"
echo "$ready"

"$work/hello" >"$work/out" &
hello_pid=$!
exec 4<"$work/out"
read -r -t 30 line <&4
echo "$line"
case $line in *"VSAN 50 is named fabric-east, state 1; waiting"*) ;; *) echo "unexpected: $line" >&2; exit 1 ;; esac
"$vsanctl" vsan remove 50
read -r -t 30 line <&4
echo "$line"
[ "$line" = "VSAN 50 was removed" ]
wait "$hello_pid"
hello_pid=""
