#!/usr/bin/env bash
# FTP on loopback, each figure beside curl doing the same in the same run (wall time,
# connection included; median of 3 alternating runs unless said otherwise):
#   download and upload of a 1 GiB file, plain (vsftpd) and explicit FTPS (vsftpd, session
#   reuse required; curl --ssl-reqd);
#   a listing of 10,000 entries with MLSD (pyftpdlib) beside curl's NLST;
#   the fall-back listing (vsftpd has no MLSD: NLST, then CWD probes and SIZE) of 10,000
#   entries beside curl's LIST, and of 1,000 entries through a 10 ms delay each way
#   (bench/delay_proxy.py on 127.0.0.2, carrying the control and passive ports).
# Uses the servers of tools/services/ftp, started here.
# KELVARIN_BENCH_FTP_PARTS picks parts by name (space separated: ftp ftps listings); all
# of them by default. KELVARIN_BENCH_FTP_RUNS sets the runs of each transfer (3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
parts=" ${KELVARIN_BENCH_FTP_PARTS:-ftp ftps listings} "
want() { [[ "$parts" == *" $1 "* ]]; }
transfer_runs=${KELVARIN_BENCH_FTP_RUNS:-3}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-ftp.XXXXXX")
state=$(mktemp -d /tmp/kelvarin-bench-ftpsvc.XXXXXX)
chmod 755 "$state"
proxy_pid=""
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
  "$root/tools/services/ftp" stop "$state" || true
  rm -rf "$state" "$scratch"
}
trap cleanup EXIT
KELVARIN_FTP_PASV_PORTS=16 "$root/tools/services/ftp" start "$state"
set -a
# shellcheck disable=SC1091
. "$state/ftp.env"
set +a
user=$KELVARIN_FTP_USER
work="bench_$$"
install -d -o "$user" -m 755 "$KELVARIN_FTP_ROOT/$work" "$KELVARIN_FTP_ROOT/$work/list" "$KELVARIN_FTP_ROOT/$work/list1k"
# 10,000 and 1,000 empty files, made beside the server.
(cd "$KELVARIN_FTP_ROOT/$work/list" && seq -f 'entry_%05g.txt' 1 10000 | xargs touch)
(cd "$KELVARIN_FTP_ROOT/$work/list1k" && seq -f 'entry_%05g.txt' 1 1000 | xargs touch)
chown -R "$user" "$KELVARIN_FTP_ROOT/$work"

url() { echo "ftp://${3:-$KELVARIN_FTP_HOST}:$1/$work/$2"; }
curl_ftp() { curl -sS --fail -u "$user:$KELVARIN_FTP_PASSWORD" "$@"; }
curl_ftps() { curl_ftp --ssl-reqd --cacert "$KELVARIN_FTP_CA_FILE" "$@"; }

now_ns() { date +%s%N; }
# A run that fails prints "failed" instead of a time, and the figure it belongs to is not given.
elapsed_ms() { local t0 t1; t0=$(now_ns); if ! "$@" >&2; then echo failed; return; fi; t1=$(now_ns); echo $(( (t1 - t0) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
# Runs before each timed run, outside the timing.
settle() { :; }
# "ours_ms theirs_ms": medians of $1 runs, ours and curl alternating so that a change of
# load on the machine hits both alike.
paired_ms() {
  local runs=$1 ours=$2 theirs=$3 a=() b=() i
  for ((i = 0; i < runs; i++)); do
    settle
    a+=("$(elapsed_ms "$ours")")
    settle
    b+=("$(elapsed_ms "$theirs")")
  done
  echo "$ours: ${a[*]} ms; $theirs: ${b[*]} ms" >&2
  if [[ " ${a[*]} ${b[*]} " == *" failed "* ]]; then echo "failed failed"; return; fi
  echo "$(median "${a[@]}") $(median "${b[@]}")"
}
status=0
report() {  # label ours_ms theirs_ms rate|time peer goal
  local label=$1 ours=$2 theirs=$3 kind=$4 peer=$5 goal=${6:-}
  if [ "$ours" = failed ]; then
    echo "$label: a run failed, no figure"
    status=1
    return
  fi
  if [ "$kind" = rate ]; then
    awk -v l="$label" -v a="$ours" -v b="$theirs" -v p="$peer" -v g="$goal" 'BEGIN {
      a = (a < 1 ? 1 : a); b = (b < 1 ? 1 : b); ra = 1024 / (a / 1000); rb = 1024 / (b / 1000);
      printf "%s: kelvarin %.0f MiB/s (%d ms), %s %.0f MiB/s (%d ms), throughput ratio %.2f (goal >= %s)\n", l, ra, a, p, rb, b, ra / rb, g }'
  else
    awk -v l="$label" -v a="$ours" -v b="$theirs" -v p="$peer" -v g="$goal" 'BEGIN {
      printf "%s: kelvarin %d ms, %s %d ms, time ratio %.2f%s\n", l, a, p, b, (b > 0 ? a / b : 0), (g == "" ? "" : " (goal <= " g ")") }'
  fi
}

big="$scratch/big.bin"
if want ftp || want ftps; then
  head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"
  sync "$big"
fi

# ---- transfers, plain and FTPS ----
transfers() {  # label port tls(0|1) curl-function peer-label host goal
  local label=$1 port=$2 tls=$3 peer=$4 peer_label=$5 host=$6 goal=$7
  export KELVARIN_BENCH_FTP_PORT=$port KELVARIN_BENCH_FTP_TLS=$tls
  ours_up() { KELVARIN_FTP_HOST=$host SSL_CERT_FILE=$KELVARIN_FTP_CA_FILE "$bin/bench_remote_ftp" upload "$big" "/$work/ours_up.bin" >/dev/null; }
  peer_up() { "$peer" -T "$big" "$(url "$port" peer_up.bin "$host")"; }
  ours_down() { KELVARIN_FTP_HOST=$host SSL_CERT_FILE=$KELVARIN_FTP_CA_FILE "$bin/bench_remote_ftp" download "/$work/ours_up.bin" "$scratch/ours_down.bin" >/dev/null; }
  peer_down() { "$peer" -o "$scratch/peer_down.bin" "$(url "$port" ours_up.bin "$host")"; }
  local up down
  # The gigabyte the previous run left in the page cache is written out before the next
  # run starts, so that no run pays for another's write-back.
  settle() { sync -f "$KELVARIN_FTP_ROOT" "$scratch"; }
  read -r -a up <<<"$(paired_ms "$transfer_runs" ours_up peer_up)"
  cmp "$big" "$KELVARIN_FTP_ROOT/$work/ours_up.bin"
  read -r -a down <<<"$(paired_ms "$transfer_runs" ours_down peer_down)"
  cmp "$big" "$scratch/ours_down.bin"
  settle() { :; }
  rm -f "$scratch/ours_down.bin" "$scratch/peer_down.bin" "$KELVARIN_FTP_ROOT/$work/ours_up.bin" "$KELVARIN_FTP_ROOT/$work/peer_up.bin"
  report "$label upload 1 GiB" "${up[0]}" "${up[1]}" rate "$peer_label" "$goal"
  report "$label download 1 GiB" "${down[0]}" "${down[1]}" rate "$peer_label" "$goal"
}
if want ftp; then
  transfers "FTP (vsftpd)" "$KELVARIN_FTP_VSFTPD_PORT" 0 curl_ftp curl 127.0.0.1 0.9
fi
if want ftps; then
  transfers "FTPS (vsftpd, TLS data connections)" "$KELVARIN_FTP_VSFTPD_TLS_PORT" 1 curl_ftps "curl --ssl-reqd" localhost 1.0
fi
rm -f "$big"
export KELVARIN_BENCH_FTP_TLS=0
want listings || exit "$status"

# ---- listings ----
count_is() { grep -qx "$1 entries"; }
export KELVARIN_BENCH_FTP_PORT=$KELVARIN_FTP_PYFTPD_PORT
ours_mlsd() { "$bin/bench_remote_ftp" list "/$work/list" | count_is 10000; }
peer_nlst() { curl_ftp --list-only "$(url "$KELVARIN_FTP_PYFTPD_PORT" list/)" >/dev/null; }
read -r -a t <<<"$(paired_ms 3 ours_mlsd peer_nlst)"
report "FTP listing 10,000 entries (pyftpdlib, MLSD)" "${t[0]}" "${t[1]}" time "curl NLST"

export KELVARIN_BENCH_FTP_PORT=$KELVARIN_FTP_VSFTPD_PORT
ours_fallback() { "$bin/bench_remote_ftp" list "/$work/list" | count_is 10000; }
peer_list() { curl_ftp "$(url "$KELVARIN_FTP_VSFTPD_PORT" list/)" >/dev/null; }
read -r -a t <<<"$(paired_ms 3 ours_fallback peer_list)"
report "FTP fall-back listing 10,000 entries (vsftpd: NLST, CWD probes, SIZE)" "${t[0]}" "${t[1]}" time "curl LIST" 5

# Through the delay proxy: the control port and every passive port of the plain vsftpd,
# each on 127.0.0.2 with its own number.
mappings=("$KELVARIN_FTP_VSFTPD_PORT:$KELVARIN_FTP_VSFTPD_PORT")
for ((p = KELVARIN_FTP_VSFTPD_PASV_MIN; p <= KELVARIN_FTP_VSFTPD_PASV_MAX; p++)); do mappings+=("$p:$p"); done
python3 "$root/bench/delay_proxy.py" --delay-ms 10 --listen-host 127.0.0.2 "${mappings[@]}" >"$scratch/proxy.out" 2>&1 &
proxy_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$scratch/proxy.out" 2>/dev/null && break
  sleep 0.1
done
grep -qx ready "$scratch/proxy.out" || { echo "delay proxy did not start:" >&2; cat "$scratch/proxy.out" >&2; exit 1; }
ours_delayed() { KELVARIN_FTP_HOST=127.0.0.2 "$bin/bench_remote_ftp" list "/$work/list1k" | count_is 1000; }
peer_delayed() { curl_ftp "$(url "$KELVARIN_FTP_VSFTPD_PORT" list1k/ 127.0.0.2)" >/dev/null; }
read -r -a t <<<"$(paired_ms 3 ours_delayed peer_delayed)"
report "FTP fall-back listing 1,000 entries through a 10 ms delay (vsftpd)" "${t[0]}" "${t[1]}" time "curl LIST" 5
exit "$status"
