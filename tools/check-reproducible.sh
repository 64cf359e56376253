#!/usr/bin/env bash
# Builds the release files of one commit twice and fails unless every file
# is the same byte for byte: the Linux dirsplit for x86-64 and for arm64,
# each with its .tar.gz, Debian package and build record, and dirsplit.exe
# with its ZIP and build record.
#
#   tools/check-reproducible.sh [COMMIT]      default: HEAD
#
# The first build is a plain one, from a git clone. The second varies what
# reproducible-build checkers vary, all at once: it builds from a
# `git archive` export (no .git) unpacked inside an unrelated git
# repository, at another path, on tmpfs, with every folder listing its
# entries in the opposite order, as another user, with umask 002, another
# time zone and locale, and one CPU. The orders come from disorderfs, which
# shows the first build's folders sorted and the second's sorted backwards
# (and with other block counts), so that any dependence on directory order
# shows. A variation this machine cannot make (disorderfs needs FUSE,
# another user and tmpfs need root) is left out with a note. Needs what
# `tools/deps.sh windows cross` installs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$here" rev-parse --verify "${1:-HEAD}^{commit}")

work=$(mktemp -d)
# Another user must reach the second build.
chmod 0755 "$work"
mounted=()
# shellcheck disable=SC2317,SC2329  # run by the trap below (0.11 misses it before an exit)
cleanup() {
  local point
  for point in "${mounted[@]}"; do
    fusermount -u "$point" 2>/dev/null || umount "$point" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
note() { echo "check-reproducible: $*"; }

# build SOURCE LOG [COMMAND PREFIX...]: the release files of the tree at
# SOURCE, into SOURCE/build/{release,windows}/dist, run through the prefix.
build() {
  local source=$1 log=$2
  shift 2
  # shellcheck disable=SC2016  # expanded by the shell it starts
  "$@" bash -c '
    set -e
    cd "$1"
    cmake --workflow --preset release
    cmake --workflow --preset release-aarch64
    cmake --preset windows -DBUILD_TESTING=OFF
    cmake --build --preset windows-release
  ' build "$source" >"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
}

# order_view TREE VIEW REVERSE: shows TREE at VIEW with its folders' entries
# sorted (backwards when REVERSE is yes); sets VIEWED to the path to build
# in (TREE itself where disorderfs cannot mount).
have_disorderfs=no
if command -v disorderfs >/dev/null && [[ -e /dev/fuse ]]; then
  have_disorderfs=yes
fi
order_view() {
  local tree=$1 view=$2 reverse=$3
  if [[ $have_disorderfs == yes ]]; then
    mkdir -p "$view"
    if disorderfs -q --sort-dirents=yes --reverse-dirents="$reverse" \
        --pad-blocks="$([[ $reverse == yes ]] && echo 1 || echo 0)" \
        --multi-user=yes -o allow_other "$tree" "$view" 2>/dev/null; then
      mounted=("$view" "${mounted[@]}")
      VIEWED=$view
      return
    fi
  fi
  VIEWED=$tree
}

note "building $commit plainly, from a clone"
git clone -q --no-hardlinks "$here" "$work/first"
git -C "$work/first" checkout -q --detach "$commit"
order_view "$work/first" "$work/first-sorted" no
first=$VIEWED
umask 022
build "$first" "$work/first.log"

note "building it again, with every variation this machine allows"
# The export lives on tmpfs where root may mount one.
outer=$work/second
mkdir -p "$outer"
if [[ $(id -u) == 0 ]] && mount -t tmpfs -o mode=0777 tmpfs "$outer" 2>/dev/null; then
  mounted=("$outer" "${mounted[@]}")
  note "on tmpfs"
else
  note "not on tmpfs (needs root): left out"
fi
# An unrelated git repository around the export, whose commit time must not
# be taken.
git -C "$outer" init -q
git -C "$outer" -c user.name=other -c user.email=other@example.org \
  commit -q --allow-empty -m unrelated --date=@1000000000
tree=$outer/some/other/path/dirsplit-export
mkdir -p "$tree"
git -C "$here" archive "$commit" | tar -x -C "$tree"
# Another user, where root can become one.
runner=()
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
  chown -R 1001:1001 "$tree"
  runner=(setpriv --reuid=1001 --regid=1001 --clear-groups env HOME="$outer")
  note "as user 1001"
else
  note "as the same user (another needs root and setpriv)"
fi
order_view "$tree" "$outer/reversed" yes
source=$VIEWED
if [[ $source == "$tree" ]]; then
  note "directory order left as it is (needs disorderfs and FUSE)"
else
  note "with every folder's entries in the opposite order"
fi
umask 002
build "$source" "$work/second.log" "${runner[@]}" env TZ=Pacific/Kiritimati \
  LC_ALL=C LANG=C taskset -c 0 env CMAKE_BUILD_PARALLEL_LEVEL=1
umask 022

status=0
for dist in build/release/dist build/release-aarch64/dist build/windows/dist; do
  for file in "$first/$dist"/*; do
    name=${file##*/}
    if cmp -s "$file" "$source/$dist/$name"; then
      echo "identical: $name $(sha256sum <"$file" | cut -d' ' -f1)"
    else
      echo "differ: $name" >&2
      status=1
    fi
  done
  # And nothing more in the second.
  for file in "$source/$dist"/*; do
    [[ -e $first/$dist/${file##*/} ]] || { echo "only in the second build: ${file##*/}" >&2; status=1; }
  done
done
exit "$status"
