# Bash completion for kwo and its other names (unkwo, kwocat, kwoc).
#
# Completes options, and file names: after -d, -t or --list (and for unkwo and kwocat) only
# compressed files (*.kwo) and directories; after -D any file. unkwo and kwocat, which only
# decompress, are offered only the options of decompression. Options are completed as words, not
# as file names, so that bash does not quote the = of --threads= and --fast=. It needs nothing
# beyond bash's own completion builtins.

_kwo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]##*/}
    local options="-z --compress -d --decompress --uncompress -t --test --list -b -h --help -H
        -V --version -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 --fast --fast= --best --favor-decSpeed
        -B4 -B5 -B6 -B7 -BD -BI -BX --frame-crc --no-frame-crc --content-size --no-content-size
        -l -D -T0 -T1 -T2 -T4 -T8 --threads= -c --stdout --to-stdout -f --force --no-force -k --keep --rm -m --multiple -r
        --sparse --no-sparse -- -v --verbose -q --quiet -p -e -i -S"
    local decompression_options="-d --decompress --uncompress -t --test --list -h --help -H -V --version
        -D -T0 -T1 -T2 -T4 -T8 --threads= -c --stdout --to-stdout -f --force --no-force -k --keep --rm
        -m --multiple -r --sparse --no-sparse -- -v --verbose -q --quiet -p"
    local compressed="" files_only="" word group i

    case $program in
        unkwo* | kwocat*)
            compressed=1
            options=$decompression_options
            ;;
        kwoc | kwoc.*) options="$options -c0 -c1 -c2 -hc -y" ;;
    esac
    # The operation chosen so far: the last of -d, -t, --list or -z wins.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $files_only ]]; then
            continue
        fi
        case $word in
            --) files_only=1 ;;
            --decompress | --uncompress | --test | --list) compressed=1 ;;
            --compress) compressed="" ;;
            --*) ;;
            -?*)
                # A group of short options; a dictionary name may follow its D.
                group=${word#-}
                group=${group%%D*}
                [[ $group == *[dt]* ]] && compressed=1
                [[ $group == *z* ]] && compressed=""
                ;;
        esac
    done

    COMPREPLY=()
    if [[ $prev == -D && -z $files_only ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    elif [[ $cur == -* && -z $files_only ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        compopt +o filenames 2>/dev/null
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    elif [[ -n $compressed ]]; then
        mapfile -t COMPREPLY < <({ compgen -f -X '!*.kwo' -- "$cur"; compgen -d -- "$cur"; } | sort -u)
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

complete -o filenames -F _kwo kwo unkwo kwocat kwoc
