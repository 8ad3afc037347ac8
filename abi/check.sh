#!/usr/bin/env bash
# Compares a built shared library with its ABI baseline (abidw output kept
# in abi/) and names what abidiff's exit status says; any change of an
# exported function, variable or record layout fails until the baseline is
# updated on purpose with abi/update.
#   abi/check.sh LIBRARY BASELINE PUBLIC_HEADER_DIR...
set -uo pipefail
lib=$1 baseline=$2
shift 2
headers=()
for dir in "$@"; do
  headers+=(--headers-dir2 "$dir")
done

if [ ! -f "$baseline" ]; then
  echo "no ABI baseline $baseline: run abi/update"
  exit 1
fi
# The library's own view of its public types only: record layouts that the
# public headers declare.
abidiff "${headers[@]}" "$baseline" "$lib"
rc=$?
[ $rc -eq 0 ] && { echo "ABI of $(basename "$lib") matches $(basename "$baseline")"; exit 0; }

# abidiff's status is a bit mask.
(( rc & 1 )) && echo "abidiff: error (the comparison itself failed)"
(( rc & 2 )) && echo "abidiff: usage error"
(( rc & 4 )) && echo "abidiff: the ABI changed"
(( rc & 8 )) && echo "abidiff: the change is incompatible with existing callers"
echo "if the change is meant, update the baseline: abi/update (then commit abi/)"
exit 1
