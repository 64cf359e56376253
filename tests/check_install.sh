#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what lands where.
#
#   check_install.sh BUILD_DIR PROGRAM_NAME [MAN_PAGE]
set -u
build=$1 program=$2 man=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1
status=0
for file in "bin/$program" ${man:+"share/man/man1/$man"}; do
  if [[ -f $prefix/$file ]]; then echo "installed: $file"
  else echo "missing: $file" >&2; status=1; fi
done
exit "$status"
