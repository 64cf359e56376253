#!/usr/bin/env bash
# Says whether ORDER, the symbol order the static program was linked in
# (tools/symbol-order.sh), names only symbols PROGRAM has: a name it lacks
# (a function renamed, removed or now inlined) lays that code out
# elsewhere, and the start takes more page faults again.
#
#   check-symbol-order.sh NM PROGRAM ORDER [--strict]
#
# Without --strict it only warns (the build runs it after each link);
# with it, a stale order fails (the test symbol_order_is_current).
set -u -o pipefail
nm=$1 program=$2 order=$3 strict=${4:-}
symbols=$("$nm" --defined-only "$program" | awk '{ print $NF }' | sort -u) ||
  { echo "cannot read the symbols of $program" >&2; exit 1; }
wanted=$(grep -v '^#' "$order" | sort -u) ||
  { echo "cannot read the symbol order $order" >&2; exit 1; }
missing=$(comm -13 <(printf '%s\n' "$symbols") <(printf '%s\n' "$wanted"))
if [[ -z $missing ]]; then
  [[ -n $strict ]] && echo "every symbol of $order is in $program"
  exit 0
fi
count=$(grep -c . <<<"$missing")
echo "warning: $program was linked in a stale order: $count of the symbols" \
     "in $order are no longer in it (the first: $(head -n 1 <<<"$missing"));" \
     "remake the order with tools/symbol-order.sh" >&2
[[ -z $strict ]]
