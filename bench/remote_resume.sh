#!/usr/bin/env bash
# A 100 MB SFTP download through the remote window, through 25 ms each way: fresh, and
# continued after a proxy cut it at 60 % (the continued run is timed, beside the fresh one
# from the same run), with the
# longest GUI-thread event while the progress bar moves. Goal: the continued download takes
# at most half the fresh one; the GUI thread stays under 50 ms per event.
# Uses the server of tools/services/ssh (started here unless KELVARIN_SSH_PORT is set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-resume.XXXXXX")
state=""
proxy_pid=""
delay_pid=""
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
  if [ -n "$delay_pid" ]; then kill "$delay_pid" 2>/dev/null || true; wait "$delay_pid" 2>/dev/null || true; fi
  if [ -n "${work:-}" ]; then rm -rf "$work"; fi
  if [ -n "$state" ]; then "$root/tools/services/ssh" stop "$state" || true; rm -rf "$state"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
if [ -z "${KELVARIN_SSH_PORT:-}" ]; then
  state=$(mktemp -d /tmp/kelvarin-bench-ssh.XXXXXX)
  chmod 755 "$state"
  "$root/tools/services/ssh" start "$state"
  set -a
  # shellcheck disable=SC1091
  . "$state/ssh.env"
  set +a
fi
export LOCALAPPDATA="$scratch/data" HOME="$scratch" QT_QPA_PLATFORM=offscreen
size=$((100 * 1000 * 1000))
work="$KELVARIN_SSH_ROOT/bench_resume_$$"
install -d -o "$KELVARIN_SSH_USER" -m 755 "$work"
head -c "$size" /dev/urandom >"$work/big.bin"
chmod 644 "$work/big.bin"

exec {proxy_out}< <(exec python3 "$root/bench/delay_proxy.py" --delay-ms 0 --listen-host 127.0.0.2 \
  --cut-after $((size * 6 / 10)) "0:$KELVARIN_SSH_PORT")
proxy_pid=$!
read -r proxy_port _ <&"$proxy_out"
read -r ready <&"$proxy_out"
[ "$ready" = ready ] || { echo "proxy did not start" >&2; exit 1; }

# The timed downloads go through 25 ms each way, as over a real link.
exec {delay_out}< <(exec python3 "$root/bench/delay_proxy.py" --delay-ms 25 "0:$KELVARIN_SSH_PORT")
delay_pid=$!
read -r delay_port _ <&"$delay_out"
read -r ready <&"$delay_out"
[ "$ready" = ready ] || { echo "delay proxy did not start" >&2; exit 1; }

mkdir -p "$scratch/local"
out=$(KELVARIN_SSH_PORT=$delay_port "$bin/bench_remote_resume" "$work" big.bin "$scratch/local" "$proxy_port")
cmp "$work/big.bin" "$scratch/local/fresh/big.bin"
cmp "$work/big.bin" "$scratch/local/resume/big.bin"
val() { sed -n "s/^$1=//p" <<<"$out"; }
awk -v f="$(val fresh_ms)" -v r="$(val resume_ms)" -v p="$(val part_bytes)" -v s="$size" 'BEGIN {
  printf "sftp download 100 MB through 25 ms each way, continued after a cut at %.0f %%: kelvarin %d ms, fresh download %d ms, time ratio %.2f (goal <= 0.5)\n", 100 * p / s, r, f, r / f }'
echo "longest GUI-thread event during the downloads: $(val worst_event_cpu_ms) ms CPU ($(val worst_event)); largest timer gap $(val max_gui_stall_ms) ms (goal < 50)"
