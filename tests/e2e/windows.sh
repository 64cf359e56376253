#!/usr/bin/env bash
# End-to-end cases: Windows named pipes, consoles and volumes.
#
#   DIRSPLIT=/path/to/dirsplit e2e/windows.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Starts the pipe server with the given arguments in the background, and
# waits until its pipes exist; leaves its process in PIPE_SERVER.
PIPE_SERVER=""
start_pipe_server() {
  [[ -n ${DIRSPLIT_PIPE_SERVER:-} ]] || skip "no pipe server built"
  "${RUNNER[@]}" "$DIRSPLIT_PIPE_SERVER" "$@" >"$CAPTURE/server" 2>&1 &
  PIPE_SERVER=$!
  local waited
  for ((waited = 0; waited < 1000; waited++)); do
    [[ -e READY ]] && return 0
    sleep 0.01
  done
  fail "the pipe server did not start: $(cat "$CAPTURE/server")"
}

case_named_pipe_as_a_list() {
  if ! on_windows; then skip "Windows named pipes"; fi
  # A pipe of one instance: a second connection would find it busy, and the
  # list would go to the first.
  standard_listing >listdata
  local pipe=dirsplit-$$-list
  start_pipe_server keep "$pipe" received
  run_dirsplit listdata "\\\\.\\pipe\\$pipe" o2
  wait "$PIPE_SERVER" || fail "the pipe server did not get one whole list"
  expect_status 0
  expect_stderr
  expect_file received list_bytes 1 0 10
  expect_file o2 list_bytes 2 0 10
}

case_named_pipe_list_whose_reader_has_gone() {
  if ! on_windows; then skip "Windows named pipes"; fi
  # The listing comes through a pipe too, only once the list's reader has
  # gone. One row per listing: the item it lacks (none) and how many rows'
  # lines o2 then holds. The end of the listing's pipe is its end, not a
  # failed read: a missing item is reported as missing.
  local -a rows=("|10" "d.0001|1")
  local row missing last list listing
  local -a messages
  for row in "${rows[@]}"; do
    missing=${row%%|*} last=${row#*|}
    standard_listing ${missing:+"$missing"} >listdata.bytes
    list=dirsplit-$$-list-$last listing=dirsplit-$$-listing-$last
    rm -f READY
    start_pipe_server gone "$list" "$listing" listdata.bytes
    run_dirsplit "\\\\.\\pipe\\$listing" "\\\\.\\pipe\\$list" o2
    wait "$PIPE_SERVER" || fail "the pipe server failed"
    messages=()
    [[ -n $missing ]] && messages=("File not found! $missing")
    expect_failure "${messages[@]}" "\\\\.\\pipe\\$list: Broken pipe"
    expect_file o2 list_bytes 2 0 "$last"
  done
}

case_named_pipe_that_another_client_holds() {
  if ! on_windows; then skip "Windows named pipes"; fi
  # A pipe of one instance, which outlist1 takes: outlist2 finds it busy,
  # held by another process, and outlist1 is left empty.
  standard_listing >listdata
  local pipe=dirsplit-$$-busy
  start_pipe_server keep "$pipe" received
  run_dirsplit listdata "\\\\.\\pipe\\$pipe" "\\\\.\\pipe\\$pipe"
  wait "$PIPE_SERVER" || fail "the pipe server did not get one whole list"
  expect_failure "\\\\.\\pipe\\$pipe: Permission denied"
  expect_empty received
}

case_messages_on_a_console_show_every_character() {
  need_tool script "to give the program a terminal"
  # On a terminal (under wine, a console), a message shows the characters
  # of the path, not its bytes in the console's code page.
  local folder="Jürgen-目录"
  mkdir "$folder"
  SHELL=/bin/bash script -qec "$(printf '%q ' "${RUNNER[@]}" "$DIRSPLIT" \
    "$folder/absent" o1 o2)" /dev/null >"$CAPTURE/console" 2>&1
  STATUS=$?
  expect_status 1
  # The terminal's own bytes aside: cursor controls, and a CR for each LF.
  tr -d '\r' <"$CAPTURE/console" | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' >"$CAPTURE/shown"
  printf '%s\n' "$folder/absent: No such file or directory" >"$CAPTURE/expected"
  expect_bytes "the console" "$CAPTURE/shown"
  expect_absent o1
}

case_files_on_volumes_without_a_serial_number() {
  if ! on_windows; then skip "Windows volume serial numbers"; fi
  # Wine gives file systems without a drive letter the serial number 0, and
  # two fresh ones number their first files alike. Nothing that cannot
  # change tells them apart, so they are taken for one file: refused, not
  # written.
  [[ $(id -u) == 0 ]] || skip "mounting needs root"
  mkdir m1 m2
  mount -t tmpfs tmpfs m1 2>/dev/null || skip "cannot mount a tmpfs here"
  echo "$PWD/m1" >>"$CAPTURE/mounts"
  mount -t tmpfs tmpfs m2 || fail "cannot mount a second tmpfs"
  echo "$PWD/m2" >>"$CAPTURE/mounts"
  standard_listing >m1/listdata
  printf 'old' >m2/o1
  [[ $(stat -c %i m1/listdata) == "$(stat -c %i m2/o1)" ]] ||
    skip "the two file systems numbered their files differently"
  run_dirsplit m1/listdata m2/o1 o2
  expect_failure "m2/o1: is the same file as m1/listdata"
  expect_file m2/o1 printf old
  expect_absent o2
  # And one file on such a volume is one, by any name.
  ln m1/listdata m1/hard
  run_dirsplit m1/listdata m1/hard o2
  expect_failure "m1/hard: is the same file as m1/listdata"
  expect_file m1/listdata standard_listing
}

main "$@"
