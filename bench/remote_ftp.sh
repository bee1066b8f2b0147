#!/usr/bin/env bash
# FTP on loopback: download and upload of a 1 GiB file (vsftpd) and a listing of 10,000
# entries (pyftpdlib with MLSD; vsftpd through the NLST fall-back), each beside curl doing
# the same in the same run (wall time, connection included, median of 3 runs; the
# fall-back listing once). Uses the servers of tools/services/ftp, started here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-ftp.XXXXXX")
state=$(mktemp -d /tmp/kelvarin-bench-ftpsvc.XXXXXX)
chmod 755 "$state"
cleanup() {
  "$root/tools/services/ftp" stop "$state" || true
  rm -rf "$state" "$scratch"
}
trap cleanup EXIT
"$root/tools/services/ftp" start "$state"
set -a
# shellcheck disable=SC1091
. "$state/ftp.env"
set +a
user=$KELVARIN_FTP_USER
work="bench_$$"
install -d -o "$user" -m 755 "$KELVARIN_FTP_ROOT/$work" "$KELVARIN_FTP_ROOT/$work/list"
# 10,000 empty files, made beside the server.
(cd "$KELVARIN_FTP_ROOT/$work/list" && seq -f 'entry_%05g.txt' 1 10000 | xargs touch)
chown -R "$user" "$KELVARIN_FTP_ROOT/$work"

url() { echo "ftp://$KELVARIN_FTP_HOST:$1/$work/$2"; }
curl_ftp() { curl -sS --fail -u "$user:$KELVARIN_FTP_PASSWORD" "$@"; }

now_ns() { date +%s%N; }
median_ms() {  # runs command...
  local runs=$1; shift
  local times=() t0 t1 i
  for ((i = 0; i < runs; i++)); do
    t0=$(now_ns)
    "$@"
    t1=$(now_ns)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}
report() {  # label ours_ms theirs_ms rate|time goal
  local label=$1 ours=$2 theirs=$3 kind=$4 goal=${5:-}
  if [ "$kind" = rate ]; then
    awk -v l="$label" -v a="$ours" -v b="$theirs" -v g="$goal" 'BEGIN {
      a = (a < 1 ? 1 : a); b = (b < 1 ? 1 : b); ra = 1024 / (a / 1000); rb = 1024 / (b / 1000);
      printf "%s: kelvarin %.0f MiB/s (%d ms), curl %.0f MiB/s (%d ms), throughput ratio %.2f (goal >= %s)\n", l, ra, a, rb, b, ra / rb, g }'
  else
    awk -v l="$label" -v a="$ours" -v b="$theirs" 'BEGIN {
      printf "%s: kelvarin %d ms, curl --list-only %d ms, time ratio %.2f\n", l, a, b, (b > 0 ? a / b : 0) }'
  fi
}

big="$scratch/big.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"

export KELVARIN_BENCH_FTP_PORT=$KELVARIN_FTP_VSFTPD_PORT
ours_upload() { "$bin/bench_remote_ftp" upload "$big" "/$work/ours_up.bin" >/dev/null; }
peer_upload() { curl_ftp -T "$big" "$(url "$KELVARIN_FTP_VSFTPD_PORT" peer_up.bin)"; }
ours_download() { "$bin/bench_remote_ftp" download "/$work/ours_up.bin" "$scratch/ours_down.bin" >/dev/null; }
peer_download() { curl_ftp -o "$scratch/peer_down.bin" "$(url "$KELVARIN_FTP_VSFTPD_PORT" ours_up.bin)"; }

up_ours=$(median_ms 3 ours_upload)
up_peer=$(median_ms 3 peer_upload)
cmp "$big" "$KELVARIN_FTP_ROOT/$work/ours_up.bin"
down_ours=$(median_ms 3 ours_download)
down_peer=$(median_ms 3 peer_download)
cmp "$big" "$scratch/ours_down.bin"
rm -f "$scratch/ours_down.bin" "$scratch/peer_down.bin" "$big"
report "FTP upload 1 GiB" "$up_ours" "$up_peer" rate 0.9
report "FTP download 1 GiB" "$down_ours" "$down_peer" rate 0.9

export KELVARIN_BENCH_FTP_PORT=$KELVARIN_FTP_PYFTPD_PORT
ours_list() { "$bin/bench_remote_ftp" list "/$work/list" | grep -qx '10000 entries'; }
peer_list() { curl_ftp --list-only "$(url "$KELVARIN_FTP_PYFTPD_PORT" list/)" >/dev/null; }
list_ours=$(median_ms 3 ours_list)
list_peer=$(median_ms 3 peer_list)
report "FTP listing 10,000 entries (pyftpdlib, MLSD)" "$list_ours" "$list_peer" time

export KELVARIN_BENCH_FTP_PORT=$KELVARIN_FTP_VSFTPD_PORT
vs_list() { "$bin/bench_remote_ftp" list "/$work/list" | grep -qx '10000 entries'; }
vs_peer() { curl_ftp --list-only "$(url "$KELVARIN_FTP_VSFTPD_PORT" list/)" >/dev/null; }
fb_ours=$(median_ms 1 vs_list)
fb_peer=$(median_ms 1 vs_peer)
report "FTP listing 10,000 entries (vsftpd, NLST fall-back: 4 commands per entry)" "$fb_ours" "$fb_peer" time
