#!/usr/bin/env bash
# Makes examples/listdata with make_listing.
#
#   generate.sh MAKE_LISTING           rewrites examples/listdata
#   generate.sh MAKE_LISTING --check   fails unless the committed file is
#                                      exactly what MAKE_LISTING makes
set -eu
make_listing=${1:?usage: generate.sh MAKE_LISTING [--check]}
here=$(cd "$(dirname "$0")" && pwd)

# 40 records: the eleven wanted items among fillers, in an order unlike the
# program's table.
generate() {
  "$make_listing" "$1" 40 \
    d.0003@2:10:6 PLAYER@5:5:14 d.0000@7:2:1 d.0001@11:7:16 \
    d.0002@14:4:5 d.0009@17:20:9 d.0004@20:0:3 d.0005@24:12:15 \
    d.0006@29:3:13 d.0007@33:0:16 d.0008@38:1:1
}

if [[ ${2:-} == --check ]]; then
  scratch=$(mktemp)
  trap 'rm -f "$scratch"' EXIT
  generate "$scratch"
  cmp "$scratch" "$here/listdata"
else
  generate "$here/listdata"
fi
