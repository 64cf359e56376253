#!/usr/bin/env bash
# Measures dirsplit against the floor (a 128 KiB read() loop into a
# page-aligned buffer that touches nothing, and one that touches every
# record; the untouched loop also with the program's 256 KiB reads) and
# against itself built with fewer scanners (AVX2 at most, and the plain
# loop only), the straightforward per-name algorithm and a minimal static
# C program (time, page faults and system calls), its stripped size, and
# its peak memory over listing sizes.
#
#   bench/run.sh [--start] [WORKDIR]
#
# Builds the `bench` preset, writes listings to WORKDIR (default: a fresh
# temporary folder; about 1.6 GB), and prints the machine, then one line per
# target. With --start, only the lines of the start (time, page faults,
# system calls), in a minute or two. Every timing is the median of interleaved runs with the files in
# the page cache; the start is timed in paired blocks of spawned runs.
# Run it pinned to CPUs of its own where the machine is shared
# (taskset -c 8-14 bench/run.sh).
set -eu
start_only=false
if [[ ${1:-} == --start ]]; then
  start_only=true
  shift
fi
here=$(cd "$(dirname "$0")/.." && pwd)
(cd "$here" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
build=$here/build/bench
work=${1:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"

# The built-in table's names, in its order, from the program's own table.
mapfile -t names < <("$build/bench/wanted_names")
rows=${#names[@]}
((rows > 0)) || { echo "bench/run.sh: wanted_names printed no names" >&2; exit 1; }
last=${names[rows - 1]}
# listing FILE RECORDS COUNT [--unlike]: the first COUNT wanted names in the
# last records of a listing of RECORDS records.
listing() {
  local file=$1 records=$2 count=$3 i placements=()
  for ((i = 0; i < count; i++)); do
    placements+=("${names[$i]}@$((records - count + i)):$((i + 1)):$((i + 2))")
  done
  [[ -f $file ]] || "$build/make_listing" ${4:+"$4"} "$file" "$records" "${placements[@]}"
}
measure() { "$build/bench/measure" "$@"; }
field() { awk -v line="$1" -v col="$2" 'NR == line { print $col }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
cpuinfo() { grep -m1 "^$1" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'; }

vector=none target=none
grep -qw avx2 /proc/cpuinfo && vector=avx2 target=1.10
grep -qw avx512vbmi /proc/cpuinfo && vector=avx512_vbmi target=1.05
echo "machine: $(nproc) cores, $(cpuinfo 'model name') (family $(cpuinfo 'cpu family'), model $(cpuinfo 'model')), $vector, Linux $(uname -r)"

dirsplit=$build/dirsplit floor=$build/bench/floor_read
avx2=$build/bench/dirsplit_avx2 plain=$build/bench/dirsplit_plain
# The scan: the huge listings, a pipe, the per-name algorithm.
scan() {
  big_records=$((256 * 1024 * 1024 / 16))
  for kind in near unlike; do
    flag=""
    [[ $kind == unlike ]] && flag=--unlike
    listing "big-$kind.ld" "$big_records" $((rows - 1)) $flag
    # The floor reads the file in 128 KiB blocks and touches nothing: the
    # kernel's copy alone, the least any scan through read() costs; it also
    # runs with the program's 256 KiB blocks. The touching floor also loads
    # eight bytes of every record. The program as built (its best scanner
    # for this CPU), built with AVX2 at most, and built with the plain loop
    # only run interleaved with them.
    result=$(measure 41 "$floor" --untouched "big-$kind.ld" -- "$floor" --untouched --block 256 "big-$kind.ld" \
                        -- "$floor" "big-$kind.ld" -- "$dirsplit" "big-$kind.ld" o1 o2 \
                        -- "$avx2" "big-$kind.ld" o1 o2 -- "$plain" "big-$kind.ld" o1 o2)
    base=$(field 1 1 <<<"$result") base256=$(field 2 1 <<<"$result") touching=$(field 3 1 <<<"$result")
    ours=$(field 4 1 <<<"$result") avx2_ms=$(field 5 1 <<<"$result") plain_ms=$(field 6 1 <<<"$result")
    echo "256 MB, $kind fillers, $last missing: floor ${base} ms, dirsplit ${ours} ms ($vector), ratio $(ratio "$ours" "$base") (target <= $target); AVX2 at most ${avx2_ms} ms, ratio $(ratio "$avx2_ms" "$base"); plain loop ${plain_ms} ms, ratio $(ratio "$plain_ms" "$base"); floor with 256 KiB reads ${base256} ms, ratio $(ratio "$base256" "$base"); touching floor ${touching} ms"
  done

  feed=$build/bench/fifo_feed
  result=$(measure 21 "$feed" big-near.ld "$floor" FIFO -- "$feed" big-near.ld "$dirsplit" FIFO o1 o2)
  base=$(field 1 1 <<<"$result") ours=$(field 2 1 <<<"$result")
  echo "256 MB through a FIFO from cat: floor ${base} ms, dirsplit ${ours} ms, ratio $(ratio "$ours" "$base") (target <= 0.5)"

  listing mid.ld $((3 * 1024 * 1024 / 16)) "$rows"
  result=$(measure 5 "$build/bench/per_name_seek" mid.ld o1 o2 -- "$dirsplit" mid.ld o1 o2)
  naive=$(field 1 1 <<<"$result") ours=$(field 2 1 <<<"$result")
  echo "3 MB, names at the end: per-name ${naive} ms, dirsplit ${ours} ms, speed-up $(ratio "$naive" "$ours")x (target >= 100)"
}
"$start_only" || scan

listing small.ld 100 "$rows"
# The start: 61 interleaved blocks of 300 spawned runs of each program,
# first with both lists on /dev/null, so that only the process's own work
# counts, then with the lists in files (both there from the run before:
# each emptied and written). The minimal program writes as many bytes as
# dirsplit's lists hold. Both run as copies made here: how a linker wrote
# a program shapes how the page cache holds it (a copy of the minimal
# program, written by cp, starts several per cent faster than the file
# its linker wrote), so both come into the page cache the same way, as an
# installed program does.
cp "$build/dirsplit" "$work/dirsplit.start"
cp "$build/bench/minimal_static" "$work/minimal_static.start"
dirsplit=$work/dirsplit.start minimal=$work/minimal_static.start
"$dirsplit" small.ld o1 o2
sizes=("$(stat -c %s o1)" "$(stat -c %s o2)")
start() {
  local label=$1 one=$2 two=$3 least ours median lowest highest
  result=$("$build/bench/spawn_blocks" 61 300 "$minimal" small.ld "$one" "$two" "${sizes[@]}" \
           -- "$dirsplit" small.ld "$one" "$two")
  least=$(field 1 1 <<<"$result") ours=$(field 2 1 <<<"$result")
  read -r _ median lowest highest < <(sed -n 3p <<<"$result")
  echo "100 records, $label: minimal static C ${least} us, dirsplit ${ours} us, ratio ${median} (blocks ${lowest} to ${highest}; target <= $4)"
}
start "lists on /dev/null" /dev/null /dev/null 1.00
start "lists in files" o1 o2 1.03
faults() { "$build/bench/page_faults_count" 21 "$@"; }
echo "page faults, 100 records, lists on /dev/null: minimal static C $(faults "$minimal" small.ld /dev/null /dev/null "${sizes[@]}"), dirsplit $(faults "$dirsplit" small.ld /dev/null /dev/null); lists in files: $(faults "$minimal" small.ld o1 o2 "${sizes[@]}") and $(faults "$dirsplit" small.ld o1 o2)"
if command -v strace >/dev/null; then
  count() { strace -f -o "$work/calls" "$@" >/dev/null 2>&1; grep -vc -e '+++' -e 'exit_group' "$work/calls"; }
  echo "system calls, 100 records, lists on /dev/null: minimal static C $(count "$minimal" small.ld /dev/null /dev/null "${sizes[@]}"), dirsplit $(count "$dirsplit" small.ld /dev/null /dev/null); lists in files: $(count "$minimal" small.ld o1 o2 "${sizes[@]}") and $(count "$dirsplit" small.ld o1 o2)"
fi
"$start_only" && exit 0
strip_copy=$work/dirsplit.stripped
strip --strip-all --remove-section=.comment -o "$strip_copy" "$dirsplit"
echo "stripped static dirsplit: $(stat -c %s "$strip_copy") bytes (target <= 1048576)"

listing tiny.ld 64 $((rows - 1))
listing huge.ld $((1024 * 1024 * 1024 / 16)) $((rows - 1))
small_rss=$(measure 3 "$dirsplit" tiny.ld o1 o2 | field 1 3)
big_rss=$(measure 3 "$dirsplit" huge.ld o1 o2 | field 1 3)
echo "peak RSS: 1 KB listing ${small_rss} KiB, 1 GB listing ${big_rss} KiB"

"$build/bench/scan_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
