#!/usr/bin/env bash
# Makes the release files of a build, bit for bit the same whoever builds
# them, wherever, and whenever:
#
#   tools/release-files.sh BUILD/release.env DIST [PACKAGE_BUILD]
#
# into the folder DIST (emptied first), and, on Linux, what the build of the
# Debian package made (the .changes, the source package, the .deb and its
# debug symbols) into PACKAGE_BUILD when it is given:
#   dirsplit or dirsplit.exe       the program of the build, stripped: the
#                                  one the .tar.gz or the ZIP carries
#   dirsplit-V.tar.gz              Linux: the source (tools/source-tarball.sh)
#   dirsplit-V-SYSTEM-CPU.tar.gz   Linux: bin/, share/man, share/doc
#   dirsplit_V-R_ARCH.deb          Linux: the Debian package, built by
#                                  dpkg-buildpackage from the source tarball
#                                  and debian/ (its own program: dynamic)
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

env_file=$1 dist=$2 package_build=${3:-}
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
  # The source release tarball, from which the Debian package's 3.0 (quilt)
  # source is made, as Debian makes one: the tarball as the package's
  # .orig.tar.gz, unpacked, with debian/ added. dpkg-buildpackage and
  # debhelper build it as Debian builds packages (in the tree, leaving
  # their results beside it). Nothing of the caller's dpkg settings or
  # compiler flags reaches it: the package's flags are dpkg-buildflags'
  # defaults with the hardening debian/rules asks for.
  for tool in dpkg-buildpackage dpkg-parsechangelog dh; do
    command -v "$tool" >/dev/null || fail "needs $tool (tools/deps.sh release)"
  done
  arch=$(debian_arch "$processor")
  package_version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
  [[ ${package_version%-*} == "$version" ]] ||
    fail "debian/changelog is at $package_version, the project at $version"
  bash "$source_dir/tools/source-tarball.sh" "$dist/dirsplit-$version.tar.gz"
  touch -d "@$epoch" "$dist/dirsplit-$version.tar.gz"
  chmod 0644 "$dist/dirsplit-$version.tar.gz"
  mkdir -p "$stage/build"
  cp "$dist/dirsplit-$version.tar.gz" "$stage/build/dirsplit_$version.orig.tar.gz"
  tar -C "$stage/build" -xzf "$dist/dirsplit-$version.tar.gz"
  tree=$stage/build/dirsplit-$version
  # debian/ as committed: without what a package build in the source tree
  # left there.
  tar -C "$source_dir" --exclude=./debian/.debhelper --exclude=./debian/dirsplit \
    --exclude=./debian/debhelper-build-stamp --exclude=./debian/files \
    --exclude='./debian/*.substvars' -cf - ./debian | tar -C "$tree" -xf -
  # Files the package copies keep their times: none may be older than the
  # release, to which dpkg-deb clamps every newer one.
  find "$tree" -exec touch -h -d "@$epoch" {} +
  host=()
  [[ $arch == "$(dpkg --print-architecture)" ]] || host=(--host-arch "$arch")
  # DEB_BUILD_OPTIONS, DEB_CFLAGS_APPEND and the like, and plain flags.
  unset_flags=(-u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS)
  while IFS= read -r variable; do
    [[ $variable == DEB_* ]] && unset_flags+=(-u "$variable")
  done < <(compgen -e)
  (cd "$tree" && env "${unset_flags[@]}" dpkg-buildpackage -us -uc "${host[@]}") \
    >"$stage/build.log" 2>&1 ||
    { tail -n 40 "$stage/build.log" >&2; fail "dpkg-buildpackage failed"; }
  if [[ -n $package_build ]]; then
    mkdir -p "$package_build"
    find "$stage/build" -maxdepth 1 -type f -exec cp -t "$package_build" {} +
    cp "$stage/build.log" "$package_build/"
  fi
  cp "$stage/build/dirsplit_${package_version}_$arch.deb" "$dist/"

  # The .tar.gz: the layout of an installation below one folder, with the
  # static program.
  root=$stage/$name
  mkdir -p "$root/bin" "$root/share/man/man1" "$root/share/doc/dirsplit"
  cp "$dist/$program_name" "$root/bin/"
  cp "$man_page" "$root/share/man/man1/dirsplit.1"
  cp "$source_dir/README.md" "$source_dir/LICENSE" "$root/share/doc/dirsplit/"
  normalize "$root" "bin/$program_name"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
      --format=gnu -C "$stage" -cf - "$name" | gzip -9n >"$dist/$name.tar.gz"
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
  tools+=("$(package_of "$(command -v dpkg-deb)")"
          "$(package_of "$(command -v dpkg-buildpackage)")"
          "$(package_of "$(command -v dh)")")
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
