#!/usr/bin/env bash
# End-to-end cases: runs at the same time on the same lists, as `make -j`
# makes them with a rule of two targets. Whichever run names a list first,
# the others take the file they then find there as a list that was there
# before: every run succeeds and both lists are exact.
#
#   DIRSPLIT=/path/to/dirsplit e2e/concurrent.sh CASE   (lib.sh says more)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# How many rounds a case runs: fewer where each run starts an emulator.
rounds() {
  if [[ -n ${DIRSPLIT_RUNNER:-} ]]; then echo "$2"; else echo "$1"; fi
}

case_make_runs_the_recipe_once_per_target() {
  need_tool make "to run a rule of two targets"
  standard_listing >listdata
  # The commonest rule for a tool with two outputs: make -j runs the
  # recipe for each target, at the same time.
  local program
  printf -v program '%q ' "${RUNNER[@]}" "$DIRSPLIT"
  printf 'o1 o2: listdata\n\t%s listdata o1 o2\n' "$program" >Makefile
  local round failed=0 count
  count=$(rounds 300 20)
  for ((round = 0; round < count; round++)); do
    rm -f o1 o2
    if ! make -s -j2 o1 o2 >"$CAPTURE/make" 2>&1; then
      failed=$((failed + 1))
      [[ $failed == 1 ]] && cat "$CAPTURE/make" >&2
      continue
    fi
    [[ -s $CAPTURE/make ]] && { fail "round $round printed:"; cat "$CAPTURE/make" >&2; }
    expect_file o1 list_bytes 1 0 10
    expect_file o2 list_bytes 2 0 10
    [[ $FAILED == 0 ]] || break
  done
  ((failed == 0)) || fail "$failed of $count builds failed"
}

case_many_runs_at_once_on_absent_lists() {
  need_tool flock "to start the runs together"
  standard_listing >listdata
  local round runs count index waited
  count=$(rounds 5 2)
  runs=$(rounds 100 10)
  for ((round = 0; round < count; round++)); do
    rm -f o1 o2 started
    # The runs wait for a shared lock while this shell holds it alone, and
    # all start when it lets go.
    exec {lock}>"$CAPTURE/lock"
    flock -x "$lock"
    local -a pids=()
    for ((index = 0; index < runs; index++)); do
      ( exec {lock}>&-
        printf . >>started
        exec flock -s "$CAPTURE/lock" "${RUNNER[@]}" "$DIRSPLIT" listdata o1 o2 ) \
        >"$CAPTURE/stdout.$index" 2>"$CAPTURE/stderr.$index" &
      pids+=($!)
    done
    for ((waited = 0; waited < 2000; waited++)); do
      [[ $(stat -c %s started 2>/dev/null) == "$runs" ]] && break
      sleep 0.01
    done
    exec {lock}>&-
    for index in "${!pids[@]}"; do
      wait "${pids[$index]}"
      STATUS=$?
      [[ $STATUS == 0 ]] || fail "round $round, run $index: exit status $STATUS"
      if [[ -s $CAPTURE/stderr.$index || -s $CAPTURE/stdout.$index ]]; then
        fail "round $round, run $index printed:"
        cat "$CAPTURE/stdout.$index" "$CAPTURE/stderr.$index" >&2
      fi
    done
    expect_file o1 list_bytes 1 0 10
    expect_file o2 list_bytes 2 0 10
    [[ $FAILED == 0 ]] || break
  done
}

main "$@"
