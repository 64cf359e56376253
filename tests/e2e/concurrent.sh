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

# Starts a run for each argument string given (split at spaces), all at
# once, and waits for them all: each must succeed and print nothing.
#   runs_at_once ROUND ARGS...
runs_at_once() {
  local round=$1 index waited lock
  shift
  rm -f started
  # The runs wait for a shared lock while this shell holds it alone, and
  # all start when it lets go.
  exec {lock}>"$CAPTURE/lock"
  flock -x "$lock"
  local -a pids=()
  for ((index = 1; index <= $#; index++)); do
    # shellcheck disable=SC2086  # each string is the arguments of a run
    ( exec {lock}>&-
      printf . >>started
      exec flock -s "$CAPTURE/lock" "${RUNNER[@]}" "$DIRSPLIT" ${!index} ) \
      >"$CAPTURE/stdout.$index" 2>"$CAPTURE/stderr.$index" &
    pids+=($!)
  done
  for ((waited = 0; waited < 2000; waited++)); do
    [[ $(stat -c %s started 2>/dev/null) == "$#" ]] && break
    sleep 0.01
  done
  exec {lock}>&-
  for index in "${!pids[@]}"; do
    wait "${pids[$index]}"
    STATUS=$?
    [[ $STATUS == 0 ]] || fail "round $round, run $((index + 1)): exit status $STATUS"
    if [[ -s $CAPTURE/stderr.$((index + 1)) || -s $CAPTURE/stdout.$((index + 1)) ]]; then
      fail "round $round, run $((index + 1)) printed:"
      cat "$CAPTURE/stdout.$((index + 1))" "$CAPTURE/stderr.$((index + 1))" >&2
    fi
  done
}

case_many_runs_at_once_on_absent_lists() {
  need_tool flock "to start the runs together"
  standard_listing >listdata
  local round count index
  count=$(rounds 5 2)
  local -a runs=()
  for ((index = $(rounds 100 10); index > 0; index--)); do runs+=("listdata o1 o2"); done
  for ((round = 0; round < count; round++)); do
    rm -f o1 o2
    runs_at_once "$round" "${runs[@]}"
    expect_file o1 list_bytes 1 0 10
    expect_file o2 list_bytes 2 0 10
    [[ $FAILED == 0 ]] || break
  done
}

# Expects the list FILE to hold exactly list 1, or exactly list 2: the
# bytes of one run, whichever role that run gave it.
expect_one_runs_list() {
  local file=$1
  list_bytes 1 0 10 >"$CAPTURE/list1"
  list_bytes 2 0 10 >"$CAPTURE/list2"
  cmp -s "$CAPTURE/list1" "$file" || cmp -s "$CAPTURE/list2" "$file" || {
    fail "$file holds neither list whole:"
    od -c "$file" | head -n 20 >&2
  }
}

case_runs_at_once_with_swapped_lists_leave_whole_lists() {
  need_tool flock "to start the runs together"
  # Two runs at once whose lists are swapped (L a b and L b a), or the
  # same: each list ends holding the bytes of one run, never one run's
  # list written over the other's longer one. First, the run L b a is held
  # up in its first write, once it has emptied both lists, while L a b
  # runs: writing then into what L a b left tears a list, unless each run
  # keeps its lists from the other meanwhile. Then 20 rounds of each pair,
  # started together.
  standard_listing >L
  if strace_works; then
    # L a b takes milliseconds, or waits for L b a to be done.
    local held_status HOLD_SECONDS=1
    start_held write when=1 L b a
    run_dirsplit L a b
    wait "$PROGRAM"
    held_status=$?
    [[ $held_status == 0 ]] || fail "the held run: exit status $held_status"
    expect_status 0
    expect_stderr
    expect_one_runs_list a
    expect_one_runs_list b
  fi
  local row kind first second round
  for row in "swapped|L a b|L b a" "same|L a b|L a b"; do
    IFS='|' read -r kind first second <<<"$row"
    for ((round = 0; round < $(rounds 20 5); round++)); do
      rm -f a b
      runs_at_once "$round" "$first" "$second"
      if [[ $kind == same ]]; then
        expect_file a list_bytes 1 0 10
        expect_file b list_bytes 2 0 10
      else
        expect_one_runs_list a
        expect_one_runs_list b
      fi
      [[ $FAILED == 0 ]] || { echo "$kind lists, round $round" >&2; return; }
    done
  done
}

case_list_made_and_written_by_another_run_before_its_lock() {
  if on_windows; then skip "the Windows case is in windows.sh"; fi
  [[ -r /proc/locks ]] || skip "no /proc/locks to see the runs' locks in"
  # Run A makes its outlist2, c, names it, then waits for the lock of its
  # outlist1, a, which run R holds (its listing held back); meanwhile run B
  # takes c for a list that was there and writes its longer lines into it.
  # Once A has its locks, what B wrote into the list A made must go before
  # A's lines: c ends holding A's lines alone.
  standard_listing >listdata
  head -c 1000 /dev/zero | tr '\0' x >a
  mkfifo listing_r
  local feed run_r run_a status waited
  exec {feed}<>listing_r
  head -c 4096 /dev/zero >&"$feed"
  "${RUNNER[@]}" "$DIRSPLIT" listing_r a z >/dev/null 2>"$CAPTURE/err_r" {feed}>&- &
  run_r=$!
  for ((waited = 0; waited < 2000; waited++)); do holds_a_lock a && break; sleep 0.01; done
  holds_a_lock a || { kill "$run_r"; exec {feed}>&-; skip "run R took no lock on a here"; }
  "${RUNNER[@]}" "$DIRSPLIT" listdata a c >/dev/null 2>"$CAPTURE/err_a" {feed}>&- &
  run_a=$!
  for ((waited = 0; waited < 2000; waited++)); do
    [[ -e c ]] && waits_for_a_lock a && break
    sleep 0.01
  done
  # A takes its locks in the order of the files' keys: only with a first
  # does it wait with c unlocked.
  if [[ ! -e c ]] || ! waits_for_a_lock a || (($(stat -c %i c) < $(stat -c %i a))); then
    standard_listing >&"$feed"
    exec {feed}>&-
    wait "$run_r" "$run_a"
    skip "run A does not wait for a with c unlocked here"
  fi
  # B writes c while A waits.
  run_dirsplit listdata c y
  expect_status 0
  expect_stderr
  expect_file c list_bytes 1 0 10
  standard_listing >&"$feed"
  exec {feed}>&-
  wait "$run_r"
  wait "$run_a"
  status=$?
  [[ $status == 0 ]] || fail "run A: exit status $status: $(cat "$CAPTURE/err_a")"
  expect_file a list_bytes 1 0 10
  expect_file c list_bytes 2 0 10
}

main "$@"
