#!/usr/bin/env bash
# Makes the release files of a build, bit for bit the same whoever builds
# them, wherever, and whenever:
#
#   tools/release-files.sh BUILD/release.env DIST
#
# into the folder DIST (emptied first):
#   dirsplit or dirsplit.exe       the program, stripped: the one the
#                                  packages carry
#   dirsplit-V-SYSTEM-CPU.tar.gz   Linux: bin/, share/man, share/doc
#   dirsplit_V_ARCH.deb            Linux: the Debian package
#   dirsplit-V-Windows-CPU.zip     Windows: the program, README, LICENSE
#   dirsplit-V-SYSTEM-CPU.buildinfo  the versions of what built them and
#                                  the SHA-256 of every file above
#
# release.env is written by CMake at configure time. Every file gets the
# release's one time (its commit's, see CMakeLists.txt), fixed modes, the
# owner root, and a fixed order; nothing of the user, umask, time zone,
# locale, folder or directory order reaches them.
# shellcheck disable=SC2154  # the build's values come from release.env; set -u stops on one it lacks
set -euo pipefail
export LC_ALL=C TZ=UTC0
umask 022

env_file=$1 dist=$2
# shellcheck source=/dev/null
source "$env_file"
if [[ -z ${epoch:-} ]]; then
  echo "release-files: no time for the release files: set SOURCE_DATE_EPOCH," \
       "or build from a git clone or a git archive export" >&2
  exit 1
fi
export SOURCE_DATE_EPOCH=$epoch

fail() { echo "release-files: $*" >&2; exit 1; }
for tool in tar gzip sha256sum "$strip"; do
  command -v "$tool" >/dev/null || fail "needs $tool"
done

# The files are staged beside DIST, on the build's own file system, so that
# its directory order is the one they are packed in.
stage=${dist%/}.stage
rm -rf "$dist" "$stage"
mkdir -p "$dist" "$stage"
trap 'rm -rf "$stage"' EXIT

# Gives every file below FOLDER the release's time and a fixed mode: 0755
# for folders and for the program (FOLDER/PROGRAM, relative), 0644 for the
# rest.
normalize() {
  local folder=$1 program=$2
  find "$folder" -type d -exec chmod 0755 {} +
  find "$folder" -type f -exec chmod 0644 {} +
  chmod 0755 "$folder/$program"
  find "$folder" -exec touch -h -d "@$epoch" {} +
}

# The Debian name of a processor.
debian_arch() {
  case $1 in
    x86_64) echo amd64 ;;
    aarch64) echo arm64 ;;
    s390x) echo s390x ;;
    *) fail "no Debian name known for the processor $1" ;;
  esac
}

# The Debian package that holds FILE, or nothing. (dpkg may know a file of
# a merged /usr by its name outside /usr.)
owner_of() {
  local file
  file=$(readlink -f "$1")
  { dpkg-query -S "$file" || dpkg-query -S "${file#/usr}"; } 2>/dev/null |
    head -n 1 | cut -d: -f1
}

# "package (= version)" for the Debian package that holds FILE.
package_of() {
  local package
  package=$(owner_of "$1")
  [[ -n $package ]] || { echo "unpackaged $(readlink -f "$1")"; return; }
  echo "$package (= $(dpkg-query -W -f='${Version}' "$package"))"
}

# "source (= version)" of the Debian source package that built the binary
# package holding FILE.
source_of() {
  local package
  package=$(owner_of "$1")
  [[ -n $package ]] || fail "no Debian package holds $(readlink -f "$1")"
  dpkg-query -W -f='${source:Package} (= ${source:Version})' "$package"
}

name=dirsplit-$version-$system-$processor
if [[ $system == Windows ]]; then
  program_name=dirsplit.exe
else
  program_name=dirsplit
fi

# The program, stripped of its symbols and of the compilers' notes.
"$strip" --strip-all --remove-section=.comment -o "$dist/$program_name" "$program"
normalize "$dist" "$program_name"

if [[ $system == Windows ]]; then
  command -v zip >/dev/null || fail "needs zip"
  mkdir "$stage/$name"
  cp "$dist/$program_name" "$stage/$name/"
  cp "$source_dir/README.md" "$source_dir/LICENSE" "$stage/$name/"
  normalize "$stage" "$name/$program_name"
  # ZIP stores local times: TZ=UTC0 (above) makes them the release's UTC
  # time. No extra fields (owners, Unix times), no folder entries, names in
  # order.
  (cd "$stage" && find "$name" -type f | sort |
    zip -q -X -D -9 "$dist/$name.zip" -@)
else
  # The .tar.gz: the layout of an installation below one folder.
  root=$stage/$name
  mkdir -p "$root/bin" "$root/share/man/man1" "$root/share/doc/dirsplit"
  cp "$dist/$program_name" "$root/bin/"
  cp "$man_page" "$root/share/man/man1/dirsplit.1"
  cp "$source_dir/README.md" "$source_dir/LICENSE" "$root/share/doc/dirsplit/"
  normalize "$root" "bin/$program_name"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
      --format=gnu -C "$stage" -cf - "$name" | gzip -9n >"$dist/$name.tar.gz"

  # The Debian package.
  command -v dpkg-deb >/dev/null || fail "needs dpkg-deb"
  arch=$(debian_arch "$processor")
  deb=$stage/deb
  docs=$deb/usr/share/doc/dirsplit
  mkdir -p "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/share/man/man1" "$docs" \
           "$deb/usr/share/lintian/overrides"
  cp "$dist/$program_name" "$deb/usr/bin/"
  gzip -9n <"$man_page" >"$deb/usr/share/man/man1/dirsplit.1.gz"
  cp "$source_dir/README.md" "$docs/"
  # The licence, in the machine-readable form Debian reads.
  {
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: dirsplit"
    echo
    echo "Files: *"
    echo "Copyright: 2026 the dirsplit developers"
    echo "License: Expat"
    echo
    echo "License: Expat"
    sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" |
      sed 's/^$/./; s/^/ /'
  } >"$docs/copyright"
  # The package's own changelog, dated with the release's time.
  {
    echo "dirsplit ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- $maintainer  $(date -R -d "@$epoch")"
  } | gzip -9n >"$docs/changelog.gz"
  # A static program on purpose (see README.md, "Packages").
  echo "dirsplit: statically-linked-binary [usr/bin/dirsplit]" \
    >"$deb/usr/share/lintian/overrides/dirsplit"
  # (Each on its own, so that a failure stops the script.)
  libc_source=$(source_of "$("$compiler" -print-file-name=libc.a)")
  libstdcxx_source=$(source_of "$("$compiler" -print-file-name=libstdc++.a)")
  built_using="$libc_source, $libstdcxx_source"
  (cd "$deb" && find usr -type f | sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
  # Installed-Size: the files' sizes in KiB, each rounded up, as
  # dpkg-gencontrol counts them, whatever the file system.
  installed_size=$(find "$deb/usr" -type f -printf '%s\n' |
    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib + 0 }')
  {
    echo "Package: dirsplit"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $installed_size"
    echo "Built-Using: $built_using"
    echo "Section: utils"
    echo "Priority: optional"
    echo "Description: $summary"
    echo " dirsplit reads a binary directory listing of 16-byte records, finds"
    echo " the record of each item its built-in table names, works out the"
    echo " position of the item's last slot, and writes two exact text lists,"
    echo " one line per item."
    echo " ."
    echo " It is meant for build scripts: it never asks anything, writes nothing"
    echo " to standard output, and ends with status 0 only when every item was"
    echo " found and both lists were written completely."
  } >"$deb/DEBIAN/control"
  normalize "$deb" "usr/bin/$program_name"
  dpkg-deb --root-owner-group -Zxz --build "$deb" \
    "$dist/dirsplit_${version}_$arch.deb" >/dev/null
fi

# The record of what built the files, with their sums: the compiler, its
# C and C++ libraries, binutils, CMake and the archivers.
tools=("$(package_of "$compiler")" "$(package_of "$(command -v "$strip")")"
       "$(package_of "$(command -v cmake)")" "$(package_of "$(command -v tar)")"
       "$(package_of "$(command -v gzip)")")
for library in libc.a libmsvcrt.a libstdc++.a; do
  file=$("$compiler" -print-file-name="$library")
  [[ $file == /* ]] && tools+=("$(package_of "$file")")
done
if [[ $system == Windows ]]; then
  tools+=("$(package_of "$(command -v zip)")")
else
  tools+=("$(package_of "$(command -v dpkg-deb)")")
fi
{
  echo "Format: dirsplit buildinfo 1"
  echo "Source: dirsplit"
  echo "Version: $version"
  echo "System: $system $processor"
  echo "Source-Date-Epoch: $epoch"
  echo "Build-Tools:"
  printf ' %s\n' "${tools[@]}" | sort -u
  echo "Checksums-Sha256:"
  (cd "$dist" && for file in *; do
    [[ $file == *.buildinfo ]] && continue
    printf ' %s %s %s\n' "$(sha256sum <"$file" | cut -d' ' -f1)" \
      "$(stat -c %s "$file")" "$file"
  done)
} >"$dist/$name.buildinfo"
touch -d "@$epoch" "$dist/$name.buildinfo"
chmod 0644 "$dist/$name.buildinfo"
(cd "$dist" && ls -1)
