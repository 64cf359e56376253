#!/usr/bin/env bash
# Makes the source release tarball of this tree, the same bytes whoever
# makes it, wherever and whenever: every file of the tree below one folder
# dirsplit-VERSION/, less the builds (build/, obj-*), git's and quilt's
# folders, and debian/, which the Debian source package adds on its own.
# The Debian package's 3.0 (quilt) source is made from it (as
# dirsplit_VERSION.orig.tar.gz).
#
#   tools/source-tarball.sh OUTPUT.tar.gz
#
# Every entry gets the time SOURCE_DATE_EPOCH (which must be set), the
# owner root, modes without group or other write permission, and the
# order of its name. cmake/commit-time.txt holds that time, as in a
# `git archive` export, so that a build of the unpacked tarball has the
# release's time too, and the tarball of a clone is the tarball of an
# export (debian/source/options has dpkg-source leave that file alone).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")/.." && pwd)
output=$1
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  echo "source-tarball: no SOURCE_DATE_EPOCH for the tarball's time" >&2
  exit 1
fi
version=$(sed -n 's/^project(dirsplit VERSION \([^ ]*\) .*/\1/p' "$here/CMakeLists.txt")
[[ -n $version ]] || { echo "source-tarball: no version in CMakeLists.txt" >&2; exit 1; }
partial=$output.partial
stage=$(mktemp -d)
trap 'rm -rf "$partial" "$partial.gz" "$stage"' EXIT
mkdir "$stage/cmake"
echo "$SOURCE_DATE_EPOCH" >"$stage/cmake/commit-time.txt"
entries=(--sort=name --owner=0 --group=0 --numeric-owner --mode=go-w
         --mtime="@$SOURCE_DATE_EPOCH" --format=gnu
         --transform="s,^\\.,dirsplit-$version,S")
tar "${entries[@]}" \
    --exclude=./build --exclude='./obj-*' --exclude=./.git --exclude=./.pc \
    --exclude=./debian --exclude=./cmake/commit-time.txt \
    -C "$here" -cf "$partial" .
tar "${entries[@]}" -C "$stage" -rf "$partial" ./cmake/commit-time.txt
gzip -9n <"$partial" >"$partial.gz"
mv "$partial.gz" "$output"
