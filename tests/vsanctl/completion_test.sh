#!/usr/bin/env bash
# The bash completion offers exactly what vsanctl accepts: the commands of
# every level of the tree, the options of every command, and names that
# the parser then takes.
set -euo pipefail
vsanctl=$1
completion=$2
source "$completion"

complete_words() { # words typed before the one being completed; CUR the word itself
  COMP_WORDS=("$vsanctl" "$@" "${CUR-}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vsanctl
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# The subcommands listed by --help, one per line.
help_words() {
  "$vsanctl" "$@" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }' | sort
}
# The options listed by --help, long and short, one per line.
help_options() {
  "$vsanctl" "$@" --help | sed -n '/^Options:/,/^$/p' | grep -oE '(^|[ ,])--?[A-Za-z][-A-Za-z]*' | tr -d ' ,' | sort -u
}

status=0
differs() { # what, expected, got
  if [ "$2" != "$3" ]; then
    echo "completion of $1 differs:"; diff <(echo "$2") <(echo "$3") || true
    status=1
  fi
}

differs "vsanctl" "$( (help_words; echo help) | sort)" "$(complete_words)"
for level in vsan attr global port trunk iscsi sim "sim fault"; do
  # shellcheck disable=SC2086
  differs "vsanctl $level" "$(help_words $level)" "$(complete_words $level --timeout 5)"
done

# Every command's options: its own and the global ones, as its help lists them.
for cmd in "vsan create" "vsan remove" "vsan list" "attr get" "find" "fctimer" "port show" "trunk set" "members" \
           "iscsi set" "raw" "monitor" "decode" "sim fault set" "sim log" "sim emit" "sim fctimer"; do
  # shellcheck disable=SC2086
  differs "vsanctl $cmd -" "$( (help_options $cmd; help_options) | sort -u)" "$(CUR=- complete_words $cmd | grep -v '^-$' | sort -u)"
done

# Names offered are names taken: each request by decode, raw's parser and
# the fault command; each status by --status; each kind by emit.
for request in $(complete_words sim fault set); do
  "$vsanctl" decode --reply "$request" 00000000 >/dev/null 2>&1 || [ $? -eq 1 ] ||
    { echo "decode --reply refuses the offered \"$request\""; status=1; }
done
[ "$(complete_words sim fault set)" = "$(complete_words raw)" ] || { echo "raw and fault offer different requests"; status=1; }
[ "$(complete_words decode --reply)" = "$( (complete_words raw; printf 'bulk\nfind_advanced\nport_list\n') | sort)" ] ||
  { echo "decode --reply offers other names"; status=1; }
for status_name in $(complete_words sim fault set create --status); do
  out=$("$vsanctl" sim fault set create --status "$status_name" 2>&1 || true)
  case $out in *"no status is called"*) echo "--status refuses the offered \"$status_name\""; status=1 ;; esac
done
differs "sim emit" "$(printf 'fctimer\niscsi_list\nrange_config\nvsan_deleted\n')" "$(complete_words sim emit)"
differs "find ATTR" "$(printf 'create-arg\nmedia-type\nname\nstate\n')" "$(complete_words find)"
differs "find state VALUE" "$(printf 'active\nsuspended\n')" "$(complete_words find state)"
differs "attr set 10 media-type VALUE" "$(printf 'fc\nfcoe\n')" "$(complete_words attr set 10 media-type)"
exit $status
