#!/usr/bin/env bash
# Reads the resources of a built dirsplit.exe and fails unless it carries
# the manifest (long paths, supported Windows versions) and the version
# information of the project's version.
#
#   check_resources.sh WINDRES EXE VERSION
set -u
windres=$1 exe=$2 version=$3
resources=$("$windres" -i "$exe" -O rc) || { echo "cannot read the resources of $exe" >&2; exit 1; }
IFS=. read -r major minor patch <<<"$version"
status=0
expect() {
  local what=$1 pattern=$2
  if grep -qF -- "$pattern" <<<"$resources"; then
    echo "has $what"
  else
    echo "lacks $what: $pattern" >&2
    status=1
  fi
}
expect "the binary file version" "FILEVERSION $major, $minor, $patch, 0"
expect "the binary product version" "PRODUCTVERSION $major, $minor, $patch, 0"
expect "the file version text" "VALUE \"FileVersion\", \"$version\""
expect "the product version text" "VALUE \"ProductVersion\", \"$version\""
expect "the product name" 'VALUE "ProductName", "dirsplit"'
expect "the original file name" 'VALUE "OriginalFilename", "dirsplit.exe"'
expect "a file description" 'VALUE "FileDescription", "Turns'
expect "a manifest" '/* RT_MANIFEST */'
expect "the manifest's version" "version=\"\"$version.0\"\""
expect "long-path awareness" '<ws2:longPathAware>true</ws2:longPathAware>'
expect "Windows 10 and 11 as supported" '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'
exit "$status"
