#!/usr/bin/env bash
# Installs the Debian packages that building and testing dirsplit needs,
# only those that are missing (after apt-get update).
#
#   tools/deps.sh            native build, tests and benchmarks
#   tools/deps.sh windows    also the Windows cross build and wine
#   tools/deps.sh analysis   also clang's sanitizers, libFuzzer, clang-tidy
set -eu

packages=(cmake make g++ libgtest-dev libbenchmark-dev coreutils util-linux strace)
for group in "$@"; do
  case $group in
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                        wine64 googletest) ;;
    analysis) packages+=(clang libclang-rt-dev clang-tidy) ;;
    *) echo "deps.sh: unknown group '$group' (known: windows, analysis)" >&2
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
if [[ $(id -u) != 0 ]]; then sudo=(sudo); fi
echo "deps.sh: installing ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y \
  --no-install-recommends "${missing[@]}"
