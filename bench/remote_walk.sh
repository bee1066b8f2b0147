#!/usr/bin/env bash
# Folder transfers as the remote window runs them (its upload and download jobs with the
# real clients, connection included): upload and download of a folder of 2,000 files of 1 KiB,
#   FTP (plain vsftpd) beside lftp mirror -R / mirror,
#   SFTP (sshd of tools/services/ssh) beside OpenSSH sftp -b with put -r / get -r,
# on loopback (median of 3 alternating runs), then through bench/delay_proxy.py at 10 ms
# each way with a folder of 200 files (one run each: every file costs several round trips).
# Figures are files per second; every run writes into a fresh folder so no tool can skip
# files it already holds. KELVARIN_BENCH_WALK_PARTS picks parts ("loopback", "delay",
# "parallel": 200 files through 25 ms each way with 4 connections beside lftp mirror with one
# and with --parallel=4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
command -v lftp >/dev/null || { echo "lftp missing (tools/install-deps installs it)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-walk.XXXXXX")
state=$(mktemp -d /tmp/kelvarin-bench-walksvc.XXXXXX)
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
export LOCALAPPDATA="$scratch/data" KELVARIN_BENCH_FTP_PORT=$KELVARIN_FTP_VSFTPD_PORT
ftp_user=$KELVARIN_FTP_USER
ssh_user=$KELVARIN_SSH_USER
ftp_work="$KELVARIN_FTP_ROOT/walk_$$"
ssh_work="$KELVARIN_SSH_ROOT/walk_$$"
install -d -o "$ftp_user" -m 755 "$ftp_work"
install -d -o "$ssh_user" -m 755 "$ssh_work"
ftp_rel="/walk_$$"
parts=${KELVARIN_BENCH_WALK_PARTS:-loopback delay parallel}

make_tree() {  # folder count: count files of 1 KiB
  mkdir -p "$1"
  head -c $((1024 * $2)) /dev/urandom | split -b 1024 -a 5 -d - "$1/file_"
}

now_ns() { date +%s%N; }
elapsed_ms() { local t0 t1; t0=$(now_ns); if ! "$@" >&2; then echo failed; return; fi; t1=$(now_ns); echo $(( (t1 - t0) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
# "ours_ms theirs_ms": medians of $1 runs, alternating; $4 (optional) runs between runs,
# untimed, to clear what a run left.
run=0
paired_ms() {
  local runs=$1 ours=$2 theirs=$3 reset=${4:-true} a=() b=() i
  for ((i = 0; i < runs; i++)); do
    run=$((run + 1)); $reset; a+=("$(elapsed_ms "$ours")")
    run=$((run + 1)); $reset; b+=("$(elapsed_ms "$theirs")")
  done
  if [[ " ${a[*]} ${b[*]} " == *" failed "* ]]; then echo "failed failed"; return; fi
  echo "$(median "${a[@]}") $(median "${b[@]}")"
}
status=0
report() {  # label files ours_ms theirs_ms peer goal
  local label=$1 files=$2 ours=$3 theirs=$4 peer=$5 goal=$6
  if [ "$ours" = failed ]; then echo "$label: a run failed, no figure"; status=1; return; fi
  awk -v l="$label" -v n="$files" -v a="$ours" -v b="$theirs" -v p="$peer" -v g="$goal" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    a = (a < 1 ? 1 : a); b = (b < 1 ? 1 : b); ra = n / (a / 1000); rb = n / (b / 1000);
    printf "%s: kelvarin %.0f files/s (%d ms), %s %.0f files/s (%d ms), ratio %.2f (goal >= %s; load %s)\n", l, ra, a, p, rb, b, ra / rb, g, load }'
}
# Every file of the tree arrived whole; a run that lost any is marked failed.
same_tree() { diff -r "$1" "$2" >/dev/null || { echo "trees differ: $1 $2" >&2; touch "$scratch/differ"; }; }

lftp_run() {  # host commands
  lftp -u "$ftp_user,$KELVARIN_FTP_PASSWORD" -p "$KELVARIN_FTP_VSFTPD_PORT" \
    -e "set cmd:fail-exit yes; set ftp:ssl-allow no; set ftp:passive-mode yes; set ftp:ignore-pasv-address yes; set net:max-retries 1; set xfer:clobber yes; $2; quit" \
    "$1" >/dev/null
}
peer_sftp() {  # batch commands on stdin
  SSHPASS=$KELVARIN_SSH_PASSWORD sshpass -e sftp -q -o BatchMode=no \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
    -P "$sftp_port" -b - "$ssh_user@$KELVARIN_SSH_HOST" >/dev/null
}

# One size of tree, all four transfers, on the FTP host and SFTP port given.
walks() {  # label-suffix files runs ftp_host sftp_port
  local suffix=$1 files=$2 runs=$3 host=$4
  sftp_port=$5
  local src="$scratch/src_$files" dl="$scratch/down"
  rm -rf "$src" && make_tree "$src/up" "$files"
  # The download sources, put beside the servers.
  rm -rf "$ftp_work/down" "$ssh_work/down"
  cp -r "$src/up" "$ftp_work/down" && chown -R "$ftp_user" "$ftp_work/down"
  cp -r "$src/up" "$ssh_work/down" && chown -R "$ssh_user" "$ssh_work/down"

  # Checks what the previous run wrote, then clears it.
  clear_up() {
    local out
    for out in "$ftp_work/up" "$ssh_work/up" "$dl"; do
      if [ -e "$out" ]; then same_tree "$src/up" "$out"; rm -rf "$out"; fi
    done
  }
  # Ours puts the item into the folder under its own name, as the window does.
  ours_ftp_up() { KELVARIN_FTP_HOST=$host "$bin/bench_remote_walk" ftp upload "$src/up" "$ftp_rel" >/dev/null; }
  peer_ftp_up() { lftp_run "$host" "mirror -R $src/up $ftp_rel/up"; }
  ours_ftp_down() { KELVARIN_FTP_HOST=$host "$bin/bench_remote_walk" ftp download "$ftp_rel/down" "$scratch" >/dev/null; }
  peer_ftp_down() { lftp_run "$host" "mirror $ftp_rel/down $dl"; }
  ours_sftp_up() { KELVARIN_SSH_PORT=$sftp_port "$bin/bench_remote_walk" sftp upload "$src/up" "$ssh_work" >/dev/null; }
  peer_sftp_up() { echo "put -r $src/up $ssh_work/up" | peer_sftp; }
  ours_sftp_down() { KELVARIN_SSH_PORT=$sftp_port "$bin/bench_remote_walk" sftp download "$ssh_work/down" "$scratch" >/dev/null; }
  peer_sftp_down() { echo "get -r $ssh_work/down $dl" | peer_sftp; }

  local t
  for dir in up down; do
    for proto in ftp sftp; do
      read -r -a t <<<"$(paired_ms "$runs" "ours_${proto}_$dir" "peer_${proto}_$dir" clear_up)"
      clear_up
      if [ -e "$scratch/differ" ]; then t=(failed failed); rm -f "$scratch/differ"; fi
      local peer="lftp mirror" goal=$6
      [ "$dir" = up ] && [ "$proto" = ftp ] && peer="lftp mirror -R"
      [ "$proto" = sftp ] && peer="OpenSSH sftp $([ "$dir" = up ] && echo put || echo get) -r"
      report "$(echo "$proto" | tr a-z A-Z) $([ "$dir" = up ] && echo upload || echo download) of $files files of 1 KiB$suffix" \
        "$files" "${t[0]}" "${t[1]}" "$peer" "$goal"
    done
  done
}

# FTP: the control port and every passive port of the plain vsftpd on 127.0.0.2 under their
# own numbers; SFTP: one free port to sshd (ssh_proxy_port). $1: delay in ms each way.
start_proxies() {
  local p mappings=("$KELVARIN_FTP_VSFTPD_PORT:$KELVARIN_FTP_VSFTPD_PORT")
  for ((p = KELVARIN_FTP_VSFTPD_PASV_MIN; p <= KELVARIN_FTP_VSFTPD_PASV_MAX; p++)); do mappings+=("$p:$p"); done
  python3 "$root/bench/delay_proxy.py" --delay-ms "$1" --listen-host 127.0.0.2 "${mappings[@]}" >"$scratch/ftp_proxy.out" 2>&1 &
  pids+=($!)
  python3 "$root/bench/delay_proxy.py" --delay-ms "$1" "0:$KELVARIN_SSH_PORT" >"$scratch/ssh_proxy.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -qx ready "$scratch/ftp_proxy.out" 2>/dev/null && grep -qx ready "$scratch/ssh_proxy.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -qx ready "$scratch/ftp_proxy.out" && grep -qx ready "$scratch/ssh_proxy.out" \
    || { echo "delay proxy did not start" >&2; cat "$scratch"/*_proxy.out >&2; exit 1; }
  read -r ssh_proxy_port _ <"$scratch/ssh_proxy.out"
}

if [[ " $parts " == *" loopback "* ]]; then
  walks "" 2000 3 127.0.0.1 "$KELVARIN_SSH_PORT" 1.0
fi

if [[ " $parts " == *" delay "* ]]; then
  start_proxies 10
  walks ", 10 ms delay each way" 200 1 127.0.0.2 "$ssh_proxy_port" 0.8
fi
if [[ " $parts " == *" parallel "* ]]; then
  # Many small files through 25 ms each way: ours with 4 connections beside lftp mirror with
  # one and with --parallel=4, FTP and SFTP, up and down (one run each).
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
  start_proxies 25
  files=200 host=127.0.0.2
  src="$scratch/src_par" dl="$scratch/down"
  rm -rf "$src" && make_tree "$src/up" "$files"
  rm -rf "$ftp_work/down" "$ssh_work/down"
  cp -r "$src/up" "$ftp_work/down" && chown -R "$ftp_user" "$ftp_work/down"
  cp -r "$src/up" "$ssh_work/down" && chown -R "$ssh_user" "$ssh_work/down"
  clear_par() {
    local out
    for out in "$ftp_work/up" "$ssh_work/up" "$dl"; do
      if [ -e "$out" ]; then same_tree "$src/up" "$out"; rm -rf "$out"; fi
    done
  }
  lftp_sftp() {  # parallel commands
    lftp -u "$ssh_user,$KELVARIN_SSH_PASSWORD" -p "$ssh_proxy_port" \
      -e "set cmd:fail-exit yes; set net:max-retries 1; set xfer:clobber yes; set sftp:auto-confirm yes; set sftp:connect-program 'ssh -a -x -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null'; $2; quit" \
      "sftp://$KELVARIN_SSH_HOST" >/dev/null
  }
  for dir in up down; do
    for proto in ftp sftp; do
      if [ "$proto" = ftp ]; then
        ours() { KELVARIN_BENCH_STREAMS=4 KELVARIN_FTP_HOST=$host "$bin/bench_remote_walk" ftp "$1" "$2" "$3" >/dev/null; }
        peer() { lftp_run "$host" "$1"; }
        there=$ftp_rel
      else
        ours() { KELVARIN_BENCH_STREAMS=4 KELVARIN_SSH_PORT=$ssh_proxy_port "$bin/bench_remote_walk" sftp "$1" "$2" "$3" >/dev/null; }
        peer() { lftp_sftp "" "$1"; }
        there=$ssh_work
      fi
      if [ "$dir" = up ]; then
        ours_par() { ours upload "$src/up" "$there"; }
        one() { peer "mirror -R $src/up $there/up"; }
        four() { peer "mirror -R --parallel=4 $src/up $there/up"; }
      else
        ours_par() { ours download "$there/down" "$scratch"; }
        one() { peer "mirror $there/down $dl"; }
        four() { peer "mirror --parallel=4 $there/down $dl"; }
      fi
      clear_par; a=$(elapsed_ms ours_par)
      clear_par; b=$(elapsed_ms one)
      clear_par; c=$(elapsed_ms four)
      clear_par
      if [ -e "$scratch/differ" ]; then a=failed; rm -f "$scratch/differ"; fi
      label="$(echo "$proto" | tr a-z A-Z) $([ "$dir" = up ] && echo upload || echo download) of $files files of 1 KiB, 25 ms delay each way, 4 connections"
      report "$label" "$files" "$a" "$b" "lftp mirror (one stream)" 3.0
      report "$label" "$files" "$a" "$c" "lftp mirror --parallel=4" 1.0
    done
  done
fi
exit "$status"
