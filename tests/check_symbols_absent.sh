#!/usr/bin/env bash
# Fails when a symbol of the shipped program, as `nm -C` lists them before
# stripping, matches PATTERN (an extended regular expression); WHAT names
# those symbols in the verdict.
#
#   check_symbols_absent.sh NM PROGRAM WHAT PATTERN
set -u
nm=$1 program=$2 what=$3 pattern=$4
symbols=$("$nm" -C "$program") || { echo "cannot read the symbols of $program" >&2; exit 1; }
# The check means something only if the symbols are there to be read.
if ! grep -q 'find_dir_records' <<<"$symbols"; then
  echo "no find_dir_records among the symbols of $program: is it stripped?" >&2
  exit 1
fi
if grep -E "$pattern" <<<"$symbols"; then
  echo "$program carries $what (above)" >&2
  exit 1
fi
echo "$program carries no $what"
