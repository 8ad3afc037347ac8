#!/usr/bin/env bash
# The project's test command: installs what a fresh Debian machine lacks,
# then configures, builds and runs every test with the plain build and
# under AddressSanitizer and UndefinedBehaviorSanitizer, runs clang-tidy and
# a short fuzzing run.
# The lanes' functions run through `lane`, which shellcheck cannot follow.
# shellcheck disable=SC2317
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
  tshark
  jq   # the man page example that the vsanctl example test runs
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

# Three lanes, side by side where the cores allow: the plain build (the
# `ci` presets: line tables only outside the two libraries, whose full debug
# information the ABI check reads), then its tests beside the sanitizer lane
# and the static lane.  Each lane logs to build/ci-logs/<lane>.log; each log
# is shown whole, in this order, once its lane is done.
logs=build/ci-logs
mkdir -p "$logs"
# The builds take Ninja's own number of jobs (a few more than the cores);
# the tests one per core.
jobs=$(nproc)

# stage NAME COMMAND...: runs one stage and notes how long it took, also
# when it fails.
stage() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "==== $name ===="
  "$@" || rc=$?
  echo "==== $name: $((SECONDS - start)) s$([ $rc -eq 0 ] || echo ", failed") ===="
  return $rc
}

plain_build() {
  stage "configure ci" cmake --preset ci >/dev/null
  stage "build ci" cmake --build --preset ci
}
plain_tests() {
  # (valgrind and the ABI check run here, labels valgrind and abi)
  stage "ctest ci" ctest --preset ci -j "$jobs"
}
sanitize_lane() {
  stage "configure ci-sanitize" cmake --preset ci-sanitize >/dev/null
  stage "build ci-sanitize" cmake --build --preset ci-sanitize
  stage "ctest ci-sanitize" ctest --preset ci-sanitize -j "$jobs"
}
static_lane() {
  stage "static analysis" env VSAN_TIDY_PRESET=ci scripts/tidy
  # every fuzz target for a few seconds
  stage "fuzz smoke" fuzz/run 3
}

# lane NAME FUNCTION: runs FUNCTION in the background, output to its log.
pids=()
names=()
lane() {
  "$2" >"$logs/$1.log" 2>&1 &
  pids+=($!)
  names+=("$1")
}

total=$SECONDS
status=0
plain_build 2>&1 | tee "$logs/plain-build.log"
lane plain-tests plain_tests
lane sanitize sanitize_lane
lane static static_lane
failed=()
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed+=("${names[$i]}")
    status=1
  fi
  cat "$logs/${names[$i]}.log"
done
for name in plain-build "${names[@]}"; do
  grep -h '^==== .*: [0-9]* s\(, failed\)\? ====$' "$logs/$name.log" || true
done
echo "test.sh: $((SECONDS - total)) s in all"
if [ $status -ne 0 ]; then
  echo "test.sh: failed: ${failed[*]} (logs in $logs)"
fi
exit $status
