#!/usr/bin/env bash
# Installs the Debian packages that building and testing dirsplit needs,
# only those that are missing (after apt-get update).
#
#   tools/deps.sh              building only: CMake, Ninja, g++ (the demo)
#   tools/deps.sh test         also every tool the tests use, and what the
#                              release files need (the tests make them)
#   tools/deps.sh release      also git, build-essential and debhelper, for
#                              the release files
#   tools/deps.sh bench        also Google Benchmark and strace, for bench/
#   tools/deps.sh windows      also the Windows cross build, wine and zip
#   tools/deps.sh analysis     also clang's sanitizers, libFuzzer, clang-tidy
#   tools/deps.sh cross        also the arm64 and s390x cross compilers,
#                              qemu-user, and the arm64 C and C++ runtime
#                              (arm64 added to dpkg's architectures), for
#                              the cross presets and the arm64 package
#   tools/deps.sh autopkgtest  also autopkgtest, for tools/check-package.sh
#   tools/deps.sh debian-root  also mmdebstrap, for tools/debian-root.sh
#   tools/deps.sh symbol-order also valgrind, for tools/symbol-order.sh
#
# windows, analysis and cross run the tests, so they bring what test does.
# Runs apt-get as root, or through sudo; where neither is possible it says
# what to install and fails.
set -eu

# Building: cmake, ninja and g++, nothing more; on amd64 also lld, which
# lays out the static program in its symbol order (tools/symbol-order/).
packages=(cmake ninja-build g++)
[[ $(dpkg --print-architecture 2>/dev/null) == amd64 ]] && packages+=(lld)
# The release files: git (the commit's time), dpkg-buildpackage,
# build-essential (which it requires of every package build) and debhelper
# (the Debian package).
release=(git dpkg dpkg-dev build-essential debhelper)
# Testing: GoogleTest, strace, prlimit, setpriv, losetup, unshare
# (util-linux), mount, script (bsdutils), lintian, hardening-check
# (devscripts), blhc, mandoc and man (the package and man page checks),
# disorderfs, bindfs and FUSE (FUSE mirrors and the reproducibility check),
# erofs-utils and perl (a file system mounted straight from its image, by a
# mount call of perl's), shellcheck (the shell scripts), qemu-user (the
# tests on an emulated x86-64 CPU without AVX2), fdisk, e2fsprogs and
# btrfs-progs (a partitioned image and file systems in an image), make (a
# rule of two targets run with -j).
test=("${release[@]}" libgtest-dev coreutils util-linux mount bsdutils strace
      lintian devscripts blhc mandoc man-db groff-base disorderfs bindfs fuse3
      erofs-utils perl shellcheck qemu-user fdisk e2fsprogs btrfs-progs make)
for group in "$@"; do
  case $group in
    test) packages+=("${test[@]}") ;;
    release) packages+=("${release[@]}") ;;
    bench) packages+=(libbenchmark-dev strace) ;;
    windows) packages+=("${test[@]}" g++-mingw-w64-x86-64-posix
                        binutils-mingw-w64-x86-64 wine64 googletest zip) ;;
    # clang-tidy also reads the benchmark's sources.
    analysis) packages+=("${test[@]}" libbenchmark-dev clang libclang-rt-dev
                         clang-tidy) ;;
    # The arm64 package is linked against the arm64 C and C++ libraries,
    # and its dependencies are theirs (dpkg-shlibdeps finds them installed).
    cross) packages+=("${test[@]}" g++-aarch64-linux-gnu g++-s390x-linux-gnu
                      qemu-user googletest libc6:arm64 libstdc++6:arm64) ;;
    autopkgtest) packages+=(autopkgtest) ;;
    debian-root) packages+=(mmdebstrap) ;;
    symbol-order) packages+=(valgrind lld binutils) ;;
    *) echo "deps.sh: unknown group '$group' (known: test, release, bench," \
            "windows, analysis, cross, autopkgtest, debian-root," \
            "symbol-order)" >&2
       exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "deps.sh: everything needed is installed"
  exit 0
fi

# A package of another architecture (libc6:arm64) needs that architecture
# added to dpkg's first.
foreign=()
for package in "${missing[@]}"; do
  [[ $package == *:* ]] || continue
  architecture=${package#*:}
  [[ $architecture == "$(dpkg --print-architecture)" ]] && continue
  dpkg --print-foreign-architectures | grep -qx "$architecture" && continue
  [[ " ${foreign[*]} " == *" $architecture "* ]] || foreign+=("$architecture")
done
sudo=()
if [[ $(id -u) != 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: missing ${missing[*]}" >&2
    echo "deps.sh: not root and no sudo: as root, run" >&2
    add=""
    for architecture in "${foreign[@]}"; do
      add+="dpkg --add-architecture $architecture && "
    done
    echo "  ${add}apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
for architecture in "${foreign[@]}"; do
  echo "deps.sh: adding the architecture $architecture to dpkg's"
  "${sudo[@]}" dpkg --add-architecture "$architecture"
done
echo "deps.sh: installing ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y \
  --no-install-recommends "${missing[@]}"
