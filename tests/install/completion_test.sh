#!/usr/bin/env bash
# Drives the installed bash, zsh or fish completion as the shell itself loads it, in a
# folder of source files and with homes of profiles made by hand, and checks what is offered.
#
#   tests/install/completion_test.sh bash|zsh|fish <source dir> <build dir>
#
# Exits 77 (skipped) when the shell, or bash's completion package, is not installed.
set -u
shell=$1 src=$2 build=$3

case $shell in
  bash) [[ -f /usr/share/bash-completion/bash_completion ]] ||
    { echo "SKIPPED: bash-completion is not installed (tools/setup installs it)"; exit 77; } ;;
  *) command -v "$shell" >/dev/null ||
    { echo "SKIPPED: $shell is not installed (tools/setup installs it)"; exit 77; } ;;
esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-completion.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root/usr
TARNWICK_MANIFEST=/dev/null "$src/tools/install" install "$build" "$tmp/root" /usr >/dev/null || exit 1
# bash-completion and fish look for completions in share/ of each folder of XDG_DATA_DIRS.
export PATH=$root/bin:$PATH XDG_DATA_DIRS=$root/share NO_COLOR=

# Three homes: two contests on two hosts and a problem set; none; a config.json that does
# not parse (list then fails, and nothing may be offered or printed).
mkdir -p "$tmp/home/profiles" "$tmp/home/empty" "$tmp/home/broken"
cat >"$tmp/home/profiles/config.json" <<'JSON'
{
  "current": "c1001",
  "profiles": {
    "c1001": {
      "name": "c1001",
      "server": "http://127.0.0.1:8080",
      "module": "morvane",
      "cid": 1001,
      "kind": "contest",
      "title": "Spring Cup"
    },
    "c1001@judge.example.org:8443": {
      "name": "c1001@judge.example.org:8443",
      "server": "https://judge.example.org:8443",
      "module": "morvane",
      "cid": 1001,
      "kind": "contest"
    },
    "problemset": {
      "name": "problemset",
      "server": "http://127.0.0.1:8080",
      "module": "morvane",
      "kind": "problemset",
      "title": "Problem Set"
    }
  }
}
JSON
printf '{"current": ' >"$tmp/home/broken/config.json"
mkdir "$tmp/work"
touch "$tmp/work/A.cpp" "$tmp/work/my notes.txt"
cd "$tmp/work" || exit 1

# Each prints the candidates for a command line (the cursor at its end), one a line.
complete_bash() {
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    # As bash does at the first Tab: load the command'\''s completion from its folders.
    _completion_loader "${COMP_WORDS[0]}"
    spec=$(complete -p "${COMP_WORDS[0]}") || exit 1
    [[ $spec =~ -F\ ([^ ]+) ]] || exit 1
    "${BASH_REMATCH[1]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$1"
}

# Not --no-config, which also leaves out the vendor folders; a home of its own instead.
complete_fish() {
  HOME=$tmp/fish XDG_CONFIG_HOME=$tmp/fish/config XDG_DATA_HOME=$tmp/fish/data fish -c 'complete -C $argv[1] | string replace -r "\t.*" ""' "$1"
}

# zsh completes only inside its line editor: an interactive zsh on a pseudo-terminal
# gets the line and a Tab, and a wrapper of compadd writes down every candidate.
complete_zsh() {
  local out=$tmp/zsh.out
  rm -f "$out"
  zsh -f -c '
    zmodload zsh/zpty || exit 1
    out=$1 line=$2 fpath_dir=$3
    zpty z "zsh -f -i"
    zpty -w z "PS1=; fpath=(${(q)fpath_dir} \$fpath); autoload -U compinit; compinit -u -D"
    zpty -w z "compadd () {
      if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
      local -a hits; builtin compadd -A hits \"\$@\"; print -rl -- \$hits >>${(q)out}
      builtin compadd \"\$@\" }"
    zpty -w z "_done () { print -r -- DONE: >>${(q)out} }; zle -N _done; bindkey \"^X\" _done"
    zpty -w -n z "$line"$'\''\t\x18'\''
    for i in {1..200}; do [[ -f $out ]] && grep -q "^DONE:" $out && break; sleep 0.05; done
    zpty -d z
    [[ -f $out ]] && grep -q "^DONE:" $out' zsh "$out" "$1" "$root/share/zsh/vendor-completions" ||
    { echo "zsh did not finish completing"; return 1; }
  grep -v '^DONE:$' "$out"
}

profiles="c1001,c1001@judge.example.org:8443,problemset"
commands="help,info,list,login,logout,printfile,status,use,version"
# home | command line | the candidates, sorted, separated by commas
cases=(
  "profiles|tarnwick use |$profiles"
  "profiles|tarnwick use c|c1001,c1001@judge.example.org:8443"
  "profiles|tarnwick -c |$profiles"
  "profiles|tarnwick --profile p|problemset"
  "profiles|tarnwick -y use |$profiles"
  "profiles|tarnwick -c c1001 use |$profiles"
  "profiles|printfile -c |$profiles"
  "profiles|tarnwick -l |"
  "profiles|tarnwick --lang |"
  "profiles|tarnwick -l use |A.cpp,$commands,my notes.txt"
  "profiles|tarnwick |A.cpp,$commands,my notes.txt"
  "profiles|tarnwick st|status"
  "profiles|tarnwick printfile |A.cpp,my notes.txt"
  "profiles|printfile |A.cpp,my notes.txt"
  "profiles|tarnwick A.cpp |"
  "profiles|tarnwick info |"
  "profiles|tarnwick use c1001 |"
  "profiles|tarnwick --he|--help,--here"
  "profiles|printfile --|--profile,--yes"
  "empty|tarnwick use |"
  "empty|tarnwick -c |"
  "broken|tarnwick use |"
)

failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r home line want <<<"$case"
  want=$(tr , '\n' <<<"$want" | sed '/^$/d' | LC_ALL=C sort -u | paste -sd, -)
  got=$(TARNWICK_HOME=$tmp/home/$home "complete_$shell" "$line" 2>"$tmp/stderr" |
    sed -e '/^$/d' -e 's/\\ / /g' | LC_ALL=C sort -u | paste -sd, -)
  if [[ $got != "$want" || -s $tmp/stderr ]]; then
    printf '%s, home %s, "%s":\n  want [%s]\n  got  [%s]\n' "$shell" "$home" "$line" "$want" "$got"
    [[ -s $tmp/stderr ]] && sed 's/^/  stderr: /' "$tmp/stderr"
    failed=1
  fi
done
((failed == 0)) && echo "$shell: ${#cases[@]} command lines complete as expected"
exit $failed
