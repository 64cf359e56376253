#!/usr/bin/env bash
# Builds the release files of one commit twice, from clones in two temporary
# folders and some seconds apart, and fails unless every file is the same
# byte for byte: the Linux dirsplit, its .tar.gz and Debian package, and
# dirsplit.exe with its ZIP.
#
#   tools/check-reproducible.sh [COMMIT]      default: HEAD
#
# Needs what `tools/deps.sh windows` installs. Builds with umask 022, as the
# released files are built.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$here" rev-parse --verify "${1:-HEAD}^{commit}")
umask 022

files=(
  build/release/dirsplit
  build/release/dirsplit-*-Linux-x86_64.tar.gz
  build/release/dirsplit_*_amd64.deb
  build/windows/dirsplit.exe
  build/windows/dirsplit-*-Windows-x86_64.zip
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build_once FOLDER: the release files of $commit, built in FOLDER.
build_once() {
  local folder=$1 source=$1/dirsplit
  git clone -q --no-hardlinks "$here" "$source"
  git -C "$source" checkout -q --detach "$commit"
  (
    cd "$source"
    cmake --workflow --preset release
    cmake --preset windows -DBUILD_TESTING=OFF
    cmake --build --preset windows
    cpack --preset windows
  ) >"$folder/log" 2>&1 || { tail -n 40 "$folder/log" >&2; exit 1; }
}

echo "check-reproducible: building $commit in $work/first"
mkdir "$work/first" && build_once "$work/first"
# A later time: nothing of the clock may reach the files.
sleep 2
echo "check-reproducible: building it again in $work/second-build"
mkdir "$work/second-build" && build_once "$work/second-build"

status=0
for pattern in "${files[@]}"; do
  first=$(cd "$work/first/dirsplit" && compgen -G "$pattern" || true)
  if [[ -z $first || ! -f $work/first/dirsplit/$first ]]; then
    echo "missing: $pattern" >&2
    status=1
    continue
  fi
  if cmp -s "$work/first/dirsplit/$first" "$work/second-build/dirsplit/$first"; then
    echo "identical: $first $(sha256sum <"$work/first/dirsplit/$first" | cut -d' ' -f1)"
  else
    echo "differ: $first" >&2
    status=1
  fi
done
exit "$status"
