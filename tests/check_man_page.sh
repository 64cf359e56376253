#!/usr/bin/env bash
# Lints the generated man page with mandoc and with man at 80 columns:
# neither may print anything.
#
#   check_man_page.sh MAN_PAGE
set -u
# Characters, not bytes, in the width count below.
export LC_ALL=C.UTF-8
# shellcheck source=tests/tool_check.sh
source "$(dirname "$0")/tool_check.sh"
page=$1
need_tool mandoc
need_tool man
need_tool groff
status=0
lint=$(mandoc -Tlint -Wwarning "$page" 2>&1) || status=1
[[ -z $lint ]] || { echo "mandoc:" >&2; echo "$lint" >&2; status=1; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || { echo "man at 80 columns:" >&2; echo "$warnings" >&2; status=1; }
# Every line of the formatted page fits 80 columns, counted in characters
# (groff may break a word with a hyphen of three bytes in UTF-8).
wide=$(MANWIDTH=80 man -l "$page" 2>/dev/null |
  while IFS= read -r line; do
    ((${#line} <= 80)) || printf '%s\n' "$line"
  done)
[[ -z $wide ]] || { echo "lines wider than 80 columns:" >&2; echo "$wide" >&2; status=1; }
((status == 0)) && echo "$page: clean"
exit "$status"
