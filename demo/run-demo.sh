#!/usr/bin/env bash
# The scripted demo: starts the demo judge on a free port and walks the client through a
# contest in a throw-away home folder, printing each command before it runs it.
#
#   demo/run-demo.sh [path/to/tarnwick] [path/to/demo-judge]     (default: build/...)
#
# TARNWICK_LAUNCHER, when set, is put in front of the client (tools/wine for tarnwick.exe).
# Exits non-zero when a step fails; the judge and the temporary files go away in any case.
set -u

here=$(cd "$(dirname "$0")" && pwd)
client=${1:-$here/../build/tarnwick}
judge=${2:-$here/../build/demo-judge}
for bin in "$client" "$judge"; do
  if [[ ! -x $bin ]]; then
    echo "run-demo: $bin is missing; build it with: make" >&2
    exit 1
  fi
done
client=$(realpath "$client")
judge=$(realpath "$judge")
launcher=()
[[ -n ${TARNWICK_LAUNCHER:-} ]] && launcher=("$TARNWICK_LAUNCHER")

if [[ -t 1 && -z ${NO_COLOR:-} ]]; then
  b=$'\033[1m' d=$'\033[2m' g=$'\033[32m' r=$'\033[31m' n=$'\033[0m'
else
  b= d= g= r= n=
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-demo.XXXXXX")
judge_pid=
cleanup() {
  local status=$?
  if [[ -n $judge_pid ]]; then
    kill -TERM "$judge_pid" 2>/dev/null
    wait "$judge_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say() { printf '%s\n' "$*"; }

fail() {
  say "${r}✘ $*${n}"
  if [[ -s $tmp/judge.log ]]; then
    say "${d}── the judge's log ──"
    tail -n 30 "$tmp/judge.log"
    say "${n}"
  fi
  exit 1
}

# An argument as a shell user would type it: quoted when it holds anything unusual.
shown() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then printf '%s' "$1"; else printf '"%s"' "$1"; fi
}

steps=0
# step [answer...] -- tarnwick arguments...
# The answers are fed to the client's prompts on standard input; without any, standard input
# is empty, so a prompt that was not meant to appear ends the step with an error.
step() {
  local answers=()
  while [[ $1 != -- ]]; do answers+=("$1"); shift; done
  shift
  local line="tarnwick" arg
  for arg in "$@"; do line+=" $(shown "$arg")"; done
  if ((${#answers[@]})); then
    local quoted="printf '%s\\n'" answer
    for answer in "${answers[@]}"; do quoted+=" $(shown "$answer")"; done
    line="$quoted | $line"
  fi
  say ""
  say "${b}\$ $line${n}"
  steps=$((steps + 1))
  local status
  if ((${#answers[@]})); then
    printf '%s\n' "${answers[@]}" | timeout --foreground 120 "${launcher[@]}" "$client" "$@"
    status=$?
  else
    timeout --foreground 120 "${launcher[@]}" "$client" "$@" </dev/null
    status=$?
  fi
  ((status == 0)) || fail "step $steps failed with exit status $status: $line"
  # Ctrl-C stops the judge too, though the client may take it calmly and end with success.
  kill -0 "$judge_pid" 2>/dev/null || fail "the demo judge has stopped"
}

# ---- the judge ----

"$judge" --port 0 --print-dir "$tmp/printouts" >"$tmp/judge.log" 2>&1 &
judge_pid=$!
server=
for _ in $(seq 100); do
  first=$(head -n 1 "$tmp/judge.log")
  if [[ $first == *"listening on http://127.0.0.1:"* ]]; then
    server=${first##*listening on }
    break
  fi
  kill -0 "$judge_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $server ]] || fail "the demo judge did not start"

# The accounts come from the judge's data file, as its first lines list them.
read -r user password < <(awk '$1 == "user" { print $2, $4; exit }' "$tmp/judge.log")
contest_password=$(awk '$1 == "contest" && $2 == "1001" && $3 == "password" { print $4; exit }' \
  "$tmp/judge.log")
[[ -n ${user:-} && -n ${password:-} && -n $contest_password ]] ||
  fail "the demo judge did not list the accounts of the demo"

say "${d}The demo judge listens on $server (build/demo-judge; its data: demo/judge.json)."
say "The client runs in a throw-away home folder; every command below can be typed by hand.${n}"
say ""
say "${b}\$ export TARNWICK_HOME=$tmp/home${n}"
export TARNWICK_HOME=$tmp/home
say "${b}\$ alias tarnwick=$client${n}"
mkdir -p "$tmp/work"
cp "$here"/files/* "$tmp/work/"
cd "$tmp/work" || fail "cannot enter $tmp/work"
say "${b}\$ cd $tmp/work${n}    ${d}# holds $(cd "$here/files" && echo *)${n}"

# ---- the session ----

step "$user" "$password" "$contest_password" -- --init "$server/morvane/contest/problem?cid=1001&pid=A"
step -- info
step -- A.cpp -y
step -- B.cpp -y
step -- status
step -- --init "$server/cpcsys/contest/problem?cid=2001"
step -- printfile notes.txt -y
step -- list
step -- use 1001

# ---- what the judge saw ----

say ""
grep -q "judged: Accepted" "$tmp/judge.log" || fail "the judge never reported an accepted run"
grep -q "judged: Compile Error" "$tmp/judge.log" || fail "the judge never reported a compile error"
printout=$(find "$tmp/printouts" -type f -name '2001-*' 2>/dev/null | head -n 1)
[[ -n $printout ]] && cmp -s "$printout" notes.txt || fail "the printout is missing or differs"
say "${g}✔${n} the judge judged both runs and printed notes.txt to ${printout#"$tmp"/}"

kill -TERM "$judge_pid"
wait "$judge_pid"
status=$?
judge_pid=
((status == 0)) || fail "the demo judge did not stop cleanly (exit status $status)"
say "${g}✔${n} $steps steps done; the demo judge stopped and the temporary files are removed"
