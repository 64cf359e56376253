#!/usr/bin/env bash
# Builds the Debian package of this tree as Debian does and checks it as
# Debian does: dpkg-buildpackage -us -uc on the source tarball with debian/
# added (through tools/release-files.sh, as the release builds it), lintian
# on the upload (.changes: the source package, the package and its debug
# symbols), then the package's autopkgtests (debian/tests) against the
# installed program, one of them with genisoimage installed beside it.
#
#   tools/check-package.sh --install-here
#
# autopkgtest installs the package on the system it runs on, so this is
# meant for a root made for the run and removed after it, as
# tools/debian-root.sh makes; --install-here says that this is one. Needs
# what `tools/deps.sh test autopkgtest` installs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${1:-} != --install-here ]]; then
  echo "usage: tools/check-package.sh --install-here (installs the package" \
       "here: only in a throwaway root, such as tools/debian-root.sh makes)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
note() { echo "check-package: $*"; }

# The release files carry the build's static program beside the package.
cmake -S "$here" -B "$work/build" -G Ninja -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" --target dirsplit >/dev/null
note "dpkg-buildpackage -us -uc"
bash "$here/tools/release-files.sh" "$work/build/release.env" "$work/dist" \
  "$work/package"
changes=("$work"/package/*.changes)
note "lintian ${changes[0]##*/}"
lintian --pedantic -I -E --fail-on error,warning "${changes[0]}"
note "autopkgtest"
autopkgtest "$work"/package/*.dsc "$work"/package/dirsplit_*.deb -- null
