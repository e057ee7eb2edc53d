#!/usr/bin/env bash
# The Secret Service round trip: a private session bus, gnome-keyring-daemon
# unlocked with a test password on its standard input, private HOME and XDG
# folders; then the keyring tests of the platform tests against it (which
# lock the keyring, and unlock it with the same password). No display: an
# unlock prompt cannot be shown and ends dismissed.
# Usage: secret_service_round_trip.sh BUILD_DIR
set -euo pipefail
build="$1"
if [ "${2:-}" != "--inside" ]; then
  home="$(mktemp -d)"
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/run"
  env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" LANG=C.UTF-8 \
    dbus-run-session -- "$0" "$build" --inside
  exit $?
fi

printf '%s' "kavro-test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
out="$(KAVRO_SECRET_SERVICE_TEST=1 KAVRO_TEST_KEYRING_PASSWORD="kavro-test-password" "$build/kavro_platform_tests" --gtest_filter='SecretService.*' 2>&1)" || { echo "$out"; exit 1; }
echo "$out"
# A skipped or missing test is a failure here: the keyring must have been reached.
grep -q '^\[       OK \] SecretService\.' <<<"$out" && ! grep -q '^\[  SKIPPED \]' <<<"$out"
