#!/usr/bin/env bash
# Runs a command with an X server of its own, and ends that server however the command ends.
#
#   tests/with-own-x-server.sh COMMAND [ARGUMENT...]
#
# An X server has one input focus. A test whose keys must reach the window that has it cannot
# share a server with other test processes: any of them that shows or clicks a window takes the
# focus, and the keys go elsewhere. This starts a virtual server on the first free display (the
# server picks it and reports it once it takes connections), under a fresh authority cookie,
# points DISPLAY and XAUTHORITY at it (the display given stays in TOLVESCA2_SHARED_DISPLAY), runs
# the command and passes on its exit status. The server (and the command) are ended when the
# command ends, when this script is stopped by a signal, and (by the kernel) when this script dies
# of one it cannot catch.
#
# Without Xvfb the command runs as it is, on whatever display it was given.
set -u

if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENT...]" >&2
  exit 2
fi

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "$0: Xvfb not found; running on DISPLAY=${DISPLAY:-(none)}" >&2
  exec "$@"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/own-x-server.XXXXXX")" || exit 1
server=""
command_pid=""

# shellcheck disable=SC2317 # called from the traps
finish() {
  local status="$1"
  trap - EXIT HUP INT TERM
  [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null && wait "$command_pid" 2>/dev/null
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
  exit "$status"
}
trap 'finish $?' EXIT
trap 'finish 129' HUP
trap 'finish 130' INT
trap 'finish 143' TERM

# The server takes every cookie of its file whatever display it names; a client looks one up by
# the display, so the cookie is written again under the server's number once it has chosen one.
# The file keeps the cookies of the given authority file: the display given is still reachable.
if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
  cp "$XAUTHORITY" "$work/authority" || exit 1
else
  : >"$work/authority"
fi
cookie="$(mcookie 2>/dev/null || od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
xauth -q -f "$work/authority" add :65535 . "$cookie" || exit 1

mkfifo "$work/display" || exit 1
# setpriv: the server gets SIGTERM when this script dies, even of SIGKILL.
setpriv --pdeathsig TERM Xvfb -displayfd 3 -auth "$work/authority" -nolisten tcp -noreset \
  -screen 0 1920x1080x24 3>"$work/display" 2>"$work/server.log" &
server=$!

number=""
read -r -t 60 number <"$work/display"
if [ -z "$number" ]; then
  echo "$0: the X server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
xauth -q -f "$work/authority" add ":$number" . "$cookie" || exit 1

# The display given is where the other test processes show their windows.
export TOLVESCA2_SHARED_DISPLAY="${DISPLAY:-}"
export DISPLAY=":$number" XAUTHORITY="$work/authority"
# In the background, so that a signal to this script is handled at once, not when the command ends;
# like the server, it gets SIGTERM if this script dies.
setpriv --pdeathsig TERM "$@" &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
exit "$status"
