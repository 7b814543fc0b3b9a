# bash completion for tarnwick and its printfile name                  -*- shell-script -*-
# Installed as .../bash-completion/completions/tarnwick and .../printfile; it can also be
# sourced on its own from ~/.bashrc.

# The profile names, from the list command (offline: it reads only config.json). The
# current profile's line starts with "★ ", the others with two spaces; names hold no
# spaces, so the name is the first word after that mark.
_tarnwick_profiles() {
  local line
  NO_COLOR=1 "$1" list </dev/null 2>/dev/null | while IFS= read -r line; do
    case $line in
      "★ "*) line=${line#"★ "} ;;
      "  "*) line=${line#"  "} ;;
      *) continue ;;
    esac
    line=${line%% *}
    [[ -n $line ]] && printf '%s\n' "$line"
  done
}

_tarnwick() {
  local cur words cword
  if declare -F _get_comp_words_by_ref >/dev/null; then
    # Profile names and page addresses hold ":" and "=": keep them in one word.
    _get_comp_words_by_ref -n =: cur words cword
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${words[cword]}
  fi
  COMPREPLY=()

  # Started as printfile (any letter case, with or without .exe) it is "tarnwick printfile";
  # the profiles are listed by the tarnwick beside it, since "printfile list" would print a file.
  local prog=${words[0]/#\~/$HOME} name
  name=${prog##*/}
  name=${name,,}
  local alias=
  if [[ ${name%.exe} == printfile ]]; then
    alias=1
    if [[ $prog == */* ]]; then prog=${prog%/*}/tarnwick; else prog=tarnwick; fi
  fi

  # The positional words before the cursor, as the program will see them.
  local positional=() expecting= front= i w
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    case $w in
      -l | --lang | -c | --profile)
        if ((i + 1 == cword)); then expecting=$w; fi
        ((i++)) ;;
      -y | --yes | --here) ;;
      -h | --help | -v | --version) front=1 ;;
      --init) positional+=(init) ;;
      *) positional+=("$w") ;;
    esac
  done

  case $expecting in
    -l | --lang) return 0 ;;  # the contest's languages are known only to the judge
    -c | --profile)
      mapfile -t COMPREPLY < <(compgen -W "$(_tarnwick_profiles "$prog")" -- "$cur")
      declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur"
      return 0 ;;
  esac

  if [[ $cur == -* ]]; then
    local options="-y --yes -c --profile"
    [[ -z $alias ]] && options+=" -l --lang --here --init -h --help -v --version"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi

  [[ -n $alias ]] && positional=(printfile "${positional[@]}")
  # -h and -v put their word first: nothing after them is used.
  [[ -n $front && -z $alias ]] && return 0

  local files=
  case ${#positional[@]}:${positional[0]} in
    0:)
      mapfile -t COMPREPLY < <(compgen -W \
        "use list help version info login logout status printfile" -- "$cur")
      files=1 ;;
    1:use)
      mapfile -t COMPREPLY < <(compgen -W "$(_tarnwick_profiles "$prog")" -- "$cur")
      declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur" ;;
    1:printfile) files=1 ;;
  esac
  if [[ -n $files ]]; then
    if declare -F _filedir >/dev/null; then
      _filedir
    else
      compopt -o filenames 2>/dev/null
      mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -f -- "$cur")
    fi
  fi
  return 0
}

complete -F _tarnwick tarnwick printfile
