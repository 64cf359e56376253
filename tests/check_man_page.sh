#!/usr/bin/env bash
# Lints the generated man page with mandoc and with man at 80 columns:
# neither may print anything. Then checks that the page, as mandoc and man
# show it, has the words of its source: a macro that joins its arguments
# (.BR "File exists" . Reasons ...) runs words together without a warning.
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

# The words of the source, one a line: the text of every line and of every
# macro's arguments and a table's cells, less comments, the title line and
# escapes. A word is a run of letters and digits, so punctuation that a
# macro attaches to a word ('.IR listdata ,') does not count.
source_words() {
  awk '
    /^[.'\'']\\"/ { next }
    /^\.TS/ { table = 1; format = 1; next }
    /^\.TE/ { table = 0; next }
    table && format { if ($0 ~ /\.$/) format = 0; next }
    /^\.TH/ { next }
    /^\./ { sub(/^\.[A-Za-z]+[ \t]*/, "") }
    { gsub(/\\\(../, " "); gsub(/\\\[[^]]*\]/, " "); gsub(/\\f./, "")
      gsub(/\\./, " "); print }
  ' "$page" | grep -o '[[:alnum:]]\+'
}
# The words of a rendered page, less its first and last lines (title and
# footer, made from the title line), with bold and underlining taken out.
shown_words() {
  sed 's/.\x08//g; /^[[:space:]]*$/d' | sed '1d;$d' | grep -o '[[:alnum:]]\+'
}
expected=$(source_words)
# Lines wide enough that no renderer breaks, or hyphenates, a word.
for renderer in mandoc man; do
  if [[ $renderer == mandoc ]]; then
    shown=$(mandoc -Tutf8 -O width=1000 "$page" | shown_words)
  else
    shown=$(MANWIDTH=10000 man -l "$page" 2>/dev/null | shown_words)
  fi
  difference=$(diff <(echo "$expected") <(echo "$shown")) || {
    echo "$renderer shows other words than the source has (< source, > shown):" >&2
    echo "$difference" >&2
    status=1
  }
done
((status == 0)) && echo "$page: clean"
exit "$status"
