#!/usr/bin/env bash
# End-to-end cases: the conversion of a listing into the two lists.
#
#   DIRSPLIT=/path/to/dirsplit e2e/conversion.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

case_every_item_found() {
  standard_listing >listdata
  run_dirsplit listdata o1 o2
  expect_success
}

case_existing_lists_are_truncated() {
  standard_listing >listdata
  # Longer than the lists they get: no old byte may remain after them.
  head -c 5000 /dev/zero | tr '\0' x >o1
  head -c 1000 /dev/zero | tr '\0' y >o2
  run_dirsplit listdata o1 o2
  expect_success
}

case_new_lists_take_the_mode_the_umask_leaves() {
  if on_windows; then skip "wine makes files with modes of its own"; fi
  # A list the run makes is made as any new file is: readable and writable
  # by all, less the umask.
  standard_listing >listdata
  local -a rows=("002 664" "000 666" "027 640")
  local row mask mode list
  for row in "${rows[@]}"; do
    read -r mask mode <<<"$row"
    rm -f o1 o2
    umask "$mask"
    run_dirsplit listdata o1 o2
    expect_success
    for list in o1 o2; do
      [[ $(stat -c %a "$list") == "$mode" ]] ||
        fail "umask $mask: $list has mode $(stat -c %a "$list"), expected $mode"
    done
  done
}

case_item_not_found_keeps_earlier_lines() {
  standard_listing d.0001 >listdata
  run_dirsplit listdata o1 o2
  expect_failure "File not found! d.0001"
  expect_file o1 list_bytes 1 0 1
  expect_file o2 list_bytes 2 0 1
}

case_first_item_not_found() {
  # Rows are reported in table order, not the order of the listing: the
  # listing lacks PLAYER and d.0004, and PLAYER is reported.
  standard_listing PLAYER d.0004 >listdata
  run_dirsplit listdata o1 o2
  expect_failure "File not found! PLAYER"
  expect_empty o1
  expect_empty o2
}

case_empty_listing() {
  : >listdata
  run_dirsplit listdata o1 o2
  expect_failure "File not found! PLAYER"
  expect_empty o1
  expect_empty o2
}

case_partial_trailing_bytes_are_harmless() {
  # Up to 15 stray bytes after the last record match no name.
  local length
  for length in 1 5 6 13 15; do
    { standard_listing; record d.0010 1 1 | head -c "$length"; } >listdata
    run_dirsplit listdata o1 o2
    expect_success
  done
}

case_listing_from_a_pipe() {
  if on_windows; then skip "no named pipes in the Unix sense on Windows"; fi
  mkfifo listdata
  standard_listing >listdata &
  run_dirsplit listdata o1 o2
  wait
  expect_success
}

main "$@"
