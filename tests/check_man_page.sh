#!/usr/bin/env bash
# Lints the generated man page with mandoc and with man at 80 columns:
# neither may print anything.
#
#   check_man_page.sh MAN_PAGE
set -u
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
# Every line of the formatted page fits 80 columns.
wide=$(MANWIDTH=80 man -l "$page" 2>/dev/null | awk 'length($0) > 80')
[[ -z $wide ]] || { echo "lines wider than 80 columns:" >&2; echo "$wide" >&2; status=1; }
((status == 0)) && echo "$page: clean"
exit "$status"
