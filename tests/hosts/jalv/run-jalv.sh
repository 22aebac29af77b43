#!/usr/bin/env bash
# Runs jalv's GTK host (LV2) with its generic controls for a few seconds, on
# a JACK server of its own with JACK's dummy driver and a virtual display of
# its own, for the real-host tests.
#   run-jalv.sh SERVER SECONDS JALV-ARGUMENTS...
# jalv gets SIGINT SECONDS after the plug-in's first message reached its
# controls, which ends it as closing its window does. On a busy machine jalv
# can take seconds to start, and a SIGINT sent before it has set up its
# handler kills it instead; so the clock starts once it runs. The server is
# stopped whatever happens; the caller bounds the whole run.
set -u
server=$1
seconds=$2
shift 2
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
jackd --no-realtime --name "$server" -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null' EXIT
if ! jack_wait --server "$server" --wait --timeout 20 >/dev/null 2>&1; then
  echo "run-jalv: the JACK server did not start" >&2
  exit 3
fi
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  seconds=$1
  shift
  out=$(mktemp)
  trap "rm -f \"\$out\"" EXIT
  stdbuf -oL jalv.gtk3 "$@" >"$out" &
  jalv_pid=$!
  for _ in $(seq 600); do
    grep -q "^## Plugin => UI" "$out" && break
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep "$seconds"
  kill -INT "$jalv_pid" 2>/dev/null
  wait "$jalv_pid"
  status=$?
  cat "$out"
  exit "$status"' run-jalv "$seconds" "$@"
