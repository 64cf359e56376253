#!/usr/bin/env bash
# End-to-end cases: identities made only of what cannot change (device
# nodes, loop devices through every level, FUSE mirrors, a FIFO under two
# names), the kernel's own protections for sticky folders, and a run that
# removes nothing by name.
#
#   DIRSPLIT=/path/to/dirsplit e2e/identities.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

case_fifo_listing_with_a_standard_descriptor_closed() {
  if on_windows; then skip "no named pipes in the Unix sense on Windows"; fi
  # The listing lands on the closed descriptor and is moved off it, never
  # opened again: the writer's bytes went with its one opening. Slowing
  # every close and fcntl (where strace can) makes a second opening lose
  # them, or wait for a writer that has gone, every time.
  standard_listing >listdata.bytes
  local -a slowed=()
  if ! on_emulator && command -v strace >/dev/null &&
      strace -qq -o /dev/null true 2>/dev/null; then
    slowed=(strace -qq -o /dev/null -e "trace=close,fcntl"
      -e "inject=close,fcntl:delay_enter=200000")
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
  # a file, are that disk and that file. Any of them given as a list is
  # refused as a disk.
  local first second major minor
  attach_loop_device image first
  attach_loop_device "$first" second
  read -r major minor < <(stat -Lc '%t %T' "$first")
  mknod alias b $((16#$major)) $((16#$minor)) ||
    skip "cannot make a device node here"
  # Two nodes of a loop device that shows no file: the device alone makes
  # them one.
  local free
  free=$(PATH=$PATH:/usr/sbin:/sbin losetup --find) || skip "no free loop device here"
  read -r major minor < <(stat -c '%t %T' "$free")
  mknod free1 b $((16#$major)) $((16#$minor)) && mknod free2 b $((16#$major)) $((16#$minor))
  cp image image.before
  standard_listing >listdata
  expect_refused_rows image \
    "free1 free2 o2|$(disk_refusal "free2")" \
    "$first alias o2|$(disk_refusal "alias")" \
    "listdata $first alias|$(disk_refusal "$first")" \
    "image $second o2|$(disk_refusal "$second")" \
    "$second o1 image|image: is the same file as $second" \
    "alias o1 image|image: is the same file as alias" \
    "listdata alias $second|$(disk_refusal "alias")"
}

case_refused_run_leaves_nothing_to_remove() {
  need_strace
  # The run makes o1, then refuses the second list (the check of its name
  # is blinded, so that only the check of the file opened refuses it). A
  # list made for the check has no name yet, so nothing is removed by a
  # name that another process could turn to a user's file meanwhile; any
  # removal there is is slowed, and the names o1 and keep exchanged while
  # it waits.
  [[ -x ${DIRSPLIT_SWAP_NAMES:-} ]] || skip "no swap_names helper built"
  standard_listing >listdata
  ln listdata hard
  printf 'keep' >keep
  blind_outlist2_name_check listdata o1 hard
  start_held_until_message unlink,unlinkat delay_enter=2000000 listdata o1 hard
  # (Fails when there is no o1 to exchange: the safe outcome.)
  "$DIRSPLIT_SWAP_NAMES" o1 keep 0 2>/dev/null
  wait "$PROGRAM"
  STATUS=$?
  expect_failure "hard: is the same file as listdata"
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
  # The list's file is there when the run looks; before the run opens it,
  # another user replaces it with a link, which the kernel would not follow
  # in a sticky world-writable folder (fs.protected_symlinks): the run,
  # finding another file than the one it looked at, looks again, and does
  # not follow it either. A second round sets the switch to 0 for the run
  # alone (a private mount over it), and the run follows the link, as the
  # kernel would then.
  standard_listing >listdata
  mkdir st victim && chmod 1777 st
  ln -s ../victim/o1 st/probe && chown -h 1001 st/probe
  local answer
  # shellcheck disable=SC2002  # what cat's own opening answers is the probe
  answer=$(cat st/probe 2>&1 | sed 's/^.*: //')
  rm st/probe
  printf 'old' >st/o1
  local nth
  nth=$(nth_matching_call openat '"o1", O_WRONLY' 1 listdata st/o1 o2)
  [[ -n $nth ]] || { fail "the run does not open st/o1"; return; }
  local round
  # shellcheck disable=SC2016  # expanded by the shell in the namespace
  local -a rounds=(kernel) off=(unshare -m sh -c
    'mount --bind "$0" /proc/sys/fs/protected_symlinks && exec "$@"' "$CAPTURE/off")
  echo 0 >"$CAPTURE/off"
  "${off[@]}" true 2>/dev/null && rounds+=(off)
  for round in "${rounds[@]}"; do
    rm -f st/o1 o2 victim/o1
    printf 'old' >st/o1
    if [[ $round == off ]]; then RUNNER=("${off[@]}"); else RUNNER=(); fi
    start_held openat when="$nth" listdata st/o1 o2
    rm st/o1 && ln -s ../victim/o1 st/o1 && chown -h 1001 st/o1
    need_still_held
    wait "$PROGRAM"
    STATUS=$?
    if [[ $round == kernel && $answer == "Permission denied" ]]; then
      expect_failure "st/o1: Permission denied"
      expect_absent victim/o1
    else
      expect_success_in victim/o1
    fi
  done
}

case_list2_a_link_the_system_would_not_follow() {
  if on_windows; then skip "sticky folders are a POSIX matter"; fi
  [[ $(id -u) == 0 ]] || skip "planting another user's link needs root"
  # outlist2 is another user's link in a sticky folder that anyone may
  # write, which the kernel does not follow (fs.protected_symlinks): it
  # cannot be opened, and outlist1 is left empty as for any such outlist2.
  standard_listing >listdata
  mkdir st victim && chmod 1777 st
  ln -s ../victim/o2 st/o2 && chown -h 1001 st/o2
  local answer
  # shellcheck disable=SC2002  # what cat's own opening answers is the probe
  answer=$(cat st/o2 2>&1 | sed 's/^.*: //')
  [[ $answer == "Permission denied" ]] ||
    skip "the kernel follows such links here (fs.protected_symlinks is off)"
  run_dirsplit listdata o1 st/o2
  expect_failure "st/o2: Permission denied"
  expect_empty o1
  expect_absent victim/o2
}

case_protections_follow_their_switches() {
  if on_windows; then skip "sticky folders are a POSIX matter"; fi
  [[ $(id -u) == 0 ]] || skip "planting another user's files needs root"
  need_private_mounts "mount --bind /dev/null /proc/sys/fs/protected_regular" \
    "set a protection switch for one run"
  # Another user's file, FIFO or link in a sticky folder, with the one
  # switch that governs it set for the run alone (a private mount over it
  # in /proc/sys/fs): refused or written exactly as the kernel's rules for
  # that level say. Level 1 protects folders that anyone may write, level
  # 2 also those that a group may write; links only the former. A switch
  # that says nothing (`none`: an empty file), or that cannot be read
  # (`hidden`: a file system of its own over /proc/sys/fs), counts as
  # level 2. What the owner of the folder planted is never refused. (A
  # link is first looked at by the kernel itself, which refuses it at its
  # own level: only the levels that agree with it are set for links.)
  local -a rows=(
    "protected_regular 0 1777 root file written"
    "protected_regular 1 1777 root file refused"
    "protected_regular 1 1770 root file written"
    "protected_regular 2 1770 root file refused"
    "protected_regular none 1770 root file refused"
    "protected_regular hidden 1770 root file refused"
    "protected_regular 1 1777 planter file written"
    "protected_fifos 0 1777 root fifo written"
    "protected_fifos 1 1777 root fifo refused"
    "protected_fifos 1 1770 root fifo written"
    "protected_fifos 2 1770 root fifo refused"
    "protected_symlinks 1 1777 root link refused"
    "protected_symlinks 1 1770 root link written"
    "protected_fifos 1 1777 planter fifo written"
    "protected_symlinks 1 1777 planter link written"
  )
  local row switch level mode owner what outcome reader written emulator=("${RUNNER[@]}")
  standard_listing >listdata
  for row in "${rows[@]}"; do
    read -r switch level mode owner what outcome <<<"$row"
    rm -rf st victim o2 got && mkdir st victim && chmod "$mode" st
    [[ $owner == planter ]] && chown 1001 st
    case $what in
      file) printf 'planted' >st/o1 && chmod 666 st/o1 && chown 1001 st/o1
            written=st/o1 ;;
      fifo) mkfifo -m 666 st/o1 && chown 1001 st/o1
            cat st/o1 >got &
            reader=$!
            written=got ;;
      link) ln -s ../victim/o1 st/o1 && chown -h 1001 st/o1
            written=victim/o1 ;;
    esac
    if [[ $level == none ]]; then : >"$CAPTURE/level"
    else printf '%s\n' "$level" >"$CAPTURE/level"; fi
    # shellcheck disable=SC2016  # expanded by the shell in the namespace
    RUNNER=(timeout 10 unshare -m sh -c \
      'mount --bind "$0" /proc/sys/fs/'"$switch"' && exec "$@"' "$CAPTURE/level"
      "${emulator[@]}")
    # shellcheck disable=SC2016  # expanded by the shell in the namespace
    [[ $level == hidden ]] && RUNNER=(timeout 10 unshare -m sh -c \
      'mount -t tmpfs tmpfs /proc/sys/fs && exec "$@"' sh "${emulator[@]}")
    run_dirsplit listdata st/o1 o2
    if [[ $what == fifo ]]; then
      # A refused run leaves the reader waiting for a writer.
      [[ $outcome == refused ]] && kill "$reader" 2>/dev/null
      wait "$reader" 2>/dev/null
    fi
    if [[ $outcome == written ]]; then
      expect_status 0
      expect_stderr
      expect_file "$written" list_bytes 1 0 10
      expect_file o2 list_bytes 2 0 10
    else
      expect_failure "st/o1: Permission denied"
      case $what in
        file) expect_file st/o1 printf planted ;;
        fifo) expect_empty got ;;
        link) expect_absent victim/o1 ;;
      esac
      expect_absent o2
    fi
    [[ $FAILED == 0 ]] || { echo "in row: $row" >&2; break; }
  done
}

case_file_planted_in_a_sticky_folder_while_the_run_looks() {
  need_strace
  [[ $(id -u) == 0 ]] || skip "planting another user's file needs root"
  # The list's name is the user's own file when the run looks at it;
  # another user's file then takes the name before the run opens it, which
  # a creating open would refuse in a sticky folder that anyone may write
  # (fs.protected_regular): the run opens what it looked at, or nothing.
  # Then another user's device takes it, which such an open refuses
  # whatever the switches say.
  standard_listing >listdata
  mkdir st && chmod 1777 st
  printf 'planted' >st/probe && chmod 666 st/probe && chown 1001 st/probe
  local answer
  answer=$(cd st && sh -c ': >>probe' 2>&1 | sed 's/^.*: //')
  rm st/probe
  printf 'own' >st/o1
  only_standard_descriptors strace -qq -o "$CAPTURE/opens" -e trace=openat \
    "$DIRSPLIT" listdata st/o1 o2 >/dev/null 2>&1
  local nth
  nth=$(awk '/"o1", O_WRONLY/ { print NR; exit }' "$CAPTURE/opens")
  [[ -n $nth ]] || skip "the run does not open the list by its name"
  printf 'own' >st/o1 && rm -f o2
  printf 'planted' >planted && chmod 666 planted && chown 1001 planted
  start_held openat when="$nth" listdata st/o1 o2
  mv planted st/o1
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  if [[ $answer == "Permission denied" ]]; then
    expect_failure "st/o1: Permission denied"
    expect_file st/o1 printf planted
    expect_absent o2
  else
    expect_success_in st/o1
  fi
  printf 'own' >st/o1 && rm -f o2
  mknod -m 666 planted c 1 3 || skip "cannot make a device node here"
  chown 1001 planted
  start_held openat when="$nth" listdata st/o1 o2
  mv planted st/o1
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  expect_failure "st/o1: Permission denied"
  expect_absent o2
}

case_list_name_changed_while_the_run_opens_it() {
  need_strace
  # outlist1's name changes between the run's look at it and its opening:
  # the file looked at is removed, or turned into a link to a FIFO whose
  # reader waits; or a link on the way to it is removed, or a folder on the
  # way is moved and a link to another folder put in its place. The run
  # opens only what it looked at, through the folder it holds, and nothing
  # through a link it did not read: where the file it looked at is no
  # longer there, it looks again and writes the list where the name leads
  # by then; where only the way to it changed (while the run opens it, or
  # earlier, while it looks at outlist2), it writes the list where the name
  # led when it looked. (Had the opening followed the new link, the FIFO's
  # reader would have seen a writer come and go, and the run would then
  # wait on a FIFO without a reader; every reading of a link is slowed, so
  # that the reader has gone by then.) One row each: what o1
  # is, the call to hold, the awk pattern of that call, which of its kind,
  # what changes while it is held, and where list 1 ends up.
  standard_listing >listdata
  mkfifo fifo
  local -a rows=(
    'file|openat|"o1", O_WRONLY|1|rm o1|o1'
    'file|openat|"o1", O_WRONLY|1|ln -s fifo o1.new && mv -T o1.new o1|fifo'
    'link|openat|O_TMPFILE|1|rm o1|target'
    'deep|openat|O_TMPFILE|1|mv sub sub.moved && ln -s other sub|sub.moved/o1'
    'deep|statx|"o2"|1|mv sub sub.moved && ln -s other sub|sub.moved/o1'
  )
  local row before call pattern n change lands nth reader ended free stray
  set_o1() {
    rm -rf o1 o2 target got sub sub.moved other && mkdir sub other
    case $before in
      file) printf 'old' >o1 ;;
      link) ln -s target o1 ;;
      deep) ln -s sub/o1 o1 ;;
    esac
  }
  for row in "${rows[@]}"; do
    IFS='|' read -r before call pattern n change lands <<<"$row"
    set_o1
    nth=$(nth_matching_call "$call" "$pattern" "$n" listdata o1 o2)
    [[ -n $nth ]] || { fail "$row: the run makes no such open"; continue; }
    set_o1
    reader="" ALSO_CALLS="" ALSO_INJECTION=()
    if [[ $change == *fifo* ]]; then
      cat fifo >got &
      reader=$!
      ALSO_CALLS=readlinkat ALSO_INJECTION=(-e inject=readlinkat:delay_enter=1000000)
    fi
    start_held "$call" when="$nth" listdata o1 o2
    eval "$change"
    need_still_held
    if [[ -z $reader ]]; then
      wait "$PROGRAM"
      STATUS=$?
    elif wait -n -p ended "$reader" "$PROGRAM"; STATUS=$?; [[ $ended == "$PROGRAM" ]]; then
      # The run has ended: a reader still waiting had nothing of it, and
      # is let go.
      exec {free}<>fifo
      exec {free}>&-
      wait "$reader"
    else
      # The reader ends once the run has written and closed the FIFO; a
      # run that came and went without writing waits for another reader,
      # and gets one.
      [[ -s got ]] || exec {free}<>fifo
      wait "$PROGRAM"
      STATUS=$?
      [[ -s got ]] || exec {free}>&-
    fi
    expect_status 0
    expect_stderr
    if [[ $lands == fifo ]]; then expect_file got list_bytes 1 0 10
    else expect_file "$lands" list_bytes 1 0 10; fi
    expect_file o2 list_bytes 2 0 10
    # Nowhere else did a list land.
    for stray in target sub.moved/o1 other/o1; do
      [[ $stray == "$lands" ]] || expect_absent "$stray"
    done
    [[ $FAILED == 0 ]] || { echo "in row: $row" >&2; break; }
  done
}

case_name_that_changes_while_its_file_system_is_asked() {
  need_strace
  [[ $(id -u) == 0 ]] || skip "mounting a file system in memory needs root here"
  # outlist1 is there, in memory, the listing on the disk: telling them
  # apart asks what the list's file system is, through a hold of the file
  # looked at. What the name leads to changes just before: what was held
  # is then not the file looked at, which is left to the check of the file
  # opened, and what the name leads to by then becomes the list. Once for
  # another file put in the list's place, which the opening finds and
  # looks at again; once for another process's descriptor
  # (/proc/PID/fd/9), open on a file in memory when the run looks, whose
  # process then opens a file on the disk there instead.
  standard_listing >listdata
  mkdir mem
  hold_mounts "mount -t tmpfs tmpfs mem" "mount a file system in memory"
  local seen nth
  seen=$(held_folder "$HELD")
  RUNNER=("${IN_HELD[@]}")
  printf 'old' >"$seen/mem/o1"
  nth=$(nth_matching_call openat '"o1", O_RDONLY.*O_PATH' 1 listdata mem/o1 o2)
  [[ -n $nth ]] || { fail "the run does not hold o1 to ask of it"; return; }
  rm -f o2
  printf 'old' >"$seen/mem/o1"
  start_held openat when="$nth" listdata mem/o1 o2
  rm "$seen/mem/o1" && printf 'new' >"$seen/mem/o1"
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  expect_success_in "$seen/mem/o1"
  rm -f o2
  printf 'old' >"$seen/mem/f"
  mkfifo go
  # shellcheck disable=SC2016  # expanded by the process's own shell
  bash -c 'exec 9>>"$1"; read -r _ <"$2"; exec 9>>"$3"; echo >"$3.now"; exec sleep 600' \
    bash "$seen/mem/f" go disk >/dev/null 2>&1 &
  local process=$!
  nth=$(nth_matching_call openat '"9", O_RDONLY.*O_PATH' 1 listdata "/proc/$process/fd/9" o2)
  [[ -n $nth ]] || { kill "$process"; fail "the run does not hold the descriptor to ask of it"; return; }
  rm -f o2
  printf 'old' >"$seen/mem/f"
  start_held openat when="$nth" listdata "/proc/$process/fd/9" o2
  echo >go
  local waited
  for ((waited = 0; waited < 2000; waited++)); do
    [[ -e disk.now ]] && break
    sleep 0.01
  done
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  kill "$process"
  wait "$process" 2>/dev/null
  expect_success_in disk
  expect_file "$seen/mem/f" printf old
}

case_own_descriptors_are_not_the_name() {
  need_own_descriptors
  # A descriptor the run opens itself was not open when it began: a name
  # through it named nothing when given, whatever the run holds there by
  # the time it looks. One row per descriptor: the listing's, the first
  # list's, the folder the first list is made in, and the one the run
  # opens after the first list's to find where the second lands; each
  # given as the second list, or as a folder on its way. outlist1 is left
  # empty, as for any outlist2 that cannot be opened.
  standard_listing >listdata
  mkdir sub
  trace_list_opens sub/o1 listdata sub/o1 o2
  local listing list folder after
  listing=$(sed -n 's|^openat(AT_FDCWD, "listdata", O_RDONLY.*) = \([0-9]*\)$|\1|p' "$CAPTURE/opens")
  list=$(sed -n 's|^open.*, O_WRONLY.*) = \([0-9]*\)$|\1|p' "$CAPTURE/opens" | head -n 1)
  folder=$(sed -n 's|^openat(\([0-9]*\), ".*O_WRONLY.*) = [0-9]*$|\1|p' "$CAPTURE/opens" | head -n 1)
  after=$(descriptor_after_list sub/o1 listdata sub/o1 o2)
  [[ -n $listing && -n $list && -n $folder && -n $after ]] ||
    fail "descriptors not found: listing '$listing', list '$list', folder '$folder', after '$after'"
  RUNNER=(only_standard_descriptors "${RUNNER[@]}")
  local fd name
  for fd in "$listing" "$list" "$folder" "$after"; do
    for name in "/proc/self/fd/$fd" "/proc/self/fd/$fd/o2" "/dev/fd/$fd/o2"; do
      rm -f sub/o1 sub/o2 o2
      run_dirsplit listdata sub/o1 "$name"
      expect_failure "$name: No such file or directory"
      expect_empty sub/o1
      expect_absent sub/o2
    done
  done
  # A link that leads through the folder the walk holds while it follows
  # the link.
  rm -f sub/o1
  ln -s "/proc/self/fd/$folder/x" link
  run_dirsplit listdata link o2
  expect_failure "link: No such file or directory"
  expect_absent x
  expect_absent sub/x
  expect_absent o2
  # The folder of descriptors itself, while the walk holds it to look in
  # it: a link to /proc/self/fd/W/4, where W is the walk's descriptor of
  # that folder (as a traced run shows it) and 4 one the run was given, on
  # the file keep. W was not open when the run began: the name leads
  # nowhere, and keep keeps its bytes.
  rm -f sub/o1
  printf 'keep' >keep
  local -a given=(only_standard_descriptors sh -c 'exec 4>>keep && exec "$@"' sh)
  ln -sfn /proc/self/fd/99/4 a
  "${given[@]}" strace -qq -o "$CAPTURE/walk" -e trace=openat "$DIRSPLIT" listdata a o2 \
    >/dev/null 2>&1
  local walked
  walked=$(sed -n 's|^openat([0-9]*, "fd", .*O_NOFOLLOW.*) = \([0-9]*\)$|\1|p' "$CAPTURE/walk" |
           head -n 1)
  [[ -n $walked ]] || { fail "the run does not walk into /proc/self/fd part by part"; return; }
  ln -sfn "/proc/self/fd/$walked/4" a
  RUNNER=("${given[@]}")
  run_dirsplit listdata a o2
  expect_failure "a: No such file or directory"
  expect_file keep printf keep
  expect_absent o2
  RUNNER=(only_standard_descriptors)
  # Where what the link leads to cannot be asked (its first look fails),
  # it counts as the run's own too.
  if ! on_emulator && strace_works; then
    local name=/proc/self/fd/$folder/o2 nth
    RUNNER=()
    nth=$(nth_matching_call statx "\"$folder\", AT_STATX_FORCE_SYNC," 1 listdata sub/o1 "$name")
    [[ -n $nth ]] || { fail "the run does not look through $folder"; return; }
    RUNNER=(only_standard_descriptors strace -qq -o /dev/null -e trace=statx
            -e "inject=statx:error=EIO:when=$nth")
    rm -f sub/o1
    run_dirsplit listdata sub/o1 "$name"
    expect_failure "$name: No such file or directory"
    expect_empty sub/o1
    expect_absent sub/o2
  fi
}

case_own_descriptors_through_a_second_procfs() {
  need_own_descriptors
  [[ $(id -u) == 0 ]] || skip "mounting procfs needs root here"
  # A descriptor folder of another mount of procfs than /proc (p/self/fd,
  # p/thread-self/fd) is the run's own as much as /proc's: a name through
  # a descriptor the run opened itself leads nowhere. One row for the
  # folder the first list is made in, which the run holds while it looks
  # at the second, and one for the folder the second is made in; the
  # user's files there keep their bytes, and outlist1 is left empty, as for
  # any outlist2 that cannot be opened.
  standard_listing >listdata
  mkdir sub p
  hold_mounts "mount -t proc proc p" "mount a second procfs"
  RUNNER=(only_standard_descriptors "${IN_HELD[@]}" "${RUNNER[@]}")
  "${RUNNER[@]}" strace -qq -o "$CAPTURE/opens" -e trace=open,openat,openat2 \
    "$DIRSPLIT" listdata sub/o1 o2 >/dev/null 2>&1
  rm -f sub/o1 o2
  local first second
  # The folders the two lists are opened in, in the run's order.
  { read -r first && read -r second; } < <(
    sed -n 's|^openat(\([0-9]*\), ".*O_WRONLY.*) = [0-9]*$|\1|p' "$CAPTURE/opens")
  [[ -n $first && -n $second ]] || fail "the lists' folders not found: '$first', '$second'"
  printf 'keep' >sub/keep
  printf 'keep' >keep
  local name
  for name in "p/self/fd/$first/keep" "p/thread-self/fd/$first/keep" "p/self/fd/$second/keep"; do
    rm -f sub/o1
    run_dirsplit listdata sub/o1 "$name"
    expect_failure "$name: No such file or directory"
    expect_empty sub/o1
    expect_file sub/keep printf keep
    expect_file keep printf keep
    [[ $FAILED == 0 ]] || { echo "as $name" >&2; return; }
  done
}

case_thread_self_names_the_runs_own_descriptors() {
  need_own_descriptors
  # Descriptor 3 is the run's listing, which was not open when it began:
  # /proc/thread-self/fd/3 named nothing then, and leads nowhere.
  standard_listing >listdata
  RUNNER=(only_standard_descriptors "${RUNNER[@]}")
  run_dirsplit listdata /proc/thread-self/fd/3 o2
  expect_failure "/proc/thread-self/fd/3: No such file or directory"
  expect_absent o2
  expect_file listdata standard_listing
}

case_standard_output_appended_to_is_a_list_that_was_there() {
  if on_windows; then skip "/dev/stdout is a Linux name"; fi
  # Standard output open on a file for appending (>> out), given as a
  # list: the file was there, holding 1000 bytes, and ends holding the
  # lines alone, as any list that was there.
  standard_listing >listdata
  head -c 1000 /dev/zero | tr '\0' x >out
  "${RUNNER[@]}" "$DIRSPLIT" listdata /dev/stdout o2 >>out 2>"$CAPTURE/stderr"
  STATUS=$?
  expect_success_in out
}

case_standard_names_of_closed_descriptors() {
  if on_windows; then skip "wine does not start a program whose standard input is closed"; fi
  # A standard descriptor closed when the run began is filled with the
  # null device by the run itself: its name leads nowhere, as a shell's
  # redirection to it would say, and nothing goes into the null device.
  standard_listing >listdata
  local emulator=("${RUNNER[@]}")
  RUNNER=(only_standard_descriptors "${emulator[@]}")
  "${RUNNER[@]}" "$DIRSPLIT" listdata /dev/stdout o2 >&- 2>"$CAPTURE/stderr"
  STATUS=$?
  expect_failure "/dev/stdout: No such file or directory"
  expect_absent o2
  "${RUNNER[@]}" "$DIRSPLIT" listdata o1 /dev/stdin <&- 2>"$CAPTURE/stderr"
  STATUS=$?
  expect_failure "/dev/stdin: No such file or directory"
  expect_empty o1
  rm o1
  # Standard error itself goes to the null device: only the status tells.
  "${RUNNER[@]}" "$DIRSPLIT" listdata o1 /dev/stderr 2>&-
  STATUS=$?
  expect_status 1
  expect_empty o1
  # Open as the run begins, they are what they are.
  rm o1
  "${RUNNER[@]}" "$DIRSPLIT" listdata /dev/stdout o2 >"$CAPTURE/out" 2>"$CAPTURE/stderr"
  STATUS=$?
  expect_status 0
  expect_stderr
  expect_file "$CAPTURE/out" list_bytes 1 0 10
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
  # A mirror shows each file under another device number with the same
  # inode number, size and change time: one file, by either name.
  mkdir src
  standard_listing >src/listdata
  cp src/listdata listdata.before
  mirror_folder src mnt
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
  # a run refused after that (the check of the second name blinded)
  # removes it again, through its folder.
  if ! on_emulator && strace_works; then
    ln src/listdata hard
    blind_outlist2_name_check src/listdata mnt/o1 hard
    run_blind src/listdata mnt/o1 hard
    expect_failure "hard: is the same file as src/listdata"
    expect_absent src/o1
    # A list opened after the run made the other, whose file it is under
    # the mirror's source name: only what the mirror shows of both tells.
    blind_outlist2_name_check src/listdata mnt/o1 src/o1
    run_blind src/listdata mnt/o1 src/o1
    expect_failure "src/o1: is the same file as mnt/o1"
    expect_absent src/o1
  fi
}

case_lists_made_at_once_on_a_mirror_and_beside_it() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  # One new list on a mirror, the other beside it: two new files, empty
  # and made within one tick of the clock, so with the same size and
  # change time, which is all a mirror keeps of a file; still two files.
  # Each row many times over, as most runs make both lists in one tick.
  standard_listing >listdata
  mirror_folder src mnt
  local row list1 list2 run
  for row in "mnt/o1 o2" "o1 mnt/o2"; do
    read -r list1 list2 <<<"$row"
    for ((run = 0; run < 20; run++)); do
      rm -f src/o1 src/o2 o1 o2
      run_dirsplit listdata "$list1" "$list2"
      expect_status 0
      expect_stderr
      expect_file "$list1" list_bytes 1 0 10
      expect_file "$list2" list_bytes 2 0 10
      [[ $FAILED == 0 ]] || { echo "$row, run $run" >&2; return; }
    done
  done
}

case_list_made_under_its_name_on_a_mirror_takes_the_umask() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  # The mirror makes no unnamed files, so o1 is made under its name there;
  # it takes the mode the user's umask leaves, like o2 beside it.
  standard_listing >listdata
  mirror_folder src mnt
  umask 002
  run_dirsplit listdata mnt/o1 o2
  expect_success_in src/o1
  local list
  for list in src/o1 o2; do
    [[ $(stat -c %a "$list") == 664 ]] || fail "$list has mode $(stat -c %a "$list"), not 664"
  done
}

case_lists_named_when_the_system_refuses_a_user_to_name_them() {
  need_strace
  # Kernels before 6.10 refuse a user without privilege the naming of an
  # unnamed file (EPERM): the list is then made under its name, and both
  # lists hold every line.
  copy_program_for_user
  standard_listing >listdata
  mkdir out && chown "$UNPRIVILEGED:$UNPRIVILEGED" out
  RUNNER=(as_unprivileged_user strace -qq -o /dev/null -e trace=linkat
          -e inject=linkat:error=EPERM:when=1)
  run_dirsplit listdata out/o1 out/o2
  expect_status 0
  expect_stderr
  expect_file out/o1 list_bytes 1 0 10
  expect_file out/o2 list_bytes 2 0 10
}

case_list_named_through_proc_only_where_it_is_a_procfs() {
  need_root_folder_of_its_own
  need_strace
  [[ $(id -u) == 0 ]] || skip "giving the run a root folder of its own needs root here"
  # Where the system refuses to name an unnamed file (as kernels before
  # 6.10 refuse a user), the run names it through its descriptor's name in
  # /proc only where /proc is a procfs: in a root whose /proc is a plain
  # folder, links planted there as self/fd/N would give the list's name to
  # another file, and the lines would go nowhere.
  mkdir -p root/proc/self/fd root/w
  cp "$DIRSPLIT" root/dirsplit
  standard_listing >root/w/L
  printf 'keep' >root/w/keep
  local fd
  for fd in 3 4 5 6 7 8 9; do ln -s /w/keep "root/proc/self/fd/$fd"; done
  RUNNER=(strace -f -qq -o /dev/null -e trace=linkat -e inject=linkat:error=EPERM:when=1
          chroot root)
  DIRSPLIT=/dirsplit
  run_dirsplit /w/L /w/o1 /w/o2
  expect_status 0
  expect_stderr
  expect_file root/w/o1 list_bytes 1 0 10
  expect_file root/w/o2 list_bytes 2 0 10
  expect_file root/w/keep printf keep
  [[ $(stat -c %h root/w/keep) == 1 ]] || fail "keep has $(stat -c %h root/w/keep) names"
}

case_list_made_under_its_name_is_removed_only_while_it_has_it() {
  need_strace
  # The mirror makes no unnamed files: o1 is made under its name, and the
  # run refused after that (the check of the second name blinded) removes
  # it again. Another file that took the name before the run's last look
  # at it is left alone.
  standard_listing >listdata
  ln listdata hard
  mirror_folder src mnt
  blind_outlist2_name_check listdata mnt/o1 hard
  # The run looks at the name o1 just before it removes it: the statx
  # call to hold.
  only_standard_descriptors strace -qq -o "$CAPTURE/looks" -e trace="statx,unlinkat,$BLIND_CALLS" \
    "${BLIND_INJECTION[@]}" "$DIRSPLIT" listdata mnt/o1 hard >/dev/null 2>&1
  local nth
  nth=$(awk '/^statx\(/ { n++; looked = /"o1"/ ? n : 0; next }
             /^unlinkat\(.*"o1"/ { if (looked) print looked; exit }' "$CAPTURE/looks")
  [[ -n $nth ]] || { fail "the run does not look at o1 by its name just before it removes it"; return; }
  expect_absent src/o1
  printf 'keep' >src/keep
  start_held_until_message statx delay_enter=1500000:when="$nth" listdata mnt/o1 hard
  mv mnt/keep mnt/o1
  wait "$PROGRAM"
  STATUS=$?
  expect_failure "hard: is the same file as listdata"
  expect_file src/o1 printf keep
}

case_name_taken_while_a_list_is_made_under_it() {
  need_strace
  # The mirror makes no unnamed files: o1 is made under its name, by an
  # exclusive create. Another file that takes the name just before (as
  # another run of the same lists would) is a list like any that was
  # there: it is emptied, and then holds the lines alone.
  standard_listing >listdata
  mirror_folder src mnt
  local nth
  nth=$(nth_matching_call openat '"o1", O_WRONLY.*O_CREAT' 1 listdata mnt/o1 o2)
  [[ -n $nth ]] || skip "the run makes no list under its name here"
  rm -f src/o1 o2
  start_held openat when="$nth" listdata mnt/o1 o2
  head -c 2000 /dev/zero | tr '\0' x >src/o1
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  expect_success_in src/o1
}

case_process_that_ends_while_the_run_looks() {
  need_strace
  # outlist2 is another process's descriptor (/proc/PID/fd/9, open on a
  # file), and the process ends while the run looks at where it leads:
  # the name then leads nowhere, and opening it says so, as for any
  # outlist2 that cannot be opened: outlist1 is left empty.
  standard_listing >listdata
  local sleeper nth
  sleep 600 9>other &
  sleeper=$!
  # The look that follows the link, after the one at the link itself.
  nth=$(nth_matching_call statx '"9", AT_STATX_FORCE_SYNC,' 1 listdata o1 "/proc/$sleeper/fd/9")
  [[ -n $nth ]] || { kill "$sleeper"; skip "the run does not look through the link with statx"; }
  rm -f o1 other
  start_held statx when="$nth" listdata o1 "/proc/$sleeper/fd/9"
  kill "$sleeper"
  wait "$sleeper" 2>/dev/null
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  expect_failure "/proc/$sleeper/fd/9: No such file or directory"
  expect_empty o1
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

case_lists_made_when_the_system_cannot_name_unnamed_files() {
  need_strace
  # Where the system refuses to give a list made without a name its name
  # (no /proc, no privilege, a filter or a security module that refuses
  # the call), the list is made under its name at that moment instead, and
  # holds every line, with the mode the user's umask leaves.
  standard_listing >listdata
  local error list
  umask 002
  for error in ENOENT EPERM; do
    rm -f o1 o2
    RUNNER=(strace -qq -o /dev/null -e trace=linkat -e inject=linkat:error="$error")
    run_dirsplit listdata o1 o2
    expect_success
    for list in o1 o2; do
      [[ $(stat -c %a "$list") == 664 ]] || fail "$list has mode $(stat -c %a "$list"), not 664"
    done
  done
  # Told that the name was taken meanwhile, the run looks again: no file
  # is there, so the list is made anew, and named.
  for list in 1 2; do
    rm -f o1 o2
    RUNNER=(strace -qq -o /dev/null -e trace=linkat -e inject=linkat:error=EEXIST:when="$list")
    run_dirsplit listdata o1 o2
    expect_success
  done
}

case_name_taken_while_the_list_is_named() {
  need_strace
  # Another file takes a list's name while the run's naming of it is held
  # up (as another run of the same lists does, under make -j): it is a
  # list like any that was there, checked, emptied and written. Once for
  # each list; for outlist1 also where the system cannot name the list it
  # made and the run makes one under the name.
  standard_listing >listdata
  local row nth injection
  for row in "1 " "2 " "1 error=ENOENT:when=1"; do
    read -r nth injection <<<"$row"
    rm -f o1 o2
    start_held linkat "${injection:-when=$nth}" listdata o1 o2
    head -c 2000 /dev/zero | tr '\0' x >"o$nth"
    need_still_held
    wait "$PROGRAM"
    STATUS=$?
    expect_success
  done
  # A link that takes the name is not followed: the run gives up the name
  # (File exists), and the file the link leads to keeps its bytes.
  rm -f o1 o2
  printf 'keep' >victim
  start_held linkat when=1 listdata o1 o2
  ln -s victim o1
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  expect_failure "o1: File exists"
  expect_file victim printf keep
  expect_absent o2
  # Where the system refuses to name outlist1 and the run makes it under
  # its name instead, the list is that file from then on: a second name of
  # it that takes outlist2's name meanwhile (a hard link, made once the
  # file is there) is the same file as outlist1. (Taken for another file,
  # both lists would wait for ever on each other's lock.)
  rm -f o1 o2
  ALSO_CALLS=linkat ALSO_INJECTION=(-e inject=linkat:error=EPERM:when=1..2)
  nth=$(nth_matching_call openat '"o1", O_WRONLY.*O_CREAT' 1 listdata o1 o2)
  [[ -n $nth ]] || { fail "the run makes no list under its name"; return; }
  rm -f o1 o2
  local emulator=("${RUNNER[@]}") waited HOLD_AT=exit
  RUNNER=(timeout 20 "${emulator[@]}")
  start_held openat when="$nth" listdata o1 o2
  for ((waited = 0; waited < 2000; waited++)); do
    [[ -e o1 ]] && break
    sleep 0.01
  done
  ln o1 o2
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  expect_failure "o2: is the same file as o1"
  expect_empty o1
}

case_name_taken_by_another_users_file_in_a_sticky_folder() {
  need_strace
  [[ $(id -u) == 0 ]] || skip "planting another user's file needs root"
  # The file that took the name meanwhile is checked as any list that was
  # there: another user's file in a sticky folder that anyone may write is
  # refused where a creating open would be, and keeps its bytes.
  standard_listing >listdata
  mkdir st && chmod 1777 st
  printf 'planted' >st/probe && chmod 666 st/probe && chown 1001 st/probe
  local answer
  answer=$(cd st && sh -c ': >>probe' 2>&1 | sed 's/^.*: //')
  rm st/probe
  [[ $answer == "Permission denied" ]] ||
    skip "the kernel does not protect sticky folders here (fs.protected_regular)"
  start_held linkat when=1 listdata st/o1 o2
  printf 'planted' >st/o1 && chmod 666 st/o1 && chown 1001 st/o1
  need_still_held
  wait "$PROGRAM"
  STATUS=$?
  expect_failure "st/o1: Permission denied"
  expect_file st/o1 printf planted
  expect_absent o2
}

main "$@"
