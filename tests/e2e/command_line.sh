#!/usr/bin/env bash
# End-to-end cases: the command line and the opening phase.
#
#   DIRSPLIT=/path/to/dirsplit e2e/command_line.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

case_usage() {
  standard_listing >listdata
  local args
  for args in "" "listdata" "listdata o1" "listdata o1 o2 o3" "a b c d e"; do
    # shellcheck disable=SC2086
    run_dirsplit $args
    expect_failure "Usage: dirsplit listdata outlist1 outlist2"
    expect_absent o1
    expect_absent o2
  done
}

case_listing_cannot_be_opened() {
  touch plainfile
  local name
  # One row per cause: absent file, absent folder, a file used as a folder,
  # a name longer than the system allows.
  for name in absent no/such/listdata plainfile/listdata "$(printf 'n%.0s' {1..300})"; do
    run_dirsplit "$name" o1 o2
    expect_failure "$name: No such file or directory"
    expect_absent o1
    expect_absent o2
  done
}

case_empty_listing_path() {
  run_dirsplit "" o1 o2
  expect_failure "No such file or directory"
  expect_absent o1
  expect_absent o2
}

case_list1_cannot_be_created() {
  standard_listing >listdata
  run_dirsplit listdata nodir/o1 o2
  expect_failure "nodir/o1: No such file or directory"
  expect_absent o2
}

case_list2_cannot_be_created() {
  standard_listing >listdata
  touch plainfile
  # outlist1 is made empty, or emptied when it holds something, whether a
  # folder on outlist2's path is missing or is a file.
  local list2
  for list2 in nodir/o2 plainfile/o2; do
    rm -f o1
    run_dirsplit listdata o1 "$list2"
    expect_failure "$list2: No such file or directory"
    expect_empty o1
    head -c 1000 /dev/zero | tr '\0' x >o1
    run_dirsplit listdata o1 "$list2"
    expect_failure "$list2: No such file or directory"
    expect_empty o1
  done
}

case_names_that_lead_to_no_file() {
  # Two links that lead to each other, and a Unix socket (which no open can
  # read or write), in each role: the open says why, and outlist1 is left
  # empty when outlist2 is the name.
  standard_listing >listdata
  ln -s loopB loopA && ln -s loopA loopB
  perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die' \
    sock || fail "cannot make a socket"
  local -a rows=("loopA|Too many levels of symbolic links" "sock|No such device or address")
  local row name reason
  for row in "${rows[@]}"; do
    name=${row%%|*} reason=${row#*|}
    run_dirsplit "$name" o1 o2
    expect_failure "$name: $reason"
    expect_absent o1
    run_dirsplit listdata "$name" o2
    expect_failure "$name: $reason"
    expect_absent o2
    run_dirsplit listdata o1 "$name"
    expect_failure "$name: $reason"
    expect_empty o1
    rm -f o1
  done
}

case_too_many_open_files() {
  if on_windows; then skip "wine needs more descriptors than such a limit leaves"; fi
  need_tool prlimit "to limit the descriptors"
  starts_with_descriptor_limit 3 ||
    skip "the program cannot start with 3 descriptors (shared libraries?): $(probe_message)"
  standard_listing >listdata
  # Standard input, output and error take the three descriptors allowed.
  RUNNER=(prlimit --nofile=3 "${RUNNER[@]}")
  run_dirsplit listdata o1 o2
  expect_failure "listdata: Too many open files"
  expect_absent o1
}

case_running_program_as_a_list() {
  if on_windows; then skip "a running Linux program's file is not busy for wine's server"; fi
  need_tool sleep "to have a program running"
  # The file of a running program cannot be opened for writing ("Text file
  # busy"): it is reported as access refused, and keeps its bytes.
  standard_listing >listdata
  cp "$(command -v sleep)" busy && cp busy busy.before
  ./busy 60 &
  local running=$! waited
  for ((waited = 0; waited < 500; waited++)); do
    { : >>busy; } 2>/dev/null || break
    sleep 0.01
  done
  if { : >>busy; } 2>/dev/null; then
    kill "$running"
    skip "this system lets a running program's file be written"
  fi
  run_dirsplit listdata busy o2
  expect_failure "busy: Permission denied"
  expect_absent o2
  run_dirsplit listdata o1 busy
  expect_failure "busy: Permission denied"
  expect_empty o1
  kill "$running"
  wait "$running" 2>/dev/null
  cmp -s busy.before busy || fail "the running program's file changed"
}

case_names_directly_under_the_root_folder() {
  need_root_folder_of_its_own
  # The run's root folder is root/, which holds the program and the
  # listing, and sysfs, which says what the disks are; its names are made
  # in / itself.
  need_tool unshare "to give the run a mount namespace"
  mkdir root root/sys
  cp "$DIRSPLIT" root/dirsplit
  standard_listing >root/listdata
  local -a as_root=()
  if [[ $(id -u) != 0 ]]; then
    unshare -r true 2>/dev/null ||
      skip "no user namespace to chroot in as a user here (unshare -r fails)"
    as_root=(-r)
  fi
  # shellcheck disable=SC2016  # for the inner shell
  RUNNER=(unshare "${as_root[@]}" -m sh -c 'mount --rbind /sys root/sys && exec chroot root "$@"' sh)
  DIRSPLIT=/dirsplit
  answers_with_usage "${RUNNER[@]}" "$DIRSPLIT" ||
    skip "cannot run the program in a root folder of its own here: $(probe_message)"
  run_dirsplit /listdata /o1 /o2
  expect_status 0
  expect_stderr
  expect_file root/o1 list_bytes 1 0 10
  expect_file root/o2 list_bytes 2 0 10
  rm root/o1 root/o2
  # The run starts in its root folder.
  local -a rows=("/listdata /o1 /o1|/o1: is the same file as /o1"
                 "/listdata o1 /o1|/o1: is the same file as o1")
  local row args message
  for row in "${rows[@]}"; do
    args=${row%%|*} message=${row#*|}
    # shellcheck disable=SC2086
    run_dirsplit $args
    expect_failure "$message"
    expect_absent root/o1
  done
  # Without sysfs nothing says what a disk is made of, and nothing needs
  # to: the listing and the lists lie on one file system, where their keys
  # tell them apart.
  RUNNER=(chroot root)
  [[ ${#as_root[@]} == 0 ]] || RUNNER=(unshare -r chroot root)
  run_dirsplit /listdata /o1 /o2
  expect_status 0
  expect_stderr
  expect_file root/o1 list_bytes 1 0 10
  expect_file root/o2 list_bytes 2 0 10
}

case_names_are_checked_before_anything_is_opened() {
  # Rows whose first list cannot be made: what the names denote is checked
  # before anything is opened, so the second list is refused first (a FIFO
  # as first list would wait for a reader for ever otherwise).
  standard_listing >listdata
  local -a rows
  if on_windows; then
    # Only names no file has yet are compared by their text; an existing
    # name, like a device's, is known once opened, after the first list.
    rows=('listdata o1 O1|O1: is the same file as o1'
          "listdata o1 ./sub/../o1|./sub/../o1: is the same file as o1"
          "listdata nodir/o1 listdata|nodir/o1: No such file or directory")
  else
    mkfifo fifo
    rows=("listdata nodir/o1 listdata|listdata: is the same file as listdata"
          "listdata fifo listdata|listdata: is the same file as listdata")
  fi
  # A missing folder: no file can be made, and opening says so.
  rows+=("listdata nodir/o1 ./nodir/o1|nodir/o1: No such file or directory")
  local row args message
  RUNNER=(timeout 10 "${RUNNER[@]}")
  for row in "${rows[@]}"; do
    args=${row%%|*} message=${row#*|}
    # shellcheck disable=SC2086
    run_dirsplit $args
    expect_failure "$message"
    expect_absent nodir
    expect_absent o1
    expect_file listdata standard_listing
  done
}

# Runs the program as the unprivileged user (as_unprivileged_user): the
# program is copied into the test folder so that the user can reach it.
# Skips unless a control run as that user succeeds.
prepare_unprivileged_run() {
  if on_windows; then skip "file modes do not deny access under wine"; fi
  if [[ $(id -u) == 0 ]]; then need_tool setpriv "to drop privileges"; fi
  copy_program_for_user
  RUNNER=(as_unprivileged_user "${RUNNER[@]}")
  mkdir open && chmod 777 open
  standard_listing >open/listdata
  run_dirsplit open/listdata open/o1 open/o2
  if [[ $STATUS != 0 ]]; then
    skip "the unprivileged user cannot run the program here (status $STATUS)"
  fi
  expect_file open/o1 list_bytes 1 0 10
}

case_listing_is_unreadable_to_its_user() {
  prepare_unprivileged_run
  standard_listing >listdata
  chmod 000 listdata
  run_dirsplit listdata open/o1 open/o2
  expect_failure "listdata: Permission denied"
  expect_file open/o1 list_bytes 1 0 10
}

case_output_folder_is_unwritable_to_its_user() {
  prepare_unprivileged_run
  mkdir closed && chmod 555 closed
  run_dirsplit open/listdata closed/o1 closed/o2
  expect_failure "closed/o1: Permission denied"
  expect_absent closed/o1
  expect_absent closed/o2
}

case_list2_refused_by_its_name() {
  # outlist2's name leads nowhere a file could be made, for each reason the
  # system gives: outlist1 is made and left empty, or emptied, as when
  # outlist2 cannot be created.
  standard_listing >listdata
  ln -s loop loop
  local long
  long=$(printf 'n%.0s' {1..300})
  local -a rows=("$long|$long: No such file or directory")
  if ! on_windows; then
    mkdir sub
    rows+=("loop|loop: Too many levels of symbolic links"
           "sub/|sub/: Is a directory" "sub/..|sub/..: Is a directory")
  fi
  local row list2 message
  for row in "${rows[@]}"; do
    list2=${row%%|*} message=${row#*|}
    rm -f o1
    run_dirsplit listdata o1 "$list2"
    expect_failure "$message"
    expect_empty o1
    printf 'old' >o1
    run_dirsplit listdata o1 "$list2"
    expect_failure "$message"
    expect_empty o1
  done
}

case_links_followed_as_far_as_the_system_follows_them() {
  if on_windows; then skip "symbolic links need a privilege on Windows"; fi
  # outlist2 behind a chain of links is followed as far as the system's
  # own open follows one name (40 links, whether they stand last or among
  # its folders), and refused beyond, as a link that loops is; a link's
  # target may be as long as the system allows. One row each: the links
  # last in the name, among its folders, the length of the last
  # link's target (0: as short as it gets), and where the list lands or
  # why it cannot be had.
  standard_listing >listdata
  mkdir real
  local -a rows=(
    "40 0 0|t"
    "41 0 0|Too many levels of symbolic links"
    "1 39 0|real/t"
    "1 40 0|Too many levels of symbolic links"
    "20 20 0|real/t"
    "20 21 0|Too many levels of symbolic links"
    "1 0 4095|t"
  )
  local row last folders length outcome i target answer
  for row in "${rows[@]}"; do
    read -r last folders length <<<"${row%%|*}"
    outcome=${row#*|}
    rm -f link* dir* t real/t o1
    # dir1 -> dir2 -> ... -> real, and link1 -> link2 -> ... -> the last
    # target.
    target=real
    for ((i = folders; i >= 1; i--)); do ln -s "$target" "dir$i" && target=dir$i; done
    if ((folders > 0)); then target=$target/t; else target=t; fi
    if ((length > 0)); then
      # ./././... up to the length asked for.
      target=$(printf './%.0s' $(seq $(((length - 1) / 2))))t
      ((${#target} == length)) || fail "$row: a target of ${#target} bytes"
    fi
    for ((i = last; i >= 1; i--)); do ln -s "$target" "link$i" && target=link$i; done
    # What the system's own open says of it.
    answer=$(sh -c ': >"$1"' sh link1 2>&1 | sed 's/^.*: //')
    rm -f t real/t
    if [[ $outcome == *t ]]; then
      [[ -z $answer ]] || skip "$row: the system refuses the name here: $answer"
      run_dirsplit listdata o1 link1
      expect_status 0
      expect_stderr
      expect_file o1 list_bytes 1 0 10
      expect_file "$outcome" list_bytes 2 0 10
    else
      [[ $answer == "$outcome" ]] || skip "$row: the system says \"$answer\" here"
      run_dirsplit listdata o1 link1
      expect_failure "link1: $outcome"
      expect_empty o1
      expect_absent t
      expect_absent real/t
    fi
    [[ $FAILED == 0 ]] || { echo "in row: $row" >&2; break; }
  done
}

case_list2_in_a_folder_its_user_cannot_search() {
  prepare_unprivileged_run
  # Searched by nobody but root, so that it holds also when the suite
  # itself runs as that user (who then owns the folder).
  mkdir np && chmod 000 np
  rm -f open/o1
  run_dirsplit open/listdata open/o1 np/o2
  expect_failure "np/o2: Permission denied"
  expect_empty open/o1
}

case_paths_beyond_ascii() {
  # Names that no single Windows ANSI code page holds together; messages
  # show them in UTF-8.
  local folder="Jürgen/目录/Ωмега"
  mkdir -p "$folder"
  standard_listing >"$folder/listdata"
  run_dirsplit "$folder/listdata" "$folder/o1" "$folder/o2"
  expect_status 0
  expect_stderr
  expect_file "$folder/o1" list_bytes 1 0 10
  expect_file "$folder/o2" list_bytes 2 0 10

  run_dirsplit "$folder/absent" "$folder/o1" "$folder/o2"
  expect_failure "$folder/absent: No such file or directory"

  run_dirsplit "$folder/listdata" "$folder/o1" "$folder/./o1"
  expect_failure "$folder/./o1: is the same file as $folder/o1"
}

case_names_at_the_edges_of_each_utf8_length() {
  # The first and last characters of each UTF-8 length, in a listing's
  # name: the file is found, and a message shows the name's own bytes. One
  # row per character: as UTF-16 units (\uXXXX, passed by wide_args on
  # Windows) and as UTF-8 bytes.
  local -a rows=(
    '\u0080 \xc2\x80' '\u07FF \xdf\xbf' '\u0800 \xe0\xa0\x80'
    '\uFFFD \xef\xbf\xbd' '\uD800\uDC00 \xf0\x90\x80\x80'
    '\uDBFF\uDFFF \xf4\x8f\xbf\xbf'
  )
  if on_windows; then RUNNER=("${RUNNER[@]}" "$DIRSPLIT_WIDE_ARGS"); fi
  local row units bytes name
  for row in "${rows[@]}"; do
    read -r units bytes <<<"$row"
    bytes=$(printf '%b' "$bytes")
    name=$bytes
    if on_windows; then name=$units; fi
    standard_listing >"L$bytes"
    run_dirsplit "L$name" o1 o2
    expect_success
    run_dirsplit "L${name}x" o1 o2
    expect_failure "L${bytes}x: No such file or directory"
    rm -f -- "L$bytes" o1 o2
  done
}

case_names_that_are_no_valid_path() {
  if ! on_windows; then skip "every such name is a valid path on POSIX systems"; fi
  standard_listing >listdata
  local name
  for name in 'a<b' 'a|b' 'a?b' 'a*b' 'a"b' 'o1/'; do
    run_dirsplit "$name" o1 o2
    expect_failure "$name: No such file or directory"
    expect_absent o1
    run_dirsplit listdata "$name" o2
    expect_failure "$name: No such file or directory"
    expect_absent o2
    run_dirsplit listdata o1 "$name"
    expect_failure "$name: No such file or directory"
    expect_empty o1
    rm -f o1
  done
}

case_lone_surrogate_names_its_own_file() {
  if ! on_windows; then skip "POSIX arguments are bytes, passed on as they are"; fi
  # A name holding a lone surrogate (U+D800) must not open the file whose
  # name has U+FFFD in its place. Wine keeps no file of the first name, so
  # the listing is missing; the message shows the surrogate as U+FFFD.
  standard_listing >$'a\xEF\xBF\xBD'
  "${RUNNER[@]}" "$DIRSPLIT_WIDE_ARGS" "$DIRSPLIT" 'a\uD800' o1 o2 \
    >"$CAPTURE/stdout" 2>"$CAPTURE/stderr"
  STATUS=$?
  expect_failure $'a\xEF\xBF\xBD: No such file or directory'
  expect_absent o1
  # The same run with U+FFFD itself reads that file.
  "${RUNNER[@]}" "$DIRSPLIT_WIDE_ARGS" "$DIRSPLIT" 'a\uFFFD' o1 o2 \
    >"$CAPTURE/stdout" 2>"$CAPTURE/stderr"
  STATUS=$?
  expect_success
}

case_paths_longer_than_windows_allows_plainly() {
  # A folder whose absolute path is over 300 characters: past what the
  # plain Windows file functions take without the long-path policy. The
  # program is given absolute paths, in the platform's own spelling.
  local part unix_folder=.
  part=$(printf 'f%.0s' {1..100})
  for _ in 1 2 3; do unix_folder=$unix_folder/$part; done
  mkdir -p "$unix_folder"
  unix_folder=$(cd "$unix_folder" && pwd)
  ((${#unix_folder} > 300)) || fail "the folder's path is only ${#unix_folder} characters"
  standard_listing >"$unix_folder/listdata"
  local folder=$unix_folder/
  if on_windows; then folder=Z:${unix_folder//\//\\}\\; fi
  run_dirsplit "${folder}listdata" "${folder}o1" "${folder}o2"
  expect_status 0
  expect_stderr
  expect_file "$unix_folder/o1" list_bytes 1 0 10
  expect_file "$unix_folder/o2" list_bytes 2 0 10
  # Messages show the path as it was typed.
  run_dirsplit "${folder}absent" "${folder}o1" "${folder}o2"
  expect_failure "${folder}absent: No such file or directory"
}

case_arguments_starting_with_a_dash_are_paths() {
  standard_listing >-l
  run_dirsplit -l -- -o
  expect_status 0
  expect_stderr
  expect_file -- list_bytes 1 0 10
  expect_file -o list_bytes 2 0 10
}

main "$@"
