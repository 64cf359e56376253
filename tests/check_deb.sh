#!/usr/bin/env bash
# Makes the Debian package of a build in a temporary folder and checks what
# it holds and says, with dpkg-deb, without installing it.
#
#   check_deb.sh BUILD_DIR VERSION
set -u
build=$1 version=$2
command -v dpkg-deb >/dev/null || { echo "SKIP: no dpkg-deb here"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/log" 2>&1 ||
  { cat "$out/log" >&2; exit 1; }
deb=$out/dirsplit_${version}_amd64.deb
[[ -f $deb ]] || { echo "no $deb made:" >&2; ls "$out" >&2; exit 1; }

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The files, with their modes and owners: nothing else, no build path.
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }')
expected="-rwxr-xr-x root/root ./usr/bin/dirsplit
-rw-r--r-- root/root ./usr/share/doc/dirsplit/README.md
-rw-r--r-- root/root ./usr/share/man/man1/dirsplit.1"
[[ $(LC_ALL=C sort <<<"$contents") == "$(LC_ALL=C sort <<<"$expected")" ]] ||
  fail "the package holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"

# The fields a package needs, and no dependency: the program is static.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == dirsplit ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == amd64 ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority: $(field Priority)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ $(field Description) == "Turns a directory listing"* ]] ||
  fail "Description: $(field Description)"
[[ -z $(field Depends) ]] || fail "Depends: $(field Depends)"

# The program in it is the one built, stripped, and runs.
dpkg-deb -x "$deb" "$out/root"
"$out/root/usr/bin/dirsplit" >/dev/null 2>"$out/usage"
[[ $? == 1 && $(tr -d '\r' <"$out/usage") == "Usage: dirsplit listdata outlist1 outlist2" ]] ||
  fail "the packaged program does not answer with its usage line"
exit "$status"
