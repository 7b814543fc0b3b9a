#!/usr/bin/env bash
# The man page names every command word and option that the help text prints, and man
# renders it without a warning.
#
#   tests/install/man_test.sh <tarnwick> <man page>
set -u
tarnwick=$1 page=$2
failed=0

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  printf 'man reports on %s:\n%s\n' "$page" "$warnings"
  failed=1
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-man.XXXXXX")
trap 'rm -rf "$home"' EXIT
help=$(TARNWICK_HOME=$home "$tarnwick" -h) || { echo "tarnwick -h failed"; exit 1; }
# From the usage lines (before their descriptions): the command words, which come first or
# after a "|", and the options; from the option lines: the options.
words=$(printf '%s\n' "$help" | sed -n 's/^  tarnwick //p' | sed 's/   .*//' |
  awk '{ if ($1 ~ /^[a-z]+$/) print $1
         for (i = 2; i <= NF; i++) if ($(i - 1) == "|") print $i
         for (i = 1; i <= NF; i++) if (match($i, /^\[?--?[a-z]+/)) print substr($i, 1, RLENGTH) }' |
  tr -d '[' ; printf '%s\n' "$help" | grep -E '^  -' | grep -oE '(^| )--?[a-z]+' | tr -d ' ')
words=$(sort -u <<<"$words")
# A guard against a help text this parser no longer reads, not a count of the page's words.
for must in version -c; do
  grep -qx -- "$must" <<<"$words" || { printf 'could not read the help text:\n%s\n' "$help"; exit 1; }
done

text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
for word in $words; do
  if ! grep -qE -- "(^|[^-a-z])${word}([^-a-z]|$)" <<<"$text"; then
    echo "the man page does not mention $word"
    failed=1
  fi
done
exit $failed
