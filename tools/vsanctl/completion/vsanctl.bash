# bash completion for vsanctl: vsanctl itself says what may come next
# (commands, the options of the command typed, request, notification,
# status, attribute and value names, and the VSANs, ports and iSCSI devices
# the manager holds), so that nothing is offered that it refuses.

_vsanctl()
{
    local cur words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n =: || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
    fi
    local prev=${words[cword-1]-}
    if [ "$prev" = --file ]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    # Matched by prefix here, not by compgen -W, which would expand what a
    # candidate holds ("~root" into /root, "$x" into a variable); each one
    # is quoted for the shell, so that the command line takes it as it is.
    local plain=${cur//\\/} candidate
    COMPREPLY=()
    while IFS= read -r candidate; do
        [[ $candidate == "$plain"* ]] || continue
        printf -v candidate '%q' "$candidate"
        COMPREPLY+=("$candidate")
    done < <("${words[0]}" __complete "$cur" "${words[@]:1:cword-1}" 2>/dev/null)
}

complete -F _vsanctl vsanctl
