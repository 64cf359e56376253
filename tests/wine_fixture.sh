#!/usr/bin/env bash
# Starts or stops the wine server that the Windows tests run under.
#
#   wine_fixture.sh start|stop
#
# Wine's background processes inherit the standard streams of whatever
# starts them; pointed at ctest's pipes they would keep ctest waiting, so
# they get /dev/null. Uses WINEPREFIX, XDG_RUNTIME_DIR, DIRSPLIT_WINE64 and
# DIRSPLIT_WINESERVER from the environment.
set -u
: "${WINEPREFIX:?}" "${XDG_RUNTIME_DIR:?}" "${DIRSPLIT_WINE64:?}" \
  "${DIRSPLIT_WINESERVER:?}"
case ${1:-} in
  start)
    mkdir -p "$WINEPREFIX"
    # The runtime folder wine is given: private, as a session's is.
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR" || exit 1
    # Fails (status 2) when a server for this prefix is already up, which
    # is as good: wineboot, which needs a server, gives the verdict.
    "$DIRSPLIT_WINESERVER" -p </dev/null >/dev/null 2>&1
    # Creates or updates the prefix; waits until it is ready.
    "$DIRSPLIT_WINE64" wineboot -i </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$DIRSPLIT_WINESERVER" -k </dev/null >/dev/null 2>&1
    exit 0
    ;;
  *)
    echo "usage: wine_fixture.sh start|stop" >&2
    exit 2
    ;;
esac
