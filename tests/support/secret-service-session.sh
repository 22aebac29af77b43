#!/bin/sh
# Runs a command against a real Secret Service: gnome-keyring's daemon on a
# private D-Bus session bus (dbus-run-session), its login keyring made and
# unlocked with a throw-away password, everything in a temporary HOME and XDG
# tree that is removed afterwards. The user's own bus and keyring are never
# seen: the session bus address, the keyring's control socket and every XDG
# folder are replaced before anything starts.
#
#   secret-service-session.sh [--timeout S] COMMAND [ARG...]
#
# Exits with the command's status; 77 (a skipped test for CTest) when
# dbus-run-session or gnome-keyring-daemon is not installed; 124 when the
# whole run takes longer than S seconds (default 300), after which every
# process of the run is gone.
set -eu

timeout_seconds=300
if [ "${1:-}" = "--timeout" ]; then
  timeout_seconds=$2
  shift 2
fi

if [ "${1:-}" = "--inside" ]; then
  # On the private bus: start the keyring in the foreground of a child of
  # ours, so it ends with this run, and wait until it owns its bus name.
  shift
  printf '%s' 'pevrel-test-keyring' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  keyring=$!
  trap 'kill "$keyring" 2>/dev/null || true' EXIT INT TERM
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$keyring" 2>/dev/null; then
      echo "secret-service-session: gnome-keyring-daemon did not start:" >&2
      cat "$HOME/keyring.log" >&2 || true
      exit 1
    fi
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  exit "$status"
fi

for program in dbus-run-session dbus-send gnome-keyring-daemon timeout; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "secret-service-session: $program is not installed (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done

tree=$(mktemp -d "${TMPDIR:-/tmp}/pevrel-keyring-XXXXXX")
trap 'rm -rf "$tree"' EXIT
trap 'exit 130' INT TERM
mkdir -m 0700 "$tree/home" "$tree/data" "$tree/config" "$tree/cache" "$tree/runtime"
export HOME="$tree/home" XDG_DATA_HOME="$tree/data" XDG_CONFIG_HOME="$tree/config" XDG_CACHE_HOME="$tree/cache"
export XDG_RUNTIME_DIR="$tree/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY

status=0
timeout -k 5 "$timeout_seconds" dbus-run-session -- sh "$0" --inside "$@" || status=$?
exit "$status"
