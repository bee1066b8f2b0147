#!/usr/bin/env bash
# SFTP on loopback: download and upload of a 1 GiB file and a listing of 10,000 entries;
# then upload and download of 100 MB through bench/delay_proxy.py (25 ms each way). Each
# beside OpenSSH's sftp -b doing the same in the same run, through the same proxy (wall
# time, connection included, median of alternating runs: 3 for loopback transfers, 5 for
# the listing and through the proxy). KELVARIN_BENCH_SFTP_PARTS picks parts ("loopback",
# "delay"; both by default).
# Uses the servers of tools/services/ssh (started here unless KELVARIN_SSH_PORT is set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-sftp.XXXXXX")
state=""
proxy_pid=""
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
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

parts=${KELVARIN_BENCH_SFTP_PARTS:-loopback delay}
server_port=$KELVARIN_SSH_PORT

peer_sftp() {  # batch commands on stdin; the port the client of the moment uses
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

report() {  # label ours_ms theirs_ms kind(rate|time) goal [MiB moved, for rates]
  local label=$1 ours=$2 theirs=$3 kind=$4 goal=$5 mib=${6:-1024}
  if [ "$kind" = rate ]; then
    awk -v l="$label" -v a="$ours" -v b="$theirs" -v g="$goal" -v m="$mib" 'BEGIN {
      ra = m / (a / 1000); rb = m / (b / 1000);
      printf "%s: kelvarin %.0f MiB/s (%d ms), OpenSSH sftp %.0f MiB/s (%d ms), throughput ratio %.2f (goal >= %s)\n", l, ra, a, rb, b, ra / rb, g }'
  else
    awk -v l="$label" -v a="$ours" -v b="$theirs" 'BEGIN {
      printf "%s: kelvarin %d ms, OpenSSH sftp %d ms, time ratio %.2f\n", l, a, b, (b > 0 ? a / b : 0) }'
  fi
}

chown "$user" "$work"

if [[ " $parts " == *" loopback "* ]]; then
  big="$scratch/big.bin"
  head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"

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
fi

if [[ " $parts " == *" delay "* ]]; then
  # 100 MB each way through a proxy that delays every byte by 25 ms in each direction.
  mid="$scratch/mid.bin"
  head -c $((100 * 1000 * 1000)) /dev/urandom >"$mid"
  exec {proxy_out}< <(exec python3 "$root/bench/delay_proxy.py" --delay-ms 25 "0:$server_port")
  proxy_pid=$!
  read -r proxy_port _ <&"$proxy_out"
  read -r ready <&"$proxy_out"
  [ "$ready" = ready ] || { echo "delay proxy did not start" >&2; exit 1; }
  export KELVARIN_SSH_PORT=$proxy_port
  ours_upload_mid() { "$bin/bench_remote_sftp" upload "$mid" "$work/ours_mid.bin" >/dev/null; }
  peer_upload_mid() { echo "put $mid $work/peer_mid.bin" | peer_sftp; }
  ours_download_mid() { "$bin/bench_remote_sftp" download "$work/ours_mid.bin" "$scratch/ours_mid_down.bin" >/dev/null; }
  peer_download_mid() { echo "get $work/ours_mid.bin $scratch/peer_mid_down.bin" | peer_sftp; }
  read -r dup_ours dup_peer < <(paired_ms 5 ours_upload_mid peer_upload_mid)
  cmp "$mid" "$work/ours_mid.bin"
  read -r ddown_ours ddown_peer < <(paired_ms 5 ours_download_mid peer_download_mid)
  cmp "$mid" "$scratch/ours_mid_down.bin"
  report "sftp upload 100 MB, 25 ms delay each way" "$dup_ours" "$dup_peer" rate 1.5 95.4
  report "sftp download 100 MB, 25 ms delay each way" "$ddown_ours" "$ddown_peer" rate 1.5 95.4
fi
