#!/usr/bin/env bash
# End-to-end cases for dirsplit.
#
#   DIRSPLIT=/path/to/dirsplit [DIRSPLIT_RUNNER="emulator args"] e2e.sh CASE
#
# Each case_<name> function below is one test: it runs the program in a
# fresh temporary folder and pins the exit status, the exact bytes of
# standard error, an empty standard output, and the exact bytes of both
# lists. Exit status: 0 passed, 1 failed, 77 skipped (with the reason).
set -u

: "${DIRSPLIT:?DIRSPLIT must name the program under test}"
read -r -a RUNNER <<<"${DIRSPLIT_RUNNER:-}"
FAILED=0

# ---------------------------------------------------------------------------
# Builders

# One byte given as a decimal number.
byte() { printf "\\$(printf '%03o' "$1")"; }

# A 16-byte directory record: NAME zero-padded to six bytes, six bytes that
# the program ignores, the GROUP and SLOT bytes, two more ignored bytes.
record() {
  local name=$1 group=$2 slot=$3
  printf '%s' "$name"
  head -c $((6 - ${#name})) /dev/zero
  printf 'PLAYER'
  byte "$group"
  byte "$slot"
  printf '\377\000'
}

# The rows of the built-in table, one line each: the name, the group and
# slot bytes its record in the standard listing holds, then the line that
# outlist1 and the line that outlist2 must hold for it. (The table is
# written out here again on purpose, not taken from the program: the tests
# check the program against what the lists must say.)
ROWS=(
  "PLAYER 5 14    | PLAYER 5 14 6 1        | PLAYER 0 5 14"
  "d.0000 2 1     | d.0000 2 1 3 12        | d.0000 0 2 1"
  "d.0001 7 16    | d.0001 7 16 9 11       | d.0001 0 7 16"
  "d.0002 4 5     | d.0002 4 5 5 16        | d.0002 0 4 5"
  "d.0003 10 6    | d.0003 10 6 12 1       | d.0003 0 10 6"
  "d.0004 0 0     | d.0004 0 0 1 11        | d.0004 0 0 0"
  "d.0005 255 200 | d.0005 255 200 257 195 | d.0005 0 255 200"
  "d.0006 3 13    | d.0006 3 13 5 8        | d.0006 0 3 13"
  "d.0007 0 16    | d.0007 0 16 2 11       | d.0007 0 0 16"
  "d.0008 1 1     | d.0008 1 1 2 12        | d.0008 0 1 1"
  "d.0009 20 9    | d.0009 20 9 22 4       | d.0009 0 20 9"
)
NAMES=() RECORD_GROUPS=() RECORD_SLOTS=() LINES1=() LINES2=()
for row in "${ROWS[@]}"; do
  IFS='|' read -r fields line1 line2 <<<"$row"
  read -r name group slot <<<"$fields"
  NAMES+=("$name") RECORD_GROUPS+=("$group") RECORD_SLOTS+=("$slot")
  read -r line1 <<<"$line1"
  read -r line2 <<<"$line2"
  LINES1+=("$line1") LINES2+=("$line2")
done
unset row fields line1 line2 name group slot

# The record of table row I with its standard position.
row_record() { record "${NAMES[$1]}" "${RECORD_GROUPS[$1]}" "${RECORD_SLOTS[$1]}"; }

# A listing with every row except those named in the arguments, in an order
# unlike the table's, among near names that must not match, and with later
# duplicates that must not win.
standard_listing() {
  local order=(3 10 0 7 1 9 2 5 8 4 6) kept=() i skip
  for i in "${order[@]}"; do
    for skip in "$@"; do [[ ${NAMES[$i]} == "$skip" ]] && continue 2; done
    kept+=("$i")
  done
  record player 1 1
  record PLAYE 1 1
  for i in "${kept[@]}"; do
    row_record "$i"
    record d.0010 9 9
  done
  for i in "${kept[@]}"; do record "${NAMES[$i]}" 99 99; done
}

# The CR LF lines of list 1 (or 2) for table rows FIRST to LAST.
list_bytes() {
  local list=$1 first=$2 last=$3 i
  for ((i = first; i <= last; i++)); do
    if [[ $list == 1 ]]; then printf '%s\r\n' "${LINES1[$i]}"
    else printf '%s\r\n' "${LINES2[$i]}"; fi
  done
}

# ---------------------------------------------------------------------------
# Running and checking

fail() { echo "FAIL: $*" >&2; FAILED=1; }
skip() { echo "SKIP: $*" >&2; exit 77; }
# need_tool COMMAND [WHY]: skips without COMMAND, or fails under CI=true.
# shellcheck source=tests/tool_check.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check.sh"

on_windows() { [[ ${DIRSPLIT_PLATFORM:-} == windows ]]; }
# A Linux program for another processor, run under qemu-user: a tracer or
# /proc/self/fd would see the emulator, not the program.
on_emulator() { [[ -n ${DIRSPLIT_RUNNER:-} ]] && ! on_windows; }

# Runs the program with the given arguments; leaves STATUS and the captured
# streams, and checks that standard output stayed empty.
run_dirsplit() {
  "${RUNNER[@]}" "$DIRSPLIT" "$@" >"$CAPTURE/stdout" 2>"$CAPTURE/stderr"
  STATUS=$?
  [[ -s $CAPTURE/stdout ]] && fail "output on standard output: $(od -c "$CAPTURE/stdout" | head -n 5)"
  return 0
}

# Compares FILE with the bytes in $CAPTURE/expected, showing both on a
# difference.
expect_bytes() {
  local what=$1 file=$2
  [[ $file == /* ]] || file=./$file
  if [[ ! -f $file ]]; then fail "$what: $file does not exist"; return; fi
  if ! cmp -s "$CAPTURE/expected" "$file"; then
    fail "$what differs. Expected:"
    od -c "$CAPTURE/expected" | head -n 20 >&2
    echo "Got:" >&2
    od -c "$file" | head -n 20 >&2
  fi
}

expect_status() {
  [[ $STATUS == "$1" ]] || fail "exit status $STATUS, expected $1"
}

# The exact message lines, each given without its CR LF.
expect_stderr() {
  local line
  for line in "$@"; do printf '%s\r\n' "$line"; done >"$CAPTURE/expected"
  expect_bytes "standard error" "$CAPTURE/stderr"
}

# Expects FILE to hold exactly what the command after it prints.
expect_file() {
  local file=$1
  shift
  "$@" >"$CAPTURE/expected"
  expect_bytes "$file" "$file"
}

expect_empty() { : >"$CAPTURE/expected"; expect_bytes "$1" "$1"; }
expect_absent() { [[ ! -e $1 && ! -L $1 ]] || fail "$1 exists but should not"; }

# Expects the run to have failed with exactly the message lines given.
expect_failure() { expect_status 1; expect_stderr "$@"; }

# Expects the single message "PATH: REASON", with the reason the platform
# gives: NATIVE, or WINDOWS for the Windows C runtime.
expect_failure_with_reason() {
  local path=$1 native=$2 windows=$3
  if on_windows; then expect_failure "$path: $windows"
  else expect_failure "$path: $native"; fi
}

# Whether the program starts (and prints its usage line) with at most N
# open descriptors: one linked with shared libraries needs descriptors to
# open them on.
starts_with_descriptor_limit() {
  { prlimit --nofile="$1" "$DIRSPLIT"; [[ $? == 1 ]]; } >/dev/null 2>&1
}

# Runs a command with no descriptors but 0, 1 and 2, so that the program's
# own are numbered from 3: the listing, then what the lists need.
only_standard_descriptors() (
  local fd
  for fd in $(ls /proc/$BASHPID/fd); do
    ((fd > 2)) && eval "exec $fd>&-"
  done
  exec "$@"
)

# Expects a complete, successful run into lists o1 and o2.
expect_success() {
  expect_status 0
  expect_stderr
  expect_file o1 list_bytes 1 0 10
  expect_file o2 list_bytes 2 0 10
}

# Expects a complete, successful run into lists LIST1 and o2.
expect_success_in() {
  expect_status 0
  expect_stderr
  expect_file "$1" list_bytes 1 0 10
  expect_file o2 list_bytes 2 0 10
}

# ---------------------------------------------------------------------------
# The command line and the opening phase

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
  # outlist1 is made empty, or emptied when it holds something.
  run_dirsplit listdata o1 nodir/o2
  expect_failure "nodir/o2: No such file or directory"
  expect_empty o1
  head -c 1000 /dev/zero | tr '\0' x >o1
  run_dirsplit listdata o1 nodir/o2
  expect_failure "nodir/o2: No such file or directory"
  expect_empty o1
}

case_too_many_open_files() {
  if on_windows; then skip "wine needs more descriptors than such a limit leaves"; fi
  need_tool prlimit "to limit the descriptors"
  starts_with_descriptor_limit 3 ||
    skip "the program cannot start with 3 descriptors (shared libraries)"
  standard_listing >listdata
  # Standard input, output and error take the three descriptors allowed.
  RUNNER=(prlimit --nofile=3 "${RUNNER[@]}")
  run_dirsplit listdata o1 o2
  expect_failure "listdata: Too many open files"
  expect_absent o1
}

case_names_are_checked_before_anything_is_opened() {
  # Rows whose first list cannot be made: what the names denote is checked
  # before anything is opened, so the second list is refused first (a FIFO
  # as first list would wait for a reader for ever otherwise).
  standard_listing >listdata
  local -a rows=("listdata nodir/o1 listdata|listdata: is the same file as listdata")
  if on_windows; then
    rows+=('listdata nodir\o1 NODIR\O1|NODIR\O1: is the same file as nodir\o1'
           "listdata nodir/o1 ./nodir/o1|./nodir/o1: is the same file as nodir/o1")
  else
    mkfifo fifo
    # A missing folder: no file can be made, and opening says so.
    rows+=("listdata nodir/o1 ./nodir/o1|nodir/o1: No such file or directory"
           "listdata fifo listdata|listdata: is the same file as listdata")
  fi
  local row args message
  RUNNER=(timeout 10 "${RUNNER[@]}")
  for row in "${rows[@]}"; do
    args=${row%%|*} message=${row#*|}
    # shellcheck disable=SC2086
    run_dirsplit $args
    expect_failure "$message"
    expect_absent nodir
    expect_file listdata standard_listing
  done
}

# Runs the program as an unprivileged user when the tests run as root (as
# CI does), since permission bits do not stop root: the program is copied
# into the test folder so that the user can reach it. Skips unless a
# control run as that user succeeds.
UNPRIVILEGED=65534
as_unprivileged_user() {
  if [[ $(id -u) != 0 ]]; then "$@"; return; fi
  setpriv --reuid=$UNPRIVILEGED --regid=$UNPRIVILEGED --clear-groups "$@"
}
prepare_unprivileged_run() {
  if on_windows; then skip "file modes do not deny access under wine"; fi
  if [[ $(id -u) == 0 ]]; then need_tool setpriv "to drop privileges"; fi
  chmod 755 .
  cp "$DIRSPLIT" ./dirsplit-copy && chmod 755 ./dirsplit-copy
  DIRSPLIT=$PWD/dirsplit-copy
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

case_paths_beyond_ascii() {
  # Names that no single Windows ANSI code page holds together; messages
  # show them in UTF-8.
  local dir="Jürgen/目录/Ωмега"
  mkdir -p "$dir"
  standard_listing >"$dir/listdata"
  run_dirsplit "$dir/listdata" "$dir/o1" "$dir/o2"
  expect_status 0
  expect_stderr
  expect_file "$dir/o1" list_bytes 1 0 10
  expect_file "$dir/o2" list_bytes 2 0 10

  run_dirsplit "$dir/absent" "$dir/o1" "$dir/o2"
  expect_failure "$dir/absent: No such file or directory"

  run_dirsplit "$dir/listdata" "$dir/o1" "$dir/./o1"
  expect_failure "$dir/./o1: is the same file as $dir/o1"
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
  local part unix_dir=.
  part=$(printf 'f%.0s' {1..100})
  for _ in 1 2 3; do unix_dir=$unix_dir/$part; done
  mkdir -p "$unix_dir"
  unix_dir=$(cd "$unix_dir" && pwd)
  ((${#unix_dir} > 300)) || fail "the folder's path is only ${#unix_dir} characters"
  standard_listing >"$unix_dir/listdata"
  local dir=$unix_dir/
  if on_windows; then dir=Z:${unix_dir//\//\\}\\; fi
  run_dirsplit "${dir}listdata" "${dir}o1" "${dir}o2"
  expect_status 0
  expect_stderr
  expect_file "$unix_dir/o1" list_bytes 1 0 10
  expect_file "$unix_dir/o2" list_bytes 2 0 10
  # Messages show the path as it was typed.
  run_dirsplit "${dir}absent" "${dir}o1" "${dir}o2"
  expect_failure "${dir}absent: No such file or directory"
}

case_arguments_starting_with_a_dash_are_paths() {
  standard_listing >-l
  run_dirsplit -l -- -o
  expect_status 0
  expect_stderr
  expect_file -- list_bytes 1 0 10
  expect_file -o list_bytes 2 0 10
}

# ---------------------------------------------------------------------------
# Conversion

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

# ---------------------------------------------------------------------------
# Failures that a naive reading of the listing would hide

case_cut_short_record_is_refused() {
  # One row per listing: how many rows' records come whole, to how many
  # bytes the next row's record is cut, the message, and how many rows'
  # lines the lists then hold. Bytes 14 and 15 are never needed.
  local -a rows=(
    "0 12 | listdata: record for PLAYER is cut short | 0"
    "2 6  | listdata: record for d.0001 is cut short | 2"
    "2 11 | listdata: record for d.0001 is cut short | 2"
    "2 12 | listdata: record for d.0001 is cut short | 2"
    "2 13 | listdata: record for d.0001 is cut short | 2"
    "2 14 | File not found! d.0002                   | 3"
    "2 15 | File not found! d.0002                   | 3"
  )
  local row shape message listed whole length i
  for row in "${rows[@]}"; do
    IFS='|' read -r shape message listed <<<"$row"
    read -r whole length <<<"$shape"
    read -r message <<<"$message"
    { for ((i = 0; i < whole; i++)); do row_record $i; done
      row_record "$whole" | head -c "$length"; } >listdata
    run_dirsplit listdata o1 o2
    expect_failure "$message"
    expect_file o1 list_bytes 1 0 $((listed - 1))
    expect_file o2 list_bytes 2 0 $((listed - 1))
  done
}

case_listing_is_a_folder() {
  mkdir folder
  run_dirsplit folder o1 o2
  if on_windows; then
    expect_failure "folder: Permission denied"
    expect_absent o1
  else
    # It opens, and the first read fails.
    expect_failure "folder: Is a directory"
    expect_empty o1
    expect_empty o2
  fi
}

case_listing_read_error() {
  if [[ ! -r /proc/self/mem ]]; then skip "no /proc/self/mem to fail a read"; fi
  # Offset 0 of a process's memory is never mapped: reading it fails. Wine
  # reports that as ERROR_NOT_READY, a failing medium.
  run_dirsplit /proc/self/mem o1 o2
  expect_failure "/proc/self/mem: Input/output error"
  expect_empty o1
  expect_empty o2
}

case_list_write_failures_are_reported() {
  if [[ ! -w /dev/full ]]; then skip "no /dev/full to fail a write"; fi
  standard_listing >listdata
  run_dirsplit listdata /dev/full o2
  expect_failure "/dev/full: No space left on device"
  expect_file o2 list_bytes 2 0 10

  run_dirsplit listdata o1 /dev/full
  expect_failure "/dev/full: No space left on device"
  expect_file o1 list_bytes 1 0 10

  # Both fail: the first list is reported. (Under wine a Unix device looks
  # like a regular file, so one device as both lists is refused there.)
  if ! on_windows; then
    run_dirsplit listdata /dev/full /dev/full
    expect_failure "/dev/full: No space left on device"
  fi
}

case_write_failure_after_not_found() {
  if [[ ! -w /dev/full ]]; then skip "no /dev/full to fail a write"; fi
  standard_listing d.0001 >listdata
  run_dirsplit listdata o1 /dev/full
  expect_failure "File not found! d.0001" "/dev/full: No space left on device"
  expect_file o1 list_bytes 1 0 1
}

case_file_size_limit() {
  # A limit of 0 blocks: every write past it fails with EFBIG, and raises
  # SIGXFSZ, which would end the program without a word. The limit holds
  # for the captured streams too, so they go through pipes.
  standard_listing >listdata
  limited() {
    local out err out_pid err_pid status
    exec {out}> >(cat >"$CAPTURE/stdout")
    out_pid=$!
    exec {err}> >(cat >"$CAPTURE/stderr")
    err_pid=$!
    # The signal the limit raises is left as the shell has it: the program
    # must keep it from ending the run. (Windows has no such signal; under
    # wine it would reach wine itself, which the program cannot govern.)
    (if on_windows; then trap '' XFSZ; fi
     ulimit -f 0 && exec "$@") >&"$out" 2>&"$err"
    status=$?
    # Both copies must be complete before the captures are compared.
    exec {out}>&- {err}>&-
    wait "$out_pid" "$err_pid"
    return "$status"
  }
  RUNNER=(limited "${RUNNER[@]}")
  run_dirsplit listdata o1 o2
  # Wine reports the failed write as an error of the medium.
  expect_failure_with_reason o1 "File too large" "Input/output error"
  expect_empty o1
  expect_empty o2
}

case_standard_error_unwritable() {
  if [[ ! -w /dev/full ]]; then skip "no /dev/full to fail a write"; fi
  # The message cannot be written; the status still tells.
  "${RUNNER[@]}" "$DIRSPLIT" absent o1 o2 >"$CAPTURE/stdout" 2>/dev/full
  STATUS=$?
  expect_status 1
  expect_empty "$CAPTURE/stdout"
  expect_absent o1
}

case_list_whose_reader_has_gone() {
  if on_windows; then skip "no named pipes in the Unix sense on Windows"; fi
  standard_listing >listdata.bytes
  mkfifo listdata o1
  # The program opens the listing, then o1, then waits for the listing's
  # bytes; they come only once o1's reader has gone.
  "${RUNNER[@]}" "$DIRSPLIT" listdata o1 o2 >"$CAPTURE/stdout" 2>"$CAPTURE/stderr" &
  local program=$!
  exec {feed}>listdata {reader}<o1
  exec {reader}<&-
  cat listdata.bytes >&"$feed"
  exec {feed}>&-
  wait "$program"
  STATUS=$?
  expect_failure "o1: Broken pipe"
  expect_file o2 list_bytes 2 0 10
}

case_standard_error_on_a_pipe_without_reader() {
  if on_windows; then skip "no named pipes in the Unix sense on Windows"; fi
  mkfifo errors
  # Held open for reading and writing, the pipe opens for writing without a
  # wait; then its only reader goes.
  exec {both}<>errors {writer}>errors
  exec {both}<&-
  "${RUNNER[@]}" "$DIRSPLIT" absent o1 o2 >"$CAPTURE/stdout" 2>&"$writer"
  STATUS=$?
  exec {writer}>&-
  expect_status 1
  expect_empty "$CAPTURE/stdout"
}

case_closed_standard_streams() {
  # With 0, 1 and 2 closed, the lists would be opened as descriptors 2 and
  # up, and the message would land in a list.
  standard_listing d.0001 >listdata
  if on_windows; then
    # Wine itself does not start a program without a standard input.
    "${RUNNER[@]}" "$DIRSPLIT" listdata o1 o2 >&- 2>&-
  else
    "${RUNNER[@]}" "$DIRSPLIT" listdata o1 o2 <&- >&- 2>&-
  fi
  STATUS=$?
  expect_status 1
  expect_file o1 list_bytes 1 0 1
  expect_file o2 list_bytes 2 0 1
}

case_pipe_listing_whose_writer_stays_open() {
  if on_windows; then skip "no named pipes in the Unix sense on Windows"; fi
  standard_listing >listdata.bytes
  mkfifo listdata
  # Every record arrives at once, then the writer waits: the run must end
  # without waiting for the end of the input.
  { cat listdata.bytes; exec sleep 60; } >listdata &
  local writer=$!
  RUNNER=(timeout 20 "${RUNNER[@]}")
  run_dirsplit listdata o1 o2
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  expect_success
}

case_read_error_after_rows_were_found() {
  if on_windows; then skip "strace cannot fail the reads of a program under wine"; fi
  if on_emulator; then skip "strace would fail the emulator's reads, not the program's"; fi
  need_tool strace "to fail a read"
  # PLAYER and d.0000 come in the first 128 KiB block; the second read,
  # which fails, would have brought the rest.
  { row_record 0; row_record 1; head -c $((3 * 131072)) /dev/zero
    standard_listing PLAYER d.0000; } >listdata
  # The read that fails is the listing's second 128 KiB read, counted among
  # all of the process's reads (a sanitized build reads its libraries too).
  # (A sanitized build's leak check cannot run under a tracer.)
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  strace -qq -o "$CAPTURE/reads" -e trace=read -e raw=read "$DIRSPLIT" listdata o1 o2 2>/dev/null
  [[ -s $CAPTURE/reads ]] || skip "strace cannot trace here"
  local nth
  nth=$(awk '/, 0x20000\)/ { if (++blocks == 2) { print NR; exit } }' "$CAPTURE/reads")
  [[ -n $nth ]] || fail "the listing was not read in two blocks"
  RUNNER=(strace -qq -o /dev/null -e trace=read -e inject=read:error=EIO:when="$nth")
  run_dirsplit listdata o1 o2
  expect_failure "listdata: Input/output error"
  expect_file o1 list_bytes 1 0 1
  expect_file o2 list_bytes 2 0 1
}

case_out_of_memory() {
  if on_windows; then skip "wine needs more address space than any such limit"; fi
  if on_emulator; then skip "the emulator needs more address space than any such limit"; fi
  if [[ -n ${DIRSPLIT_SANITIZED:-} ]]; then
    skip "a sanitized build reserves more address space than any such limit"
  fi
  need_tool prlimit "to limit the address space"
  # Three arguments of 120 kB: the copies the program makes of them need
  # more memory than its start does. Between the least address space that
  # lets the program start and the most it needs, its allocations fail.
  local long reported=0 kib line
  long=$(printf './%.0s' {1..60000})listdata
  for ((kib = 1024; kib <= 8192; kib += 32)); do
    # (The shell's own report of a start that failed is not kept.)
    { prlimit --as=$((kib * 1024)) "$DIRSPLIT" "$long" "$long" "$long" \
        >"$CAPTURE/stdout" 2>"$CAPTURE/stderr"; } 2>/dev/null
    STATUS=$?
    if grep -q -e bad_alloc -e terminate "$CAPTURE/stderr"; then
      fail "at $kib KiB: a runtime's message: $(head -c 200 "$CAPTURE/stderr")"
    fi
    [[ $STATUS == 134 ]] && fail "at $kib KiB: aborted"
    if [[ $STATUS == 0 || $STATUS == 1 ]]; then
      # Whatever happened, one message line.
      [[ $(tr -cd '\n' <"$CAPTURE/stderr" | wc -c) == 1 ]] &&
        [[ $(tail -c 2 "$CAPTURE/stderr" | od -An -c | tr -d ' ') == '\r\n' ]] ||
        fail "at $kib KiB: not one message line: $(head -c 200 "$CAPTURE/stderr" | od -c | head -n 3)"
      printf 'Cannot allocate memory\r\n' >"$CAPTURE/expected"
      cmp -s "$CAPTURE/expected" "$CAPTURE/stderr" && reported=$((reported + 1))
    fi
  done
  ((reported > 0)) || fail "no limit made an allocation fail once the program ran"
}

case_read_only_file_system() {
  if on_windows; then
    skip "wine's server opens files outside the test's mount namespace"
  fi
  standard_listing >listdata
  mkdir ro
  # A private mount namespace in which ro/ is a read-only bind mount.
  need_tool unshare "for a private mount namespace"
  need_tool mount
  in_read_only_mount() {
    unshare -m sh -c 'mount --bind ro ro && mount -o remount,bind,ro ro && exec "$@"' sh "$@"
  }
  if ! in_read_only_mount true 2>/dev/null; then
    skip "cannot make a read-only mount here (needs unshare -m and mount)"
  fi
  RUNNER=(in_read_only_mount "${RUNNER[@]}")
  run_dirsplit listdata ro/o1 ro/o2
  expect_failure "ro/o1: Read-only file system"
  expect_absent ro/o1
}

case_same_file_is_refused() {
  # One row per way of naming a file twice: the arguments and the message.
  # Beforehand the folder holds listdata, old (which must keep its bytes),
  # a hard link and a symbolic link to listdata, a symbolic link "dangling"
  # to a file "target" not made yet, and a link "dirlink" to the folder
  # itself; afterwards nothing else. @PWD@ is the folder, @WPWD@ the same as
  # a Windows path.
  local -a rows=(
    "listdata listdata o2|listdata: is the same file as listdata"
    "listdata o1 ./listdata|./listdata: is the same file as listdata"
    "listdata sub/../listdata o2|sub/../listdata: is the same file as listdata"
    "listdata o1 @PWD@/listdata|@PWD@/listdata: is the same file as listdata"
    "listdata o1 o1|o1: is the same file as o1"
    "listdata o1 ./o1|./o1: is the same file as o1"
    "listdata old ./old|./old: is the same file as old"
  )
  if ! on_windows && ! on_emulator; then
    rows+=(
      # Names that meet only once an output is open: the program's
      # descriptor 4 is the folder the first output lies in, 5 the output
      # itself (made without a name when it does not exist).
      "listdata o1 /proc/self/fd/5|/proc/self/fd/5: is the same file as o1"
      "listdata old /proc/self/fd/5|/proc/self/fd/5: is the same file as old"
    )
  fi
  if ! on_windows; then
    rows+=(
      "listdata hard o2|hard: is the same file as listdata"
      "listdata o1 soft|soft: is the same file as listdata"
      # The link leads to the second output.
      "listdata dangling target|target: is the same file as dangling"
    )
  else
    rows+=(
      "listdata LISTDATA o2|LISTDATA: is the same file as listdata"
      # Spellings that only the system resolves.
      'listdata o1 \\?\@WPWD@\o1|\\?\@WPWD@\o1: is the same file as o1'
      'listdata old \\?\@WPWD@\old|\\?\@WPWD@\old: is the same file as old'
      'listdata o1 //?/Z:@PWD@/o1|//?/Z:@PWD@/o1: is the same file as o1'
      'listdata o1 @WPWD@\o1\.|@WPWD@\o1\.: is the same file as o1'
      'listdata o1 dirlink\o1|dirlink\o1: is the same file as o1'
    )
  fi
  [[ -d /proc/self/fd ]] && RUNNER=(only_standard_descriptors "${RUNNER[@]}")
  local row args message windows_pwd=Z:${PWD//\//\\}
  for row in "${rows[@]}"; do
    args=${row%%|*} message=${row#*|}
    args=${args//@WPWD@/$windows_pwd} message=${message//@WPWD@/$windows_pwd}
    args=${args//@PWD@/$PWD} message=${message//@PWD@/$PWD}
    rm -rf -- * && mkdir sub
    standard_listing >listdata
    printf 'keep' >old
    ln -s . dirlink
    if ! on_windows; then
      ln listdata hard && ln -s listdata soft && ln -s target dangling
    fi
    # shellcheck disable=SC2086
    run_dirsplit $args
    expect_failure "$message"
    expect_file listdata standard_listing
    expect_file old printf keep
    expect_absent o1
    expect_absent o2
    expect_absent target
  done
}

case_same_file_through_a_bind_mount() {
  if on_windows; then
    skip "wine's server opens files outside the test's mount namespace"
  fi
  mkdir a b
  standard_listing >a/listdata
  need_tool unshare "for a private mount namespace"
  need_tool mount
  # a/o and b/o are one file only inside the namespace, once it exists.
  with_b_bound_to_a() {
    unshare -m sh -c 'mount --bind a b && exec "$@"' sh "$@"
  }
  if ! with_b_bound_to_a true 2>/dev/null; then
    skip "cannot bind-mount here (needs unshare -m and mount)"
  fi
  RUNNER=(with_b_bound_to_a "${RUNNER[@]}")
  run_dirsplit a/listdata a/o b/o
  expect_failure "b/o: is the same file as a/o"
  expect_absent a/o
}

case_devices_may_serve_as_both_lists() {
  local device=/dev/null
  if on_windows; then device=NUL; fi
  standard_listing >listdata
  run_dirsplit listdata "$device" "$device"
  expect_status 0
  expect_stderr
  # And as listing and list at once: it is read as an empty listing.
  run_dirsplit "$device" "$device" o2
  expect_failure "File not found! PLAYER"
  expect_empty o2
}

# ---------------------------------------------------------------------------
# Same-file checks that cannot be fooled: they fail closed where they cannot
# see, and the clean-up removes only what the run made, through what it holds

# Skips unless strace can trace here, and keeps a sanitized build's leak
# check, which cannot run under a tracer, out of the way.
need_strace() {
  if on_windows; then skip "strace cannot trace a program under wine"; fi
  if on_emulator; then skip "strace would trace the emulator, not the program"; fi
  need_tool strace "to provoke the fault"
  strace -qq -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# Prints the descriptor the program opens the first list FILE on, in a run
# of the arguments that follow (with only the standard descriptors open).
# (FILE names the list for the reader; the first one opened for writing is
# it.)
list_descriptor() {
  local file=$1
  shift
  only_standard_descriptors strace -qq -o "$CAPTURE/opens" -e trace=open,openat \
    "$DIRSPLIT" "$@" >/dev/null 2>&1
  # The first list is the first file opened for writing: by its last part
  # in its folder, or made there without a name.
  sed -n "s|^open.*, O_WRONLY.*) = \([0-9]*\)\$|\1|p" "$CAPTURE/opens" | head -n 1
  rm -f "${@:2}"
}

case_identity_that_cannot_be_read_is_refused() {
  need_strace
  if [[ -n ${DIRSPLIT_SANITIZED:-} ]]; then
    skip "a sanitized build's runtime makes stat calls of its own"
  fi
  # Each stat-family call of a run fails in turn: the run must refuse, with
  # one of its paths and the reason, and leave nothing made or changed.
  local -a rows=("listdata listdata o2" "listdata o1 listdata" "listdata o1 @FD@")
  local row args calls nth fd
  standard_listing >listdata
  for row in "${rows[@]}"; do
    if [[ $row == *@FD@* ]]; then
      fd=$(list_descriptor o1 listdata o1 o2)
      [[ -n $fd ]] || fail "no descriptor found for o1"
      row=${row//@FD@//proc/self/fd/$fd}
    fi
    read -r -a args <<<"$row"
    only_standard_descriptors strace -qq -o "$CAPTURE/stats" -e trace=%fstat \
      "$DIRSPLIT" "${args[@]}" >/dev/null 2>&1
    calls=$(wc -l <"$CAPTURE/stats")
    ((calls >= 2)) || fail "$row: only $calls stat calls"
    # Without a fault the run is refused as naming one file twice.
    RUNNER=(only_standard_descriptors)
    run_dirsplit "${args[@]}"
    expect_status 1
    grep -q 'is the same file as' "$CAPTURE/stderr" || fail "$row is not refused"
    cp "$CAPTURE/stderr" "$CAPTURE/refusal"
    for ((nth = 1; nth <= calls; nth++)); do
      RUNNER=(only_standard_descriptors strace -qq -o /dev/null -e trace=%fstat
              -e inject=%fstat:error=EIO:when=$nth)
      run_dirsplit "${args[@]}"
      expect_status 1
      # That refusal (when the call that failed came after it), or the
      # failure of a check, with its path.
      grep -qxF -e "listdata: Input/output error"$'\r' \
        -e "${args[1]}: Input/output error"$'\r' \
        -e "${args[2]}: Input/output error"$'\r' \
        -e "$(tr -d '\r\n' <"$CAPTURE/refusal")"$'\r' "$CAPTURE/stderr" &&
        [[ $(wc -l <"$CAPTURE/stderr") == 1 ]] ||
        fail "$row, stat call $nth failing: $(od -c "$CAPTURE/stderr" | head -n 4)"
      expect_file listdata standard_listing
      expect_absent o2
      # A list the run made is removed again, unless the very check that
      # it is still the run's own file is the call that failed.
      [[ -e o1 ]] && expect_empty o1
      rm -f o1
    done
  done
}

case_link_turned_to_the_listing_is_never_removed() {
  if on_windows; then skip "the exchange of two names is a Linux call"; fi
  [[ -x ${DIRSPLIT_SWAP_NAMES:-} ]] || skip "no swap_names helper built"
  # o1 is a symbolic link that another process keeps turning between a
  # file not made yet and the listing.
  standard_listing >listdata
  cp listdata listdata.before
  ln -s target o1 && ln -s listdata other
  "${RUNNER[@]}" "$DIRSPLIT_SWAP_NAMES" o1 other 60 &
  local swapper=$! run
  # (The program before this check lost the listing in about one run in
  # six.)
  for ((run = 0; run < 100; run++)); do
    run_dirsplit listdata o1 o2
    # Every safe outcome: written through the link, refused as the
    # listing, or refused after the name kept changing.
    if [[ $STATUS == 1 ]] && grep -q 'File exists' "$CAPTURE/stderr"; then
      expect_stderr "o1: File exists"
    elif [[ $STATUS == 1 ]]; then
      expect_stderr "o1: is the same file as listdata"
    else
      expect_status 0
    fi
    if ! cmp -s listdata.before listdata; then
      fail "run $run: the listing was changed or removed"
      break
    fi
    rm -f target o2
  done
  kill "$swapper" 2>/dev/null
  wait "$swapper" 2>/dev/null
}

case_list_made_in_a_folder_swapped_for_a_link() {
  need_strace
  # The list made for the check is removed while its folder has been moved
  # away and a link to another folder put in its name: only the list the
  # run made may go, not the user's file in the other folder.
  standard_listing >listdata
  mkdir d victim
  printf 'keep' >victim/o1
  local fd
  fd=$(list_descriptor d/o1 listdata d/o1 o2)
  [[ -n $fd ]] || fail "no descriptor found for d/o1"
  only_standard_descriptors strace -qq -o /dev/null -e trace=unlink,unlinkat \
    -e inject=unlink,unlinkat:delay_enter=2000000 \
    "$DIRSPLIT" listdata d/o1 "/proc/self/fd/$fd" \
    >"$CAPTURE/stdout" 2>"$CAPTURE/stderr" &
  local program=$! waited
  # The message comes before the removal, which the tracer holds up.
  for ((waited = 0; waited < 500; waited++)); do
    [[ -s $CAPTURE/stderr ]] && break
    sleep 0.01
  done
  mv d d.moved && ln -s victim d
  wait "$program"
  STATUS=$?
  expect_failure "/proc/self/fd/$fd: is the same file as d/o1"
  expect_file victim/o1 printf keep
  expect_absent d.moved/o1
}

case_list_made_in_a_folder_deeper_than_path_max() {
  if on_windows; then skip "no /proc/self/fd under wine"; fi
  if on_emulator; then skip "/proc/self/fd shows the emulator's descriptors"; fi
  need_tool strace "to find the list's descriptor"
  local part i
  part=$(printf 'f%.0s' {1..200})
  for ((i = 0; i < 25; i++)); do mkdir "$part" && cd "$part" || fail "cannot go deeper"; done
  standard_listing >listdata
  local fd
  fd=$(list_descriptor o1 listdata o1 o2)
  [[ -n $fd ]] || fail "no descriptor found for o1"
  RUNNER=(only_standard_descriptors "${RUNNER[@]}")
  run_dirsplit listdata o1 "/proc/self/fd/$fd"
  expect_failure "/proc/self/fd/$fd: is the same file as o1"
  expect_absent o1
  # And an ordinary run works there.
  RUNNER=()
  run_dirsplit listdata o1 o2
  expect_success
}

case_listings_own_pipe_is_refused_as_a_list() {
  if on_windows; then skip "no named pipes in the Unix sense on Windows"; fi
  # Written into, the listing's own pipe would feed the run its own lines
  # or wait for ever. One row per way in: how the listing is fed, the
  # arguments and the message.
  local -a rows=(
    "empty  | /dev/stdin /dev/stdin o2 | /dev/stdin: is the same file as /dev/stdin"
    "empty  | /dev/stdin o1 /dev/stdin | /dev/stdin: is the same file as /dev/stdin"
    "whole  | /dev/stdin /dev/stdin o2 | /dev/stdin: is the same file as /dev/stdin"
    "fifo   | fifo fifo o2             | fifo: is the same file as fifo"
    "fifo   | fifo o1 fifo             | fifo: is the same file as fifo"
  )
  mkfifo fifo
  local row feed args message
  RUNNER=(timeout 10 "${RUNNER[@]}")
  for row in "${rows[@]}"; do
    IFS='|' read -r feed args message <<<"$row"
    read -r feed <<<"$feed"
    read -r -a args <<<"$args"
    read -r message <<<"$message"
    case $feed in
      empty) run_dirsplit "${args[@]}" < <(true) ;;
      whole) standard_listing >listdata && run_dirsplit "${args[@]}" < <(cat listdata) ;;
      fifo)
        # Held open for reading and writing, the FIFO opens without a wait.
        exec {held}<>fifo
        run_dirsplit "${args[@]}"
        exec {held}>&- ;;
    esac
    expect_failure "$message"
    expect_absent o1
    expect_absent o2
  done
}

# Attaches a loop device over the file IMAGE (made 64 KiB long, holding
# the standard listing, when absent) and sets the variable VAR to its
# name, or skips. main detaches it at the end.
attach_loop_device() {
  local image=$1 var=$2 attached
  [[ $(id -u) == 0 ]] || skip "attaching a loop device needs root"
  # Debian keeps losetup in /usr/sbin, which a user's PATH may lack.
  PATH=$PATH:/usr/sbin:/sbin need_tool losetup "to attach a loop device"
  local losetup
  losetup=$(PATH=$PATH:/usr/sbin:/sbin command -v losetup)
  if [[ ! -e $image ]]; then
    standard_listing >"$image"
    truncate -s 64K "$image"
  fi
  attached=$("$losetup" --find --show "$image" 2>/dev/null) ||
    skip "cannot attach a loop device here (needs root and losetup)"
  echo "$attached" >>"$CAPTURE/loop_devices"
  printf -v "$var" '%s' "$attached"
}

# The name the program is given for the device or file at the Linux path
# PATH: the path itself, or under wine its Windows form (Z:\dev\loop0).
native_path() {
  if on_windows; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}
unmount_test_mounts() {
  local mount
  [[ -f $CAPTURE/mounts ]] || return 0
  while read -r mount; do umount "$mount"; done <"$CAPTURE/mounts"
}
unmount_fuse_mounts() {
  local mount
  [[ -f $CAPTURE/fuse_mounts ]] || return 0
  while read -r mount; do fusermount3 -u "$mount" 2>/dev/null || umount -l "$mount"; done <"$CAPTURE/fuse_mounts"
}
detach_loop_devices() {
  local device
  [[ -f $CAPTURE/loop_devices ]] || return 0
  # Innermost last: a device that another one shows is detached after it.
  tac "$CAPTURE/loop_devices" | while read -r device; do
    PATH=$PATH:/usr/sbin:/sbin losetup -d "$device"
  done
}

# Runs each row "ARGS|MESSAGE" (ARGS split at spaces) and expects it
# refused with MESSAGE, with FILE keeping the bytes of its copy
# FILE.before and no list made.
expect_refused_rows() {
  local file=$1 row args message
  shift
  for row in "$@"; do
    args=${row%%|*} message=${row#*|}
    # shellcheck disable=SC2086
    run_dirsplit $args
    expect_failure "$message"
    cmp -s "$file.before" "$file" || fail "$args: the bytes of $file changed"
    expect_absent o1
    expect_absent o2
  done
}

case_block_device_is_the_same_file_as_itself() {
  local device loop
  attach_loop_device image device
  loop=$(native_path "$device")
  cp image image.before
  standard_listing >listdata
  expect_refused_rows image \
    "$loop $loop o2|$loop: is the same file as $loop" \
    "$loop o1 $loop|$loop: is the same file as $loop" \
    "listdata $loop $loop|$loop: is the same file as $loop"
  # As a listing alone, the device is read like any file.
  run_dirsplit "$loop" o1 o2
  expect_success
}

case_loop_device_is_the_file_it_shows() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  # A loop device shows the bytes of its file: the two are one file, and so
  # are two loop devices over one file.
  local first second
  attach_loop_device image first
  attach_loop_device image second
  cp image image.before
  standard_listing >listdata
  expect_refused_rows image \
    "image $first o2|$first: is the same file as image" \
    "$first image o2|image: is the same file as $first" \
    "$first o1 image|image: is the same file as $first" \
    "listdata $first $second|$second: is the same file as $first" \
    "listdata image $second|$second: is the same file as image"
}

case_closed_standard_input_that_cannot_be_filled() {
  if on_windows; then
    skip "wine itself does not start a program without a standard input"
  fi
  standard_listing >listdata
  # No null device to open, or no descriptor left to open it on: standard
  # error is open and says so.
  need_tool unshare "for a private mount namespace"
  need_tool mount
  without_null_device() {
    unshare -m sh -c 'mount -t tmpfs tmpfs /dev && exec "$@"' sh "$@"
  }
  local -a rows=("without_null_device|/dev/null: No such file or directory")
  need_tool prlimit "to limit the descriptors"
  if starts_with_descriptor_limit 0; then
    # (No descriptor at all: the listing cannot be opened either.)
    rows+=("prlimit --nofile=0|listdata: Too many open files")
  fi
  if ! without_null_device true 2>/dev/null; then
    skip "cannot mount over /dev here (needs unshare -m and mount)"
  fi
  local row runner message emulator=("${RUNNER[@]}")
  for row in "${rows[@]}"; do
    message=${row#*|}
    read -r -a runner <<<"${row%%|*}"
    RUNNER=("${runner[@]}" "${emulator[@]}")
    run_dirsplit listdata o1 o2 <&-
    expect_failure "$message"
    expect_absent o1
  done
}

case_missing_folder_before_dotdot() {
  standard_listing >listdata
  run_dirsplit listdata nodir/../o1 o1
  if on_windows; then
    # Windows folds .. away before it looks at the disk: the names are one.
    expect_failure "o1: is the same file as nodir/../o1"
  else
    expect_failure "nodir/../o1: No such file or directory"
  fi
  expect_absent o1
}

# ---------------------------------------------------------------------------
# Identities made only of what cannot change, the kernel's own protections,
# nothing removed by name

case_fifo_listing_with_a_standard_descriptor_closed() {
  if on_windows; then skip "no named pipes in the Unix sense on Windows"; fi
  # The listing lands on the closed descriptor and is moved off it, never
  # opened again: the writer's bytes went with its one opening. Slowing
  # every close (where strace can) makes a second opening lose them every
  # time.
  standard_listing >listdata.bytes
  local -a slowed=()
  if ! on_emulator && command -v strace >/dev/null &&
      strace -qq -o /dev/null true 2>/dev/null; then
    slowed=(strace -qq -o /dev/null -e trace=close -e inject=close:delay_enter=200000)
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  fi
  local closed emulator=("${RUNNER[@]}")
  for closed in input output; do
    for runner in plain slowed; do
      [[ $runner == slowed && ${#slowed[@]} == 0 ]] && continue
      rm -f listdata o1 o2 && mkfifo listdata
      (cat listdata.bytes >listdata &)
      if [[ $runner == slowed ]]; then RUNNER=(timeout 20 "${slowed[@]}" "${emulator[@]}")
      else RUNNER=(timeout 20 "${emulator[@]}"); fi
      if [[ $closed == input ]]; then
        "${RUNNER[@]}" "$DIRSPLIT" listdata o1 o2 <&- 2>"$CAPTURE/stderr"
      else
        "${RUNNER[@]}" "$DIRSPLIT" listdata o1 o2 >&- 2>"$CAPTURE/stderr"
      fi
      STATUS=$?
      expect_success
      # A writer left waiting would hold the next row up.
      timeout 1 cat listdata >/dev/null 2>&1
    done
  done
}

case_block_device_under_a_second_name() {
  if on_windows; then skip "device nodes are a POSIX matter"; fi
  # A second node of one disk, and a loop device over a loop device over
  # a file, are that disk and that file.
  local first second loop major minor
  attach_loop_device image first
  attach_loop_device "$first" second
  read -r major minor < <(stat -Lc '%t %T' "$first")
  mknod alias b $((16#$major)) $((16#$minor)) ||
    skip "cannot make a device node here"
  cp image image.before
  standard_listing >listdata
  expect_refused_rows image \
    "$first alias o2|alias: is the same file as $first" \
    "listdata $first alias|alias: is the same file as $first" \
    "image $second o2|$second: is the same file as image" \
    "$second o1 image|image: is the same file as $second" \
    "listdata alias $second|$second: is the same file as alias"
}

case_refused_run_leaves_nothing_to_remove() {
  need_strace
  # The run makes o1, then refuses o2 as o1 itself. A list made for the
  # check has no name yet, so nothing is removed by a name that another
  # process could turn to a user's file meanwhile; any removal there is
  # is slowed, and the names o1 and keep exchanged while it waits.
  [[ -x ${DIRSPLIT_SWAP_NAMES:-} ]] || skip "no swap_names helper built"
  standard_listing >listdata
  printf 'keep' >keep
  local fd
  fd=$(list_descriptor o1 listdata o1 o2)
  [[ -n $fd ]] || fail "no descriptor found for o1"
  only_standard_descriptors strace -qq -o /dev/null -e trace=unlink,unlinkat \
    -e inject=unlink,unlinkat:delay_enter=2000000 \
    "$DIRSPLIT" listdata o1 "/proc/self/fd/$fd" \
    >"$CAPTURE/stdout" 2>"$CAPTURE/stderr" &
  local program=$! waited
  for ((waited = 0; waited < 500; waited++)); do
    [[ -s $CAPTURE/stderr ]] && break
    sleep 0.01
  done
  # (Fails when there is no o1 to exchange: the safe outcome.)
  "$DIRSPLIT_SWAP_NAMES" o1 keep 0 2>/dev/null
  wait "$program"
  STATUS=$?
  expect_failure "/proc/self/fd/$fd: is the same file as o1"
  if [[ -e keep ]]; then expect_file keep printf keep
  else expect_file o1 printf keep; fi
}

case_file_planted_in_a_sticky_folder() {
  if on_windows; then skip "sticky folders are a POSIX matter"; fi
  [[ $(id -u) == 0 ]] || skip "planting another user's file needs root"
  # Another user's file or FIFO under a list's name in a world-writable
  # sticky folder: a creating open is refused where the kernel protects
  # such folders (fs.protected_regular, fs.protected_fifos), and so is the
  # run; elsewhere the file is written like any other.
  standard_listing >listdata
  mkdir st && chmod 1777 st
  printf 'planted' >st/o1 && chmod 666 st/o1 && chown 1001 st/o1
  mkfifo -m 666 st/fifo && chown 1001 st/fifo
  local answer
  # What a creating open of it answers here (root too is refused).
  answer=$(cd st && sh -c ': >>o1' 2>&1 | sed 's/^.*: //')
  if [[ $answer == "Permission denied" ]]; then
    run_dirsplit listdata st/o1 o2
    expect_failure "st/o1: Permission denied"
    expect_file st/o1 printf planted
    expect_absent o2
  else
    run_dirsplit listdata st/o1 o2
    expect_success_in st/o1
  fi
  answer=$(cd st && timeout 2 sh -c ': >>fifo' 2>&1 | sed 's/^.*: //')
  if [[ $answer == "Permission denied" ]]; then
    RUNNER=(timeout 10 "${RUNNER[@]}")
    run_dirsplit listdata o1 st/fifo
    expect_failure "st/fifo: Permission denied"
    expect_empty o1
  fi
}

case_link_planted_in_a_sticky_folder_while_the_run_looks() {
  need_strace
  [[ $(id -u) == 0 ]] || skip "planting another user's link needs root"
  # The list's name is free when the run first looks; another user then
  # puts a link under it, which the kernel would not follow in a sticky
  # world-writable folder (fs.protected_symlinks): neither does the run.
  standard_listing >listdata
  mkdir st victim && chmod 1777 st
  ln -s ../victim/o1 st/probe && chown -h 1001 st/probe
  local answer
  answer=$(cat st/probe 2>&1 | sed 's/^.*: //')
  rm st/probe
  # The run's first look at st is its name check; the second opens it.
  only_standard_descriptors strace -qq -o "$CAPTURE/opens" -e trace=openat \
    "$DIRSPLIT" listdata st/o1 o2 >/dev/null 2>&1
  local nth
  nth=$(awk '/"st", O_RDONLY\|O_CLOEXEC\|O_PATH\|O_DIRECTORY/ { if (++seen == 2) { print NR; exit } }' "$CAPTURE/opens")
  [[ -n $nth ]] || skip "the run does not look at the folder twice"
  rm -f st/o1 o2
  only_standard_descriptors strace -qq -o /dev/null -e trace=openat \
    -e inject=openat:delay_enter=1500000:when="$nth" \
    "$DIRSPLIT" listdata st/o1 o2 >"$CAPTURE/stdout" 2>"$CAPTURE/stderr" &
  local program=$!
  sleep 0.7
  ln -s ../victim/o1 st/o1 && chown -h 1001 st/o1
  wait "$program"
  STATUS=$?
  if [[ $answer == "Permission denied" ]]; then
    expect_failure "st/o1: Permission denied"
    expect_absent victim/o1
  else
    expect_success_in victim/o1
  fi
}

case_own_descriptors_are_not_the_name() {
  if on_windows; then skip "no /proc/self/fd under wine"; fi
  if on_emulator; then skip "/proc/self/fd shows the emulator's descriptors"; fi
  need_tool strace "to find the list's descriptor"
  # The descriptor after the first list's is the one the run opens to find
  # where the second list lands: that name named nothing when given.
  standard_listing >listdata
  local fd
  fd=$(list_descriptor o1 listdata o1 o2)
  [[ -n $fd ]] || fail "no descriptor found for o1"
  RUNNER=(only_standard_descriptors "${RUNNER[@]}")
  run_dirsplit listdata o1 "/proc/self/fd/$((fd + 1))"
  expect_failure "/proc/self/fd/$((fd + 1)): No such file or directory"
  expect_empty o1
}

case_empty_list_path() {
  standard_listing >listdata
  run_dirsplit listdata "" o2
  expect_failure "No such file or directory"
  expect_absent o2
  run_dirsplit listdata o1 ""
  expect_failure "No such file or directory"
  expect_empty o1
}

case_same_file_through_a_fuse_mirror() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  [[ $(id -u) == 0 ]] || skip "mounting a FUSE mirror needs root here"
  need_tool disorderfs "to mirror a folder"
  need_tool fusermount3 "to unmount the mirror"
  [[ -c /dev/fuse ]] || skip "no /dev/fuse here"
  # A mirror shows each file under another device number with the same
  # inode number, size and change time: one file, by either name.
  mkdir src mnt
  standard_listing >src/listdata
  cp src/listdata listdata.before
  disorderfs --quiet src mnt >/dev/null 2>&1 || skip "cannot mount disorderfs here"
  echo "$PWD/mnt" >>"$CAPTURE/fuse_mounts"
  [[ $(stat -c %i src/listdata) == "$(stat -c %i mnt/listdata)" ]] ||
    skip "this mirror numbers its files anew"
  run_dirsplit src/listdata mnt/listdata o2
  expect_failure "mnt/listdata: is the same file as src/listdata"
  cmp -s listdata.before src/listdata || fail "the listing changed"
  run_dirsplit src/listdata src/o mnt/o
  expect_failure "mnt/o: is the same file as src/o"
  expect_absent src/o
  # A copy elsewhere is another file.
  cp -p src/listdata copy
  run_dirsplit mnt/listdata copy o2
  expect_status 0
  expect_file copy list_bytes 1 0 10
  # The mirror makes no unnamed files: a list is made under its name, and
  # a refused run removes it again, through its folder.
  if ! on_emulator && command -v strace >/dev/null; then
    local fd
    fd=$(list_descriptor mnt/o1 src/listdata mnt/o1 o2)
    [[ -n $fd ]] || fail "no descriptor found for mnt/o1"
    RUNNER=(only_standard_descriptors "${RUNNER[@]}")
    run_dirsplit src/listdata mnt/o1 "/proc/self/fd/$fd"
    expect_failure "/proc/self/fd/$fd: is the same file as mnt/o1"
    expect_absent src/o1
  fi
}

case_fifo_under_two_names() {
  if on_windows; then
    need_tool mkfifo
  fi
  # One FIFO under a second name is the listing's own pipe.
  standard_listing >listdata.bytes
  mkfifo fifo && ln fifo hard
  { cat listdata.bytes; sleep 2; } >fifo &
  local writer=$!
  RUNNER=(timeout 10 "${RUNNER[@]}")
  run_dirsplit fifo hard o2
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  expect_failure "hard: is the same file as fifo"
  expect_absent o2
}

# ---------------------------------------------------------------------------
# Windows: named pipes, consoles, volumes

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
  # gone.
  standard_listing >listdata.bytes
  local list=dirsplit-$$-list listing=dirsplit-$$-listing
  start_pipe_server gone "$list" "$listing" listdata.bytes
  run_dirsplit "\\\\.\\pipe\\$listing" "\\\\.\\pipe\\$list" o2
  wait "$PIPE_SERVER" || fail "the pipe server failed"
  expect_failure "\\\\.\\pipe\\$list: Broken pipe"
  expect_file o2 list_bytes 2 0 10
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
  local dir="Jürgen-目录"
  mkdir "$dir"
  SHELL=/bin/bash script -qec "$(printf '%q ' "${RUNNER[@]}" "$DIRSPLIT" \
    "$dir/absent" o1 o2)" /dev/null >"$CAPTURE/console" 2>&1
  STATUS=$?
  expect_status 1
  # The terminal's own bytes aside: cursor controls, and a CR for each LF.
  tr -d '\r' <"$CAPTURE/console" | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' >"$CAPTURE/shown"
  printf '%s\n' "$dir/absent: No such file or directory" >"$CAPTURE/expected"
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

# Sparse listings: the records lie past 2 GiB and past 4 GiB, where a
# 32-bit offset cannot reach, behind a hole of zero bytes.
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

# ---------------------------------------------------------------------------

main() {
  local case=${1:?usage: e2e.sh CASE}
  declare -F "case_$case" >/dev/null || { echo "no such case: $case" >&2; exit 2; }
  WORK=$(mktemp -d) && CAPTURE=$(mktemp -d) || exit 1
  trap 'cd /; unmount_fuse_mounts; unmount_test_mounts; detach_loop_devices; rm -rf "$WORK" "$CAPTURE"' EXIT
  cd "$WORK" || exit 1
  "case_$case"
  exit "$FAILED"
}

main "$@"
