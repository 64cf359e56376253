# shellcheck shell=bash
# Sourced by the test scripts: what a test does when a tool it needs is not
# installed. It skips (status 77) with the reason; under CI=true, where
# tools/deps.sh has installed everything, it fails, so that coverage cannot
# fall without a red run.
#
#   need_tool COMMAND [WHY]
need_tool() {
  command -v "$1" >/dev/null && return 0
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $1 is not installed${2:+ ($2)}; tools/deps.sh installs it" >&2
    exit 1
  fi
  echo "SKIP: $1 is not installed${2:+ ($2)}; tools/deps.sh installs it" >&2
  exit 77
}
