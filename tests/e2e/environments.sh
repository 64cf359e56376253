#!/usr/bin/env bash
# End-to-end cases: ordinary runs where the system shows less than a
# plain machine, or shows files its own way: roots without /sys or /proc,
# a container's root, seccomp filters older than the calls the run makes,
# btrfs subvolumes and snapshots, FUSE passthroughs, a listing in an image
# mounted for a user, and a mount table of 20,000 mounts. Each works as
# anywhere, as root and as an ordinary user, with exact lists.
#
#   DIRSPLIT=/path/to/dirsplit e2e/environments.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Fills the folder TREE with what a root of a few folders holds for the
# runs: the program, and a folder w, which the ordinary user owns, holding
# the standard listing L and an empty listing E.
fill_root_folder() {
  local tree=$1
  mkdir -p "$tree/w"
  cp "$DIRSPLIT" "$tree/dirsplit"
  standard_listing >"$tree/w/L"
  : >"$tree/w/E"
  chmod 755 "$tree" "$tree/dirsplit"
  chown "$UNPRIVILEGED:$UNPRIVILEGED" "$tree/w"
}

# How a run is made as WHO (root or user) in the root folder ROOT, once the
# shell commands MOUNTS have made its mounts in a mount namespace of its
# own: the words to put before the program's path (/dirsplit).
#   runner_in_root WHO ROOT MOUNTS
runner_in_root() {
  local who=$1 root=$2 mounts=$3 user=()
  [[ $who == user ]] && user=(--userspec="$UNPRIVILEGED:$UNPRIVILEGED")
  # shellcheck disable=SC2016  # expanded by the inner shell
  printf '%s\0' unshare -m sh -c "$mounts"' && exec chroot "$@"' sh "${user[@]}" "$root"
}

case_runs_in_a_root_without_sys_or_proc() {
  need_root_folder_of_its_own
  [[ $(id -u) == 0 ]] || skip "mounting a root's file system needs root here"
  # A root of a few folders on a disk of its own (an ext4 image, mounted
  # through a loop device), as a chroot or build sandbox has it: no /sys
  # (so nothing says what a disk is made of), no /proc, or a /sys whose
  # dev/block is empty, or masked so that only root may look in it. The
  # listing and the lists lie side by side on that one disk; where sysfs
  # is there, also with the lists in memory (a tmpfs /tmp), where what the
  # disk stands on is read: by its class folder where /sys/dev/block is
  # empty or masked.
  mkdir tree root host inner
  fill_root_folder tree
  mkdir tree/proc tree/sys tree/tmp tree/host tree/m
  make_ext4_image fs.img 8M tree
  standard_listing >host/L
  standard_listing >inner/L
  make_ext4_image inner.img 2M inner
  # (The case's folder is bound in the root at its own path, so that the
  # name the kernel gives the root's image leads to it there too, for any
  # user.)
  # (In a folder made the root, the kernel names it from outside that too.)
  chmod 711 .
  local outside
  outside=$(root_folder_outside)
  hold_mounts "mount -o loop fs.img root && mount -t tmpfs -o mode=1777 tmpfs root/tmp &&
    mkdir -p root$PWD root$outside$PWD && mount --bind $PWD root$PWD &&
    mount --bind $PWD root$outside$PWD && mount --bind host root/host" \
    "mount a file system from an image"
  local seen
  seen=$(held_folder "$HELD")/root
  local -a rows=(
    "/proc and /sys|/w /tmp|mount -t proc proc root/proc && mount --bind /sys root/sys"
    "no /sys, no /proc|/w|true"
    "/proc without /sys|/w|mount -t proc proc root/proc"
    "/sys without /proc|/w /tmp|mount --bind /sys root/sys"
    "/sys/dev/block empty|/w /tmp|mount -t proc proc root/proc && mount --bind /sys root/sys &&
       mount -t tmpfs -o ro tmpfs root/sys/dev/block"
    "/sys/dev/block masked|/w /tmp|mount -t proc proc root/proc && mount --bind /sys root/sys &&
       mount -t tmpfs -o ro,mode=000 tmpfs root/sys/dev/block"
  )
  local row what folders mounts folder who
  DIRSPLIT=/dirsplit
  for row in "${rows[@]}"; do
    what=${row%%|*} folders=${row#*|}
    mounts=${folders#*|} folders=${folders%%|*}
    for folder in $folders; do
      for who in $(users_to_run_as); do
        mapfile -d '' RUNNER < <(runner_in_root "$who" root "$mounts")
        RUNNER=(in_mounts_of "$HELD" "${RUNNER[@]}")
        expect_ordinary_runs /w/L /w/E "$folder/o1" "$folder/o2" "$seen$folder/o1" "$seen$folder/o2"
        [[ $FAILED == 0 ]] || { echo "$what, lists in $folder, as $who" >&2; return; }
      done
    done
  done
  # Without /sys, the driver of a disk (/proc/devices) still tells: one
  # that shows only its hardware (where the case's folder lies on such a
  # disk of the machine's) holds no file in memory, and lists in /tmp
  # beside a listing there are written; a loop device may show any file:
  # its image in /tmp, mounted in the root, cannot be told apart from the
  # listing in it, and keeps its bytes.
  mounts="mount -t proc proc root/proc"
  mapfile -d '' RUNNER < <(runner_in_root root root "$mounts")
  RUNNER=(in_mounts_of "$HELD" "${RUNNER[@]}")
  local driver
  driver=$(awk -v major="$(stat -c %Hd host)" '/^Block devices:/ { block = 1; next }
                                               block && $1 == major { print $2 }' /proc/devices)
  case $driver in
    "" | loop | device-mapper | md | mdp | blkext)
      echo "note: the case's folder is on no disk of a driver of its own ($driver)" >&2 ;;
    *)
      rm -f "$seen/tmp/o1" "$seen/tmp/o2"
      run_dirsplit /host/L /tmp/o1 /tmp/o2
      expect_status 0
      expect_stderr
      expect_file "$seen/tmp/o1" list_bytes 1 0 10
      expect_file "$seen/tmp/o2" list_bytes 2 0 10 ;;
  esac
  cp inner.img "$seen/tmp/img"
  in_mounts_of "$HELD" mount -o loop,ro,noload root/tmp/img root/m ||
    { fail "cannot mount an image in memory"; return; }
  local number
  number=$(in_mounts_of "$HELD" mountpoint -d root/m)
  run_dirsplit /m/L /tmp/img o2
  expect_failure "/tmp/img: cannot be told apart from /m/L: /sys/dev/block/$number: No such file or directory"
  cmp -s inner.img "$seen/tmp/img" || fail "the bytes of the image in memory changed"
}

# Prints the mounts a container's runtime makes in the container's root
# ROOT, as shell commands, in its order: /proc with the paths it masks
# (folders under an empty read-only tmpfs, files under the null device) and
# those it makes read-only, a read-only sysfs, and a /dev in memory that
# holds character devices and the links to the standard streams alone.
container_mounts() {
  local root=$1 path major minor
  echo "set -e"
  echo "mount -t proc -o nosuid,nodev,noexec proc $root/proc"
  for path in acpi asound scsi; do
    echo "if [ -d $root/proc/$path ]; then mount -t tmpfs -o ro tmpfs $root/proc/$path; fi"
  done
  for path in kcore keys latency_stats timer_list timer_stats sched_debug; do
    echo "if [ -e $root/proc/$path ]; then mount --bind /dev/null $root/proc/$path; fi"
  done
  for path in bus fs irq sys sysrq-trigger; do
    echo "if [ -e $root/proc/$path ]; then mount --bind $root/proc/$path $root/proc/$path &&
      mount -o remount,bind,ro $root/proc/$path; fi"
  done
  echo "mount -t sysfs -o ro,nosuid,nodev,noexec sysfs $root/sys"
  echo "mount -t tmpfs -o nosuid,mode=755 tmpfs $root/dev"
  local device
  for device in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    read -r path major minor <<<"$device"
    echo "mknod -m 666 $root/dev/$path c $major $minor"
  done
  echo "ln -s /proc/self/fd $root/dev/fd"
  local fd=0
  for path in stdin stdout stderr; do
    echo "ln -s /proc/self/fd/$fd $root/dev/$path"
    fd=$((fd + 1))
  done
  echo "true"
}

case_runs_in_a_container_like_root() {
  need_root_folder_of_its_own
  [[ $(id -u) == 0 ]] || skip "mounting a container's root needs root here"
  # A container's root: an overlay over an image's folder (its layers named
  # by their full paths, as a container's runtime names them), with a volume
  # (a folder of the disk below) mounted in it, and /proc, /sys and /dev
  # as a container's runtime mounts them. The lists beside the listing in
  # the overlay, or one of them in the volume; the listing in the volume.
  # Lists made in one tick on the overlay and in the volume have one size
  # and change time, and are still two files.
  mkdir image upper root vol
  fill_root_folder image
  mkdir image/proc image/sys image/dev image/vol
  standard_listing >vol/L
  : >vol/E
  chown "$UNPRIVILEGED:$UNPRIVILEGED" vol
  hold_mounts "mkdir upper/u upper/w &&
    mount -t overlay overlay -o lowerdir=$PWD/image,upperdir=$PWD/upper/u,workdir=$PWD/upper/w root &&
    mount --bind vol root/vol" "mount an overlay with a volume"
  local seen mounts
  seen=$(held_folder "$HELD")/root
  mounts=$(container_mounts root)
  local -a rows=("/w/L /w/E /w/o1 /w/o2" "/w/L /w/E /w/o1 /vol/o2" "/vol/L /vol/E /w/o1 /w/o2")
  local row who listing empty list1 list2
  DIRSPLIT=/dirsplit
  for row in "${rows[@]}"; do
    read -r listing empty list1 list2 <<<"$row"
    for who in $(users_to_run_as); do
      mapfile -d '' RUNNER < <(runner_in_root "$who" root "$mounts")
      RUNNER=(in_mounts_of "$HELD" "${RUNNER[@]}")
      expect_ordinary_runs "$listing" "$empty" "$list1" "$list2" "$seen$list1" "$seen$list2"
      [[ $FAILED == 0 ]] || { echo "$row, as $who" >&2; return; }
    done
  done
}

case_runs_under_seccomp_filters_older_than_the_calls() {
  if on_windows; then skip "seccomp filters are a Linux matter"; fi
  if on_emulator; then skip "the filter would be the emulator's"; fi
  [[ -x ${DIRSPLIT_DENY_CALLS:-} ]] || skip "no deny_calls helper built"
  # A container runtime's filter that predates a call answers it with
  # EPERM, or ENOSYS as a kernel without it would (the C library's own
  # stand-in for statx then rejects a flag the run gives it): each call
  # is asked the older way, and the run works as anywhere; a name given
  # twice is still refused.
  copy_program_for_user
  mkdir out && chown "$UNPRIVILEGED:$UNPRIVILEGED" out
  standard_listing >L
  : >E
  ln L hard
  local -a rows=("openat2 EPERM" "statx EPERM" "statx ENOSYS" "faccessat2 EPERM"
                 "openat2,statx,faccessat2 ENOSYS")
  local row who calls error
  local -a user
  for row in "${rows[@]}"; do
    read -r calls error <<<"$row"
    for who in $(users_to_run_as); do
      user=()
      [[ $who == user ]] && user=("${AS_UNPRIVILEGED[@]}")
      RUNNER=("${user[@]}" "$DIRSPLIT_DENY_CALLS" "$calls" "$error")
      expect_ordinary_runs L E out/o1 out/o2
      run_dirsplit L out/o1 hard
      expect_failure "hard: is the same file as L"
      expect_file L standard_listing
      [[ $FAILED == 0 ]] || { echo "$calls answered with $error, as $who" >&2; return; }
    done
  done
}

case_runs_on_btrfs_subvolumes_and_snapshots() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  [[ $(id -u) == 0 ]] || skip "mounting a btrfs needs root here"
  PATH=$PATH:/usr/sbin:/sbin need_tool mkfs.btrfs "to make a btrfs"
  PATH=$PATH:/usr/sbin:/sbin need_tool btrfs "to make subvolumes"
  # Each subvolume of a btrfs shows its files under a device number of its
  # own, and numbers them from the same start: the first file of each has
  # the inode number of the first file of the others, and lists made in
  # one tick have one size and change time too. A snapshot's file is a
  # file of its own, with the number, size and change time of the file it
  # was taken of. A subvolume shows only its own files: none of these is
  # another's.
  copy_program_for_user
  truncate -s 128M fs.img
  PATH=$PATH:/usr/sbin:/sbin mkfs.btrfs -q -f fs.img >/dev/null 2>&1 ||
    skip "cannot make a btrfs here"
  mkdir m
  standard_listing >L.bytes
  hold_mounts "mount -o loop fs.img m && cp L.bytes m/L && : >m/E &&
    btrfs -q subvolume create m/a && btrfs -q subvolume create m/b &&
    chown $UNPRIVILEGED:$UNPRIVILEGED m/a m/b" "mount a btrfs with subvolumes"
  local seen who emulator=("${RUNNER[@]}")
  seen=$(held_folder "$HELD")
  for who in $(users_to_run_as); do
    RUNNER=(in_mounts_of "$HELD")
    [[ $who == user ]] && RUNNER+=("${AS_UNPRIVILEGED[@]}")
    RUNNER+=("${emulator[@]}")
    expect_ordinary_runs m/L m/E m/a/o1 m/b/o2 "$seen/m/a/o1" "$seen/m/b/o2"
    # A snapshot of a, whose o1 is the file a/o1 was when it was taken.
    in_mounts_of "$HELD" sh -c 'rm -rf m/s && btrfs -q subvolume snapshot m/a m/s' ||
      fail "cannot take a snapshot"
    run_dirsplit m/L m/a/o1 m/s/o1
    expect_status 0
    expect_stderr
    expect_file "$seen/m/a/o1" list_bytes 1 0 10
    expect_file "$seen/m/s/o1" list_bytes 2 0 10
    in_mounts_of "$HELD" btrfs -q subvolume delete m/s >/dev/null
    [[ $FAILED == 0 ]] || { echo "as $who" >&2; return; }
  done
}

case_runs_on_fuse_passthroughs() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  # A FUSE passthrough shows the disk's files under a device of its own,
  # with their inode numbers, sizes and change times: one list on the
  # mirror and the other on the disk, made in one tick, agree in all but
  # the inode number, and are two files.
  copy_program_for_user
  local tool row who listing empty list1 list2 emulator=("${RUNNER[@]}")
  local -a rows=("src/L src/E mnt/o1 src/o2" "mnt/L mnt/E src/o1 mnt/o2")
  for tool in disorderfs bindfs; do
    mkdir "$tool" && chmod 755 "$tool" && cd "$tool" || return
    mkdir src && chown "$UNPRIVILEGED:$UNPRIVILEGED" src
    standard_listing >src/L
    : >src/E
    mirror_folder src mnt "$tool"
    for row in "${rows[@]}"; do
      read -r listing empty list1 list2 <<<"$row"
      for who in $(users_to_run_as); do
        RUNNER=()
        [[ $who == user ]] && RUNNER=("${AS_UNPRIVILEGED[@]}")
        RUNNER+=("${emulator[@]}")
        # Read on the disk: the mirror may answer from its cache.
        expect_ordinary_runs "$listing" "$empty" "$list1" "$list2" "src/${list1#*/}" "src/${list2#*/}"
        [[ $FAILED == 0 ]] || { echo "$tool: $row, as $who" >&2; return; }
      done
    done
    cd ..
  done
}

case_listing_in_an_image_mounted_for_a_user() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  [[ $(id -u) == 0 ]] || skip "mounting an image needs root here"
  # A listing in an ext4 image mounted through a loop device (as a snap or
  # a disc image is), the lists elsewhere: the loop device's node is
  # root's, and what it shows is asked of what any user can read. The
  # image itself, which the user may write, is still refused as a list.
  copy_program_for_user
  mkdir tree mnt out && chown "$UNPRIVILEGED:$UNPRIVILEGED" out
  standard_listing >tree/L
  : >tree/E
  make_ext4_image fs.img 4M tree
  chown "$UNPRIVILEGED:$UNPRIVILEGED" fs.img
  cp fs.img fs.img.before
  # Mounted so that nothing is written to the image but by the run.
  hold_mounts "mount -o loop,ro,noload fs.img mnt" "mount a file system from an image"
  local who emulator=("${RUNNER[@]}")
  for who in $(users_to_run_as); do
    RUNNER=(in_mounts_of "$HELD")
    [[ $who == user ]] && RUNNER+=("${AS_UNPRIVILEGED[@]}")
    RUNNER+=("${emulator[@]}")
    expect_ordinary_runs mnt/L mnt/E out/o1 out/o2
    expect_refused_rows fs.img "mnt/L fs.img o2|fs.img: is the same file as mnt/L"
    [[ $FAILED == 0 ]] || { echo "as $who" >&2; return; }
  done
}

case_many_mounts_cost_a_run_nothing() {
  if on_windows; then skip "mount namespaces are a Linux matter"; fi
  [[ $(id -u) == 0 ]] || skip "mounting 20,000 file systems needs root here"
  # Lists in memory (tmpfs), the listing on the disk below: the run costs
  # the same in a namespace of more than 20,000 mounts as in one of the
  # usual mounts (at most 1.5 times as much), since what a tmpfs is takes
  # one call to tell, and the mount table, which grows with the mounts, is
  # not read for it. Likewise lists on an overlay, mounted last, where the
  # kernel's statmount gives a mount's options: what the overlay is made
  # of is asked of it, not found in the table. Batches of runs in the two
  # alternate, so that a burst of load on the machine meets both; the
  # medians are compared, and the whole is measured again, up to three
  # times, while the ratio is too high.
  [[ -x ${DIRSPLIT_STATMOUNT_PROBE:-} ]] || skip "no statmount_probe helper built"
  standard_listing >L
  mkdir -p mem many ov/lower ov/usual ov/crowded ov/merged
  # The overlay of the namespace NAME, over one lower folder.
  overlay() {
    printf 'mkdir ov/%s/u ov/%s/w && mount -t overlay overlay -o %s ov/merged' "$1" "$1" \
      "lowerdir=$PWD/ov/lower,upperdir=$PWD/ov/$1/u,workdir=$PWD/ov/$1/w"
  }
  hold_mounts "mount -t tmpfs tmpfs mem && $(overlay usual)" "mount a tmpfs and an overlay"
  local usual=$HELD
  # Four mounts on a fifth, doubled twelve times over: 5 * 4096 mounts.
  hold_mounts "mount -t tmpfs tmpfs mem && mount -t tmpfs tmpfs many &&
    for i in 1 2 3 4; do mkdir many/s\$i && mount -t tmpfs tmpfs many/s\$i || exit 1; done &&
    for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
      mkdir many/d\$i && mount --rbind many many/d\$i || exit 1
    done && $(overlay crowded)" "make 20,000 mounts"
  local crowded=$HELD count
  count=$(in_mounts_of "$crowded" cat /proc/self/mountinfo | wc -l)
  ((count > 20000)) || fail "only $count mounts in the crowded namespace"
  # Prints how long each of five runs in the namespace of HOLDER, with
  # the lists in FOLDER, takes, in microseconds, and fails at once when one
  # does not succeed.
  # shellcheck disable=SC2016  # expanded by the shell in the namespace
  time_runs() {
    in_mounts_of "$1" bash -c 'folder=$1 && shift && for run in 1 2 3 4 5; do
        start=$EPOCHREALTIME
        "$@" L "$folder/o1" "$folder/o2" || exit 1
        end=$EPOCHREALTIME
        echo $(( ${end/./} - ${start/./} ))
      done' bash "$3" "${RUNNER[@]}" "$DIRSPLIT" >>"$2" 2>"$CAPTURE/stderr"
    STATUS=$?
    expect_status 0
    expect_stderr
  }
  local -a folders=(mem)
  # The overlay's layers are asked of statmount where it gives a mount's
  # options (Linux 6.11; not under an emulator that lacks the call); where
  # it does not, they are found in the table, read once.
  if in_mounts_of "$usual" "${RUNNER[@]}" "$DIRSPLIT_STATMOUNT_PROBE" ov/merged; then
    folders+=(ov/merged)
  else
    echo "statmount gives no mount's options here: lists on an overlay not timed" >&2
  fi
  local folder attempt batch ratio usual_median crowded_median
  for folder in "${folders[@]}"; do
    for ((attempt = 1; attempt <= 3; attempt++)); do
      : >"$CAPTURE/usual" && : >"$CAPTURE/crowded"
      for ((batch = 0; batch < 8; batch++)); do
        time_runs "$usual" "$CAPTURE/usual" "$folder"
        time_runs "$crowded" "$CAPTURE/crowded" "$folder"
        [[ $FAILED == 0 ]] || return
      done
      usual_median=$(sort -n "$CAPTURE/usual" | sed -n 20p)
      crowded_median=$(sort -n "$CAPTURE/crowded" | sed -n 20p)
      ratio=$(( crowded_median * 100 / usual_median ))
      echo "lists in $folder, attempt $attempt: median ${usual_median} us with the usual mounts," \
           "${crowded_median} us with $count (ratio $ratio %)" >&2
      ((ratio <= 150)) && break
    done
    ((ratio <= 150)) ||
      fail "lists in $folder: a run among $count mounts costs $ratio % of one among the usual mounts"
    expect_file "$(held_folder "$crowded")/$folder/o1" list_bytes 1 0 10
    expect_file "$(held_folder "$crowded")/$folder/o2" list_bytes 2 0 10
  done
}

main "$@"
