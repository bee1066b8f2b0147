#!/usr/bin/env bash
# "Sinkronkan" local to server of a tree of 1,000 files of 1 KiB after 50 were changed, 20
# added and 10 removed locally (deleting on the server ticked), through bench/delay_proxy.py
# at 25 ms each way: FTP (plain vsftpd, no MLSD) and SFTP, beside lftp mirror -R
# --only-newer --delete, once as it is and once with --parallel=4. The server folder is put
# back to the old tree before every run; after it, the server must hold the local tree.
# Our run's stages (connect, compare, copies) are printed before each line.
# KELVARIN_BENCH_SYNC_PROTOCOLS picks protocols ("ftp sftp" by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
command -v lftp >/dev/null || { echo "lftp missing (tools/install-deps installs it)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-sync.XXXXXX")
state=$(mktemp -d /tmp/kelvarin-bench-syncsvc.XXXXXX)
chmod 755 "$state"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  [ -n "${ftp_work:-}" ] && rm -rf "$ftp_work"
  [ -n "${ssh_work:-}" ] && rm -rf "$ssh_work"
  "$root/tools/services/ssh" stop "$state" || true
  "$root/tools/services/ftp" stop "$state" || true
  rm -rf "$state" "$scratch"
}
trap cleanup EXIT
KELVARIN_FTP_PASV_PORTS=16 "$root/tools/services/ftp" start "$state"
"$root/tools/services/ssh" start "$state"
set -a
# shellcheck disable=SC1091
. "$state/ftp.env"
# shellcheck disable=SC1091
. "$state/ssh.env"
set +a
export LOCALAPPDATA="$scratch/data" HOME="$scratch/home" KELVARIN_BENCH_FTP_PORT=$KELVARIN_FTP_VSFTPD_PORT
mkdir -p "$HOME"
ftp_work="$KELVARIN_FTP_ROOT/sync_$$"
ssh_work="$KELVARIN_SSH_ROOT/sync_$$"
delay=${KELVARIN_BENCH_SYNC_DELAY_MS:-25}

# The old tree (the server's state before each run) and the local tree after the changes.
base="$scratch/base" local="$scratch/local"
for d in a b c d; do
  mkdir -p "$base/$d"
  head -c $((1024 * 250)) /dev/urandom | split -b 1024 -a 3 -d - "$base/$d/file_"
done
find "$base" -type f -exec touch -d '2026-01-02 03:04:05' {} +
cp -a "$base" "$local"
find "$local" -type f | sort | sed -n 1,50p | while read -r f; do head -c 1024 /dev/urandom >"$f"; done
for i in $(seq 1 20); do head -c 1024 /dev/urandom >"$local/a/added_$i"; done
find "$local" -type f -name 'file_*' | sort | tail -10 | xargs rm -f

reset_server() {  # work-folder owner
  rm -rf "$1" && cp -a "$base" "$1" && chown -R "$2" "$1"
}
check_server() {  # work-folder: the server holds the local tree, byte for byte
  diff -r "$local" "$1" >/dev/null || { echo "server tree differs from the local tree" >&2; return 1; }
}
ms_of() { local t0 t1; t0=$(date +%s%N); "$@" >"$scratch/out" 2>"$scratch/err" || { cat "$scratch/err" >&2; echo failed; return; }; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }

python3 "$root/bench/delay_proxy.py" --delay-ms "$delay" --listen-host 127.0.0.2 \
  "$KELVARIN_FTP_VSFTPD_PORT:$KELVARIN_FTP_VSFTPD_PORT" \
  $(for ((p = KELVARIN_FTP_VSFTPD_PASV_MIN; p <= KELVARIN_FTP_VSFTPD_PASV_MAX; p++)); do echo "$p:$p"; done) \
  >"$scratch/ftp_proxy.out" 2>&1 &
pids+=($!)
python3 "$root/bench/delay_proxy.py" --delay-ms "$delay" "0:$KELVARIN_SSH_PORT" >"$scratch/ssh_proxy.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -qx ready "$scratch/ftp_proxy.out" 2>/dev/null && grep -qx ready "$scratch/ssh_proxy.out" 2>/dev/null && break
  sleep 0.1
done
grep -qx ready "$scratch/ftp_proxy.out" && grep -qx ready "$scratch/ssh_proxy.out" \
  || { echo "delay proxy did not start" >&2; cat "$scratch"/*_proxy.out >&2; exit 1; }
read -r ssh_port _ <"$scratch/ssh_proxy.out"

lftp_ftp() {  # extra mirror options
  lftp -u "$KELVARIN_FTP_USER,$KELVARIN_FTP_PASSWORD" -p "$KELVARIN_FTP_VSFTPD_PORT" \
    -e "set cmd:fail-exit yes; set ftp:ssl-allow no; set ftp:passive-mode yes; set ftp:ignore-pasv-address yes; set net:max-retries 1; mirror -R --only-newer --delete $1 $local /sync_$$; quit" \
    127.0.0.2
}
lftp_sftp() {  # extra mirror options
  lftp -u "$KELVARIN_SSH_USER,$KELVARIN_SSH_PASSWORD" -p "$ssh_port" \
    -e "set cmd:fail-exit yes; set net:max-retries 1; set sftp:connect-program 'ssh -a -x -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR'; mirror -R --only-newer --delete $1 $local $ssh_work; quit" \
    "sftp://$KELVARIN_SSH_HOST"
}
ours_ftp() { KELVARIN_FTP_HOST=127.0.0.2 "$bin/bench_remote_sync" ftp "$local" "/sync_$$"; }
ours_sftp() { KELVARIN_SSH_PORT=$ssh_port "$bin/bench_remote_sync" sftp "$local" "$ssh_work"; }

status=0
for proto in ${KELVARIN_BENCH_SYNC_PROTOCOLS:-ftp sftp}; do
  if [ "$proto" = ftp ]; then work=$ftp_work owner=$KELVARIN_FTP_USER; else work=$ssh_work owner=$KELVARIN_SSH_USER; fi
  declare -A t=()
  for who in ours peer peer4; do
    reset_server "$work" "$owner"
    case $who in
      ours) t[$who]=$(ms_of "ours_$proto"); stages=$(sed -n 's/^ms: //p' "$scratch/out") ;;
      peer) t[$who]=$(ms_of "lftp_$proto" "") ;;
      peer4) t[$who]=$(ms_of "lftp_$proto" "--parallel=4") ;;
    esac
    [ "${t[$who]}" != failed ] && ! check_server "$work" && t[$who]=failed
  done
  if [[ " ${t[*]} " == *" failed "* ]]; then
    echo "$proto sync: a run failed (ours ${t[ours]}, lftp ${t[peer]}, lftp --parallel=4 ${t[peer4]})"; status=1; continue
  fi
  echo "$proto kelvarin stages (ms): $stages"
  awk -v p="$(echo "$proto" | tr a-z A-Z)" -v a="${t[ours]}" -v b="${t[peer]}" -v c="${t[peer4]}" -v d="$delay" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "%s sync of 1000 files (50 changed, 20 added, 10 removed), %d ms delay each way: kelvarin %d ms, lftp mirror -R --only-newer %d ms (ratio %.2f), with --parallel=4 %d ms (ratio %.2f; goal >= 1.0; load %s)\n",
      p, d, a, b, b / a, c, c / a, load }'
done
exit "$status"
