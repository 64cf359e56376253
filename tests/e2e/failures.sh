#!/usr/bin/env bash
# End-to-end cases: failures that a naive reading of the listing or
# writing of the lists would hide.
#
#   DIRSPLIT=/path/to/dirsplit e2e/failures.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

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
  # A folder holds no records: refused before any list is made, on every
  # system, and existing lists keep their bytes.
  mkdir folder
  run_dirsplit folder o1 o2
  expect_failure "folder: Is a directory"
  expect_absent o1
  expect_absent o2
  printf 'old' >o1
  run_dirsplit folder o1 o2
  expect_failure "folder: Is a directory"
  expect_file o1 printf old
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
  # shellcheck disable=SC2317,SC2329  # called through RUNNER, never by name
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
     ulimit -f 0 && exec "$@") 1>&"$out" 2>&"$err"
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
  # shellcheck disable=SC2094  # one FIFO opened twice, on purpose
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
  # up, and the message would land in a list. Once as o1, once through a
  # link into a folder, whose walk lets go of a folder's descriptor just
  # before the list is made.
  standard_listing d.0001 >listdata
  mkdir sub
  ln -s sub/o1 link
  local list1
  for list1 in o1 link; do
    rm -f o1 sub/o1 o2
    if on_windows; then
      # Wine itself does not start a program without a standard input.
      "${RUNNER[@]}" "$DIRSPLIT" listdata "$list1" o2 >&- 2>&-
    else
      "${RUNNER[@]}" "$DIRSPLIT" listdata "$list1" o2 <&- >&- 2>&-
    fi
    STATUS=$?
    expect_status 1
    expect_file "$list1" list_bytes 1 0 1
    expect_file o2 list_bytes 2 0 1
  done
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
  # PLAYER and d.0000 come in the first 256 KiB block; the second read,
  # which fails, would have brought the rest.
  { row_record 0; row_record 1; head -c $((3 * 262144)) /dev/zero
    standard_listing PLAYER d.0000; } >listdata
  # The read that fails is the listing's second 256 KiB read, counted among
  # all of the process's reads (a sanitized build reads its libraries too).
  # (A sanitized build's leak check cannot run under a tracer.)
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  strace -qq -o "$CAPTURE/reads" -e trace=read -e raw=read "$DIRSPLIT" listdata o1 o2 2>/dev/null
  [[ -s $CAPTURE/reads ]] || skip "strace cannot trace here"
  local nth
  nth=$(awk '/, 0x40000\)/ { if (++blocks == 2) { print NR; exit } }' "$CAPTURE/reads")
  [[ -n $nth ]] || fail "the listing was not read in two blocks"
  RUNNER=(strace -qq -o /dev/null -e trace=read -e inject=read:error=EIO:when="$nth")
  run_dirsplit listdata o1 o2
  expect_failure "listdata: Input/output error"
  expect_file o1 list_bytes 1 0 1
  expect_file o2 list_bytes 2 0 1
}

case_list_that_cannot_be_emptied_or_closed() {
  need_strace
  # One row per fault: the call that fails on one list, and whether that
  # list keeps its old bytes. A list that cannot be emptied takes no lines;
  # a list whose close fails is reported like a failed write. Either way
  # the other list is written as usual. Both lists exist beforehand, longer
  # than what they get, so that each is emptied and reached by its name.
  local -a rows=("ftruncate 1 kept" "ftruncate 2 kept" "close 1 -" "close 2 -")
  local row call list kept other nth
  standard_listing >listdata
  head -c 1000 /dev/zero | tr '\0' x >old1
  head -c 1000 /dev/zero | tr '\0' y >old2
  for row in "${rows[@]}"; do
    read -r call list kept <<<"$row"
    other=$((3 - list))
    cp old1 o1 && cp old2 o2
    # The call to fail: the list's last one, found in a run that traces it.
    strace -qq -y -o "$CAPTURE/calls" -e trace="$call" "$DIRSPLIT" listdata o1 o2 \
      >/dev/null 2>&1
    nth=$(awk -v list="/o$list>" 'index($0, list) { nth = NR } END { print nth }' \
      "$CAPTURE/calls")
    [[ -n $nth ]] || skip "no $call call on o$list: $(head -c 300 "$CAPTURE/calls")"
    cp old1 o1 && cp old2 o2
    RUNNER=(strace -qq -o /dev/null -e trace="$call" -e inject="$call":error=EIO:when="$nth")
    run_dirsplit listdata o1 o2
    expect_failure "o$list: Input/output error"
    [[ $kept == kept ]] && expect_file "o$list" cat "old$list"
    expect_file "o$other" list_bytes "$other" 0 10
  done
}

case_list1_that_cannot_be_emptied_when_list2_cannot_be_opened() {
  need_strace
  # outlist2 cannot be opened, so outlist1 is left emptied; when emptying
  # it fails too, that is reported after outlist2's message, and outlist1
  # keeps its bytes.
  standard_listing >listdata
  printf 'old1' >o1
  RUNNER=(strace -qq -o /dev/null -e trace=ftruncate -e inject=ftruncate:error=EIO)
  run_dirsplit listdata o1 nodir/o2
  expect_failure "nodir/o2: No such file or directory" "o1: Input/output error"
  expect_file o1 printf old1
}

case_lists_the_run_made_are_not_emptied() {
  need_strace
  # Only a list that was there is emptied: one the run made is empty
  # already, so an emptying that would fail never reaches it.
  standard_listing >listdata
  RUNNER=(strace -qq -o /dev/null -e trace=ftruncate -e inject=ftruncate:error=EIO)
  run_dirsplit listdata o1 o2
  expect_success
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
      [[ $(tr -cd '\n' <"$CAPTURE/stderr" | wc -c) == 1 &&
         $(tail -c 2 "$CAPTURE/stderr" | od -An -c | tr -d ' ') == '\r\n' ]] ||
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
  local mounts='mount --bind ro ro && mount -o remount,bind,ro ro'
  need_private_mounts "$mounts" "make a read-only mount"
  RUNNER=(in_private_mounts "$mounts" "${RUNNER[@]}")
  run_dirsplit listdata ro/o1 ro/o2
  expect_failure "ro/o1: Read-only file system"
  expect_absent ro/o1
}

case_closed_standard_input_that_cannot_be_filled() {
  if on_windows; then
    skip "wine itself does not start a program without a standard input"
  fi
  standard_listing >listdata
  # No null device to open, or no descriptor left to open it on: standard
  # error is open and says so.
  local no_dev='mount -t tmpfs tmpfs /dev'
  # shellcheck disable=SC2317,SC2329  # called through RUNNER, never by name
  without_null_device() { in_private_mounts "$no_dev" "$@"; }
  local -a rows=("without_null_device|/dev/null: No such file or directory")
  need_tool prlimit "to limit the descriptors"
  if starts_with_descriptor_limit 0; then
    # (No descriptor at all: the listing cannot be opened either.)
    rows+=("prlimit --nofile=0|listdata: Too many open files")
  fi
  need_private_mounts "$no_dev" "mount over /dev"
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

main "$@"
