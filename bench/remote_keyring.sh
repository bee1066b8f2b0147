#!/usr/bin/env bash
# The remote window opens while the keyring takes the password read and never answers:
# how long until it says what it waits for, the whole wait (the keyring's time limit), and
# the longest GUI-thread event meanwhile (goal < 50 ms). No peer does this.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export LOCALAPPDATA="$scratch/data" HOME="$scratch/home" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
out=$(env -u DBUS_SESSION_BUS_ADDRESS "$bin/bench_remote_keyring")
get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
echo "remote window opening, keyring silent: notice after $(get notice_ms) ms, password given up after $(get total_ms) ms"
echo "  longest GUI-thread event $(get worst_event_cpu_ms) ms ($(get worst_event)); longest stall $(get max_gui_stall_ms) ms (goal < 50)"
