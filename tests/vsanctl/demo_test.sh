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
    { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -qF "$dir" && echo "${p#/proc/}"
  done
  return 0
}

# 1. A good run.
mkdir "$scratch/good"
TMPDIR=$scratch/good timeout -k 5 90 "$demo" --no-install --build-dir "$build_dir" >"$scratch/good.out" 2>&1 ||
  { cat "$scratch/good.out"; fail "the demo failed"; }
for shown in "vsan create 100-104" "find 100 str:blue" "port show fc1/1" "fc1/1 is in VSAN 100" "trunk set fc2/1" \
             "iscsi set" "vsan_deleted vsan=104 reason=1 reason_name=removed" "(state_write_failed, 0x40190110)" \
             "created VSAN 200" "decode --reply name_to_id" "nothing is left running"; do
  grep -qF "$shown" "$scratch/good.out" || { cat "$scratch/good.out"; fail "no \"$shown\" in the output"; }
done
# The call log it shows fits a terminal.
width=$(awk 'length > max { max = length } END { print max }' "$scratch/good.out")
[ "$width" -le 100 ] || fail "a line of $width columns"
"$demo" --help >"$scratch/help.out" 2>&1 || fail "--help failed"
grep -q "set -euo" "$scratch/help.out" && fail "--help shows the script"
grep -qF "scripts/demo --no-install" "$scratch/help.out" || fail "--help lacks its usage"
[ -z "$(ls -A "$scratch/good")" ] || fail "files left: $(ls -A "$scratch/good")"
[ -z "$(left_in "$scratch/good")" ] || fail "processes left: $(left_in "$scratch/good")"

# 2. A run that builds: a few lines of progress before the session, the
# build's own output in the log it names.  The build is a stand-in cmake
# that links this build's binaries, so that the lines are counted without
# a build of minutes.
stub=$scratch/stub
mkdir -p "$stub" "$scratch/fresh"
cat >"$stub/cmake" <<STUB
#!/usr/bin/env bash
for i in \$(seq 300); do echo "[\$i/300] Building CXX object noise.o"; done
if [ "\$1" = --build ]; then
  mkdir -p "\$2/tools/vsanctl" "\$2/sim/server"
  ln -sf "$(cd "$build_dir" && pwd)/tools/vsanctl/vsanctl" "\$2/tools/vsanctl/vsanctl"
  ln -sf "$(cd "$build_dir" && pwd)/sim/server/vsan-simd" "\$2/sim/server/vsan-simd"
fi
STUB
chmod +x "$stub/cmake"
PATH=$stub:$PATH TMPDIR=$scratch/fresh timeout -k 5 90 "$demo" --no-install --build-in "$scratch/built" \
  >"$scratch/fresh.out" 2>&1 || { cat "$scratch/fresh.out"; fail "the building demo failed"; }
before=$(awk '/# vsan-simd with/ { print NR - 1; exit }' "$scratch/fresh.out")
[ -n "$before" ] && [ "$before" -le 20 ] || { head -30 "$scratch/fresh.out"; fail "$before lines before the session"; }
grep -qF "Building CXX" "$scratch/fresh.out" && fail "build output on the terminal"
grep -qF "(log: $scratch/built/demo.log)" "$scratch/fresh.out" || { head "$scratch/fresh.out"; fail "the log is not named"; }
grep -qF "[300/300]" "$scratch/built/demo.log" || fail "the build output is not in the log"

# 3. A run whose first command fails, with a simulator that would wait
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
