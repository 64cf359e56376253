#!/usr/bin/env bash
# Installs the Debian packages that building and testing dirsplit needs,
# only those that are missing (after apt-get update).
#
#   tools/deps.sh            native build, every test, benchmarks, release files
#   tools/deps.sh windows    also the Windows cross build, wine and zip
#   tools/deps.sh analysis   also clang's sanitizers, libFuzzer, clang-tidy
#   tools/deps.sh cross      also the arm64 and s390x cross compilers, for
#                            the cross presets
#   tools/deps.sh debian-root  also mmdebstrap, for tools/debian-root.sh
#
# Runs apt-get as root, or through sudo; where neither is possible it says
# what to install and fails.
set -eu

# Building: cmake, ninja, g++, GoogleTest, Google Benchmark, git (the commit
# time of the release files). Testing: strace, prlimit, setpriv, losetup,
# unshare (util-linux), mount, script (bsdutils), lintian, mandoc and man
# (the package and man page checks), disorderfs and FUSE (the
# reproducibility check), shellcheck (the shell scripts), qemu-user (the
# tests on an emulated x86-64 CPU without AVX2, and the cross presets'
# emulator), fdisk and e2fsprogs (a partitioned image and a file system in
# an image), make (a rule of two targets run with -j).
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev git coreutils
          util-linux mount bsdutils strace dpkg lintian mandoc man-db
          groff-base disorderfs fuse3 shellcheck qemu-user fdisk e2fsprogs make)
for group in "$@"; do
  case $group in
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                        wine64 googletest zip) ;;
    analysis) packages+=(clang libclang-rt-dev clang-tidy) ;;
    cross) packages+=(g++-aarch64-linux-gnu g++-s390x-linux-gnu googletest) ;;
    debian-root) packages+=(mmdebstrap) ;;
    *) echo "deps.sh: unknown group '$group' (known: windows, analysis, cross, debian-root)" >&2
       exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "deps.sh: everything needed is installed"
  exit 0
fi

sudo=()
if [[ $(id -u) != 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: missing ${missing[*]}" >&2
    echo "deps.sh: not root and no sudo: as root, run" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "deps.sh: installing ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y \
  --no-install-recommends "${missing[@]}"
