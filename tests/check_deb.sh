#!/usr/bin/env bash
# Makes the release files of a build in a temporary folder and checks its
# Debian package, built by dpkg-buildpackage from the source tarball and
# debian/: what it holds and says (with dpkg-deb, without installing it);
# that its program, under the Debian name, is a dynamically linked PIE with
# Debian's hardening while the release's own program stays static; that
# its source is a 3.0 (quilt) one made from the source tarball; lintian's
# verdict on the whole upload (.changes: the source package, the package
# and its debug symbols), which may hold no error and no warning; blhc on
# the build's log; and a second build with DEB_BUILD_OPTIONS="noopt
# nocheck", which must compile at -O0 with no other optimization level and
# run no check.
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
need_tool readelf "binutils"
need_tool hardening-check "devscripts"
need_tool blhc
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$source_dir/tools/release-files.sh" "$build/release.env" "$out/dist" \
  "$out/package" >"$out/log" 2>&1 || { cat "$out/log" >&2; exit 1; }
debs=("$out"/dist/dirsplit_"$version"-*_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "no .deb made:" >&2; ls "$out/dist" >&2; exit 1; }
arch=$(dpkg-deb -f "$deb" Architecture)
native=no
[[ $arch == "$(dpkg --print-architecture)" ]] && native=yes

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The files, with their modes and owners: nothing else, no build path. The
# program and its man page under the Debian name: genisoimage has
# /usr/bin/dirsplit and dirsplit.1.gz.
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }')
expected="-rwxr-xr-x root/root ./usr/bin/dirsplit-slots
-rw-r--r-- root/root ./usr/share/doc/dirsplit/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/dirsplit/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/dirsplit/copyright
-rw-r--r-- root/root ./usr/share/doc/dirsplit/design.md.gz
-rw-r--r-- root/root ./usr/share/doc/dirsplit/examples/listdata
-rw-r--r-- root/root ./usr/share/lintian/overrides/dirsplit
-rw-r--r-- root/root ./usr/share/man/man1/dirsplit-slots.1.gz"
[[ $(LC_ALL=C sort <<<"$contents") == "$(LC_ALL=C sort <<<"$expected")" ]] ||
  fail "the package holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"

# The fields. It depends on the shared C and C++ libraries it is linked
# against, and on nothing else; no Built-Using, since nothing is built in.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == dirsplit ]] || fail "Package: $(field Package)"
[[ $(field Version) =~ ^${version//./\\.}-[0-9]+$ ]] || fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority: $(field Priority)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer: $(field Maintainer)"
[[ -z $(field Built-Using) ]] || fail "Built-Using: $(field Built-Using)"
depends=$(field Depends)
[[ $depends =~ (^|, )libc6\ \(\>=\ [0-9] && $depends =~ (^|, )libstdc\+\+6(\ |,|$) ]] ||
  fail "Depends, without the C or C++ library: $depends"
while IFS= read -r dependency; do
  [[ $dependency =~ ^(libc6|libgcc-s1|libstdc\+\+6)(\ \(\>=\ [^\)]+\))?$ ]] ||
    fail "Depends on $dependency"
done <<<"${depends//, /$'\n'}"
# Every line of the description fits 80 columns.
dpkg-deb -f "$deb" Description | awk 'length($0) >= 80 { bad = 1 } END { exit bad }' ||
  fail "a description line of 80 columns or more"
# Its one lintian override is not about linking.
dpkg-deb -x "$deb" "$out/root"
! grep -v '^#' "$out/root/usr/share/lintian/overrides/dirsplit" | grep -q static ||
  fail "a lintian override about static linking"

# The package's program is dynamically linked (it names a program
# interpreter) and a PIE; the release's program, in the .tar.gz and beside
# it, is static.
interpreter() { readelf -l "$1" 2>/dev/null | grep -q 'Requesting program interpreter'; }
program=$out/root/usr/bin/dirsplit-slots
interpreter "$program" || fail "the packaged program is not dynamically linked"
[[ $(readelf -h "$program" | awk '$1 == "Type:" { print $2 }') == DYN ]] ||
  fail "the packaged program is not position-independent"
! interpreter "$out/dist/dirsplit" || fail "the release's dirsplit is not static"
tar -xzf "$out"/dist/dirsplit-"$version"-Linux-*.tar.gz -C "$out" --wildcards '*/bin/dirsplit'
cmp -s "$out"/dirsplit-"$version"-Linux-*/bin/dirsplit "$out/dist/dirsplit" ||
  fail "the .tar.gz's program is not the one beside it"
if [[ $native == yes ]]; then
  # Debian's C library start files (Scrt1.o, crti.o, crtn.o) carry no
  # IBT/SHSTK property in bookworm, trixie or sid, so the linker marks no
  # program of Debian's with it, however its own code is compiled: x86's
  # control flow protection is not asked for. Nor, where hardening-check
  # knows it (trixie on), arm64's branch protection of an x86-64 program,
  # which it looks for in a program of any processor.
  unasked=(--nocfprotection)
  if [[ $arch != arm64 ]] && hardening-check --help 2>&1 | grep -q -- --nobranchprotection; then
    unasked+=(--nobranchprotection)
  fi
  hardening-check "${unasked[@]}" "$program" >"$out/hardening" ||
    fail "hardening-check:"$'\n'"$(cat "$out/hardening")"
  "$program" >/dev/null 2>"$out/usage"
  [[ $? == 1 && $(tr -d '\r' <"$out/usage") == "Usage: dirsplit listdata outlist1 outlist2" ]] ||
    fail "the packaged program does not answer with dirsplit's usage line"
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

# The source package: 3.0 (quilt), its upstream part the source tarball
# beside the package, byte for byte, which holds no debian/.
dscs=("$out"/package/dirsplit_"$version"-*.dsc)
[[ $(sed -n 's/^Format: //p' "${dscs[0]}") == "3.0 (quilt)" ]] ||
  fail "the source package's format: $(sed -n 's/^Format: //p' "${dscs[0]}")"
cmp -s "$out/package/dirsplit_$version.orig.tar.gz" "$out/dist/dirsplit-$version.tar.gz" ||
  fail "the source package's .orig.tar.gz is not the source tarball"
tar -tzf "$out/dist/dirsplit-$version.tar.gz" >"$out/source-files"
if ! grep -qx "dirsplit-$version/src/main.cpp" "$out/source-files" ||
    grep -q "^dirsplit-$version/debian/" "$out/source-files"; then
  fail "the source tarball holds:"$'\n'"$(cat "$out/source-files")"
fi

# The build: every flag blhc looks for, and the package's check run on the
# program it built (a package for another processor is not checked).
blhc --all "$out/package/build.log" >"$out/blhc" 2>&1 ||
  fail "blhc:"$'\n'"$(cat "$out/blhc")"
if [[ $native == yes ]]; then
  grep -qx 'ok example' "$out/package/build.log" ||
    fail "the package build did not run debian/tests/conversion"
fi

# noopt and nocheck: the package rebuilt from its source package with both.
# Each compile of the program's sources has -O0 as its only optimization
# level (nothing after it undoes it), and no check runs.
host=()
[[ $native == yes ]] || host=(--host-arch "$arch")
dpkg-source -x "${dscs[0]}" "$out/noopt" >/dev/null 2>&1 || fail "dpkg-source -x failed"
(cd "$out/noopt" &&
  env -u DEB_BUILD_PROFILES DEB_BUILD_OPTIONS="noopt nocheck" \
    dpkg-buildpackage -b -us -uc "${host[@]}") >"$out/noopt.log" 2>&1 ||
  { fail "the build with noopt failed:"; tail -n 30 "$out/noopt.log" >&2; }
compiles=$(grep -E ' -c [^ ]*/src/[^ ]*\.cpp$' "$out/noopt.log")
[[ -n $compiles ]] || fail "no compile of src/ in the noopt build's log"
levels=$(grep -oE '(^| )-O[^ ]*' <<<"$compiles" | sort | uniq -c)
[[ $(awk '{ print $2 }' <<<"$levels") == -O0 ]] ||
  fail "optimization levels in the noopt build:"$'\n'"$levels"
! grep -q '^ok ' "$out/noopt.log" || fail "nocheck did not keep the check from running"

# lintian on the upload, with every tag it knows; errors and warnings fail.
changes=("$out"/package/dirsplit_"$version"-*_*.changes)
[[ -f ${changes[0]} ]] || { fail "no .changes made"; exit 1; }
lintian --pedantic -I -E --fail-on error,warning "${changes[0]}" >"$out/lintian" 2>&1 ||
  fail "lintian:"$'\n'"$(cat "$out/lintian")"
lintian --pedantic -I -E --show-overrides "${changes[0]}" 2>/dev/null
exit "$status"
