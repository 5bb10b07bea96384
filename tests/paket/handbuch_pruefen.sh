#!/usr/bin/env bash
# The manual page and --help of one program name the same long options, so neither can
# grow an option the other does not know. A program with subcommands is asked for the
# help of each of them too.
# Usage: handbuch_pruefen.sh PROGRAM MANUAL_PAGE
set -euo pipefail
programm=$1
seite=$2

optionen() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }

hilfe=$("$programm" --help)
while read -r befehl; do
  hilfe+=$'\n'$("$programm" "$befehl" --help)
done < <(printf '%s\n' "$hilfe" | sed -n '/^Befehle:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')

aus_hilfe=$(printf '%s\n' "$hilfe" | optionen)
aus_seite=$(sed 's/\\-/-/g' "$seite" | optionen)

if [ "$aus_hilfe" != "$aus_seite" ]; then
  echo "$(basename "$seite") and --help of $(basename "$programm") differ (< help, > manual page):"
  diff <(printf '%s\n' "$aus_hilfe") <(printf '%s\n' "$aus_seite") || true
  exit 1
fi
echo "$(basename "$programm"): $(printf '%s\n' "$aus_hilfe" | wc -l) options in --help and the manual page"
