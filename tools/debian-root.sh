#!/usr/bin/env bash
# Builds and tests a commit of dirsplit in a fresh root of another Debian
# release, made for the run with mmdebstrap and removed after it.
#
#   tools/debian-root.sh RELEASE [COMMIT [COMMAND...]]
#   tools/debian-root.sh --readme=root|user RELEASE [COMMIT]
#
# RELEASE is a Debian release name (trixie, sid, ...), COMMIT defaults to
# HEAD. Without a COMMAND it runs, in a clone of the commit and with
# CI=true, what CI runs natively: the demo and every test
# (`tools/deps.sh && cmake --workflow --preset demo`, then
# `tools/deps.sh test && cmake --workflow --preset test`), the Debian
# package built, linted and put through its autopkgtest
# (tools/check-package.sh, which installs it: the root is made for that),
# then `tools/deps.sh windows analysis` and the windows and asan workflows
# and tools/tidy.sh. Every step runs even when one before it failed; the
# summary gives each step's result and time, and the status is 1 when any
# failed. With a COMMAND (`bash` for a look inside) it runs that instead.
#
# With --readme it follows the README's "Installing" as a newcomer would,
# in the fresh root, without CI=true: root runs the README's first line
# (`apt-get update && apt-get install git ca-certificates`, answering
# apt-get's question with yes); then, as root or as an ordinary user
# (uid 1001, home /home/user), the clone of the commit (from a bare copy of
# this repository: there is no public address), the demo, "run it
# yourself" (which must leave the clone without untracked files), the
# tests, and `man dirsplit` after `cmake --install build/demo --prefix
# ~/.local`. Where tools/deps.sh, run by the user, fails with the apt-get
# line it prints for root, root runs that line and the user's step runs
# again, as the README says.
#
# The root is installed with `--variant=apt` from the Debian mirror this
# machine's apt is configured with. It gets /proc, /sys, /dev and a tmpfs
# /tmp, and is bound onto itself so that `unshare -m` works inside it (a
# root that is not a mount point makes it fail), and onto its own path
# inside it, so that a path the kernel gives from outside leads to the same
# file inside. Everything mounted is
# unmounted and the root removed at the end, also when a step fails or the
# run is interrupted. The root is made in /var/tmp, or in the folder
# DIRSPLIT_ROOT_PARENT names; it takes about 4 GB. Needs root and mmdebstrap
# (`tools/deps.sh debian-root`).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
readme=""
case ${1:-} in
  --readme=root|--readme=user) readme=${1#--readme=}; shift ;;
esac
if (($# < 1)) || [[ -n $readme && $# -gt 2 ]]; then
  echo "usage: tools/debian-root.sh RELEASE [COMMIT [COMMAND...]]" >&2
  echo "       tools/debian-root.sh --readme=root|user RELEASE [COMMIT]" >&2
  exit 2
fi
release=$1
commit=$(git -C "$here" rev-parse --verify "${2:-HEAD}^{commit}")
shift $(($# < 2 ? 1 : 2))
note() { echo "debian-root: $*"; }
if [[ $(id -u) != 0 ]]; then
  echo "debian-root: needs root (to make the root and mount in it)" >&2
  exit 1
fi
command -v mmdebstrap >/dev/null || {
  echo "debian-root: no mmdebstrap; tools/deps.sh debian-root installs it" >&2
  exit 1
}

# The mirror of this machine's own release, as apt is configured.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# shellcheck disable=SC2016  # apt's own $(FIELD) placeholders
mirror=$(apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' |
           awk -v suite="$codename" '$1 == suite { print $2; exit }')
if [[ -z $mirror ]]; then
  echo "debian-root: no Debian mirror for '$codename' in apt's sources" >&2
  exit 1
fi

root=$(mktemp -d "${DIRSPLIT_ROOT_PARENT:-/var/tmp}/dirsplit-$release.XXXXXX")
root=$(cd "$root" && pwd -P)
# The unprivileged user of the tests must reach the programs built inside.
chmod 0755 "$root"
# shellcheck disable=SC2317,SC2329  # run by the traps below (0.11 misses them before an exit)
cleanup() {
  local status=$? pid
  trap - EXIT INT TERM
  # What is still running inside (a server a test left) holds its mounts.
  for pid in /proc/[0-9]*; do
    if [[ $(readlink "$pid/root" 2>/dev/null) == "$root" ]]; then
      kill -KILL "${pid#/proc/}" 2>/dev/null || true  # it may have ended since
    fi
  done
  if mountpoint -q "$root"; then
    umount -R "$root" || umount -R -l "$root" || status=1
  fi
  # Never into a file system still mounted there.
  rm -rf --one-file-system "$root"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

note "making a $release root in $root from $mirror"
started=$SECONDS
# sid's release file is remade often and a mirror may hold one past its
# validity: its date goes unchecked there, in that root only.
aptopts=(--aptopt='Acquire::Retries "3"')
if [[ $release == sid || $release == unstable ]]; then
  aptopts+=(--aptopt='Acquire::Check-Valid-Until "false"')
fi
mmdebstrap --quiet --variant=apt --mode=root "${aptopts[@]}" \
  "$release" "$root" "$mirror"
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
# The root's own path, bound inside it: the kernel names a file that a
# process opened in another mount namespace (a loop device's file) by its
# path from outside the root, which then leads to the same file inside.
mkdir -p "$root$root"
mount --rbind "$root" "$root$root"
mount --make-rslave "$root$root"
note "root ready in $((SECONDS - started)) s"

mkdir -p "$root/src"
if [[ -n $readme ]]; then
  git clone -q --bare --no-hardlinks "$here" "$root/src/dirsplit.git"
else
  git clone -q --no-hardlinks "$here" "$root/src/dirsplit"
  git -C "$root/src/dirsplit" checkout -q --detach "$commit"
fi

# as WHO FOLDER COMMAND: runs COMMAND with bash in FOLDER, as root or as
# the user, with a clean environment (and CI=true, but for the README's
# steps). It is waited for in the background, so that a signal to this
# script reaches the clean-up at once.
as() {
  local who=$1 folder=$2 home=/root user=() ci=(CI=true)
  if [[ $who == user ]]; then home=/home/user user=(--userspec=1001:1001); fi
  [[ -z $readme ]] || ci=()
  # shellcheck disable=SC2016  # expanded by the shell in the root
  chroot "${user[@]}" "$root" /usr/bin/env -i HOME="$home" LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" "${ci[@]}" \
    PATH="$home/.local/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}" \
    /bin/bash -c 'cd "$1" && eval "$2"' as "$folder" "$3" <&0 &
  wait "$!"
}

# perform WHO FOLDER COMMAND: COMMAND as WHO in FOLDER. For "root-answering",
# as root, answering yes to what apt-get asks. For the README's user, once
# more after root has run the apt-get line that tools/deps.sh printed for
# it, as the README says.
perform() {
  local who=$1 folder=$2 command=$3 log=$root/tmp/step.log line
  if [[ $who == root-answering ]]; then
    as root / "yes | { $command; }"
    return
  fi
  local status=0
  as "$who" "$folder" "$command" 2>"$log" || status=$?
  cat "$log" >&2
  ((status != 0)) || return 0
  [[ $who == user ]] || return 1
  line=$(sed -n '/not root and no sudo: as root, run/{n;s/^ *//;p;q}' "$log")
  [[ $line == "apt-get update && apt-get install "* ||
     $line == "dpkg --add-architecture "* ]] || return 1
  note "root runs: $line"
  as root / "yes | { $line; }" && as "$who" "$folder" "$command"
}
summary=()
failed=0
# run_step WHO FOLDER COMMAND [NAME]: performs a step, and keeps its result
# and time under its name (the command, unless NAME is given).
run_step() {
  local name=${4:-$3} begun=$SECONDS result=ok
  note "$release: $name"
  perform "$1" "$2" "$3" || { result=FAILED; failed=1; }
  summary+=("$result ($((SECONDS - begun)) s): $name")
}

if [[ -n $readme ]]; then
  if [[ $readme == user ]]; then
    echo 'user:x:1001:1001::/home/user:/bin/bash' >>"$root/etc/passwd"
    echo 'user:x:1001:' >>"$root/etc/group"
    mkdir -m 0755 "$root/home/user"
    # git clones only a repository its user owns.
    chown -R 1001:1001 "$root/home/user" "$root/src/dirsplit.git"
  fi
  home=/root
  [[ $readme == user ]] && home=/home/user
  run_step root-answering / "apt-get update && apt-get install git ca-certificates"
  run_step "$readme" "$home" \
    "git clone -q /src/dirsplit.git dirsplit && git -C dirsplit checkout -q --detach $commit" \
    "git clone <repository> dirsplit && cd dirsplit ($readme)"
  run_step "$readme" "$home/dirsplit" "tools/deps.sh && cmake --workflow --preset demo"
  # shellcheck disable=SC2016  # expanded by the shell in the root
  run_step "$readme" "$home/dirsplit" \
    'build/demo/dirsplit examples/listdata build/out1 build/out2 &&
       untracked=$(git status --porcelain) && [[ -z $untracked ]] ||
       { echo "left in the clone: $untracked" >&2; false; }' \
    "build/demo/dirsplit examples/listdata build/out1 build/out2 (and nothing untracked)"
  run_step "$readme" "$home/dirsplit" "tools/deps.sh test && cmake --workflow --preset test"
  # shellcheck disable=SC2016  # expanded by the shell in the root
  run_step "$readme" "$home/dirsplit" \
    'cmake --install build/demo --prefix ~/.local >/dev/null &&
       [[ $(man -w dirsplit) == ~/.local/share/man/man1/dirsplit.1 ]] &&
       man dirsplit | tr -s " " | grep -q "dirsplit, dirsplit-slots"' \
    "cmake --install build/demo --prefix ~/.local && man dirsplit"
  note "$release, README as $readme, commit $commit, $((SECONDS - started)) s in all:"
  printf '  %s\n' "${summary[@]}"
  exit "$failed"
fi

if (($# > 0)); then
  as root /src/dirsplit "$(printf '%q ' "$@")"
  exit
fi

steps=("tools/deps.sh && cmake --workflow --preset demo"
       "tools/deps.sh test && cmake --workflow --preset test"
       "tools/deps.sh test autopkgtest && tools/check-package.sh --install-here"
       "tools/deps.sh windows analysis"
       "cmake --workflow --preset windows"
       "cmake --workflow --preset asan"
       "tools/tidy.sh")
for step in "${steps[@]}"; do
  run_step root /src/dirsplit "$step"
done
note "$release, commit $commit, $((SECONDS - started)) s in all:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
