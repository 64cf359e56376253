#!/usr/bin/env bash
# Remakes the order in which the linker lays out the static program: the
# functions and data that a run touches first, together, in the order the
# run first touches them, so that its start takes as few page faults as it
# can (see doc/performance.md). Run it whenever the code a run executes
# changes; the build says when an order names what the program no longer
# has, and the test page_faults fails when the start takes more page faults
# than the minimal static C program.
#
#   tools/symbol-order.sh [PRESET...]     default: release test
#
# For each preset (its build type: Release, RelWithDebInfo) it builds the
# program, traces its runs on examples/listdata (lists on /dev/null;
# lists in files, the first there before and the second new, in the build
# folder and, where there is one, on the memory file system /dev/shm):
# every instruction, one step at a time on this CPU (tools/step_trace.c),
# and every load and store under valgrind, whose CPU also takes the C
# library's string functions for a CPU with AVX2 but not AVX-512. It
# writes tools/symbol-order/NAME.txt, NAME as the build names it (the
# processor, compiler, C library and build type, in the build folder's
# symbol-order-name.txt): first the functions of the run on /dev/null,
# then those the other runs add, then those only valgrind's CPU runs,
# then the data. x86-64 Linux; needs lld, valgrind, a C compiler and nm
# (tools/deps.sh symbol-order).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
presets=("$@")
((${#presets[@]} > 0)) || presets=(release test)
for tool in valgrind cc nm ld.lld; do
  command -v "$tool" >/dev/null ||
    { echo "symbol-order.sh: $tool is missing (tools/deps.sh symbol-order)" >&2; exit 1; }
done
processor=$(uname -m)
[[ $processor == x86_64 && $(uname -s) == Linux ]] ||
  { echo "symbol-order.sh: traces x86-64 Linux programs only" >&2; exit 1; }

work=$(mktemp -d)
shm=""
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT
cc -O2 -o "$work/step_trace" "$here/tools/step_trace.c"
listing=$here/examples/listdata

# Prints the symbols of the program whose `nm -S -n` is SYMBOLS, of TYPES
# (nm's letters), that hold an address of the trace files TRACES..., one a
# line in the order first met: "FIRST-USE SIZE WRITTEN NAME", WRITTEN 1
# when a trace line stores there (valgrind's " S" and " M"). A trace line
# is an address alone or valgrind's " L address,size". With LABELS "yes",
# a symbol without a size counts too and reaches to the next one (the C
# runtime's own start-up functions have none); without, such symbols are
# the linker's marks (_end, _edata), which name no object.
symbols_of() {
  local symbols=$1 types=$2 labels=$3
  shift 3
  awk -v types="$types" -v labels="$labels" '
    function hex(text,   i, value) {
      value = 0
      text = tolower(text)
      for (i = 1; i <= length(text); i++) {
        value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      }
      return value
    }
    FNR == NR {
      sized = NF == 4
      type = sized ? $3 : $2
      if (index(types, type) == 0 || (!sized && labels != "yes")) next
      start[n] = hex($1)
      size[n] = sized ? hex($2) : -1
      name[n++] = $NF
      next
    }
    {
      field = NF == 1 ? $1 : $2
      sub(/,.*/, "", field)
      if (field !~ /^[0-9a-fA-F]+$/) next
      at = hex(field)
      if (n == 0 || at < start[0]) next
      low = 0; high = n - 1
      while (low < high) {
        middle = int((low + high + 1) / 2)
        if (start[middle] <= at) low = middle; else high = middle - 1
      }
      # Of the symbols that start there, the first with a size that holds
      # it, or else the first without one (a label, such as the linker
      # __preinit_array_start beside _start, names no section of its own).
      hit = -1
      for (i = low; i >= 0 && start[i] == start[low]; i--) {
        if (size[i] >= 0 && at < start[i] + size[i]) hit = i
        else if (size[i] < 0 && low < n - 1 && (hit < 0 || size[hit] < 0)) hit = i
      }
      if (hit < 0) next
      if (!(hit in first)) { first[hit] = ++used; met[used] = hit }
      if ($1 == "S" || $1 == "M") written[hit] = 1
    }
    END {
      for (k = 1; k <= used; k++) {
        i = met[k]
        print k, (size[i] < 0 ? 0 : size[i]), (i in written), name[i]
      }
    }' "$symbols" "$@"
}

# The traced runs, each written to the next file $traces/N by TRACER
# (`TRACER OUTPUT COMMAND [ARGS...]`): the lists on /dev/null, then in
# files in each of $places, the first list there before, the second made
# by the run.
trace_runs() {
  local tracer=$1 place
  run=$((run + 1))
  "$tracer" "$traces/$run" "$program" "$listing" /dev/null /dev/null
  for place in "${places[@]}"; do
    printf 'old\n' >"$place/o1"
    rm -f "$place/o2"
    run=$((run + 1))
    "$tracer" "$traces/$run" "$program" "$listing" "$place/o1" "$place/o2"
  done
}
steps() { "$work/step_trace" "$@"; }
under_valgrind() {
  local output=$1
  shift
  valgrind --tool=lackey --trace-mem=yes --log-file="$output" "$@"
}

for preset in "${presets[@]}"; do
  build=$here/build/$preset
  (cd "$here" && cmake --preset "$preset" >/dev/null &&
     cmake --build "build/$preset" --target dirsplit >/dev/null)
  # The build names its order: processor, compiler, C library, build type.
  name=$(cat "$build/symbol-order-name.txt")
  program=$build/dirsplit
  if readelf -lW "$program" | grep -q INTERP; then
    echo "symbol-order.sh: $program is not linked statically: nothing to order" >&2
    exit 1
  fi
  traces=$work/$preset
  mkdir -p "$traces/lists"
  places=("$traces/lists")
  if [[ -d /dev/shm && -w /dev/shm ]]; then
    shm=$(mktemp -d /dev/shm/symbol-order.XXXXXX)
    places+=("$shm")
  fi
  run=0
  trace_runs steps
  native_runs=$run
  trace_runs under_valgrind
  nm -S -n --defined-only "$program" >"$traces/symbols"
  order=$here/tools/symbol-order/$name.txt
  mkdir -p "$(dirname "$order")"
  native=()
  for ((i = 1; i <= native_runs; i++)); do native+=("$traces/$i"); done
  under_valgrind=()
  for ((i = native_runs + 1; i <= run; i++)); do under_valgrind+=("$traces/$i"); done
  {
    echo "# The layout of the static program built as $name: the functions"
    echo "# and data a run touches, in the order it first touches them. Made by"
    echo "# tools/symbol-order.sh from traced runs; remade, not edited."
    # Functions: the native runs, then what only valgrind's CPU runs (its
    # instruction lines start with "I").
    {
      cat "${native[@]}"
      grep -h '^I' "${under_valgrind[@]}" | sed 's/^I *//'
    } >"$traces/code"
    symbols_of "$traces/symbols" tTwW yes "$traces/code" | awk '{ print $4 }'
    # Data: loads, stores and changes. What the run writes comes first, so
    # that the pages it makes its own (each costs a fault) are few; then
    # what it only reads; each in the order first touched. An object of
    # 64 KiB or more (the read block) goes last: it has pages of its own
    # anyway, and before the others it would part them.
    grep -h '^ [LSM]' "${under_valgrind[@]}" >"$traces/data"
    symbols_of "$traces/symbols" bBdDrRvVgGsSu no "$traces/data" |
      awk '{ print ($2 >= 65536), 1 - $3, $1, $4 }' |
      sort -n -k1,1 -k2,2 -k3,3 | awk '{ print $4 }'
  } >"$order.new"
  mv "$order.new" "$order"
  echo "symbol-order.sh: $(grep -vc '^#' "$order") symbols in ${order#"$here"/}"
  [[ -z $shm ]] || { rm -rf "$shm"; shm=""; }
done
