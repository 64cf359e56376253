#!/usr/bin/env bash
# End-to-end cases: Windows named pipes, device names, consoles, drives,
# volumes and disks.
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

# Waits for the pipe server to end, at most 10 seconds (a run that never
# connected leaves it waiting: it is stopped then), and returns its status.
wait_pipe_server() {
  local waited
  for ((waited = 0; waited < 1000; waited++)); do
    kill -0 "$PIPE_SERVER" 2>/dev/null || break
    sleep 0.01
  done
  kill "$PIPE_SERVER" 2>/dev/null
  wait "$PIPE_SERVER"
}

case_named_pipe_as_a_list() {
  if ! on_windows; then skip "Windows named pipes"; fi
  # A pipe of one instance: a second connection would find it busy, and the
  # list would go to the first.
  standard_listing >listdata
  local pipe=dirsplit-$$-list
  start_pipe_server keep "$pipe" received
  run_dirsplit listdata "\\\\.\\pipe\\$pipe" o2
  wait_pipe_server || fail "the pipe server did not get one whole list"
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
    wait_pipe_server || fail "the pipe server failed"
    messages=()
    [[ -n $missing ]] && messages=("File not found! $missing")
    expect_failure "${messages[@]}" "\\\\.\\pipe\\$list: Broken pipe"
    expect_file o2 list_bytes 2 0 "$last"
  done
}

case_named_pipe_list_disconnected_by_its_server() {
  if ! on_windows; then skip "Windows named pipes"; fi
  # The server disconnects the list's client before the list is written
  # (ERROR_PIPE_NOT_CONNECTED): a broken pipe, as when its reader has gone.
  standard_listing >listdata.bytes
  local list=dirsplit-$$-cut listing=dirsplit-$$-cut-listing
  start_pipe_server disconnect "$list" "$listing" listdata.bytes
  run_dirsplit "\\\\.\\pipe\\$listing" "\\\\.\\pipe\\$list" o2
  wait_pipe_server || fail "the pipe server failed"
  expect_failure "\\\\.\\pipe\\$list: Broken pipe"
  expect_file o2 list_bytes 2 0 10
}

case_named_pipe_of_two_instances_as_both_lists() {
  if ! on_windows; then skip "Windows named pipes"; fi
  # One pipe name for both lists, served as two instances: each list gets
  # a client of its own (the check of the names connects to neither), and
  # the run succeeds.
  standard_listing >listdata
  local pipe=dirsplit-$$-two name
  start_pipe_server two "$pipe" received1 received2
  name="\\\\?\\pipe\\$pipe"
  run_dirsplit listdata "$name" "$name"
  wait_pipe_server || fail "the pipe server did not get two whole lists"
  expect_status 0
  expect_stderr
  # Which instance took which client is the system's choice.
  list_bytes 1 0 10 >"$CAPTURE/list1"
  if cmp -s "$CAPTURE/list1" received1; then
    expect_file received2 list_bytes 2 0 10
  else
    expect_file received1 list_bytes 2 0 10
    expect_file received2 list_bytes 1 0 10
  fi
}

case_device_names_may_serve_as_both_lists() {
  if ! on_windows; then skip "Windows device names"; fi
  # A device name is no file: it is left to the check of what was opened,
  # whichever way it is spelt, and the null device holds no data.
  standard_listing >listdata
  local -a names=('\\?\NUL' '\\?\GLOBALROOT\Device\Null' 'Z:\dev\null')
  local name
  for name in "${names[@]}"; do
    run_dirsplit listdata "$name" "$name"
    expect_status 0
    expect_stderr
    # As the listing too, it is an empty listing.
    run_dirsplit "$name" "$name" "$name"
    expect_failure "File not found! PLAYER"
  done
  expect_absent o1
  expect_absent o2
}

# Sets the variable VAR to the Linux folder of wine's drive C, or skips.
wine_drive_c() {
  local word prefix=""
  for word in "${RUNNER[@]}"; do
    if [[ $word == WINEPREFIX=* ]]; then prefix=${word#WINEPREFIX=}; fi
  done
  [[ -n $prefix && -d $prefix/drive_c ]] || skip "no wine prefix with a drive C here"
  printf -v "$1" '%s' "$prefix/drive_c"
}

case_one_file_by_the_names_of_two_drives() {
  if ! on_windows; then skip "Windows drives"; fi
  # Wine gives a file the volume serial number of the drive whose folder
  # holds the name it was opened by: the listing on drive C, and a hard
  # link of it (or its folder bound) outside drive C, reached through drive
  # Z, are one file with two serial numbers.
  local drive_c folder on_c
  wine_drive_c drive_c
  folder=$drive_c/dirsplit-e2e-$$
  mkdir "$folder"
  standard_listing >"$folder/L"
  cp "$folder/L" "$folder/L.before"
  on_c="C:\\dirsplit-e2e-$$\\L"
  if ln "$folder/L" outside 2>/dev/null; then
    :
  elif [[ $(id -u) == 0 ]] && mkdir bound && mount --bind "$folder" bound 2>/dev/null; then
    echo "$PWD/bound" >>"$CAPTURE/mounts"
    ln -s bound/L outside
  else
    rm -rf "$folder"
    skip "drive C is on another file system, and it cannot be bound here"
  fi
  expect_refused_rows "$folder/L" \
    "$on_c outside o2|outside: is the same file as $on_c" \
    "outside $on_c o2|$on_c: is the same file as outside" \
    "$on_c o1 outside|outside: is the same file as $on_c" \
    "outside o1 $on_c|$on_c: is the same file as outside"
  rm -rf "$folder"
}

case_disk_under_a_second_node() {
  if ! on_windows; then skip "wine's view of device nodes"; fi
  # Wine numbers a disk by its node's inode, so two nodes of one loop
  # device have two numbers; but a disk is known by no number of its own
  # there, and meets anything that holds data. (NUL holds none.)
  local loop node major minor
  attach_loop_device image loop
  read -r major minor < <(stat -c '%t %T' "$loop")
  mknod alias b $((16#$major)) $((16#$minor)) || skip "cannot make a device node here"
  node=$(native_path "$loop")
  cp image image.before
  expect_refused_rows image \
    "$node alias NUL|alias: is the same file as $node" \
    "alias $node NUL|$node: is the same file as alias" \
    "NUL $node alias|alias: is the same file as $node"
}

case_disk_over_the_file_it_shows() {
  if ! on_windows; then skip "wine's view of loop devices"; fi
  # Wine does not say which file a loop device shows: any file may be the
  # one, and the pair is refused, whichever way round.
  local loop node
  attach_loop_device image loop
  node=$(native_path "$loop")
  cp image image.before
  expect_refused_rows image \
    "image $node NUL|$node: is the same file as image" \
    "$node image NUL|image: is the same file as $node" \
    "image o1 $node|$node: is the same file as image" \
    "NUL image $node|$node: is the same file as image"
}

case_named_pipe_that_another_client_holds() {
  if ! on_windows; then skip "Windows named pipes"; fi
  # A pipe of one instance, which outlist1 takes: outlist2 finds it busy,
  # held by another process, and outlist1 is left empty.
  standard_listing >listdata
  local pipe=dirsplit-$$-busy
  start_pipe_server keep "$pipe" received
  run_dirsplit listdata "\\\\.\\pipe\\$pipe" "\\\\.\\pipe\\$pipe"
  wait_pipe_server || fail "the pipe server did not get one whole list"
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
