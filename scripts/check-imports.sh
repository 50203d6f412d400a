#!/usr/bin/env bash
# check-imports.sh OBJDUMP PROGRAM LIST [NM LIBRARY...]
# Fails when the program's import table names a library or function of LIST
# (cmake/run_time_only_imports.txt), naming each one found; and when one of the given static
# libraries of the program's own code calls LoadLibraryA or LoadLibraryW, which search the program's
# folder first, where a planted DLL would be found (system_library::load takes the system folder).
set -euo pipefail

objdump="$1" program="$2" list="$3"
shift 3

# "library function" for every import, and "library *" for every library, in lower case.
imports="$("$objdump" -p "$program" | awk '
  /^The Import Tables/ { inside = 1; next }
  /^The [A-Z]/ { inside = 0 }
  !inside { next }
  /DLL Name:/ { library = tolower($3); print library " *"; next }
  library != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF >= 3 { print library " " $3 }
')"
if [ -z "$imports" ]; then
  echo "check-imports: no import table read from $program" >&2
  exit 1
fi

found=0
while read -r library function came_with; do
  case "$library" in '' | '#'*) continue ;; esac
  library="${library,,}"
  if grep -qxF "$library $function" <<<"$imports"; then
    if [ "$function" = "*" ]; then
      echo "check-imports: $program imports $library, which must not be linked (${came_with})" >&2
    else
      echo "check-imports: $program imports $function from $library, which must not be linked (${came_with})" >&2
    fi
    found=1
  fi
done <"$list"
[ "$found" = 0 ] && echo "check-imports: $(grep -vc ' \*$' <<<"$imports") functions imported, none of those in $list"

if [ $# -gt 0 ]; then
  nm="$1"
  shift
  for archive in "$@"; do
    while read -r object symbol; do
      echo "check-imports: $object calls ${symbol#__imp_}: load libraries with system_library::load" >&2
      found=1
    done < <("$nm" -A "$archive" | awk '$(NF-1) == "U" && $NF ~ /^__imp_LoadLibrary[AW]$/ { sub(/:$/, "", $1); print $1, $NF }')
  done
fi
exit "$found"
