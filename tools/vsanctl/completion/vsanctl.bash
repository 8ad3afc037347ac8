# bash completion for vsanctl

_vsanctl()
{
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }

    local global_opts="--json --timeout --help --version"
    local commands="vsan attr global find active-fc fctimer port trunk members iscsi debug-flags ascii raw monitor decode sim"
    local replies="attr global find find-advanced bulk port-list state id create remove attr-remove ascii port port-active trunk trunk-active port-set trunk-set members trunk-members debug-flags iscsi-get iscsi-set fctimer"
    local notifications="vsan_deleted fctimer range_config iscsi_list"

    case $prev in
        --reply) COMPREPLY=($(compgen -W "$replies" -- "$cur")); return ;;
        --notification) COMPREPLY=($(compgen -W "$notifications" -- "$cur")); return ;;
        --file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --timeout|--count|--name|--name-prefix|--arg|--selector|--vdc|--word|--status|--truncate|--delay-ms|--words|--vsan|--timer|--payload-hex) return ;;
    esac

    # The command words typed so far, options left out.
    local path=() i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --timeout|--count|--name|--name-prefix|--arg|--selector|--vdc|--word|--status|--truncate|--delay-ms|--words|--vsan|--timer|--payload-hex|--reply|--notification|--file)
                ((i++)) ;; # and its value
            -*) ;;
            *) path+=("${words[i]}") ;;
        esac
    done

    local subs="" opts=""
    case ${path[0]-} in
        "") subs=$commands ;;
        vsan)
            case ${path[1]-} in
                "") subs="create remove show id state list" ;;
                create) opts="--name --name-prefix --arg" ;;
            esac ;;
        attr) [ -z "${path[1]-}" ] && subs="get set remove" ;;
        global) [ -z "${path[1]-}" ] && subs="get set"; opts="--vdc" ;;
        port) [ -z "${path[1]-}" ] && subs="show active set" ;;
        trunk) [ -z "${path[1]-}" ] && subs="show active set"; opts="--arg" ;;
        iscsi) [ -z "${path[1]-}" ] && subs="get set default"; opts="--word" ;;
        fctimer) opts="--selector" ;;
        members) opts="--trunking" ;;
        raw) opts="--vdc" ;;
        monitor) opts="--count" ;;
        decode) opts="--reply --notification --file" ;;
        sim)
            case ${path[1]-} in
                "") subs="reset dump fault log emit fctimer" ;;
                fault)
                    case ${path[2]-} in
                        "") subs="set clear list" ;;
                        set) opts="--status --truncate --delay-ms --no-reply --close --count" ;;
                    esac ;;
                log) opts="--clear" ;;
                emit)
                    if [ -z "${path[2]-}" ]; then subs=$notifications; fi
                    opts="--words --vsan --timer --name --payload-hex" ;;
            esac ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts $global_opts" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$subs" -- "$cur"))
    fi
}

complete -F _vsanctl vsanctl
