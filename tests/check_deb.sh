#!/usr/bin/env bash
# Makes the release files of a build in a temporary folder and checks its
# Debian package, built from debian/ by dpkg-buildpackage: what it holds
# and says (with dpkg-deb, without installing it), and lintian's verdict on
# the whole upload (.changes: the source package, the package and its debug
# symbols), which may hold no error and no warning.
#
#   check_deb.sh BUILD_DIR VERSION SOURCE_DIR
set -u
build=$1 version=$2 source_dir=$3
# shellcheck source=tests/tool_check.sh
source "$(dirname "$0")/tool_check.sh"
need_tool dpkg-deb
need_tool dpkg-buildpackage
need_tool dh "debhelper"
need_tool lintian
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$source_dir/tools/release-files.sh" "$build/release.env" "$out/dist" \
  "$out/package" >"$out/log" 2>&1 || { cat "$out/log" >&2; exit 1; }
debs=("$out"/dist/dirsplit_"$version"_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "no .deb made:" >&2; ls "$out/dist" >&2; exit 1; }
arch=$(dpkg-deb -f "$deb" Architecture)

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The files, with their modes and owners: nothing else, no build path.
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }')
expected="-rwxr-xr-x root/root ./usr/bin/dirsplit
-rw-r--r-- root/root ./usr/share/doc/dirsplit/README.md.gz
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
# The source packages of the C library and of the compiler's C++ runtime
# (glibc and gcc-N, or their cross-building forms), in either order.
built_using=$(field Built-Using)
[[ ${built_using//[^,]/} == , && $built_using =~ (^|, )gcc-[0-9]+(-cross)?\ \(=\ [^\)]+\)(,|$) &&
   $built_using =~ (^|, )(glibc|cross-toolchain-base)\ \(=\ [^\)]+\)(,|$) ]] ||
  fail "Built-Using: $built_using"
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

# The package's licence is LICENSE's, word for word, in Debian's
# machine-readable form.
[[ $(sed -n '/^License: Expat$/,$p' "$out/root/usr/share/doc/dirsplit/copyright" |
     sed '1,/^License: Expat$/d; s/^ //; s/^\.$//') == \
   "$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")" ]] ||
  fail "the package's copyright does not hold LICENSE's terms"

# lintian on the upload, with every tag it knows; errors and warnings fail.
# (Shown with the overrides the package carries, which count as overridden
# only without --show-overrides.)
changes=("$out"/package/dirsplit_"$version"_*.changes)
[[ -f ${changes[0]} ]] || { fail "no .changes made"; exit 1; }
lintian --pedantic -I -E --fail-on error,warning "${changes[0]}" >"$out/lintian" 2>&1 ||
  fail "lintian:"$'\n'"$(cat "$out/lintian")"
lintian --pedantic -I -E --show-overrides "${changes[0]}" 2>/dev/null
exit "$status"
