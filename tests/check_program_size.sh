#!/usr/bin/env bash
# Fails when the program, stripped as the release files strip it, is larger
# than LIMIT bytes: it is to stay as lean as its work.
#
#   check_program_size.sh STRIP PROGRAM LIMIT
set -u
strip=$1 program=$2 limit=$3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$strip" --strip-all --remove-section=.comment -o "$out" "$program" || exit 1
size=$(stat -c %s "$out")
echo "stripped: $size bytes (at most $limit)"
((size <= limit))
