#!/usr/bin/env bash
# End-to-end cases: Windows named pipes, device names, extended names and
# streams, consoles, drives, volumes and disks, mapped lists, and two runs
# at once on the same lists.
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

case_disk_is_no_list() {
  if ! on_windows; then skip "wine's view of device nodes"; fi
  # A disk opened whole (a loop device; under wine it has no file
  # information) is refused as a list by what the opened handle says, in
  # either role and by any node of it, before anything is emptied:
  # outlist1 keeps its bytes when outlist2 is the disk, and nothing is made.
  local loop node major minor row args message refused
  refused="is a disk: writing a list there would destroy what it holds"
  attach_loop_device image loop
  read -r major minor < <(stat -c '%t %T' "$loop")
  mknod alias b $((16#$major)) $((16#$minor)) || skip "cannot make a device node here"
  node=$(native_path "$loop")
  cp image image.before
  standard_listing >listdata
  local -a rows=("listdata $node o2|$node" "listdata o1 $node|$node"
                 "listdata alias o2|alias" "NUL $node NUL|$node" "NUL NUL alias|alias"
                 "$node $node NUL|$node" "image o1 alias|alias")
  for row in "${rows[@]}"; do
    args=${row%%|*} message="${row#*|}: $refused"
    printf 'old' >o1
    # shellcheck disable=SC2086
    run_dirsplit $args
    expect_failure "$message"
    cmp -s image.before image || fail "$args: the bytes of the disk changed"
    expect_file o1 printf old
    expect_absent o2
  done
  # An outlist1 made for a run refused so is gone again.
  rm o1
  run_dirsplit listdata o1 "$node"
  expect_failure "$node: $refused"
  expect_absent o1
}

case_disk_as_listing_over_the_file_it_shows() {
  if ! on_windows; then skip "wine's view of loop devices"; fi
  # Wine does not say which file a loop device shows: any file may be the
  # one, and a disk as listing takes no list that holds data.
  local loop node
  attach_loop_device image loop
  node=$(native_path "$loop")
  cp image image.before
  expect_refused_rows image \
    "$node image NUL|image: is the same file as $node" \
    "$node NUL image|image: is the same file as $node" \
    "$node o1 NUL|o1: is the same file as $node"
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

# Starts writing the standard listing, without the items named, into the
# FIFO NAME (made here), in the background; leaves its process in FEEDER.
FEEDER=""
feed_fifo() {
  local name=$1
  shift
  rm -f "$name"
  mkfifo "$name" || fail "cannot make the FIFO $name"
  standard_listing "$@" >"$name" &
  FEEDER=$!
}

# Waits for the writer of the FIFO NAME to end, also where no run read it:
# a reader of the case's own lets its open and its write through.
finish_feeding() {
  local drain
  exec {drain}<>"$1"
  wait "$FEEDER"
  exec {drain}>&-
}

case_existing_list_is_emptied_whatever_name_opened_it() {
  if ! on_windows; then skip "Windows names"; fi
  # What happens to a list's bytes follows what the opened handle says it
  # is: a file, whichever name reached it (wine's \\?\unix\ form, or an
  # extended name of a file called NUL), is emptied before its lines, as
  # any list that was there. The listing comes through a FIFO and outlist2
  # is the null device, so that nothing else refuses the run. One row per
  # run: the listing's missing item, outlist2, the message, the rows of
  # outlist1's lines ("" for an emptied list).
  local dir name missing list2 message last file row
  dir=$(native_path "$PWD")
  local -a names=("\\\\?\\unix$PWD/o1" "\\\\?\\$dir\\NUL")
  local -a rows=("|NUL||10" "d.0005|NUL|File not found! d.0005|5"
                 "|nodir/o2|nodir/o2: No such file or directory|")
  for name in "${names[@]}"; do
    file=o1
    [[ $name == *NUL ]] && file=NUL
    for row in "${rows[@]}"; do
      IFS='|' read -r missing list2 message last <<<"$row"
      head -c 1000 /dev/zero | tr '\0' x >o1
      cp o1 NUL
      feed_fifo listing ${missing:+"$missing"}
      run_dirsplit listing "$name" "$list2"
      finish_feeding listing
      if [[ -n $message ]]; then expect_failure "$message"; else expect_status 0; expect_stderr; fi
      if [[ -n $last ]]; then expect_file "$file" list_bytes 1 0 "$last"
      else expect_empty "$file"; fi
    done
    # And from a listing that is a file.
    head -c 1000 /dev/zero | tr '\0' x >o1
    cp o1 NUL
    standard_listing >listdata
    run_dirsplit listdata "$name" o2
    expect_status 0
    expect_stderr
    expect_file "$file" list_bytes 1 0 10
    expect_file o2 list_bytes 2 0 10
    rm o2
  done
}

case_extended_names_and_streams_are_files() {
  if ! on_windows; then skip "Windows names"; fi
  # A \\?\ name is taken literally, never read for device names, and
  # foo:NUL is the stream NUL of foo (under wine, a file of that name):
  # all are ordinary files, made when absent, emptied when there, and
  # compared as files. Each row: the arguments, the message (none: a
  # success into the two lists named last).
  local dir
  dir=$(native_path "$PWD")
  local nul="\\\\?\\$dir\\NUL" con="\\\\?\\$dir\\con.txt"
  standard_listing >listdata
  local -a rows=("listdata|$nul|$con|" "listdata|foo:NUL|o2|")
  local row listing list1 list2 message round
  for row in "${rows[@]}"; do
    IFS='|' read -r listing list1 list2 message <<<"$row"
    rm -f NUL con.txt foo:NUL o2
    for round in absent existing; do
      run_dirsplit "$listing" "$list1" "$list2"
      expect_status 0
      expect_stderr
      expect_file "$(basename "${list1//\\//}")" list_bytes 1 0 10
      expect_file "$(basename "${list2//\\//}")" list_bytes 2 0 10
      [[ $round == existing ]] && break
      head -c 1000 /dev/zero | tr '\0' x >"$(basename "${list1//\\//}")"
      head -c 1000 /dev/zero | tr '\0' y >"$(basename "${list2//\\//}")"
    done
  done
  # A listing in a file called NUL, by its extended name.
  standard_listing >NUL
  rm -f o1 o2
  run_dirsplit "$nul" o1 o2
  expect_success
  # Compared as files: by the file opened, and names not made yet by the
  # full path, whatever their case.
  cp NUL NUL.before
  rm -f o1 o2 con.txt
  local nul2="\\\\?\\$dir\\nul" con2="\\\\?\\$dir\\CON.TXT"
  local -a refused=("$nul|$nul2|o2|$nul2: is the same file as $nul"
                    "listdata|$con|$con2|$con2: is the same file as $con"
                    "listdata|foo:NUL|FOO:nul|FOO:nul: is the same file as foo:NUL")
  rm -f foo:NUL
  for row in "${refused[@]}"; do
    IFS='|' read -r listing list1 list2 message <<<"$row"
    run_dirsplit "$listing" "$list1" "$list2"
    expect_failure "$message"
    cmp -s NUL.before NUL || fail "$listing: the listing changed"
    expect_absent con.txt
    expect_absent CON.TXT
    expect_absent foo:NUL
    expect_absent o2
  done
}

# Starts the mapping helper on the file FILE in the background, holding
# it mapped until its standard input ends; waits until it holds it.
MAPPER="" MAPPER_INPUT=""
start_mapping() {
  [[ -n ${DIRSPLIT_MAP_FILE:-} ]] || skip "no mapping helper built"
  rm -f READY hold && mkfifo hold
  exec {MAPPER_INPUT}<>hold
  # (Its input's only writer is the case's own, which it does not get.)
  "${RUNNER[@]}" "$DIRSPLIT_MAP_FILE" "$1" <hold >"$CAPTURE/mapper" 2>&1 {MAPPER_INPUT}>&- &
  MAPPER=$!
  local waited
  for ((waited = 0; waited < 1000; waited++)); do
    [[ -e READY ]] && return 0
    kill -0 "$MAPPER" 2>/dev/null || break
    sleep 0.01
  done
  fail "the mapping helper did not map $1: $(cat "$CAPTURE/mapper")"
}

# Ends the mapping helper's input and returns its status.
stop_mapping() {
  exec {MAPPER_INPUT}>&-
  wait "$MAPPER"
}

case_mapped_list_is_in_use() {
  if ! on_windows; then skip "Windows file mappings"; fi
  # A list that another process holds mapped cannot be emptied
  # (ERROR_USER_MAPPED_FILE): the file is in use, it keeps its bytes and
  # takes no lines, and the other list is written. One row per role.
  standard_listing >listdata
  local mapped other number
  for mapped in o1 o2; do
    other=o1 number=1
    [[ $mapped == o1 ]] && other=o2 number=2
    rm -f o1 o2
    head -c 1000 /dev/zero | tr '\0' x >"$mapped"
    cp "$mapped" "$mapped.before"
    start_mapping "$mapped"
    run_dirsplit listdata o1 o2
    stop_mapping || fail "the mapping helper failed: $(cat "$CAPTURE/mapper")"
    expect_failure "$mapped: Text file busy"
    cmp -s "$mapped.before" "$mapped" || fail "$mapped: its bytes changed"
    expect_file "$other" list_bytes "$number" 0 10
  done
}

case_two_runs_at_once_on_swapped_lists() {
  if ! on_windows; then skip "Windows locks, as wine keeps them"; fi
  [[ -r /proc/locks ]] || skip "no /proc/locks to see wine's locks in"
  # Two runs started together, `L a b` and `L b a`, 20 rounds, with the
  # lists there before and not. Each run's listing is a FIFO that the case
  # holds open; it holds 4096 bytes of no record, which a run reads only
  # once it has emptied its lists, and the records come only once both
  # runs have read them, or once a run holds a lock on a list (the other
  # then waits for it). Without the locks both runs empty both lists
  # before either writes, and their lines mix; with them, each list holds
  # one run's lines, the same run's in both.
  local round status_a status_b run_a run_b feed_a feed_b waited
  mkfifo listing_a listing_b
  for ((round = 1; round <= 20; round++)); do
    rm -f a b
    if ((round % 2)); then
      head -c 1000 /dev/zero | tr '\0' x >a
      cp a b
    fi
    exec {feed_a}<>listing_a {feed_b}<>listing_b
    head -c 4096 /dev/zero >&"$feed_a"
    head -c 4096 /dev/zero >&"$feed_b"
    # (The runs do not get the case's ends of the FIFOs.)
    "${RUNNER[@]}" "$DIRSPLIT" listing_a a b >"$CAPTURE/out_a" 2>"$CAPTURE/err_a" \
      {feed_a}>&- {feed_b}>&- &
    run_a=$!
    "${RUNNER[@]}" "$DIRSPLIT" listing_b b a >"$CAPTURE/out_b" 2>"$CAPTURE/err_b" \
      {feed_a}>&- {feed_b}>&- &
    run_b=$!
    for ((waited = 0; waited < 2000; waited++)); do
      if ! read -r -t 0 -u "$feed_a" && ! read -r -t 0 -u "$feed_b"; then break; fi
      holds_a_lock a b && break
      if ! kill -0 "$run_a" 2>/dev/null || ! kill -0 "$run_b" 2>/dev/null; then break; fi
      sleep 0.01
    done
    standard_listing >&"$feed_a"
    standard_listing >&"$feed_b"
    exec {feed_a}>&- {feed_b}>&-
    wait "$run_a"
    status_a=$?
    wait "$run_b"
    status_b=$?
    [[ $status_a == 0 && $status_b == 0 && ! -s $CAPTURE/err_a && ! -s $CAPTURE/err_b ]] ||
      fail "round $round: statuses $status_a and $status_b:" \
        "$(cat "$CAPTURE/err_a" "$CAPTURE/err_b")"
    list_bytes 1 0 10 >"$CAPTURE/list1"
    list_bytes 2 0 10 >"$CAPTURE/list2"
    if cmp -s "$CAPTURE/list1" a && cmp -s "$CAPTURE/list2" b; then continue; fi
    if cmp -s "$CAPTURE/list2" a && cmp -s "$CAPTURE/list1" b; then continue; fi
    fail "round $round: the lists are not one run's:"
    od -c a | head -n 20 >&2
    od -c b | head -n 20 >&2
    return
  done
}

# Waits until the command given succeeds, while the process PID runs (at
# most 20 seconds); fails saying it never came to WHAT otherwise.
wait_until() {
  local pid=$1 what=$2 waited
  shift 2
  for ((waited = 0; waited < 2000; waited++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  "$@" && return 0
  fail "it never came to $what"
  return 1
}

case_list_a_run_made_and_another_wrote_before_its_lock() {
  if ! on_windows; then skip "Windows locks, as wine keeps them"; fi
  [[ -r /proc/locks ]] || skip "no /proc/locks to see wine's locks in"
  # Run A makes its outlist2, c, then waits for the lock of its outlist1,
  # a, which run R holds (its listing held back); meanwhile run B takes c
  # for a list that was there and writes its longer lines into it. Once A
  # has its locks, what B wrote into the list A made must go before A's
  # lines: c ends holding A's lines alone.
  local feed_r run_r status_a status_r
  standard_listing >listdata
  head -c 1000 /dev/zero | tr '\0' x >a
  mkfifo listing_r
  exec {feed_r}<>listing_r
  head -c 4096 /dev/zero >&"$feed_r"
  "${RUNNER[@]}" "$DIRSPLIT" listing_r a z >/dev/null 2>"$CAPTURE/err_r" {feed_r}>&- &
  run_r=$!
  # A takes its locks in the order of the file ids (inode numbers under
  # wine): only with a first does it wait with c unlocked.
  local ordered=0 run_a=""
  if wait_until "$run_r" "run R's lock of a" holds_a_lock a; then
    "${RUNNER[@]}" "$DIRSPLIT" listdata a c >/dev/null 2>"$CAPTURE/err_a" {feed_r}>&- &
    run_a=$!
    if wait_until "$run_a" "run A's making of c" test -e c &&
      (($(stat -c %i a) < $(stat -c %i c))); then
      ordered=1
      run_dirsplit listdata c y
      expect_status 0
      expect_stderr
    fi
  fi
  standard_listing >&"$feed_r"
  exec {feed_r}>&-
  wait "$run_r"
  status_r=$?
  status_a=0
  if [[ -n $run_a ]]; then
    wait "$run_a"
    status_a=$?
  fi
  ((FAILED)) && return
  ((ordered)) || skip "c got a lower file id than a: A locks c before it waits"
  [[ $status_r == 0 && $status_a == 0 && ! -s $CAPTURE/err_r && ! -s $CAPTURE/err_a ]] ||
    fail "statuses $status_r and $status_a: $(cat "$CAPTURE/err_r" "$CAPTURE/err_a")"
  expect_file a list_bytes 1 0 10
  expect_file c list_bytes 2 0 10
  expect_file y list_bytes 2 0 10
  expect_file z list_bytes 2 0 10
}

main "$@"
