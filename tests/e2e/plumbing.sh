# shellcheck shell=bash
# The plumbing of the end-to-end cases, sourced by lib.sh: what a case calls
# to give a run what a plain start cannot (only the standard descriptors
# open, a tracer that fails or holds up its calls, private mounts, loop
# devices, FUSE mirrors), and what main calls to undo it at the end.

# Whether the program starts (and prints its usage line) with at most N
# open descriptors: one linked with shared libraries needs descriptors to
# open them on.
starts_with_descriptor_limit() {
  answers_with_usage prlimit --nofile="$1" "${RUNNER[@]}" "$DIRSPLIT"
}

# Runs a command with no descriptors but 0, 1 and 2, so that the program's
# own are numbered from 3: the listing, then what the lists need.
only_standard_descriptors() (
  local fd
  for fd in /proc/"$BASHPID"/fd/*; do
    fd=${fd##*/}
    ((fd > 2)) && eval "exec $fd>&-"
  done
  exec "$@"
)

# Whether strace is there and can trace the program itself here.
# (Where it can, a sanitized build's leak check, which cannot run under a
# tracer, is kept out of the way, as need_strace keeps it.)
strace_works() {
  ! on_windows && ! on_emulator && command -v strace >/dev/null &&
    strace -qq -o /dev/null true 2>/dev/null || return 1
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# Skips unless strace can trace here, and keeps a sanitized build's leak
# check, which cannot run under a tracer, out of the way.
need_strace() {
  if on_windows; then skip "strace cannot trace a program under wine"; fi
  if on_emulator; then skip "strace would trace the emulator, not the program"; fi
  need_tool strace "to provoke the fault"
  strace -qq -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# Runs a command in a private mount namespace, once the shell commands
# MOUNTS have changed the mounts there:
#   in_private_mounts MOUNTS COMMAND [ARG...]
in_private_mounts() {
  local mounts=$1
  shift
  unshare -m sh -c "$mounts"' && exec "$@"' sh "$@"
}

# Skips, saying that it cannot DO here, unless MOUNTS can be made in a
# private mount namespace.
need_private_mounts() {
  local mounts=$1 do=$2
  need_tool unshare "for a private mount namespace"
  need_tool mount
  in_private_mounts "$mounts" true 2>/dev/null ||
    skip "cannot $do here (needs unshare -m and mount)"
}

# Skips unless the program can run alone in a root folder of its own, which
# holds the program and a few folders.
need_root_folder_of_its_own() {
  if on_windows; then skip "the root folder of a Linux system"; fi
  if on_emulator; then skip "the emulator is not inside the folder made the root"; fi
  need_tool chroot "to give the run a root folder of its own"
  if ldd "$DIRSPLIT" >/dev/null 2>&1; then
    skip "the program loads shared libraries, which the folder made the root lacks"
  fi
}

# The processes that hold a mount namespace for the case (hold_mounts), and
# the descriptors of the pipes whose end lets each go.
HOLDER_PIDS=() HOLDER_FDS=()

# Makes the mounts MOUNTS (shell commands, run in the case's folder) in a
# mount namespace of their own that lasts until the case ends, or its shell
# dies: the one process there waits for the end of a pipe that only the
# case's shell writes to. Sets HELD to that process, or skips, saying that
# it cannot DO here, and IN_HELD to the words that run a command there
# (in the case's folder as it shows it). Loop devices mounted there with
# `mount -o loop` go with the namespace.
#   hold_mounts MOUNTS DO
hold_mounts() {
  local mounts=$1 do=$2 fd other waited
  need_tool unshare "for a private mount namespace"
  need_tool nsenter "to run in a mount namespace held for the case"
  need_tool mount
  : >"$CAPTURE/holder"
  # shellcheck disable=SC2016  # expanded by the holder's own shell
  exec {fd}> >(
    for other in "${HOLDER_FDS[@]}"; do exec {other}>&-; done
    exec unshare -m sh -c 'cd "$1" && eval "$2" && echo $$ >"$3" && exec cat >/dev/null
                          echo failed >"$3"' sh "$PWD" "$mounts" "$CAPTURE/holder" \
      2>"$CAPTURE/holder.stderr")
  HOLDER_PIDS+=("$!") HOLDER_FDS+=("$fd")
  for ((waited = 0; waited < 2000; waited++)); do
    [[ -s $CAPTURE/holder ]] && break
    sleep 0.01
  done
  HELD=$(<"$CAPTURE/holder")
  [[ $HELD =~ ^[0-9]+$ ]] ||
    skip "cannot $do here: $(tr '\n' ' ' <"$CAPTURE/holder.stderr" | head -c 300)"
  # shellcheck disable=SC2034  # for the cases, which put it in RUNNER
  # (Its root and folder too: entering a namespace alone would put the run
  # in that namespace's own root, outside a chroot the case runs in.)
  IN_HELD=(nsenter -t "$HELD" -m -r -w)
}

# Runs a command in the mount namespace that the process HOLDER holds, in
# the case's folder as that namespace shows it.
#   in_mounts_of HOLDER COMMAND [ARG...]
in_mounts_of() {
  local holder=$1
  shift
  nsenter -t "$holder" -m -r -w "$@"
}

# Prints the case's folder as the mount namespace of HOLDER shows it, for
# reading what runs there left.
held_folder() { printf '/proc/%s/root%s' "$1" "$PWD"; }

# Lets every held namespace go, and waits for its process to end.
release_held_mounts() {
  local fd pid
  for fd in "${HOLDER_FDS[@]}"; do exec {fd}>&-; done
  for pid in "${HOLDER_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
}

# The ordinary user that cases run as besides root, in folders it owns, and
# the words that run a command as that user.
UNPRIVILEGED=65534
AS_UNPRIVILEGED=(setpriv --reuid="$UNPRIVILEGED" --regid="$UNPRIVILEGED" --clear-groups)
# Runs a command as that user when the case runs as root (as CI does):
# permission bits do not stop root.
as_unprivileged_user() {
  if [[ $(id -u) != 0 ]]; then "$@"; return; fi
  "${AS_UNPRIVILEGED[@]}" "$@"
}

# Makes the program reachable by the ordinary user: a copy in the case's
# folder, which that user may then search (the build's folder may be
# root's alone).
copy_program_for_user() {
  chmod 755 .
  cp "$DIRSPLIT" ./dirsplit-copy && chmod 755 ./dirsplit-copy
  DIRSPLIT=$PWD/dirsplit-copy
}

# Prints "root" and, where the case runs as root and can drop to the
# ordinary user, "user": who the runs of an environment are made as.
users_to_run_as() {
  echo root
  if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then echo user; fi
}

# What main undoes at the end: mounts and loop devices a case made.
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

# Mounts a FUSE mirror of the folder SOURCE on the folder MIRROR, making
# either where it is missing, or skips; main unmounts it at the end. TOOL
# is disorderfs (the default) or bindfs; either keeps inode numbers, shows
# each file under a device of its own, may be used by every user and makes
# a user's files as that user. disorderfs makes no unnamed files and
# answers from a cache of attributes for a second.
#   mirror_folder SOURCE MIRROR [TOOL]
mirror_folder() {
  local source=$1 mirror=$2 tool=${3:-disorderfs}
  [[ $(id -u) == 0 ]] || skip "mounting a FUSE mirror needs root here"
  need_tool "$tool" "to mirror a folder"
  need_tool fusermount3 "to unmount the mirror"
  [[ -c /dev/fuse ]] || skip "no /dev/fuse here"
  mkdir -p "$source" "$mirror"
  local -a options=(--quiet --multi-user=yes)
  [[ $tool == bindfs ]] && options=(-o allow_other --create-as-user)
  "$tool" "${options[@]}" "$source" "$mirror" >/dev/null 2>&1 || skip "cannot mount $tool here"
  echo "$PWD/$mirror" >>"$CAPTURE/fuse_mounts"
}

# Skips unless the program's own descriptors can be named through
# /proc/self/fd and found with strace.
need_own_descriptors() {
  if on_windows; then skip "no /proc/self/fd under wine"; fi
  if on_emulator; then skip "/proc/self/fd shows the emulator's descriptors"; fi
  need_tool strace "to find the list's descriptor"
}

# Traces the opens of a run of the arguments after FILE, with only the
# standard descriptors open, into $CAPTURE/opens, and removes the lists the
# run made. (FILE names the first list for the reader.)
trace_list_opens() {
  shift  # FILE
  only_standard_descriptors strace -qq -o "$CAPTURE/opens" -e trace=open,openat \
    "$DIRSPLIT" "$@" >/dev/null 2>&1
  rm -f "${@:2}"
}

# Prints the descriptor the program opens the first list FILE on, in a run
# of the arguments that follow (with only the standard descriptors open).
#   list_descriptor FILE ARG...
list_descriptor() {
  trace_list_opens "$@"
  # The first list is the first file opened for writing: by its last part
  # in its folder, or made there without a name.
  sed -n "s|^open.*, O_WRONLY.*) = \([0-9]*\)\$|\1|p" "$CAPTURE/opens" | head -n 1
}

# Prints the descriptor the program opens next after the first list FILE's,
# in such a run: the folder the second list lands in.
#   descriptor_after_list FILE ARG...
descriptor_after_list() {
  trace_list_opens "$@"
  awk '/^open.*, O_WRONLY.*\) = [0-9]+$/ && !list { list = 1; next }
       list && /\) = [0-9]+$/ { sub(/.*\) = /, ""); print; exit }' "$CAPTURE/opens"
}

# Starts the program in the background on the arguments after SYSCALLS
# and INJECTION, with only the standard descriptors open and the calls
# SYSCALLS held up as the strace injection INJECTION says, and waits until
# it has printed its message (at most 20 seconds): a refusal's message
# comes before the run removes anything. PROGRAM is left for `wait`.
start_held_until_message() {
  local syscalls=$1 injection=$2 waited
  shift 2
  only_standard_descriptors strace -qq -o /dev/null \
    -e trace="$syscalls${BLIND_CALLS:+,$BLIND_CALLS}" "${BLIND_INJECTION[@]}" \
    -e inject="$syscalls:$injection" "$DIRSPLIT" "$@" \
    >"$CAPTURE/stdout" 2>"$CAPTURE/stderr" &
  PROGRAM=$!
  for ((waited = 0; waited < 2000; waited++)); do
    [[ -s $CAPTURE/stderr ]] && break
    sleep 0.01
  done
}

# What blind_outlist2_name_check adds to the tracer of start_held: the
# calls it traces besides, and what it does to them.
BLIND_CALLS=""
BLIND_INJECTION=()
# What a case adds to that tracer for calls of its own (slowed, or made to
# fail), and to the traced run of nth_matching_call, likewise.
ALSO_CALLS=""
ALSO_INJECTION=()

# Makes the check of the second list's name blind, for the runs of
# run_blind, start_held and start_held_until_message: the last folder that
# check resolves, in a traced run of the arguments ARG..., is not found.
# The check then passes the name as one that leads nowhere, and only the
# check of the file opened sees what it is, once the first list has been
# opened or made: a refusal there must leave nothing behind.
#   blind_outlist2_name_check ARG...
blind_outlist2_name_check() {
  need_strace
  only_standard_descriptors strace -qq -o "$CAPTURE/walks" -e trace=openat,openat2 \
    "$DIRSPLIT" "$@" >/dev/null 2>&1
  local nth
  # The names are checked before any list is opened for writing.
  nth=$(awk '/O_WRONLY/ { exit } /^openat2\(/ { n++ } END { print n + 0 }' "$CAPTURE/walks")
  ((nth >= 2)) || skip "the run does not resolve the lists' folders with openat2"
  BLIND_CALLS=openat2
  BLIND_INJECTION=(-e "inject=openat2:error=ENOENT:when=$nth")
}

# run_dirsplit with the check of the second list's name blinded.
#   run_blind ARG...
run_blind() {
  local -a runner=("${RUNNER[@]}") first=()
  # The tracer goes after a shell function that closes descriptors.
  if [[ ${runner[0]:-} == only_standard_descriptors ]]; then first=("${runner[0]}"); fi
  RUNNER=("${first[@]}" strace -qq -o /dev/null -e trace="$BLIND_CALLS"
          "${BLIND_INJECTION[@]}" "${runner[@]:${#first[@]}}")
  run_dirsplit "$@"
  RUNNER=("${runner[@]}")
}

# How long start_held holds a call up, in seconds: far longer than what a
# case does meanwhile, which need_still_held then checks.
HOLD_SECONDS=3

# Starts the program in the background on the arguments after CALLS and
# INJECTION, through RUNNER and with only the standard descriptors open,
# under strace, which holds up one of the calls CALLS (one call, or a set
# such as unlink,unlinkat) at its entry for HOLD_SECONDS (or, with
# HOLD_AT=exit, once it has run, before the program has its result): the
# first of them, or the Nth when INJECTION says when=N. INJECTION is what else
# strace does to them (error=ENOENT, when=3, both joined by ":", or
# nothing). Returns once the program is inside the held call, and fails
# the case when it is not there within 20 seconds. PROGRAM is left for
# `wait`.
#   start_held CALLS INJECTION ARG...
start_held() {
  local calls=$1 injection=$2 waited
  shift 2
  HELD_CALLS=$calls HELD_NTH=1
  [[ $injection =~ (^|:)when=([0-9]+) ]] && HELD_NTH=${BASH_REMATCH[2]}
  : >"$CAPTURE/held"
  only_standard_descriptors "${RUNNER[@]}" strace -qq -o "$CAPTURE/held" \
    -e trace="$calls${BLIND_CALLS:+,$BLIND_CALLS}${ALSO_CALLS:+,$ALSO_CALLS}" \
    "${BLIND_INJECTION[@]}" "${ALSO_INJECTION[@]}" \
    -e inject="$calls:${injection:+$injection:}delay_${HOLD_AT:-enter}=$((HOLD_SECONDS * 1000000))" \
    "$DIRSPLIT" "$@" >"$CAPTURE/stdout" 2>"$CAPTURE/stderr" &
  PROGRAM=$!
  for ((waited = 0; waited < 2000; waited++)); do
    [[ -n $(held_line) ]] && return 0
    # A run that ended is gone at once: the shell keeps its status for wait.
    [[ -d /proc/$PROGRAM ]] || break
    sleep 0.01
  done
  fail "the run ended, or was not inside its call number $HELD_NTH of $calls" \
    "within 20 seconds: $(head -c 300 "$CAPTURE/stderr")"
}

# Prints the number of the call, among the calls CALL of a run of the
# arguments ARG... (with only the standard descriptors open, and the calls
# ALSO_CALLS treated as ALSO_INJECTION says), that is the Nth to match the
# awk pattern PATTERN: what start_held is then told to hold with when=.
# Prints nothing when no call matches so often.
#   nth_matching_call CALL PATTERN N ARG...
nth_matching_call() {
  local call=$1 pattern=$2 n=$3
  shift 3
  only_standard_descriptors "${RUNNER[@]}" strace -qq -o "$CAPTURE/calls" \
    -e trace="$call${ALSO_CALLS:+,$ALSO_CALLS}" "${ALSO_INJECTION[@]}" \
    "$DIRSPLIT" "$@" >/dev/null 2>&1
  awk -v call="$call(" -v pattern="$pattern" -v n="$n" '
    index($0, call) == 1 && ++calls && $0 ~ pattern && ++seen == n { print calls; exit }
  ' "$CAPTURE/calls"
}

# What strace has written of the held call: the call and its arguments as
# it enters, the result and "(DELAYED)" added once it returns.
held_line() {
  grep -E "^(${HELD_CALLS//,/|})\(" "$CAPTURE/held" | sed -n "${HELD_NTH}{p;q}"
}

# Skips, once the program has ended, unless the call start_held holds up is
# still held: what the case did meanwhile took longer than the hold, and
# which came first cannot be told. (Held at its exit, the call is written
# whole at once: it is held while no call comes after it.)
need_still_held() {
  if [[ ${HOLD_AT:-enter} == exit ]]; then
    local held
    held=$(held_line)
    [[ -n $held && $held == "$(tail -n 1 "$CAPTURE/held")" ]] && return 0
  else
    [[ $(held_line) == *"(DELAYED)"* ]] || return 0
  fi
  wait "$PROGRAM"
  skip "the held call returned before the case was done (held for $HOLD_SECONDS s)"
}

# Makes IMAGE, SIZE long, an ext4 file system that holds what the folder
# TREE holds, or skips.
#   make_ext4_image IMAGE SIZE TREE
make_ext4_image() {
  local image=$1 size=$2 tree=$3
  PATH=$PATH:/usr/sbin:/sbin need_tool mkfs.ext4 "to make a file system in an image"
  truncate -s "$size" "$image"
  PATH=$PATH:/usr/sbin:/sbin mkfs.ext4 -q -F -d "$tree" "$image" >/dev/null 2>&1 ||
    skip "cannot make an ext4 file system from a folder here"
}

# Prints a shell command that mounts the file system of TYPE in the file
# IMAGE on the folder MOUNT, read-only, straight from the file: mount(8)
# would attach a loop device over it first. (The file's path is given
# whole, as the mount table then shows it.)
#   mount_straight_from_file IMAGE MOUNT TYPE
mount_straight_from_file() {
  local image=$1 mount=$2 type=$3 program
  # (One line: the shell that runs the command reads no $'...' quotes.)
  # shellcheck disable=SC2016  # perl's own variables
  program='require "syscall.ph"; my ($i, $m, $t) = @ARGV; '
  # shellcheck disable=SC2016
  program+='syscall(SYS_mount(), $i, $m, $t, 1, 0) == 0 or die "mount: $!\n";'
  printf '%q ' perl -e "$program" "$(realpath "$image")" "$mount" "$type"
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

# Locks, as /proc/locks shows them (a run's flock, and the locks wine grants
# as POSIX locks): /proc/locks names a file MAJOR:MINOR:INODE, the device's
# numbers in hex.
lock_name() {
  local dev device
  dev=$(stat -c %d "$1")
  printf -v device '%02x:%02x' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00)))
  printf '%s:%s' "$device" "$(stat -c %i "$1")"
}

# Whether a run holds a lock on one of the files named.
holds_a_lock() {
  local file
  for file in "$@"; do
    [[ -e $file ]] || continue
    grep -q " $(lock_name "$file") " /proc/locks && return 0
  done
  return 1
}

# Whether a run waits for the lock on FILE that another holds.
waits_for_a_lock() {
  grep -q -- "-> .* $(lock_name "$1") " /proc/locks
}
