# bash completion for quilvane. The commands and options come from the program's own
# --help at completion time, so they always match the installed version.

# Prints the subcommands, else the options, listed by "quilvane PATH... --help".
_quilvane_help_words()
{
    local kind=$1
    shift
    "$@" --help 2>/dev/null | awk -v kind="$kind" '
        /^[A-Za-z].*:$/ { section = $0; next }
        kind == "commands" && section == "Subcommands:" && /^  [a-z]/ { print $1 }
        kind == "options" && section == "Options:" && /^  -/ {
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) print names[i]
        }'
}

_quilvane()
{
    local cur prev words cword
    _init_completion || return

    # The command path so far: each word that names a subcommand of the path before it.
    local -a command=("${words[0]}")
    local i subcommands
    subcommands=$(_quilvane_help_words commands "${command[@]}")
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]] && grep -qxF -- "${words[i]}" <<<"$subcommands"; then
            command+=("${words[i]}")
            subcommands=$(_quilvane_help_words commands "${command[@]}")
        fi
    done

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_quilvane_help_words options "${command[@]}")" -- "$cur")
    elif [[ -n $subcommands && ${#command[@]} -eq 1 || -n $subcommands && $prev == "${command[-1]}" ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    else
        _filedir
    fi
}
complete -F _quilvane quilvane
