#!/usr/bin/env bash
# Builds and tests a commit of dirsplit in a fresh root of another Debian
# release, made for the run with mmdebstrap and removed after it.
#
#   tools/debian-root.sh RELEASE [COMMIT [COMMAND...]]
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
# The root is installed with `--variant=apt` from the Debian mirror this
# machine's apt is configured with. It gets /proc, /sys, /dev and a tmpfs
# /tmp, and is bound onto itself so that `unshare -m` works inside it (a
# root that is not a mount point makes it fail). Everything mounted is
# unmounted and the root removed at the end, also when a step fails or the
# run is interrupted. The root is made in /var/tmp, or in the folder
# DIRSPLIT_ROOT_PARENT names; it takes about 4 GB. Needs root and mmdebstrap
# (`tools/deps.sh debian-root`).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if (($# < 1)); then
  echo "usage: tools/debian-root.sh RELEASE [COMMIT [COMMAND...]]" >&2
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
note "root ready in $((SECONDS - started)) s"

mkdir -p "$root/src"
git clone -q --no-hardlinks "$here" "$root/src/dirsplit"
git -C "$root/src/dirsplit" checkout -q --detach "$commit"

# in_root COMMAND: runs COMMAND with bash in the clone, as root, with a
# clean environment and CI=true. It is waited for in the background, so
# that a signal to this script reaches the clean-up at once.
in_root() {
  # shellcheck disable=SC2016  # expanded by the shell in the root
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CI=true CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}" \
    /bin/bash -c 'cd /src/dirsplit && eval "$1"' in_root "$1" <&0 &
  wait "$!"
}

if (($# > 0)); then
  in_root "$(printf '%q ' "$@")"
  exit
fi

steps=("tools/deps.sh && cmake --workflow --preset demo"
       "tools/deps.sh test && cmake --workflow --preset test"
       "tools/deps.sh test autopkgtest && tools/check-package.sh --install-here"
       "tools/deps.sh windows analysis"
       "cmake --workflow --preset windows"
       "cmake --workflow --preset asan"
       "tools/tidy.sh")
summary=()
failed=0
for step in "${steps[@]}"; do
  note "$release: $step"
  begun=$SECONDS
  if in_root "$step"; then result=ok; else result=FAILED; failed=1; fi
  summary+=("$result ($((SECONDS - begun)) s): $step")
done
note "$release, commit $commit, $((SECONDS - started)) s in all:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
