# shellcheck shell=bash
# The library of the end-to-end cases, sourced by each theme file beside it:
# the builders of listings and lists, running the program and checking what
# it did, and main. The plumbing these call (descriptors, strace, private
# mounts, loop devices, FUSE) is in plumbing.sh, which this file sources.
#
#   DIRSPLIT=/path/to/dirsplit [DIRSPLIT_RUNNER="emulator args"] \
#     e2e/THEME.sh CASE
#
# Each case_<name> function of a theme file is one test: it runs the
# program in a fresh temporary folder and pins the exit status, the exact
# bytes of standard error, an empty standard output, and the exact bytes of
# both lists. Exit status: 0 passed, 1 failed, 77 skipped (with the reason).
set -u

: "${DIRSPLIT:?DIRSPLIT must name the program under test}"
read -r -a RUNNER <<<"${DIRSPLIT_RUNNER:-}"
FAILED=0

# ---------------------------------------------------------------------------
# Builders

# One byte given as a decimal number.
byte() { printf '%b' "\\0$(printf '%03o' "$1")"; }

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
# shellcheck disable=SC2120  # the cases that leave rows out pass their names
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
source "$(dirname "${BASH_SOURCE[0]}")/../tool_check.sh"
# The plumbing: descriptors, tracing, mounts, devices, and their undoing.
# shellcheck source=tests/e2e/plumbing.sh
source "$(dirname "${BASH_SOURCE[0]}")/plumbing.sh"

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

# Whether the command (the program given no arguments, and what runs it)
# gives the program's own answer: status 1, its usage line exactly on
# standard error, nothing on standard output. A tool that fails to start
# the program cannot pass for it, even with the same status.
answers_with_usage() {
  local status
  "$@" >"$CAPTURE/probe.stdout" 2>"$CAPTURE/probe.stderr"
  status=$?
  printf 'Usage: dirsplit listdata outlist1 outlist2\r\n' >"$CAPTURE/probe.expected"
  [[ $status == 1 && ! -s $CAPTURE/probe.stdout ]] &&
    cmp -s "$CAPTURE/probe.expected" "$CAPTURE/probe.stderr"
}
# The first line of what that probe printed on standard error, for a reason.
probe_message() { tr -d '\r' <"$CAPTURE/probe.stderr" | head -n 1; }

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

# The runs that must work in any place the program runs, however little the
# system there shows (RUNNER says how it runs there): an empty listing EMPTY
# into absent lists LIST1 and LIST2, which it makes empty; the listing
# LISTING into those emptied lists, once they have one size and change
# time, as lists made in one tick of the clock have; and into absent lists
# again. SEEN1 and SEEN2 are the lists as the case reads them, where
# another root folder or mount namespace shows them elsewhere.
#   expect_ordinary_runs LISTING EMPTY LIST1 LIST2 [SEEN1 SEEN2]
expect_ordinary_runs() {
  local listing=$1 empty=$2 list1=$3 list2=$4 seen1=${5:-$3} seen2=${6:-$4} round
  rm -f "$seen1" "$seen2"
  run_dirsplit "$empty" "$list1" "$list2"
  expect_failure "File not found! PLAYER"
  expect_empty "$seen1"
  expect_empty "$seen2"
  # Where the run made them in two ticks, they are made anew, empty and
  # with the owner it gave them, in one command: a change time is read
  # only once both are made (a time once read makes the next change of
  # that file take the finer clock).
  local owner tries
  owner=$(stat -c %u:%g "$seen1")
  for ((tries = 0; tries < 20; tries++)); do
    [[ $(stat -c %z "$seen1") == "$(stat -c %z "$seen2")" ]] && break
    rm -f "$seen1" "$seen2" && : >"$seen1" && : >"$seen2" && chown "$owner" "$seen1" "$seen2"
  done
  ((tries < 20)) || echo "note: $list1 and $list2 were never made in one tick" >&2
  for round in emptied absent; do
    [[ $round == absent ]] && rm -f "$seen1" "$seen2"
    run_dirsplit "$listing" "$list1" "$list2"
    expect_status 0
    expect_stderr
    expect_file "$seen1" list_bytes 1 0 10
    expect_file "$seen2" list_bytes 2 0 10
  done
}

# The name the program is given for the device or file at the Linux path
# PATH: the path itself, or under wine its Windows form (Z:\dev\loop0).
native_path() {
  if on_windows; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}

# The message that refuses a block device (a disk, a partition, a loop
# device; on Windows a disk or volume opened whole) given as a list PATH.
disk_refusal() {
  printf '%s: is a disk: writing a list there would destroy what it holds' "$1"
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
    if [[ -n ${REFUSED_UNSEEN:-} ]] && refused_as_unseen "${message%%: *}"; then
      expect_status 1
    else
      expect_failure "$message"
    fi
    if ! cmp -s "$file.before" "$file"; then
      fail "$args: the bytes of $file changed"
      # As they were, for the rows after.
      cp "$file.before" "$file"
    fi
    expect_absent o1
    expect_absent o2
  done
}

# Whether the run's root is a folder inside its mount namespace's root (a
# chroot, as tools/debian-root.sh makes): the kernel then names a file that
# a process opened in another mount namespace by a path from outside it,
# which may lead nowhere inside.
in_a_folder_made_the_root() { [[ -n $(root_folder_outside) ]]; }

# Where the run's root lies in its mount namespace's root, as the kernel
# prefixes the names it gives from another namespace: empty where the root
# is the namespace's own.
root_folder_outside() {
  local outside
  outside=$(awk '$5 == "/" { print $4; exit }' /proc/self/mountinfo 2>/dev/null)
  [[ $outside == / ]] || printf '%s' "$outside"
}

# Whether the run refused OUTPUT as it refuses where the storage below the
# file it was checked against is a file the kernel names by a path that
# leads nowhere in the run's view: the safe answer where a case cannot
# make that name lead to the file (see in_a_folder_made_the_root).
refused_as_unseen() {
  grep -qE "^$1: cannot be told apart from .*: /.*: No such file or directory"$'\r'"$" \
    "$CAPTURE/stderr" && [[ $(wc -l <"$CAPTURE/stderr") == 1 ]]
}

# Runs the case named CASE in a fresh temporary folder and returns its
# verdict; every theme file ends by calling it, so that the verdict is the
# script's status. (It returns rather than exits: shellcheck would take
# every case, called only by name, for unreachable code after an exit.)
main() {
  local case=${1:?usage: $0 CASE}
  declare -F "case_$case" >/dev/null || { echo "no such case: $case" >&2; exit 2; }
  WORK=$(mktemp -d) && CAPTURE=$(mktemp -d) || exit 1
  trap 'cd /; release_held_mounts; unmount_fuse_mounts; unmount_test_mounts; detach_loop_devices; rm -rf "$WORK" "$CAPTURE"' EXIT
  cd "$WORK" || exit 1
  "case_$case"
  return "$FAILED"
}
