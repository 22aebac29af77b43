#!/usr/bin/env bash
# Runs jalv (LV2) on a JACK server of its own with JACK's dummy driver, for
# the real-host tests.
#   run-jalv.sh SERVER COMMANDS JALV-ARGUMENTS...
# COMMANDS is a file of jalv console commands, one a line; a line "sleep S"
# pauses instead, so the plug-in runs a while before the next command. jalv
# ends when the commands do. The server is stopped whatever happens; the
# caller bounds the whole run in time.
set -u
server=$1
commands=$2
shift 2
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
jackd --no-realtime --name "$server" -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null' EXIT
if ! jack_wait --server "$server" --wait --timeout 20 >/dev/null 2>&1; then
  echo "run-jalv: the JACK server did not start" >&2
  exit 3
fi
while IFS= read -r line; do
  case $line in
    "sleep "*) sleep "${line#sleep }" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$commands" | jalv "$@"
