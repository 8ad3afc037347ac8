#!/usr/bin/env bash
# Runs a test program under valgrind memcheck and fails on any memory
# error, any definitely or indirectly lost byte, or any descriptor that
# the program opened and left open at exit (inherited ones do not count).
#   memcheck.sh [--each] [--sessions-may-stay] PROGRAM [ARGS...]
# --each runs every GoogleTest case of PROGRAM in a process of its own, for
# programs whose cases rely on starting with fresh process-wide state.
# --sessions-may-stay lets a transport session the test left bound keep its
# descriptors at exit: a session lives until it is unbound or the process
# ends (the library's own is never unbound).  Every other descriptor,
# and every one the simulator leaves, still fails.
set -uo pipefail

each=0
sessions_may_stay=0
while [ $# -gt 0 ]; do
  case $1 in
    --each) each=1 ;;
    --sessions-may-stay) sessions_may_stay=1 ;;
    *) break ;;
  esac
  shift
done
prog=$1
shift
logdir=$(mktemp -d)
trap 'rm -rf "$logdir"' EXIT

# One run; returns non-zero on an error, a leak or a descriptor left open
# in the program or in any program it starts (vsan-simd of the end-to-end
# tests runs under memcheck too, and is stopped with SIGTERM, so it writes
# its summary as it exits).  Errors are read from each process's summary,
# not from exit statuses: a test's forked helpers report their results in
# theirs, and they are left silent (forks are copies of the test itself).
run_one() {
  local run=$logdir/run.$RANDOM$RANDOM
  mkdir -p "$run"
  # The test binaries interpose malloc themselves (allocation failure
  # injection): valgrind must wrap only the C library's allocator.
  valgrind --leak-check=full --soname-synonyms=somalloc=nouserintercepts \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --track-fds=yes --trace-children=yes --child-silent-after-fork=yes --log-file="$run/%p.log" "$prog" "$@" >"$run/out" 2>&1
  local rc=$?
  local bad="" log own
  for log in "$run"/*.log; do
    # Leaks of the kinds above count as errors in the summary.
    if grep -qE 'ERROR SUMMARY: [1-9]' "$log"; then
      bad+=" $log"
    fi
    # Each "Open ..." entry is followed by its origin: a stack for the
    # process's own descriptors, "<inherited from parent>" otherwise.
    own=$(awk -v stay=$sessions_may_stay '
      function done() { if (open != "" && !inherited && !(stay && session)) print open; open = "" }
      /Open (file descriptor|AF_UNIX socket|AF_INET6? socket)/ { done(); open = $0; inherited = 0; session = 0; next }
      /inherited from parent/ { inherited = 1 }
      /vsan::host::session::/ { session = 1 }
      /^==[0-9]+== *$/ { done() }
      END { done() }' "$log")
    [ -n "$own" ] && bad+=" $log"
  done
  if [ $rc -ne 0 ] || [ -n "$bad" ]; then
    echo "---- $prog $* (exit $rc)"
    tail -n 30 "$run/out"
    for log in $bad; do cat "$log"; done
    return 1
  fi
  rm -rf "$run"
  return 0
}

if [ $each -eq 0 ]; then
  run_one "$@"
  exit $?
fi

failed=0
# ARGS (a --gtest_filter) choose the cases; each then runs alone.
cases=$("$prog" --gtest_list_tests "$@" | awk '/^[^ ]/ { suite = $1; next } { print suite $1 }')
for c in $cases; do
  run_one --gtest_filter="$c" || failed=$((failed + 1))
done
echo "$(wc -w <<<"$cases") cases, $failed failed under memcheck"
[ $failed -eq 0 ]
