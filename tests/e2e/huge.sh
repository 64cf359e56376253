#!/usr/bin/env bash
# End-to-end cases: huge listings. Sparse listings: the records lie past
# 2 GiB and past 4 GiB, where a 32-bit offset cannot reach, behind a hole
# of zero bytes.
#
#   DIRSPLIT=/path/to/dirsplit e2e/huge.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

case_huge_records_past_2gib() {
  truncate -s $((1 << 31)) listdata || skip "cannot make a sparse file here"
  standard_listing >>listdata
  run_dirsplit listdata o1 o2
  expect_success
}

case_huge_full_scan_of_4gib() {
  # Nothing to find: every byte of a sparse 4 GiB listing is examined.
  truncate -s $((1 << 32)) listdata || skip "cannot make a sparse file here"
  run_dirsplit listdata o1 o2
  expect_failure "File not found! PLAYER"
  expect_empty o1
  expect_empty o2
}

case_huge_records_past_4gib() {
  truncate -s $((1 << 31)) listdata || skip "cannot make a sparse file here"
  row_record 0 >>listdata
  truncate -s $(((1 << 32) + 16)) listdata
  standard_listing PLAYER >>listdata
  run_dirsplit listdata o1 o2
  expect_success
}

main "$@"
