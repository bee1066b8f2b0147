#!/usr/bin/env bash
# The remote window's server pane shows a server folder of 10,000 entries: our time from
# remote_navigate to the status "Server: 10000 item — …" (connection made before), beside
# our client's listing alone and a peer listing the same folder with its connection (OpenSSH
# sftp ls for SFTP, curl sending MLSD for FTP on pyftpdlib); each with the longest
# GUI-thread stall while the rows land. Fastest of 3 runs each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-pane.XXXXXX")
state=$(mktemp -d /tmp/kelvarin-bench-panesvc.XXXXXX)
chmod 755 "$state"
cleanup() {
  [ -n "${ftp_work:-}" ] && rm -rf "$ftp_work"
  [ -n "${ssh_work:-}" ] && rm -rf "$ssh_work"
  "$root/tools/services/ssh" stop "$state" || true
  "$root/tools/services/ftp" stop "$state" || true
  rm -rf "$state" "$scratch"
}
trap cleanup EXIT
"$root/tools/services/ftp" start "$state"
"$root/tools/services/ssh" start "$state"
set -a
# shellcheck disable=SC1091
. "$state/ftp.env"
# shellcheck disable=SC1091
. "$state/ssh.env"
set +a
export LOCALAPPDATA="$scratch/data" HOME="$scratch/home" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
count=10000
ftp_work="$KELVARIN_FTP_ROOT/pane_$$"
ssh_work="$KELVARIN_SSH_ROOT/pane_$$"
for w in "$ftp_work" "$ssh_work"; do
  mkdir -p "$w/big"
  (cd "$w/big" && seq -f 'entry_%05g.txt' 1 "$count" | xargs touch)
done
chown -R "$KELVARIN_FTP_USER" "$ftp_work"
chown -R "$KELVARIN_SSH_USER" "$ssh_work"

best_ms() {  # runs command...: fastest wall time of the command, in ms
  local runs=$1 best="" t0 t1 ms
  shift
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
peer_sftp_ls() {
  echo "ls $ssh_work/big" | SSHPASS=$KELVARIN_SSH_PASSWORD sshpass -e sftp -q -o BatchMode=no \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
    -P "$KELVARIN_SSH_PORT" -b - "$KELVARIN_SSH_USER@$KELVARIN_SSH_HOST"
}
peer_curl_mlsd() {
  curl -sS --fail -u "$KELVARIN_FTP_USER:$KELVARIN_FTP_PASSWORD" --request MLSD \
    "ftp://127.0.0.1:$KELVARIN_FTP_PYFTPD_PORT/pane_$$/big/"
}
line() {  # label peer-label peer-ms bench-output
  local out=$4
  get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
  awk -v l="$1" -v p="$2" -v pm="$3" -v a="$(get pane_ms)" -v c="$(get list_ms)" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "%s: kelvarin pane %d ms (client listing alone %d ms), %s %d ms, time ratio %.2f (load %s)\n", l, a, c, p, pm, (pm > 0 ? a / pm : 0), load }'
  echo "  longest GUI-thread stall while the rows land: $(get max_gui_stall_ms) ms (goal < 50); longest GUI-thread event by its own CPU time: $(get worst_event_cpu_ms) ms ($(get worst_event))"
}

peer=$(best_ms 3 peer_sftp_ls)
out=$(KELVARIN_SSH_PORT=$KELVARIN_SSH_PORT "$bin/bench_remote_pane" sftp "$ssh_work/big" "$count" 3)
line "SFTP server pane, $count entries" "OpenSSH sftp ls (with connection)" "$peer" "$out"

peer=$(best_ms 3 peer_curl_mlsd)
out=$(KELVARIN_FTP_HOST=127.0.0.1 KELVARIN_BENCH_FTP_PORT=$KELVARIN_FTP_PYFTPD_PORT "$bin/bench_remote_pane" ftp "/pane_$$/big" "$count" 3)
line "FTP server pane with MLSD (pyftpdlib), $count entries" "curl MLSD (with connection)" "$peer" "$out"
