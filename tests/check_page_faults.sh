#!/usr/bin/env bash
# Fails when the static program, with both lists on /dev/null, takes more
# page faults than the minimal static C program (bench/minimal_static.c)
# doing its job: the functions and data a run touches are laid out
# together (tools/symbol-order.sh), so that the program's start costs no
# more pages than the least such program's. Counted as the kernel counts
# them (tests/page_faults.c), the median of several runs of copies of both
# programs, written alike, on LISTING. The run with lists in files is
# counted too, for the record.
#
#   check_page_faults.sh COUNTER PROGRAM MINIMAL LISTING LINKED_IN_ORDER
#
# LINKED_IN_ORDER is "yes" when the build linked PROGRAM in its symbol
# order; anything else says why it did not.
set -u
# shellcheck source=tests/tool_check.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check.sh"
counter=$(realpath "$1") program=$2 minimal=$3 listing=$4 in_order=$5
if [[ $in_order != yes ]]; then
  need_tool ld.lld "links the program in its symbol order"
  echo "FAIL: the program was not linked in its symbol order: $in_order" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Copies, so that both files come into the page cache the same way.
cp "$program" "$work/dirsplit" && cp "$minimal" "$work/minimal" &&
  cp "$listing" "$work/listdata" || exit 1
cd "$work" || exit 1
./dirsplit listdata o1 o2 || { echo "FAIL: the program does not convert $listing" >&2; exit 1; }
sizes=("$(stat -c %s o1)" "$(stat -c %s o2)")
runs=15
# The median count of the runs of the command given, or a failure.
count() {
  local faults
  faults=$("$counter" "$runs" "$@") || faults=""
  if [[ ! $faults =~ ^[0-9]+$ ]]; then
    echo "FAIL: cannot count the page faults of $*" >&2
    return 1
  fi
  echo "$faults"
}
ours=$(count ./dirsplit listdata /dev/null /dev/null) || exit 1
least=$(count ./minimal listdata /dev/null /dev/null "${sizes[@]}") || exit 1
ours_files=$(count ./dirsplit listdata o1 o2) || exit 1
least_files=$(count ./minimal listdata o1 o2 "${sizes[@]}") || exit 1
echo "page faults, lists on /dev/null: dirsplit $ours, minimal static C $least"
echo "page faults, lists in files: dirsplit $ours_files, minimal static C $least_files"
if ((ours > least)); then
  echo "FAIL: the run on /dev/null takes more page faults than the minimal" \
       "program: what a run touches is no longer laid out together; remake" \
       "the symbol order with tools/symbol-order.sh" >&2
  exit 1
fi
