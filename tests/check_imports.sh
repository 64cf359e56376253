#!/usr/bin/env bash
# Fails unless a Windows executable imports only DLLs that come with
# Windows itself, so that it runs from a plain copy with nothing installed.
#
#   check_imports.sh OBJDUMP EXE
set -u
objdump=$1 exe=$2
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p') || exit 1
if [[ -z $imports ]]; then
  echo "no import table read from $exe" >&2
  exit 1
fi
status=0
while read -r dll; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll | \
    shell32.dll | bcrypt.dll | ws2_32.dll) echo "system DLL: $dll" ;;
    *) echo "not a system DLL: $dll" >&2; status=1 ;;
  esac
done <<<"$imports"
exit "$status"
