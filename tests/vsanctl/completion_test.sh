#!/usr/bin/env bash
# The bash completion offers exactly the commands that vsanctl has, at
# every level of the command tree.
set -euo pipefail
vsanctl=$1
completion=$2
source "$completion"

complete_words() { # words typed before the one being completed
  COMP_WORDS=(vsanctl "$@" "")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vsanctl
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# The subcommands listed by --help, one per line.
help_words() {
  "$vsanctl" "$@" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }' | sort
}

status=0
for level in "" vsan attr global port trunk iscsi sim "sim fault"; do
  # shellcheck disable=SC2086
  if ! diff <(help_words $level) <(complete_words $level --timeout 5) >/dev/null; then
    echo "completion of \"vsanctl $level\" differs from its --help:"
    # shellcheck disable=SC2086
    diff <(help_words $level) <(complete_words $level --timeout 5) || true
    status=1
  fi
done
exit $status
