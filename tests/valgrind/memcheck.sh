#!/usr/bin/env bash
# Runs a test program under valgrind memcheck and fails on any memory
# error, any definitely or indirectly lost byte, or any descriptor that
# the program opened and left open at exit (inherited ones do not count).
#   memcheck.sh [--each] PROGRAM [ARGS...]
# --each runs every GoogleTest case of PROGRAM in a process of its own, for
# programs whose cases rely on starting with fresh process-wide state.
set -uo pipefail

each=0
if [ "${1:-}" = "--each" ]; then
  each=1
  shift
fi
prog=$1
shift
logdir=$(mktemp -d)
trap 'rm -rf "$logdir"' EXIT

# One run; returns non-zero on an error, a leak or a descriptor left open.
run_one() {
  local log=$logdir/log.$$.$RANDOM
  # The test binaries interpose malloc themselves (allocation failure
  # injection): valgrind must wrap only the C library's allocator.
  valgrind --quiet --error-exitcode=99 --leak-check=full --soname-synonyms=somalloc=nouserintercepts \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --track-fds=yes --log-file="$log" "$prog" "$@" >"$log.out" 2>&1
  local rc=$?
  # Each "Open ..." entry is followed by its origin: a stack for the
  # program's own descriptors, "<inherited from parent>" otherwise.
  local own
  own=$(awk '/Open (file descriptor|AF_UNIX socket|AF_INET socket)/ { open = $0; next }
             open != "" { if ($0 !~ /inherited from parent/) print open; open = "" }' "$log")
  if [ $rc -ne 0 ] || [ -n "$own" ]; then
    echo "---- $prog $* (exit $rc)"
    tail -n 30 "$log.out"
    cat "$log"
    [ -n "$own" ] && echo "descriptors left open: $own"
    return 1
  fi
  return 0
}

if [ $each -eq 0 ]; then
  run_one "$@"
  exit $?
fi

failed=0
cases=$("$prog" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } { print suite $1 }')
for c in $cases; do
  run_one --gtest_filter="$c" "$@" || failed=$((failed + 1))
done
echo "$(wc -w <<<"$cases") cases, $failed failed under memcheck"
[ $failed -eq 0 ]
