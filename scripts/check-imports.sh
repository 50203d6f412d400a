#!/usr/bin/env bash
# check-imports.sh OBJDUMP PROGRAM LIST KNOWN [NM LIBRARY...]
# Fails when the program's import table names a library or function of LIST
# (cmake/run_time_only_imports.txt), or a library that KNOWN (cmake/known_dll_imports.txt) does not
# list: the loader looks for any library but the system's known DLLs beside the program first. Each
# one found is named. Fails as well when the table's functions cannot be read, so that a change of
# objdump's format cannot pass the function checks unseen; and when one of the given static
# libraries of the program's own code calls LoadLibraryA or LoadLibraryW, which search the program's
# folder first, where a planted DLL would be found (system_library::load takes the system folder).
set -euo pipefail

objdump="$1" program="$2" list="$3" known="$4"
shift 4

# "library function" for every import, and "library *" for every library, in lower case.
imports="$("$objdump" -p "$program" | awk '
  /^The Import Tables/ { inside = 1; next }
  /^The [A-Z]/ { inside = 0 }
  !inside { next }
  /DLL Name:/ { library = tolower($3); print library " *"; next }
  # A function: "<tab>vma<tab>hint  name"; the rows of the table directory start with a space.
  library != "" && /^\t/ && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF >= 3 { print library " " $3 }
')"
if [ -z "$imports" ]; then
  echo "check-imports: no import table read from $program" >&2
  exit 1
fi

found=0
allowed="$(grep -v '^#' "$known" | awk 'NF { print tolower($1) }')"
for library in $(sed -n 's/ \*$//p' <<<"$imports"); do
  # Every library of the table gives at least one function.
  if ! awk -v library="$library" '$1 == library && $2 != "*" { read = 1 } END { exit !read }' <<<"$imports"; then
    echo "check-imports: no function of $library read from $program: has objdump's format changed?" >&2
    found=1
  fi
  if ! grep -qxF "$library" <<<"$allowed"; then
    echo "check-imports: $program imports $library, which is not one of the system's known DLLs of $known (load it with system_library::load)" >&2
    found=1
  fi
done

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
[ "$found" = 0 ] && echo "check-imports: $(grep -vc ' \*$' <<<"$imports") functions imported from $(grep -c ' \*$' <<<"$imports") known DLLs, none of those in $list"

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
