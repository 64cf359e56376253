#!/usr/bin/env bash
# Fuzzes the lookup against its model for a while.
#
#   fuzz/run.sh [SECONDS] [JOBS]      default: 120 seconds, 1 job
#
# Builds the `fuzz` preset (clang, libFuzzer, ASan, UBSan), copies the seed
# corpus and the regression inputs into a temporary folder and fuzzes there,
# so that the source tree is never written. Prints the executions reached,
# then fails unless the corpus ran every prefilter of the lookup.
# On a finding the script fails and names the temporary folder that keeps
# the crashing input: add the input to fuzz/regressions/.
set -euo pipefail
seconds=${1:-120}
jobs=${2:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
(cd "$here" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >/dev/null)
fuzzer=$here/build/fuzz/fuzz/lookup_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=$(mktemp -d)
mkdir -p "$work/corpus"
cp "$here"/fuzz/corpus/* "$work/corpus/"
find "$here/fuzz/regressions" -type f ! -name '.*' -exec cp {} "$work/corpus/" \;

log=$work/log
status=0
(cd "$work" && "$fuzzer" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
    -dict="$here/fuzz/names.dict" -print_final_stats=1 \
    -artifact_prefix="$findings/" corpus) >"$log" 2>&1 || status=$?
# With -jobs the statistics go to one log per job.
cat "$log" "$work"/fuzz-*.log 2>/dev/null |
  awk '/stat::number_of_executed_units/ { runs += $2 }
       /stat::average_exec_per_sec/ { rate += $2 }
       END { printf "fuzzing: %d executions in %d s, %d per second\n", runs, '"$seconds"', rate }'
if [[ $status != 0 ]]; then
  tail -n 40 "$log" "$work"/fuzz-*.log >&2 || true
  echo "fuzzing found a failure; inputs are in $findings" >&2
  exit 1
fi
rmdir "$findings" 2>/dev/null || true

# The corpus must have run every prefilter of the lookup: one for each
# window shape the wanted table forms, for each scanner this CPU runs.
coverage=$(cd "$work" && "$fuzzer" -runs=0 -print_coverage=1 corpus 2>&1 |
  sed -nE 's/^(UN)?COVERED_FUNC: .*::(next_candidate_[a-z0-9]+<[^>]*>).*/\1 \2/p')
grep -qw avx2 /proc/cpuinfo || coverage=$(grep -v next_candidate_avx2 <<<"$coverage" || true)
grep -qw avx512vbmi /proc/cpuinfo ||
  coverage=$(grep -v next_candidate_avx512 <<<"$coverage" || true)
reached=$(grep -c '^ ' <<<"$coverage" || true)
missed=$(sed -n 's/^UN //p' <<<"$coverage")
echo "prefilters run: $reached of $(grep -c . <<<"$coverage" || true)"
if ((reached == 0)) || [[ -n $missed ]]; then
  missed=${missed:-any (none found in the coverage)}
  echo "the corpus never ran these prefilters: ${missed//$'\n'/ }" >&2
  exit 1
fi
