#!/usr/bin/env bash
# SFTP on loopback: download and upload of a 1 GiB file and a listing of 10,000 entries,
# each beside OpenSSH's sftp -b doing the same in the same run (wall time, connection
# included, median of 3 alternating runs for transfers and 5 for the listing).
# Uses the servers of tools/services/ssh (started here unless KELVARIN_SSH_PORT is set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-sftp.XXXXXX")
state=""
cleanup() {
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
export LOCALAPPDATA="$scratch/data"
user=$KELVARIN_SSH_USER
work="$KELVARIN_SSH_ROOT/bench_$$"
install -d -o "$user" -m 755 "$work" "$work/list"

peer_sftp() {  # batch commands on stdin
  SSHPASS=$KELVARIN_SSH_PASSWORD sshpass -e sftp -q -o BatchMode=no \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
    -P "$KELVARIN_SSH_PORT" -b - "$user@$KELVARIN_SSH_HOST" >/dev/null
}

now_ns() { date +%s%N; }
elapsed_ms() { local t0 t1; t0=$(now_ns); "$@"; t1=$(now_ns); echo $(( (t1 - t0) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
# "ours_ms theirs_ms": medians of $1 runs, ours and the peer alternating so that a change
# of load on the machine hits both alike.
paired_ms() {
  local runs=$1 ours=$2 theirs=$3 a=() b=()
  for ((i = 0; i < runs; i++)); do
    a+=("$(elapsed_ms "$ours")")
    b+=("$(elapsed_ms "$theirs")")
  done
  echo "$(median "${a[@]}") $(median "${b[@]}")"
}

report() {  # label ours_ms theirs_ms kind(rate|time) goal
  local label=$1 ours=$2 theirs=$3 kind=$4 goal=$5
  if [ "$kind" = rate ]; then
    awk -v l="$label" -v a="$ours" -v b="$theirs" -v g="$goal" 'BEGIN {
      ra = 1024 / (a / 1000); rb = 1024 / (b / 1000);
      printf "%s: kelvarin %.0f MiB/s (%d ms), OpenSSH sftp %.0f MiB/s (%d ms), throughput ratio %.2f (goal >= %s)\n", l, ra, a, rb, b, ra / rb, g }'
  else
    awk -v l="$label" -v a="$ours" -v b="$theirs" 'BEGIN {
      printf "%s: kelvarin %d ms, OpenSSH sftp %d ms, time ratio %.2f\n", l, a, b, (b > 0 ? a / b : 0) }'
  fi
}

big="$scratch/big.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"
chown "$user" "$work"

ours_upload() { "$bin/bench_remote_sftp" upload "$big" "$work/ours_up.bin" >/dev/null; }
peer_upload() { echo "put $big $work/peer_up.bin" | peer_sftp; }
ours_download() { "$bin/bench_remote_sftp" download "$work/ours_up.bin" "$scratch/ours_down.bin" >/dev/null; }
peer_download() { echo "get $work/ours_up.bin $scratch/peer_down.bin" | peer_sftp; }
ours_list() { "$bin/bench_remote_sftp" list "$work/list" >/dev/null; }
peer_list() { echo "ls $work/list" | peer_sftp; }

read -r up_ours up_peer < <(paired_ms 3 ours_upload peer_upload)
cmp "$big" "$work/ours_up.bin"
read -r down_ours down_peer < <(paired_ms 3 ours_download peer_download)
cmp "$big" "$scratch/ours_down.bin"
rm -f "$work/ours_up.bin" "$work/peer_up.bin" "$scratch/ours_down.bin" "$scratch/peer_down.bin" "$big"

(cd "$work/list" && seq -f 'entry_%05g.txt' 10000 | xargs touch)
chown -R "$user" "$work/list"
entries=$("$bin/bench_remote_sftp" list "$work/list" | cut -d' ' -f2)
[ "$entries" = 10000 ] || { echo "listing gave $entries entries" >&2; exit 1; }
read -r list_ours list_peer < <(paired_ms 5 ours_list peer_list)

report "sftp upload 1 GiB" "$up_ours" "$up_peer" rate 0.8
report "sftp download 1 GiB" "$down_ours" "$down_peer" rate 0.8
report "sftp listing of 10,000 entries" "$list_ours" "$list_peer" time ""
