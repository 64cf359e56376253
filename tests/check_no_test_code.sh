#!/usr/bin/env bash
# Fails when the shipped program carries code of the tests' support (the
# byte source over memory), of a test framework, or a hook that exists
# only for tests to look inside it (by the names such hooks go by: the last
# name the program handed to the system, a function "for testing").
#
#   check_no_test_code.sh NM PROGRAM
set -u
nm=$1 program=$2
symbols=$("$nm" -C "$program") || { echo "cannot read the symbols of $program" >&2; exit 1; }
# The check means something only if the symbols are there to be read.
if ! grep -q 'find_dir_records' <<<"$symbols"; then
  echo "no find_dir_records among the symbols of $program: is it stripped?" >&2
  exit 1
fi
if grep -E 'memory_source|read_memory|testing::|LLVMFuzzer|last_system_name|_?[Ff]or_?[Tt]esting|test_hook' <<<"$symbols"; then
  echo "$program carries test code (above)" >&2
  exit 1
fi
echo "$program carries no test code"
