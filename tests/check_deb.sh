#!/usr/bin/env bash
# Makes the release files of a build in a temporary folder and checks its
# Debian package: what it holds and says (with dpkg-deb, without installing
# it), and lintian's verdict, which may hold no error and no warning.
#
#   check_deb.sh BUILD_DIR VERSION SOURCE_DIR
set -u
build=$1 version=$2 source_dir=$3
# shellcheck source=tests/tool_check.sh
source "$(dirname "$0")/tool_check.sh"
need_tool dpkg-deb
need_tool lintian
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$source_dir/tools/release-files.sh" "$build/release.env" "$out/dist" \
  >"$out/log" 2>&1 || { cat "$out/log" >&2; exit 1; }
debs=("$out"/dist/dirsplit_"$version"_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "no .deb made:" >&2; ls "$out/dist" >&2; exit 1; }
arch=$(dpkg-deb -f "$deb" Architecture)

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The files, with their modes and owners: nothing else, no build path.
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }')
expected="-rwxr-xr-x root/root ./usr/bin/dirsplit
-rw-r--r-- root/root ./usr/share/doc/dirsplit/README.md
-rw-r--r-- root/root ./usr/share/doc/dirsplit/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/dirsplit/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/dirsplit
-rw-r--r-- root/root ./usr/share/man/man1/dirsplit.1.gz"
[[ $(LC_ALL=C sort <<<"$contents") == "$(LC_ALL=C sort <<<"$expected")" ]] ||
  fail "the package holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"

# The fields, and no dependency: the program is static.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == dirsplit ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority: $(field Priority)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer: $(field Maintainer)"
# The C library's and the compiler's source packages (glibc and gcc-N, or
# their cross-building forms).
[[ $(field Built-Using) =~ ^[a-z0-9.+-]+\ \(=\ [^\)]+\),\ gcc-[0-9]+(-cross)?\ \(=\ [^\)]+\)$ ]] ||
  fail "Built-Using: $(field Built-Using)"
[[ -z $(field Depends) ]] || fail "Depends: $(field Depends)"
# Every line of the description fits 80 columns.
dpkg-deb -f "$deb" Description | awk 'length($0) >= 80 { bad = 1 } END { exit bad }' ||
  fail "a description line of 80 columns or more"

# The program in it is the stripped one beside the package, and runs.
dpkg-deb -x "$deb" "$out/root"
cmp -s "$out/root/usr/bin/dirsplit" "$out/dist/dirsplit" ||
  fail "the packaged program is not the one beside the package"
if [[ $arch == "$(dpkg --print-architecture)" ]]; then
  "$out/root/usr/bin/dirsplit" >/dev/null 2>"$out/usage"
  [[ $? == 1 && $(tr -d '\r' <"$out/usage") == "Usage: dirsplit listdata outlist1 outlist2" ]] ||
    fail "the packaged program does not answer with its usage line"
fi
# The record beside the package names it with its sum.
(cd "$out/dist" && sed -n 's/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1  \2/p' ./*.buildinfo |
  sha256sum --quiet -c -) || fail "the build record's sums do not match"

# lintian, with every tag it knows; errors and warnings fail. (Shown with
# the overrides the package carries, which count as overridden only
# without --show-overrides.)
lintian --pedantic -I -E --fail-on error,warning "$deb" >"$out/lintian" 2>&1 ||
  fail "lintian:"$'\n'"$(cat "$out/lintian")"
lintian --pedantic -I -E --show-overrides "$deb" 2>/dev/null
exit "$status"
