#!/usr/bin/env bash
# scripts/demo end to end on this build's binaries: it shows every family
# and leaves nothing behind, both when it ends well and when a command
# fails half way.
set -euo pipefail
demo=$1
build_dir=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vsanctl-demo-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "demo_test: $*" >&2; exit 1; }

# Processes whose command line names the directory: what a run left behind.
left_in() {
  local dir=$1 p
  for p in /proc/[0-9]*; do
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qF "$dir" && echo "${p#/proc/}"
  done
  return 0
}

# 1. A good run.
mkdir "$scratch/good"
TMPDIR=$scratch/good timeout -k 5 90 "$demo" --no-install --build-dir "$build_dir" >"$scratch/good.out" 2>&1 ||
  { cat "$scratch/good.out"; fail "the demo failed"; }
for shown in "vsan create 100-104" "find 7 str:blue" "trunk set" "iscsi set" "vsan_deleted" \
             "manager status (0x40190103)" "decode --reply id" "nothing is left running"; do
  grep -qF "$shown" "$scratch/good.out" || { cat "$scratch/good.out"; fail "no \"$shown\" in the output"; }
done
[ -z "$(ls -A "$scratch/good")" ] || fail "files left: $(ls -A "$scratch/good")"
[ -z "$(left_in "$scratch/good")" ] || fail "processes left: $(left_in "$scratch/good")"

# 2. A run whose first command fails, with a simulator that would wait
# for ever: the demo fails, and stops it all the same.
fake=$scratch/fake
mkdir -p "$fake/tools/vsanctl" "$fake/sim/server" "$scratch/bad"
cat >"$fake/sim/server/vsan-simd" <<'SIM'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  case $1 in --ready-fd) fd=$2; shift ;; --runtime-dir) dir=$2; shift ;; esac
  shift
done
echo "vsan-simd ready $dir" >&"$fd"
exec tail -f /dev/null
SIM
printf '#!/bin/sh\necho "vsanctl: broken" >&2\nexit 1\n' >"$fake/tools/vsanctl/vsanctl"
chmod +x "$fake/sim/server/vsan-simd" "$fake/tools/vsanctl/vsanctl"
if TMPDIR=$scratch/bad timeout -k 5 90 "$demo" --no-install --build-dir "$fake" >"$scratch/bad.out" 2>&1; then
  fail "the demo ended well with a broken vsanctl"
fi
grep -qF "vsanctl: broken" "$scratch/bad.out" || { cat "$scratch/bad.out"; fail "the failure was not shown"; }
[ -z "$(ls -A "$scratch/bad")" ] || fail "files left after a failure: $(ls -A "$scratch/bad")"
[ -z "$(left_in "$scratch/bad")" ] || fail "processes left after a failure: $(left_in "$scratch/bad")"
echo "demo_test: ok"
