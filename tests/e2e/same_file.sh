#!/usr/bin/env bash
# End-to-end cases: the same-file checks, which cannot be fooled: they fail
# closed where they cannot see, and the clean-up removes only what the run
# made, through what it holds.
#
#   DIRSPLIT=/path/to/dirsplit e2e/same_file.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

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
  if ! on_windows; then
    rows+=(
      "listdata hard o2|hard: is the same file as listdata"
      "listdata o1 soft|soft: is the same file as listdata"
      # The link leads to the second output.
      "listdata dangling target|target: is the same file as dangling"
    )
    # Names that only the check of the files opened sees, once the first
    # output has been opened or made (the check of the second name is
    # blinded): it is not left behind, and "old" keeps its bytes.
    if strace_works; then
      rows+=(
        "@BLIND@listdata o1 hard|hard: is the same file as listdata"
        "@BLIND@listdata old hardold|hardold: is the same file as old"
      )
    fi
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
  local -a runner=("${RUNNER[@]}")
  fill_folder() {
    rm -rf -- * && mkdir sub
    standard_listing >listdata
    printf 'keep' >old
    ln -s . dirlink
    if ! on_windows; then
      ln listdata hard && ln old hardold && ln -s listdata soft && ln -s target dangling
    fi
  }
  local row args message windows_pwd=Z:${PWD//\//\\}
  for row in "${rows[@]}"; do
    args=${row%%|*} message=${row#*|}
    args=${args//@WPWD@/$windows_pwd} message=${message//@WPWD@/$windows_pwd}
    args=${args//@PWD@/$PWD} message=${message//@PWD@/$PWD}
    fill_folder
    RUNNER=("${runner[@]}")
    if [[ $args == @BLIND@* ]]; then
      args=${args#@BLIND@}
      # shellcheck disable=SC2086
      blind_outlist2_name_check $args
      # shellcheck disable=SC2086
      run_blind $args
    else
      # shellcheck disable=SC2086
      run_dirsplit $args
    fi
    expect_failure "$message"
    expect_file listdata standard_listing
    expect_file old printf keep
    expect_absent o1
    expect_absent o2
    expect_absent target
  done
}

case_link_to_a_file_not_made_yet_leaves_nothing() {
  # A link to a file not made yet, as outlist1, with outlist2 the listing
  # (a hard link of it), the file the link leads to, or a second link to
  # it: refused, and the file made through the link goes again, where the
  # system says the open made it (wine says it was there: it stays, empty).
  # A file the link leads to that was there (with no bytes, or some) stays
  # as it was.
  standard_listing >listdata
  ln listdata hard
  local -a rows=("o1 hard|hard: is the same file as listdata"
                 "o1 target|target: is the same file as o1"
                 "o1 other|other: is the same file as o1")
  local row lists before
  for before in absent "" old; do
    for row in "${rows[@]}"; do
      lists=${row%%|*}
      rm -f o1 other target
      ln -s target o1 && ln -s target other
      [[ $before == absent ]] || printf '%s' "$before" >target
      # shellcheck disable=SC2086
      run_dirsplit listdata $lists
      expect_failure "${row#*|}"
      if [[ $before != absent ]]; then expect_file target printf '%s' "$before"
      elif on_windows; then expect_empty target
      else expect_absent target; fi
      expect_file listdata standard_listing
    done
  done
}

case_one_name_in_two_folders_is_two_files() {
  # Lists not made yet, of one name in different folders: both are made
  # and written.
  standard_listing >listdata
  mkdir a b
  local -a rows=("a/o1 b/o1" "o1 a/o1" "a/o1 o1")
  local row list1 list2
  for row in "${rows[@]}"; do
    read -r list1 list2 <<<"$row"
    rm -f a/o1 b/o1 o1
    run_dirsplit listdata "$list1" "$list2"
    expect_status 0
    expect_stderr
    expect_file "$list1" list_bytes 1 0 10
    expect_file "$list2" list_bytes 2 0 10
  done
}

case_same_file_through_a_bind_mount() {
  if on_windows; then
    skip "wine's server opens files outside the test's mount namespace"
  fi
  mkdir a b
  standard_listing >a/listdata
  # a/o and b/o are one file only inside the namespace, once it exists.
  need_private_mounts 'mount --bind a b' "bind-mount"
  RUNNER=(in_private_mounts 'mount --bind a b' "${RUNNER[@]}")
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

case_identity_that_cannot_be_read_is_refused() {
  need_strace
  if [[ -n ${DIRSPLIT_SANITIZED:-} ]]; then
    skip "a sanitized build's runtime makes stat calls of its own"
  fi
  # Each stat-family call of a run's checks (those before it locks the
  # lists) fails in turn: the run must refuse, with one of its paths and
  # the reason, and leave nothing made or changed, whether outlist1 is new,
  # holds bytes of its own, or (as root) is another user's, whose folder is
  # then looked at too: the refusals of a name given twice, and a run that
  # would succeed.
  local -a rows=("listdata listdata o2" "listdata o1 listdata" "listdata o1 o2")
  local -a befores=(absent old)
  [[ $(id -u) == 0 ]] && befores+=(theirs)
  local row args calls nth before
  standard_listing >listdata
  for before in "${befores[@]}"; do
    for row in "${rows[@]}"; do
      set_o1() {
        rm -f o1 o2
        case $before in
          old) printf 'old' >o1 ;;
          theirs) printf 'theirs' >o1 && chown 1001 o1 ;;
        esac
      }
      set_o1
      read -r -a args <<<"$row"
      only_standard_descriptors strace -qq -o "$CAPTURE/stats" -e trace=%fstat,flock \
        "$DIRSPLIT" "${args[@]}" >/dev/null 2>&1
      calls=$(awk '/^flock\(/ { exit } { n++ } END { print n + 0 }' "$CAPTURE/stats")
      ((calls >= 2)) || fail "$row: only $calls stat calls"
      # Without a fault the run is refused as naming one file twice, or
      # succeeds.
      RUNNER=(only_standard_descriptors)
      set_o1
      run_dirsplit "${args[@]}"
      : >"$CAPTURE/refusal"
      if [[ $row == "listdata o1 o2" ]]; then
        expect_success
      else
        expect_status 1
        grep -q 'is the same file as' "$CAPTURE/stderr" || fail "$row is not refused"
        cp "$CAPTURE/stderr" "$CAPTURE/refusal"
      fi
      for ((nth = 1; nth <= calls; nth++)); do
        set_o1
        RUNNER=(only_standard_descriptors strace -qq -o /dev/null -e trace=%fstat
                -e inject=%fstat:error=EIO:when="$nth")
        run_dirsplit "${args[@]}"
        expect_status 1
        # That refusal (when the call that failed came after it), or the
        # failure of a check, with its path.
        local -a accepted=(-e "listdata: Input/output error"$'\r'
                           -e "${args[1]}: Input/output error"$'\r'
                           -e "${args[2]}: Input/output error"$'\r')
        [[ -s $CAPTURE/refusal ]] &&
          accepted+=(-e "$(tr -d '\r\n' <"$CAPTURE/refusal")"$'\r')
        { grep -qxF "${accepted[@]}" "$CAPTURE/stderr" &&
          [[ $(wc -l <"$CAPTURE/stderr") == 1 ]]; } ||
          fail "$before o1, $row, stat call $nth failing: $(od -c "$CAPTURE/stderr" | head -n 4)"
        expect_file listdata standard_listing
        expect_absent o2
        # A list the run makes gets its name only once every check passed,
        # and an existing one is emptied only then.
        if [[ $before == absent ]]; then expect_absent o1
        else expect_file o1 printf "$before"; fi
      done
    done
  done
}

case_file_system_that_cannot_be_told_is_refused() {
  need_strace
  # The listing on the disk, the lists in memory: telling them apart needs
  # what each file system is (fstatfs), which fails here. The run cannot
  # tell, says why, and makes nothing.
  standard_listing >listdata
  mkdir mem
  hold_mounts "mount -t tmpfs tmpfs mem" "mount a file system in memory"
  RUNNER=(in_mounts_of "$HELD" strace -qq -o /dev/null -e trace=fstatfs
          -e inject=fstatfs:error=EIO)
  run_dirsplit listdata mem/o1 mem/o2
  expect_failure "mem/o1: cannot be told apart from listdata: Input/output error"
  expect_file listdata standard_listing
  expect_absent "$(held_folder "$HELD")/mem/o1"
  expect_absent "$(held_folder "$HELD")/mem/o2"
}

case_link_turned_to_the_listing_is_never_removed() {
  if on_windows; then skip "the exchange of two names is a Linux call"; fi
  [[ -x ${DIRSPLIT_SWAP_NAMES:-} ]] || skip "no swap_names helper built"
  # One round per list: that list is a symbolic link that another process
  # keeps turning between a file not made yet and the listing. Every run
  # either writes both lists (the link's into the file it made) or refuses
  # the link; none may change the listing.
  standard_listing >listdata
  cp listdata listdata.before
  local list plain swapper run
  for list in 1 2; do
    plain=$((3 - list))
    rm -f o1 o2 other target
    ln -s target "o$list" && ln -s listdata other
    "${RUNNER[@]}" "$DIRSPLIT_SWAP_NAMES" "o$list" other 60 &
    swapper=$!
    printf 'o%s: is the same file as listdata\r\n' "$list" >"$CAPTURE/refused"
    printf 'o%s: File exists\r\n' "$list" >"$CAPTURE/changing"
    # (Without the checks the listing was lost in about one run in six for
    # the first list, and in one run in two for the second.)
    for ((run = 0; run < 100; run++)); do
      run_dirsplit listdata o1 o2
      if [[ $STATUS == 0 ]]; then
        expect_stderr
        expect_file target list_bytes "$list" 0 10
        expect_file "o$plain" list_bytes "$plain" 0 10
      else
        expect_status 1
        # Refused by either check, or after the name changed on every look.
        cmp -s "$CAPTURE/refused" "$CAPTURE/stderr" ||
          cmp -s "$CAPTURE/changing" "$CAPTURE/stderr" ||
          fail "o$list, run $run: $(od -c "$CAPTURE/stderr" | head -n 3)"
      fi
      if ! cmp -s listdata.before listdata; then
        fail "o$list, run $run: the listing was changed or removed"
        break
      fi
      rm -f target "o$plain"
    done
    kill "$swapper" 2>/dev/null
    wait "$swapper" 2>/dev/null
  done
}

case_list_made_in_a_folder_swapped_for_a_link() {
  need_strace
  # The list made for the check is discarded while its folder has been
  # moved away and a link to another folder put in its name: only the list
  # the run made may go, not the user's file in the other folder. (The run
  # refuses the second list once the first is made: the check of its name
  # is blinded.)
  standard_listing >listdata
  mkdir d victim
  printf 'keep' >victim/o1
  ln listdata hard
  blind_outlist2_name_check listdata d/o1 hard
  # Any removal is held up by the tracer.
  start_held_until_message unlink,unlinkat delay_enter=2000000 listdata d/o1 hard
  mv d d.moved && ln -s victim d
  wait "$PROGRAM"
  STATUS=$?
  expect_failure "hard: is the same file as listdata"
  expect_file victim/o1 printf keep
  expect_absent d.moved/o1
}

case_list_made_in_a_folder_deeper_than_path_max() {
  need_strace
  local part i
  part=$(printf 'f%.0s' {1..200})
  for ((i = 0; i < 25; i++)); do { mkdir "$part" && cd "$part"; } || fail "cannot go deeper"; done
  standard_listing >listdata
  ln listdata hard
  # Made there, and discarded when the second list is refused.
  blind_outlist2_name_check listdata o1 hard
  run_blind listdata o1 hard
  expect_failure "hard: is the same file as listdata"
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

case_block_device_is_the_same_file_as_itself() {
  local device loop
  attach_loop_device image device
  loop=$(native_path "$device")
  cp image image.before
  standard_listing >listdata
  if on_windows; then
    # A disk or volume opened whole is refused as a list there too.
    expect_refused_rows image \
      "$loop $loop NUL|$(disk_refusal "$loop")" \
      "$loop NUL $loop|$(disk_refusal "$loop")" \
      "NUL $loop $loop|$(disk_refusal "$loop")"
    # As a listing alone, the device is read like any file, into lists
    # that hold no data.
    run_dirsplit "$loop" NUL NUL
    expect_status 0
    expect_stderr
    return
  fi
  expect_refused_rows image \
    "$loop $loop o2|$(disk_refusal "$loop")" \
    "$loop o1 $loop|$(disk_refusal "$loop")" \
    "listdata $loop $loop|$(disk_refusal "$loop")"
  # As a listing alone, the device is read like any file; also into lists
  # in memory (tmpfs), which no disk holds.
  run_dirsplit "$loop" o1 o2
  expect_success
  rm o1 o2
  mkdir mem
  mount -t tmpfs tmpfs mem || skip "cannot mount a file system in memory here"
  echo "$PWD/mem" >>"$CAPTURE/mounts"
  run_dirsplit "$loop" mem/o1 mem/o2
  expect_status 0
  expect_stderr
  expect_file mem/o1 list_bytes 1 0 10
  expect_file mem/o2 list_bytes 2 0 10
}

case_loop_device_is_the_file_it_shows() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  # A loop device shows the bytes of its file: the two are one file. Given
  # as a list, a loop device is refused as a disk.
  local first second
  attach_loop_device image first
  attach_loop_device image second
  cp image image.before
  standard_listing >listdata
  expect_refused_rows image \
    "image $first o2|$(disk_refusal "$first")" \
    "$first image o2|image: is the same file as $first" \
    "$first o1 image|image: is the same file as $first" \
    "listdata $first $second|$(disk_refusal "$first")" \
    "listdata image $second|$(disk_refusal "$second")"
}

case_loop_device_below_the_first_level_is_asked_through_its_own_node() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  # Below the first level, what a loop device shows is a device node the
  # system names (its loop/backing_file). When that name leads to another
  # device (here a private mount of another loop device's node over it),
  # that device is not taken in its place: what the listing shows cannot
  # be told, and the run is refused before anything is made.
  local first second decoy
  attach_loop_device image first
  attach_loop_device "$first" second
  attach_loop_device decoy.img decoy
  need_private_mounts "mount --bind $decoy $first" "mount one device node over another"
  [[ $(in_private_mounts "mount --bind $decoy $first" \
         cat "/sys/block/${second##*/}/loop/backing_file" 2>/dev/null) == "$first" ]] ||
    skip "the kernel names $first by another path here, which the decoy would not cover"
  cp image image.before
  RUNNER=(in_private_mounts "mount --bind $decoy $first" "${RUNNER[@]}")
  run_dirsplit "$second" o1 image
  expect_failure "o1: cannot be told apart from $second: $first: No such device or address"
  cmp -s image.before image || fail "the bytes of image changed"
  expect_absent o1
}

case_loop_device_that_cannot_say_what_it_shows_is_refused() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  need_strace
  # Asking the loop device given as outlist2 what it shows fails: the run
  # refuses the device as a disk before anything is opened, and outlist1,
  # which was there, keeps its bytes.
  local loop
  attach_loop_device image loop
  cp image image.before
  standard_listing >listdata
  printf 'old1' >o1
  RUNNER=(strace -qq -o /dev/null -e trace=ioctl -e inject=ioctl:error=EIO)
  run_dirsplit listdata o1 "$loop"
  expect_failure "$(disk_refusal "$loop")"
  expect_file o1 printf old1
  cmp -s image.before image || fail "the bytes of image changed"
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

main "$@"
