#!/usr/bin/env bash
# End-to-end cases: one rule over the storage the system reports. A list
# is refused where writing it would reach what the listing, or the other
# list, is kept on: a partition and its disk, a file system in an image
# and the image, a mirror that shows the listing, an overlay over it.
#
#   DIRSPLIT=/path/to/dirsplit e2e/storage.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Makes IMAGE, 1 MiB with one partition from sector 64 that holds the
# standard listing, attaches it with its partitions and sets the variable
# VAR to the loop device's name, or skips. main detaches it at the end.
attach_partitioned_image() {
  local image=$1 var=$2 attached
  [[ $(id -u) == 0 ]] || skip "attaching a loop device needs root"
  local sbin=$PATH:/usr/sbin:/sbin
  PATH=$sbin need_tool sfdisk "to write a partition table"
  PATH=$sbin need_tool partx "to tell the kernel of a partition"
  PATH=$sbin need_tool losetup "to attach a loop device"
  truncate -s 1M "$image"
  printf 'start=64,type=83\n' | PATH=$sbin sfdisk -q "$image" >/dev/null 2>&1 ||
    skip "cannot write a partition table here"
  standard_listing | dd of="$image" bs=512 seek=64 conv=notrunc status=none
  attached=$(PATH=$sbin losetup --partscan --find --show "$image" 2>/dev/null) ||
    skip "cannot attach a loop device here (needs root and losetup)"
  echo "$attached" >>"$CAPTURE/loop_devices"
  # Where the kernel reads no partition table for loop devices, partx says
  # where the partition lies.
  [[ -b ${attached}p1 ]] || PATH=$sbin partx --add "$attached" 2>/dev/null
  [[ -b ${attached}p1 ]] || skip "no node for the partition of $attached here"
  printf -v "$var" '%s' "$attached"
}

case_partition_and_its_disk() {
  if on_windows; then skip "device nodes are a POSIX matter"; fi
  # The partition lies in the image; the loop device shows the image, and
  # the partition is part of the loop device: each is the other's bytes.
  # Either device given as a list is refused as a disk.
  local loop
  attach_partitioned_image img loop
  cp img img.before
  expect_refused_rows img \
    "img ${loop}p1 o2|$(disk_refusal "${loop}p1")" \
    "${loop}p1 img o2|img: is the same file as ${loop}p1" \
    "$loop ${loop}p1 o2|$(disk_refusal "${loop}p1")" \
    "${loop}p1 o1 $loop|$(disk_refusal "$loop")"
}

case_file_system_in_an_image() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  # A file system in an image, mounted through a loop device: a file in
  # it, and a name in it not made yet, stand on the image and on the loop
  # device. One round for a file system whose files show the loop device
  # (ext4), one for a file system whose files show a device of their own
  # (btrfs), found through the mount.
  standard_listing >listdata.bytes
  local -a kinds=(ext4) emulator=("${RUNNER[@]}")
  if [[ -n ${CI:-} ]] || PATH=$PATH:/usr/sbin:/sbin command -v mkfs.btrfs >/dev/null; then
    kinds+=(btrfs)
  fi
  local kind loop size options
  for kind in "${kinds[@]}"; do
    PATH=$PATH:/usr/sbin:/sbin need_tool "mkfs.$kind" "to make a file system in an image"
    rm -rf fs.img mnt && mkdir mnt
    size=4M options=ro,noload
    [[ $kind == btrfs ]] && size=128M options=ro
    truncate -s "$size" fs.img
    PATH=$PATH:/usr/sbin:/sbin "mkfs.$kind" -q -f fs.img >/dev/null 2>&1 ||
      PATH=$PATH:/usr/sbin:/sbin "mkfs.$kind" -q -F fs.img >/dev/null 2>&1 ||
      skip "cannot make a $kind file system here"
    attach_loop_device fs.img loop
    need_private_mounts "mount $loop mnt" "mount a file system from a loop device"
    in_private_mounts "mount $loop mnt && cp listdata.bytes mnt/L" true
    cp fs.img fs.img.before
    # Mounted so that nothing is written to the image but by the run.
    RUNNER=(in_private_mounts "mount -o $options $loop mnt" "${emulator[@]}")
    expect_refused_rows fs.img \
      "mnt/L fs.img o2|fs.img: is the same file as mnt/L" \
      "fs.img mnt/o1 o2|mnt/o1: is the same file as fs.img" \
      "mnt/L $loop o2|$(disk_refusal "$loop")"
    [[ $FAILED == 0 ]] || { echo "with $kind" >&2; break; }
  done
}

case_mirror_asked_again_each_time() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  # A mirror answers from its cache of attributes for a second. Changed
  # through its real name just after a run looked, the listing is still
  # the mirror's file: the file system is asked again each time.
  mkdir src
  standard_listing >src/L
  mirror_folder src mnt
  local row args message round
  for row in "src/L mnt/L o2|mnt/L: is the same file as src/L" \
             "mnt/L src/L o2|src/L: is the same file as mnt/L" \
             "src/L src/o mnt/o|mnt/o: is the same file as src/o"; do
    args=${row%%|*} message=${row#*|}
    for round in first changed; do
      if [[ $round == changed ]]; then
        # A byte more in the listing, and a change in its folder.
        printf 'x' >>src/L
        touch src/other && rm src/other
      fi
      cp src/L listing.before
      # shellcheck disable=SC2086
      run_dirsplit $args
      expect_failure "$message"
      cmp -s listing.before src/L || fail "$args ($round): the listing changed"
      expect_absent src/o
      expect_absent o2
    done
  done
}

case_overlay_over_the_listing() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  [[ $(id -u) == 0 ]] || skip "mounting an overlay needs root here"
  # A file seen through an overlay, and the same file in its lower layer:
  # with xino the overlay numbers it anew under a device of its own, so
  # only its size and change time, asked of the overlay, tell it.
  mkdir lower upper merged
  standard_listing >lower/L
  cp lower/L listing.before
  local option mounts emulator=("${RUNNER[@]}")
  for option in xino=on xino=off; do
    mounts="mount -t tmpfs tmpfs upper && mkdir upper/u upper/w &&
      mount -t overlay overlay -o lowerdir=$PWD/lower,upperdir=upper/u,workdir=upper/w,$option merged"
    need_private_mounts "$mounts" "mount an overlay with $option"
    RUNNER=(in_private_mounts "$mounts" "${emulator[@]}")
    run_dirsplit merged/L lower/L o2
    expect_failure "lower/L: is the same file as merged/L"
    run_dirsplit lower/L merged/L o2
    expect_failure "merged/L: is the same file as lower/L"
    cmp -s listing.before lower/L || fail "$option: the listing changed"
    expect_absent o2
  done
}

main "$@"
