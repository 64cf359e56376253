#!/usr/bin/env bash
# Measures dirsplit against the floor (a bare 128 KiB read() loop) and the
# straightforward per-name algorithm, and its peak memory over listing sizes.
#
#   bench/run.sh [WORKDIR]
#
# Builds the `bench` preset, writes listings to WORKDIR (default: a fresh
# temporary folder; about 1.3 GB), and prints one line per target. Every
# timing is the median of interleaved runs with the files in the page cache.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
(cd "$here" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
build=$here/build/bench
work=${1:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"

names=(PLAYER d.0000 d.0001 d.0002 d.0003 d.0004 d.0005 d.0006 d.0007 d.0008 d.0009)
# listing FILE RECORDS COUNT: the first COUNT wanted names in the last
# records of a listing of RECORDS records.
listing() {
  local file=$1 records=$2 count=$3 i placements=()
  for ((i = 0; i < count; i++)); do
    placements+=("${names[$i]}@$((records - count + i)):$((i + 1)):$((i + 2))")
  done
  [[ -f $file ]] || "$build/make_listing" "$file" "$records" "${placements[@]}"
}
measure() { "$build/bench/measure" "$@"; }
field() { awk -v line="$1" -v col="$2" 'NR == line { print $col }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"

listing big.ld $((256 * 1024 * 1024 / 16)) 10
result=$(measure 21 "$build/bench/floor_read" big.ld -- "$build/dirsplit" big.ld o1 o2)
floor=$(field 1 1 <<<"$result") ours=$(field 2 1 <<<"$result")
echo "256 MB, d.0009 missing: floor ${floor} ms, dirsplit ${ours} ms, ratio $(ratio "$ours" "$floor") (target <= 1.2)"

listing mid.ld $((3 * 1024 * 1024 / 16)) 11
result=$(measure 5 "$build/bench/per_name_seek" mid.ld o1 o2 -- "$build/dirsplit" mid.ld o1 o2)
naive=$(field 1 1 <<<"$result") ours=$(field 2 1 <<<"$result")
echo "3 MB, names at the end: per-name ${naive} ms, dirsplit ${ours} ms, speed-up $(ratio "$naive" "$ours")x (target >= 100)"

listing small.ld 100 11
result=$(measure 301 "$build/bench/per_name_seek" small.ld o1 o2 -- "$build/dirsplit" small.ld o1 o2)
naive=$(field 1 1 <<<"$result") ours=$(field 2 1 <<<"$result")
echo "100 records: per-name ${naive} ms, dirsplit ${ours} ms, ratio $(ratio "$ours" "$naive") (target <= 1.0)"

listing tiny.ld 64 10
listing huge.ld $((1024 * 1024 * 1024 / 16)) 10
small_rss=$(measure 3 "$build/dirsplit" tiny.ld o1 o2 | field 1 3)
big_rss=$(measure 3 "$build/dirsplit" huge.ld o1 o2 | field 1 3)
echo "peak RSS: 1 KB listing ${small_rss} KiB, 1 GB listing ${big_rss} KiB"

"$build/bench/scan_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
