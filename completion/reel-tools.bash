# Bash completion for the Reel tools: options, and at each argument position the files of the
# kind that position takes (tapes .tap/.tzx/.pzx, MB-02 images .mbd/.mb02, D80 images .d80, in any
# letter case), with directories to descend into. Installed once and linked under every
# program's name, so that bash-completion loads it for whichever program is completed first.

# The candidates for `cur` among files with one of the extensions (a|b|c), and directories.
_reel_tools_files() {
    local cur=$1 extensions=$2
    local restore
    restore=$(shopt -p extglob nocasematch)
    shopt -s extglob
    shopt -u nocasematch
    local pattern="" extension
    local -a parts
    IFS='|' read -r -a parts <<<"$extensions"
    for extension in "${parts[@]}"; do
        local letters="" i c
        for ((i = 0; i < ${#extension}; i++)); do
            c=${extension:i:1}
            if [[ $c == [a-z] ]]; then
                letters+="[$c${c^^}]"
            else
                letters+=$c
            fi
        done
        pattern+="${pattern:+|}*.$letters"
    done
    local -a found
    if [[ -n $extensions ]]; then
        mapfile -t found < <(compgen -f -X "!@($pattern)" -- "$cur")
    else
        mapfile -t found < <(compgen -f -- "$cur")
    fi
    local -a dirs
    mapfile -t dirs < <(compgen -d -- "$cur")
    eval "$restore"
    # Directories come from both lists when they match the pattern; keep each once.
    local -A seen=()
    local name
    for name in "${found[@]}" "${dirs[@]}"; do
        [[ -n $name && -z ${seen[$name]+x} ]] || continue
        seen[$name]=1
        COMPREPLY+=("$name")
    done
    # Names with spaces quoted, and a slash after a directory; only inside a real completion.
    compopt -o filenames 2>/dev/null || true
}

# Adds the words of `list` that start with `cur`.
_reel_tools_words() {
    local cur=$1 list=$2
    local -a matches
    mapfile -t matches < <(compgen -W "$list" -- "$cur")
    local word
    for word in "${matches[@]}"; do
        [[ -n $word ]] && COMPREPLY+=("$word")
    done
}

# reeldisk: the subcommand, the image, then what the subcommand takes; the files of the image
# as its own listing names them.
# cp's containers: tapes and images, and the places inside an image (IMAGE:FORM) as its own
# listing names them. Bash splits words at ':', so the image is the word before a lone ':'
# there, and the candidates are the forms alone; where the word holds its ':' (no split), they
# come with the image in front.
_reel_tools_places() {
    local cur=$1 image="" prefix=""
    if ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == : ]]; then
        image=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == ?*:* ]]; then
        image=${cur%%:*}
        prefix=$image:
        cur=${cur#*:}
    elif [[ $cur == : ]]; then
        image=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    else
        _reel_tools_files "$cur" "tap|tzx|pzx|mbd|mb02|d80|d40"
        return 0
    fi
    local form
    while IFS=$'\t' read -r form _; do
        [[ $form != "$cur"* ]] || COMPREPLY+=("$(printf '%q' "$prefix$form")")
    done < <(reeldisk ls "$image" 2>/dev/null)
}

_reel_tools_reeldisk() {
    local cur=$1 command=${2-} image=${3-}
    local position=$#
    if [[ $command == cp ]] && ((position >= 2)); then
        _reel_tools_places "$cur"
        return 0
    fi
    case $position in
    1) _reel_tools_words "$cur" "new ls get put rm mv mkdir rmdir label cp" ;;
    2) _reel_tools_files "$cur" "mbd|mb02|d80" ;;
    *)
        case $command:$position in
        get:3 | rm:* | mv:3)
            local form
            while IFS=$'\t' read -r form _; do
                # A directory is a file's place, but mv renames it too.
                [[ ($form == */ && $command != mv) || $form != "$cur"* ]] ||
                    COMPREPLY+=("$(printf '%q' "$form")")
            done < <(reeldisk ls "$image" 2>/dev/null)
            ;;
        get:4 | put:3 | put:4) _reel_tools_files "$cur" "" ;;
        esac
        ;;
    esac
}

_reel_tools() {
    local program=${1##*/}
    program=${program%.exe}
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    local tapes="tap|tzx|pzx" mb02="mbd|mb02" d80="d80"
    local options="-h --help -V --version" valued=""
    case $program in
    reelkit | reelvault | reelcopy)
        options+=" -q --quiet --strict -n --name"
        valued="-n --name"
        ;;
    unreel | unvault) options+=" -q --quiet --strict --keep-going" ;;
    rawpack)
        options+=" -v -q --quiet -nt -ns -nsur -d --dir -a -o -n --name"
        valued="-nt -ns -nsur -d --dir -a -o -n --name"
        ;;
    reelinfo) options+=" --json" ;;
    reeldisk)
        options+=" -q --quiet -f --force --tap -n --name --code --program --headerless --raw"
        options+=" --dir-per-tape --keep-going --strict --format --geometry"
        valued="-n --name --code --program --headerless --format --geometry"
        ;;
    lineswap) options="-h --help -V --version --divide" ;;
    esac

    # What the word before asks for when it is an option that takes a value.
    if [[ " $valued " == *" $prev "* && -n $prev ]]; then
        [[ $program == rawpack && $prev == -o ]] && _reel_tools_files "$cur" "$mb02"
        if [[ $program == reeldisk ]]; then
            # The formats reelinfo --json names, and the geometries of the suite's own disks.
            [[ $prev == --format ]] && _reel_tools_words "$cur" "mb02 d80"
            [[ $prev == --geometry ]] &&
                _reel_tools_words "$cur" "82x11x2 127x8x2 80x9x2 80x9x1 40x9x2 40x9x1"
        fi
        return 0
    fi

    # The arguments before the cursor that are not options or their values.
    local -a positional=()
    local i word options_done=false
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ! $options_done && [[ $word == -?* ]]; then
            if [[ $program == reelinfo && $word == -- ]]; then
                options_done=true
            elif [[ " $valued " == *" $word "* ]]; then
                ((i++))
            elif [[ $program == lineswap ]]; then
                positional+=("$word")
            fi
            continue
        fi
        positional+=("$word")
    done
    local position=$((${#positional[@]} + 1))

    if ! $options_done && [[ $cur == -* ]]; then
        if [[ $program == lineswap ]]; then
            if ((position == 1)); then
                _reel_tools_words "$cur" "$options"
            elif ((position == 2)) && [[ ${positional[0]} == --divide ]]; then
                _reel_tools_words "$cur" "--reverse"
            fi
            return 0
        fi
        _reel_tools_words "$cur" "$options"
        # `-` names standard input or output where a tape goes.
        case $program in
        rawpack | lineswap) ;;
        *) [[ $cur == - ]] && COMPREPLY+=("-") ;;
        esac
        return 0
    fi

    local pause="p P"
    case $program in
    reelkit | reelvault)
        case $position in
        1) _reel_tools_files "$cur" "$tapes" ;;
        3) _reel_tools_files "$cur" "$mb02" ;;
        esac
        ;;
    reelcopy)
        case $position in
        1) _reel_tools_files "$cur" "$tapes" ;;
        2) _reel_tools_files "$cur" "$d80" ;;
        3) _reel_tools_words "$cur" "$pause" ;;
        esac
        ;;
    unreel)
        case $position in
        1) _reel_tools_files "$cur" "$d80" ;;
        2) _reel_tools_files "$cur" "$tapes" ;;
        3) _reel_tools_words "$cur" "$pause" ;;
        esac
        ;;
    unvault)
        # The directory number is optional: after a number comes the tape, after the tape the
        # pause letter.
        case $position in
        1) _reel_tools_files "$cur" "$mb02" ;;
        2) _reel_tools_files "$cur" "$tapes" ;;
        3)
            if [[ ${positional[1]} =~ ^[0-9]+$ ]]; then
                _reel_tools_files "$cur" "$tapes"
            else
                _reel_tools_words "$cur" "$pause"
            fi
            ;;
        4) [[ ${positional[1]} =~ ^[0-9]+$ ]] && _reel_tools_words "$cur" "$pause" ;;
        esac
        ;;
    rawpack)
        ((position == 1)) && _reel_tools_files "$cur" ""
        ;;
    lineswap)
        if [[ ${positional[0]} == --divide ]]; then
            ((position >= 2 && position <= 4)) && _reel_tools_files "$cur" ""
        elif ((position == 3 || position == 4)); then
            _reel_tools_files "$cur" ""
        fi
        ;;
    reelinfo)
        _reel_tools_files "$cur" "$tapes|$mb02|$d80"
        ;;
    reeldisk)
        _reel_tools_reeldisk "$cur" "${positional[@]}"
        ;;
    esac
    return 0
}

complete -F _reel_tools reelkit reelvault rawpack reelcopy unreel unvault lineswap reelinfo reeldisk
