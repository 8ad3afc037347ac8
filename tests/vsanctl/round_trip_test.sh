#!/usr/bin/env bash
# The capture workflow of the README, its block run whole as written:
# examples/c/hello.c and a vsanctl session captured against one vsan-simd,
# a snapshot, capture show, tshark, and a replay against a second vsan-simd
# seeded from the snapshot, with no difference.  Then one difference
# planted (a fault in the second simulator's seed): reported, exit status
# 1, the field named.
# Usage: round_trip_test.sh SOURCE_DIR BUILD_DIR VSAN_SIMD VSANCTL CAPTURE_LIB CC
set -euo pipefail
src=$1 build=$2 simd=$3 vsanctl=$4 capture_lib=$5 cc=$6
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# What an install puts on the paths: the libraries (the capture one among
# them), vsanctl and vsan-simd, and the source tree's tools/ beside.
mkdir -p "$work/lib" "$work/bin"
ln -s "$capture_lib" "$work/lib/libvsan-capture.so"
ln -s "$vsanctl" "$work/bin/vsanctl"
ln -s "$simd" "$work/bin/vsan-simd"
ln -s "$src/tools" "$work/tools"
export PATH=$work/bin:$PATH
export LD_LIBRARY_PATH=$work/lib:$build/src:$build/platform/host${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
# shellcheck disable=SC2086
"$cc" ${VSAN_CFLAGS:-} -o "$work/hello" "$src/examples/c/hello.c" \
  -I"$src/include" -I"$src/platform/host" -L"$build/src" -L"$build/platform/host" -lvsan -lvsan-host ${VSAN_LDFLAGS:-}

export VSAN_RUNTIME_DIR=$work/run
mkfifo "$work/ready"
"$simd" --seed "$src/examples/seed.json" --ready-fd 3 3>"$work/ready" >/dev/null &
sim_pid=$!
read -r -t 30 ready <"$work/ready"
echo "$ready"

# The README's block, from its fence to the next.
block=$(awk '/^## Capture on a switch, replay on a host/ { on = 1 } on && /^```bash/ { inside = 1; next }
             inside && /^```/ { exit } inside { print }' "$src/README.md")
[ -n "$block" ] || { echo "no capture workflow in README.md" >&2; exit 1; }
cd "$work"
printf '%s\n' "$block" >workflow.sh
echo "--- the README's capture workflow"
bash -euo pipefail workflow.sh | tee workflow.out
grep -q "^VSAN 50 was removed$" workflow.out
grep -q "^replayed [0-9]* requests: all matched; notifications: 2 of 2 captured came$" workflow.out

echo "--- one difference planted: name_to_id refused by the second simulator"
python3 - <<'PY'
import json
seed = json.load(open("switch-seed.json"))
seed["faults"] = [{"request": "name_to_id", "status": "vsan_not_found"}]
json.dump(seed, open("faulted-seed.json", "w"))
PY
status=0
vsanctl capture replay hello.pcapng remove.pcapng --seed faulted-seed.json >planted.out || status=$?
cat planted.out
[ "$status" = 1 ]
grep -q "^#2 name_to_id (hello.pcapng byte [0-9]*, session hello): status: captured success (ok, 0x00000000), got " planted.out
grep -q "vsan_not_found" planted.out
grep -q "differed" planted.out
echo "round trip: ok"
