#!/usr/bin/env bash
# Runs shellcheck over every shell script of the source tree: each *.sh
# file and each other file whose first line starts a shell (.ci/run). Any
# finding, of any severity, fails: a check is disabled only where the code
# is right, with the reason beside the directive.
#
#   check_shell_scripts.sh SOURCE_DIR
set -u
# shellcheck source=tests/tool_check.sh
source "$(dirname "$0")/tool_check.sh"
need_tool shellcheck "to check the shell scripts"
# The source= paths of the scripts are from the top of the tree.
cd "$1" || exit 1
scripts=()
while IFS= read -r -d '' file; do
  if [[ $file != *.sh ]]; then
    first=""
    IFS= read -r first <"$file" 2>/dev/null
    [[ $first =~ ^#!.*[/[:space:]](ba|da|k)?sh([[:space:]]|$) ]] || continue
  fi
  scripts+=("${file#./}")
done < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f -print0 |
           sort -z)
((${#scripts[@]} > 0)) || { echo "no shell scripts found in $1" >&2; exit 1; }
shellcheck --external-sources "${scripts[@]}" || exit 1
echo "${#scripts[@]} shell scripts: no findings"
