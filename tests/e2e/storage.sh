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
# With SIZE and a second partition's start sector SECOND, IMAGE is SIZE
# long, its first partition ends before SECOND, and the second, from
# SECOND to the end, holds the listing.
#   attach_partitioned_image IMAGE VAR [SIZE SECOND]
attach_partitioned_image() {
  local image=$1 var=$2 size=${3:-1M} second=${4:-} attached last=1
  [[ $(id -u) == 0 ]] || skip "attaching a loop device needs root"
  local sbin=$PATH:/usr/sbin:/sbin
  PATH=$sbin need_tool sfdisk "to write a partition table"
  PATH=$sbin need_tool partx "to tell the kernel of a partition"
  PATH=$sbin need_tool losetup "to attach a loop device"
  truncate -s "$size" "$image"
  local table='start=64,type=83\n' listing_at=64
  if [[ -n $second ]]; then
    table="start=64,size=$((second - 64)),type=83\nstart=$second,type=83\n"
    listing_at=$second last=2
  fi
  # shellcheck disable=SC2059  # the table's line breaks are escapes
  printf "$table" | PATH=$sbin sfdisk -q "$image" >/dev/null 2>&1 ||
    skip "cannot write a partition table here"
  standard_listing | dd of="$image" bs=512 seek="$listing_at" conv=notrunc status=none
  attached=$(PATH=$sbin losetup --partscan --find --show "$image" 2>/dev/null) ||
    skip "cannot attach a loop device here (needs root and losetup)"
  echo "$attached" >>"$CAPTURE/loop_devices"
  # Where the kernel reads no partition table for loop devices, partx says
  # where the partitions lie.
  [[ -b ${attached}p$last ]] || PATH=$sbin partx --add "$attached" 2>/dev/null
  [[ -b ${attached}p$last ]] || skip "no node for the partitions of $attached here"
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
      mount -t overlay overlay -o lowerdir=$PWD/lower,upperdir=$PWD/upper/u,workdir=$PWD/upper/w,$option merged"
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


case_overlay_file_copied_up_and_the_layer_file_that_holds_its_bytes() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  [[ $(id -u) == 0 ]] || skip "mounting an overlay needs root here"
  # A file of the lower layer changed through the overlay is copied up:
  # its bytes are then a file of the upper layer, which the overlay shows
  # under the lower file's inode number. Changed only in its mode with
  # metacopy=on, only its metadata is copied up: its bytes stay in the
  # lower layer's file, and it shows the upper file's change time. The
  # layer's file that holds its bytes, as a list beside the overlay's
  # name of it as the listing, or the other way round, is refused, and
  # keeps its bytes.
  mkdir lower upper merged
  local row option change real seen emulator=("${RUNNER[@]}")
  for row in "xino=on|touch|upper/u/L" "xino=off|touch|upper/u/L" \
             "metacopy=on|chmod 600|lower/L"; do
    IFS='|' read -r option change real <<<"$row"
    standard_listing >lower/L
    hold_mounts "mount -t tmpfs tmpfs upper && mkdir upper/u upper/w &&
      mount -t overlay overlay -o lowerdir=$PWD/lower,upperdir=$PWD/upper/u,workdir=$PWD/upper/w,$option merged &&
      $change merged/L" "mount an overlay with $option"
    seen=$(held_folder "$HELD")
    RUNNER=(in_mounts_of "$HELD" "${emulator[@]}")
    run_dirsplit merged/L "$real" o2
    expect_failure "$real: is the same file as merged/L"
    run_dirsplit "$real" merged/L o2
    expect_failure "merged/L: is the same file as $real"
    expect_file "$seen/$real" standard_listing
    expect_absent o2
    [[ $FAILED == 0 ]] || { echo "with $option" >&2; return; }
  done
}

case_list_named_through_an_overlay_taken_under_its_upper_layers_name() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  if on_emulator; then skip "strace would count the emulator's calls"; fi
  [[ $(id -u) == 0 ]] || skip "mounting an overlay needs root here"
  need_strace
  # outlist1 made through an overlay, outlist2 under the same name in its
  # upper layer, with the check of the second name blinded: the second
  # list, made there, finds its name taken by the first once that is
  # named, and takes that file. Naming the first changed its change time:
  # what the overlay shows of it is asked again, and the two are one file.
  mkdir lower upper merged
  standard_listing >L
  hold_mounts "mkdir upper/u upper/w &&
    mount -t overlay overlay -o lowerdir=$PWD/lower,upperdir=$PWD/upper/u,workdir=$PWD/upper/w merged" \
    "mount an overlay"
  # The program in that namespace as one process, whose calls strace counts.
  printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "${IN_HELD[@]}" "$DIRSPLIT")" >in-held
  chmod +x in-held
  DIRSPLIT=$PWD/in-held
  blind_outlist2_name_check L merged/o upper/u/o
  run_blind L merged/o upper/u/o
  expect_failure "upper/u/o: is the same file as merged/o"
  # outlist1 was kept: it stays, empty.
  expect_empty upper/u/o
}

# Expects the file IMAGE refused as either list beside the listing LISTING,
# with no list made and IMAGE keeping its bytes, in runs in a private mount
# namespace where the shell commands MOUNTS have made what DO says (or the
# case skips, saying it cannot DO here).
#   expect_refused_in_either_role IMAGE LISTING MOUNTS DO
expect_refused_in_either_role() {
  local image=$1 listing=$2 mounts=$3 do=$4 runner=("${RUNNER[@]}")
  cp "$image" "$image.before"
  need_private_mounts "$mounts" "$do"
  RUNNER=(in_private_mounts "$mounts" "${runner[@]}")
  expect_refused_rows "$image" \
    "$listing $image o2|$image: is the same file as $listing" \
    "$listing o1 $image|$image: is the same file as $listing"
  RUNNER=("${runner[@]}")
}

case_listing_on_one_partition_a_list_in_the_other() {
  if on_windows; then skip "device nodes are a POSIX matter"; fi
  # Two partitions of one disk: the second as the listing, a list in the
  # file system of the first. What the list stands on (the first
  # partition, through its file system) and the listing are apart.
  local loop
  attach_partitioned_image img loop 4M 4160
  PATH=$PATH:/usr/sbin:/sbin need_tool mkfs.ext4 "to make a file system on a partition"
  PATH=$PATH:/usr/sbin:/sbin mkfs.ext4 -q -F "${loop}p1" >/dev/null 2>&1 ||
    skip "cannot make a file system on a partition here"
  mkdir m
  hold_mounts "mount ${loop}p1 m" "mount a partition's file system"
  RUNNER=(in_mounts_of "$HELD" "${RUNNER[@]}")
  run_dirsplit "${loop}p2" m/o1 o2
  expect_success_in "$(held_folder "$HELD")/m/o1"
}

case_listing_three_loop_devices_deep() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  # A loop device over a loop device over a loop device over an image, as
  # the listing, the lists beside the image: what the listing stands on is
  # followed down to the image, which is not a list.
  local first second third
  attach_loop_device image first
  attach_loop_device "$first" second
  attach_loop_device "$second" third
  run_dirsplit "$third" o1 o2
  expect_success
}

case_unattached_loop_device_as_the_listing() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  [[ $(id -u) == 0 ]] || skip "finding a free loop device needs root"
  PATH=$PATH:/usr/sbin:/sbin need_tool losetup "to find a free loop device"
  # A loop device that shows no file holds nothing: read as an empty
  # listing, and stands on nothing, so lists that were there are emptied.
  local free
  free=$(PATH=$PATH:/usr/sbin:/sbin losetup --find) || skip "no free loop device here"
  printf 'old1' >o1
  printf 'old2' >o2
  run_dirsplit "$free" o1 o2
  # Another process may have attached it meanwhile.
  PATH=$PATH:/usr/sbin:/sbin losetup "$free" >/dev/null 2>&1 &&
    skip "$free was attached by another process during the run"
  expect_failure "File not found! PLAYER"
  expect_empty o1
  expect_empty o2
}

case_image_whose_name_ends_in_a_line_break() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  # sysfs ends the name of the file a loop device shows with a line break:
  # only that one is not the name's. An image named so, with the listing
  # in its file system, is refused as a list in either role.
  mkdir tree m
  standard_listing >tree/L
  local image=$'fs.img\n' loop
  make_ext4_image "$image" 4M tree
  attach_loop_device "$image" loop
  cp "$image" image.before
  need_private_mounts "mount -o ro,noload $loop m" "mount a file system from a loop device"
  RUNNER=(in_private_mounts "mount -o ro,noload $loop m" "${RUNNER[@]}")
  run_dirsplit m/L "$image" o2
  expect_failure "$image: is the same file as m/L"
  run_dirsplit m/L o1 "$image"
  expect_failure "$image: is the same file as m/L"
  cmp -s image.before "$image" || fail "the image changed"
  expect_absent o1
  expect_absent o2
}

case_file_system_under_a_loop_devices_image() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  # Three levels: the image I holds a file system that holds the file X,
  # and X holds the file system that holds the listing, each mounted
  # through a loop device. The listing lies in I, through X: I and X, in
  # either list, are refused.
  mkdir inner.tree outer.tree outer inner
  standard_listing >inner.tree/L
  make_ext4_image outer.tree/X 2M inner.tree
  make_ext4_image I.img 8M outer.tree
  cp I.img I.img.before
  local mounts="mount -o loop,ro,noload I.img outer && mount -o loop,ro,noload outer/X inner"
  need_private_mounts "$mounts" "mount a file system in a file in a file system in an image"
  RUNNER=(in_private_mounts "$mounts" "${RUNNER[@]}")
  expect_refused_rows I.img \
    "inner/L I.img o2|I.img: is the same file as inner/L" \
    "inner/L o1 I.img|I.img: is the same file as inner/L" \
    "inner/L outer/X o2|outer/X: is the same file as inner/L" \
    "inner/L o1 outer/X|outer/X: is the same file as inner/L"
}

case_loop_device_whose_image_lost_its_name() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  # A loop device attached by a name that was removed since: sysfs names
  # its image "NAME (deleted)", which leads nowhere, while the image lives
  # on under another name (a hard link). What the device shows cannot be
  # told, and the image under its other name, as a list beside the device
  # as the listing, is refused and keeps its bytes.
  local loop
  attach_loop_device image loop
  ln image other
  rm image
  cp other other.before
  expect_refused_rows other \
    "$loop other o2|other: cannot be told apart from $loop: $(pwd -P)/image (deleted): No such file or directory"
}

case_image_in_a_folder_its_user_cannot_search() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  [[ $(id -u) == 0 ]] || skip "mounting an image needs root here"
  # The listing in a file system in an image that lies in a folder the
  # ordinary user may not search: what the loop device shows cannot be
  # looked at by that user, and cannot be told. The user holds the image
  # open (descriptor 5, given by root) and names it as a list: refused,
  # and the image keeps its bytes.
  copy_program_for_user
  mkdir tree mnt secret
  standard_listing >tree/L
  make_ext4_image secret/fs.img 4M tree
  chmod 700 secret
  cp secret/fs.img fs.img.before
  hold_mounts "mount -o loop,ro,noload secret/fs.img mnt" "mount a file system from an image"
  RUNNER=(in_mounts_of "$HELD" "${AS_UNPRIVILEGED[@]}" "${RUNNER[@]}")
  run_dirsplit mnt/L /dev/null /dev/fd/5 5<>secret/fs.img
  expect_failure "/dev/fd/5: cannot be told apart from mnt/L: $(pwd -P)/secret/fs.img: Permission denied"
  cmp -s fs.img.before secret/fs.img || fail "the bytes of the image changed"
}

case_slaves_named_by_sysfs_are_followed() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  # sysfs names what a device-mapper or md device is made of in its
  # slaves/ folder, one folder for each device, with its number in dev.
  # Without device-mapper, one made up: over the (empty) slaves/ of the
  # loop device B, a folder that names the loop device A, in a private
  # namespace. B as the listing then stands on A and on what A shows, all
  # of it: A's image is refused as a list, and so is a list in the file
  # system in that image, mounted through A (read-only, so that only the
  # run could write there, and its file system would refuse only once the
  # run opens the list).
  local a b
  mkdir tree m
  make_ext4_image a.img 4M tree
  attach_loop_device a.img a
  attach_loop_device b.img b
  mkdir -p "slaves/${a#/dev/}"
  echo "$(( $(stat -c '0x%t' "$a") )):$(( $(stat -c '0x%T' "$a") ))" >"slaves/${a#/dev/}/dev"
  local over
  over=$(realpath "/sys/class/block/${b#/dev/}/slaves") ||
    skip "no slaves/ folder in sysfs for $b here"
  expect_refused_in_either_role a.img "$b" "mount --bind slaves $over" "mount a folder over sysfs"
  local mounts="mount --bind slaves $over && mount -o ro,noload $a m"
  need_private_mounts "$mounts" "mount a file system over a loop device"
  RUNNER=(in_private_mounts "$mounts" "${RUNNER[@]}")
  expect_refused_rows a.img "$b m/o1 o2|m/o1: is the same file as $b"
}

case_second_device_of_a_btrfs() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  PATH=$PATH:/usr/sbin:/sbin need_tool mkfs.btrfs "to make a btrfs"
  # A btrfs of two devices keeps its metadata, and so a listing this
  # small, on both: the second device's image is refused as a list, in
  # either role.
  truncate -s 128M a.img b.img
  PATH=$PATH:/usr/sbin:/sbin mkfs.btrfs -q -f a.img b.img >/dev/null 2>&1 ||
    skip "cannot make a btrfs of two devices here"
  local a b
  attach_loop_device a.img a
  attach_loop_device b.img b
  mkdir m
  standard_listing >L.bytes
  need_private_mounts "mount -o device=$b $a m && cp L.bytes m/L" "mount a btrfs of two devices"
  in_private_mounts "mount -o device=$b $a m && cp L.bytes m/L" true
  # Mounted so that nothing is written to the images but by the run.
  expect_refused_in_either_role b.img m/L "mount -o ro,device=$b $a m" "mount a btrfs read-only"
}

case_btrfs_whose_id_cannot_be_read() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  PATH=$PATH:/usr/sbin:/sbin need_tool mkfs.btrfs "to make a btrfs"
  # A list that is there on a btrfs, looked at by its name (held only to
  # act through, which the btrfs's own call for its id does not take), in
  # a namespace where /sys/fs is hidden: which btrfs it is, and so which
  # devices it stands on, cannot be told. Against the btrfs's own device
  # as the listing it is refused before anything is opened (the btrfs is
  # mounted read-only, which would refuse only the opening).
  truncate -s 128M fs.img
  PATH=$PATH:/usr/sbin:/sbin mkfs.btrfs -q -f fs.img >/dev/null 2>&1 ||
    skip "cannot make a btrfs here"
  local loop
  attach_loop_device fs.img loop
  mkdir m
  need_private_mounts "mount $loop m && : >m/o1" "mount a btrfs"
  in_private_mounts "mount $loop m && : >m/o1" true
  cp fs.img fs.img.before
  local mounts="mount -o ro $loop m && mount -t tmpfs tmpfs /sys/fs"
  need_private_mounts "$mounts" "hide /sys/fs"
  RUNNER=(in_private_mounts "$mounts" "${RUNNER[@]}")
  expect_refused_rows fs.img \
    "$loop m/o1 o2|m/o1: cannot be told apart from $loop: /sys/fs/btrfs: No such file or directory"
}

case_file_system_mounted_straight_from_its_image() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  PATH=$PATH:/usr/sbin:/sbin need_tool mkfs.erofs "to make an erofs image"
  need_tool perl "to mount an image without a loop device"
  # A file system mounted from its image file itself, with no loop device
  # (erofs can be): the mount names the image as its source, and the image
  # is refused as a list; also where statmount is refused, and the source
  # is read from the mount table.
  mkdir tree m
  standard_listing >tree/L
  PATH=$PATH:/usr/sbin:/sbin mkfs.erofs --quiet e.img tree >/dev/null 2>&1 ||
    skip "cannot make an erofs image here"
  local mount
  mount=$(mount_straight_from_file e.img m erofs)
  expect_refused_in_either_role e.img m/L "$mount" "mount an erofs straight from its image"
  # (Under an emulator the filter would be the emulator's.)
  on_emulator && return
  [[ -x ${DIRSPLIT_DENY_CALLS:-} ]] || skip "no deny_calls helper built"
  RUNNER=("$DIRSPLIT_DENY_CALLS" statmount ENOSYS)
  expect_refused_in_either_role e.img m/L "$mount" "mount an erofs straight from its image"
}

case_overlay_over_a_folder_of_an_image() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  # An overlay whose lower layer is a folder of a file system in an image:
  # the listing, seen through the overlay, lies in the image, which is
  # refused as a list. Its layers named as mount(8) passes them on, from
  # the folder it was run in (the mount table shows them so): what they
  # are cannot be told from elsewhere, and the image is refused too.
  mkdir -p tree/d m upper merged
  standard_listing >tree/d/L
  make_ext4_image fs.img 4M tree
  local mounts="mount -o loop,ro,noload fs.img m && mount -t tmpfs tmpfs upper &&
    mkdir upper/u upper/w && mount -t overlay overlay -o"
  expect_refused_in_either_role fs.img merged/L \
    "$mounts lowerdir=$PWD/m/d,upperdir=$PWD/upper/u,workdir=$PWD/upper/w merged" \
    "mount an overlay over a folder of an image"
  cp fs.img fs.img.before
  need_private_mounts "$mounts lowerdir=m/d,upperdir=upper/u,workdir=upper/w merged" \
    "mount an overlay by relative names"
  local runner=("${RUNNER[@]}")
  RUNNER=(in_private_mounts "$mounts lowerdir=m/d,upperdir=upper/u,workdir=upper/w merged"
          "${runner[@]}")
  expect_refused_rows fs.img \
    "merged/L fs.img o2|fs.img: cannot be told apart from merged/L: m/d: No such file or directory" \
    "merged/L /dev/null fs.img|fs.img: cannot be told apart from merged/L: m/d: No such file or directory"
  RUNNER=("${runner[@]}")
}

case_layers_and_images_named_from_the_mounters_folder() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  need_tool perl "to mount an image without a loop device"
  # The mount names an overlay's layers, and the image a file system is
  # mounted straight from, as they were given: relative to the folder the
  # mount was made in, which the run does not know. What lies there is
  # not nothing: the image below the listing, given as a list, is refused.
  mkdir -p tree/d m upper merged
  standard_listing >tree/d/L
  make_ext4_image fs.img 4M tree
  cp fs.img fs.img.before
  local mounts="mount -o loop,ro,noload fs.img m && mount -t tmpfs tmpfs upper &&
    mkdir upper/u upper/w &&
    mount -t overlay overlay -o lowerdir=m/d,upperdir=$PWD/upper/u,workdir=$PWD/upper/w merged"
  need_private_mounts "$mounts" "mount an overlay over a folder of an image"
  local runner=("${RUNNER[@]}")
  RUNNER=(in_private_mounts "$mounts" "${runner[@]}")
  expect_refused_rows fs.img \
    "merged/L fs.img o2|fs.img: cannot be told apart from merged/L: m/d: No such file or directory" \
    "merged/L o1 fs.img|fs.img: cannot be told apart from merged/L: m/d: No such file or directory"
  PATH=$PATH:/usr/sbin:/sbin need_tool mkfs.erofs "to make an erofs image"
  mkdir e.tree
  standard_listing >e.tree/L
  PATH=$PATH:/usr/sbin:/sbin mkfs.erofs --quiet e.img e.tree >/dev/null 2>&1 ||
    skip "cannot make an erofs image here"
  cp e.img e.img.before
  # shellcheck disable=SC2016  # perl's own variables
  mounts=$(printf '%q ' perl -e 'require "syscall.ph"; my ($i, $m, $t) = @ARGV; syscall(SYS_mount(), $i, $m, $t, 1, 0) == 0 or die "mount: $!";' e.img m erofs)
  need_private_mounts "$mounts" "mount an erofs straight from its image"
  RUNNER=(in_private_mounts "$mounts" "${runner[@]}")
  expect_refused_rows e.img \
    "m/L e.img o2|e.img: cannot be told apart from m/L: e.img: No such file or directory" \
    "m/L o1 e.img|e.img: cannot be told apart from m/L: e.img: No such file or directory"
}

case_loop_device_over_an_image_seen_through_a_mirror() {
  if on_windows; then skip "wine does not say which file a loop device shows"; fi
  # A loop device over an image seen through a FUSE mirror of its folder,
  # or through an overlay whose lower layer holds it: the listing in its
  # file system lies in the image under its own name too, which is
  # refused as a list in either role.
  mkdir tree m
  standard_listing >tree/L
  make_ext4_image image.img 4M tree
  mkdir src
  cp image.img src/img
  mirror_folder src mnt
  local loop
  attach_loop_device mnt/img loop
  cp src/img src/img.before
  need_private_mounts "mount -o ro,noload $loop m" "mount a file system from a loop device"
  local runner=("${RUNNER[@]}")
  RUNNER=(in_private_mounts "mount -o ro,noload $loop m" "${runner[@]}")
  # In a folder made the root, the kernel names the image by its path
  # outside, which the mirror mounted later does not reach: the run cannot
  # tell, and refuses so.
  local REFUSED_UNSEEN=""
  in_a_folder_made_the_root && REFUSED_UNSEEN=1
  expect_refused_rows src/img \
    "m/L src/img o2|src/img: is the same file as m/L" \
    "m/L o1 src/img|src/img: is the same file as m/L"
  [[ $(id -u) == 0 ]] || return
  mkdir lower upper merged
  cp image.img lower/img
  cp lower/img lower/img.before
  hold_mounts "mount -t tmpfs tmpfs upper && mkdir upper/u upper/w &&
    mount -t overlay overlay -o lowerdir=$PWD/lower,upperdir=$PWD/upper/u,workdir=$PWD/upper/w merged" \
    "mount an overlay"
  loop=$(in_mounts_of "$HELD" "$(PATH=$PATH:/usr/sbin:/sbin command -v losetup)" \
    --find --show --read-only merged/img) || skip "cannot attach a loop device in the overlay"
  echo "$loop" >>"$CAPTURE/loop_devices"
  RUNNER=(in_mounts_of "$HELD" unshare -m sh -c "mount -o ro,noload $loop m && exec \"\$@\"" sh
          "${runner[@]}")
  expect_refused_rows lower/img \
    "m/L lower/img o2|lower/img: is the same file as m/L" \
    "m/L o1 lower/img|lower/img: is the same file as m/L"
}

case_loop_devices_over_the_listings_image_and_its_loop_device() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  # The listing in a file system in an image, mounted through the loop
  # device A: a second loop device over the image, and a loop device over
  # A, show the listing's bytes, and are refused as disks. Either of them
  # as the listing shows all of the image, in which a list in A's file
  # system lies: refused (mounted read-only, the file system would refuse
  # to write the list only once the run opens it).
  mkdir tree m
  standard_listing >tree/L
  make_ext4_image fs.img 4M tree
  local a second over
  attach_loop_device fs.img a
  attach_loop_device fs.img second
  attach_loop_device "$a" over
  cp fs.img fs.img.before
  need_private_mounts "mount -o ro,noload $a m" "mount a file system from a loop device"
  RUNNER=(in_private_mounts "mount -o ro,noload $a m" "${RUNNER[@]}")
  expect_refused_rows fs.img \
    "m/L $second o2|$(disk_refusal "$second")" \
    "m/L o1 $over|$(disk_refusal "$over")" \
    "$second m/o1 o2|m/o1: is the same file as $second" \
    "$over o1 m/L|m/L: is the same file as $over"
}

case_overlay_mounted_after_many_others() {
  if on_windows; then skip "wine's server opens files outside the test's view"; fi
  [[ $(id -u) == 0 ]] || skip "mounting an overlay needs root here"
  # A disk as the listing, the lists on an overlay, whose layers (named in
  # its line of the mount table) are what it stands on; 40 mounts with
  # long names come before it, so that its line lies well past the first
  # pages of the table. Once as the kernel answers (statmount, where it
  # has it), once with statmount refused, as a kernel before 6.8 refuses
  # it: the table itself is read.
  local disk
  attach_loop_device image disk
  local part mounts=""
  part=$(printf 'm%.0s' {1..100})
  mkdir -p "$part" lower upper/u upper/w merged
  local i
  for ((i = 0; i < 40; i++)); do
    mkdir "$part/$i"
    mounts+="mount -t tmpfs tmpfs $part/$i && "
  done
  mounts+="mount -t overlay overlay -o lowerdir=$PWD/lower,upperdir=$PWD/upper/u"
  mounts+=",workdir=$PWD/upper/w merged"
  need_private_mounts "$mounts" "mount an overlay after 40 others"
  local offset
  offset=$(in_private_mounts "$mounts" grep -b -m 1 ' - overlay ' /proc/self/mountinfo)
  ((${offset%%:*} > 4096)) || fail "the overlay's line begins at byte ${offset%%:*} only"
  local round emulator=("${RUNNER[@]}")
  for round in asked refused; do
    RUNNER=(in_private_mounts "$mounts" "${emulator[@]}")
    if [[ $round == refused ]]; then
      # (Under an emulator the filter would be the emulator's.)
      on_emulator && return
      [[ -x ${DIRSPLIT_DENY_CALLS:-} ]] || skip "no deny_calls helper built"
      RUNNER=(in_private_mounts "$mounts" "$DIRSPLIT_DENY_CALLS" statmount ENOSYS)
    fi
    rm -f upper/u/o1 upper/u/o2
    run_dirsplit "$disk" merged/o1 merged/o2
    expect_status 0
    expect_stderr
    expect_file upper/u/o1 list_bytes 1 0 10
    expect_file upper/u/o2 list_bytes 2 0 10
    [[ $FAILED == 0 ]] || { echo "statmount $round" >&2; return; }
  done
}

case_file_a_loop_device_shows_named_outside_the_runs_root() {
  need_root_folder_of_its_own
  [[ $(id -u) == 0 ]] || skip "attaching a loop device and mounting need root"
  # The run's root is a folder; an image in it is attached outside it, so
  # the kernel names it by a path from outside, which leads nowhere inside.
  # The image, given as a list, cannot be told from the listing in its
  # file system: refused, the image untouched. A new list beside it is no
  # file that could lie there, and is made; an existing one could be (a
  # hard link of the image, say): refused too.
  mkdir -p root/w tree
  cp "$DIRSPLIT" root/dirsplit
  standard_listing >tree/L
  make_ext4_image root/w/img 4M tree
  local loop
  attach_loop_device root/w/img loop
  [[ $(cat "/sys/block/${loop##*/}/loop/backing_file" 2>/dev/null) == "$PWD/root/w/img" ]] ||
    skip "the kernel names the image by another path here"
  cp root/w/img img.before
  mkdir root/w/m root/sys root/proc
  local mounts="mount --rbind /sys root/sys && mount -t proc proc root/proc &&
    mount -o ro,noload $loop root/w/m"
  need_private_mounts "$mounts" "mount a file system from a loop device"
  RUNNER=(in_private_mounts "$mounts" chroot root)
  DIRSPLIT=/dirsplit
  answers_with_usage "${RUNNER[@]}" "$DIRSPLIT" ||
    skip "cannot run the program in a root folder of its own here: $(probe_message)"
  # (In a folder made the root, the run in a namespace of its own sees the
  # kernel name the image from outside that too.)
  local unseen
  unseen="cannot be told apart from /w/m/L: $(root_folder_outside)$PWD/root/w/img: No such file or directory"
  run_dirsplit /w/m/L /w/img /w/o2
  expect_failure "/w/img: $unseen"
  cmp -s img.before root/w/img || fail "the bytes of the image changed"
  run_dirsplit /w/m/L /w/o1 /w/o2
  expect_status 0
  expect_stderr
  expect_file root/w/o1 list_bytes 1 0 10
  expect_file root/w/o2 list_bytes 2 0 10
  run_dirsplit /w/m/L /w/o1 /w/o2
  expect_failure "/w/o1: $unseen"
  expect_file root/w/o1 list_bytes 1 0 10
}

main "$@"
