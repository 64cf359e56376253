#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over all of the project's
# C++ sources, and fails on any finding.
#
#   tools/tidy.sh
#
# The Windows half of the file system is analyzed for the MinGW-w64 target,
# with the cross compiler's headers; everything else by Debian's
# run-clang-tidy, through the compile commands of a clang build in
# build/tidy.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cmake -S . -B build/tidy -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DDIRSPLIT_BENCH=ON >/dev/null
sources=()
for file in src/*.cpp src/posix/*.cpp tests/*.cpp fuzz/*.cpp bench/*.cpp tools/*.cpp; do
  # The Windows sources are analyzed below, for their own target.
  [[ $file =~ _windows(_test)?\.cpp$|/windows_.*_test\.cpp$|/wide_args\.cpp$|/pipe_server\.cpp$|/map_file\.cpp$ ]] ||
    sources+=("$file")
done
# run-clang-tidy analyzes only what the compile commands name: a source
# they leave out would go unchecked without a word.
patterns=()
for file in "${sources[@]}"; do
  grep -qF "\"file\": \"$here/$file\"" build/tidy/compile_commands.json || {
    echo "tidy.sh: $file is not built in build/tidy, so it cannot be analyzed" >&2
    exit 1
  }
  patterns+=("^$here/$file\$")
done
# Only the findings: the per-file counts of the warnings clang-tidy filtered
# out are dropped (run-clang-tidy passes them on with its own output).
quiet() {
  "$@" 2>&1 | { grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }
}
quiet run-clang-tidy -quiet -j "$(nproc)" -p build/tidy "${patterns[@]}"

# The headers of the newest MinGW-w64 g++ installed, if any.
mingw=""
for headers in /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++; do
  [[ -d $headers ]] && mingw=$headers
done
if [[ -n $mingw ]]; then
  for file in src/windows/*.cpp src/*_windows.cpp tests/wide_args.cpp tests/pipe_server.cpp \
      tests/map_file.cpp; do
    quiet clang-tidy --quiet "$file" -- --target=x86_64-w64-mingw32 \
      -std=c++20 -Isrc -isystem "$mingw" -isystem "$mingw/x86_64-w64-mingw32" \
      -isystem /usr/x86_64-w64-mingw32/include
  done
else
  # Sources it could not analyze are not clean.
  echo "tidy.sh: no MinGW-w64 headers to analyze the Windows sources;" \
       "tools/deps.sh windows installs them" >&2
  exit 1
fi
echo "clang-tidy: clean"
