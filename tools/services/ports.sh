# Sourced by the service scripts (not a service: it is not executable).
#
# Ports for test servers come from below the kernel's ephemeral range: outgoing
# connections are given ports from that range, so one of them can take a port between
# the moment it was found free and the moment the server binds it. Below the range only
# another server can take it, and the caller then starts again on another port.

declare -A picked_ports=()

# Sets picked_port to a port nobody listens on, not in the ephemeral range and not handed
# out by this script before. Status 1 when none is found. (Not in a $(...): the ports
# handed out are remembered in this shell.)
pick_port() {
  local lo hi from to p i
  read -r lo hi </proc/sys/net/ipv4/ip_local_port_range
  if ((lo > 12000)); then
    from=10000 to=$((lo - 1))
  else
    from=$((hi + 1)) to=65535
  fi
  for ((i = 0; i < 500; i++)); do
    p=$((from + (RANDOM * 32768 + RANDOM) % (to - from + 1)))
    [ -z "${picked_ports[$p]:-}" ] || continue
    [ -z "$(ss -ltnH "sport = :$p")" ] || continue
    picked_ports[$p]=1
    picked_port=$p
    return 0
  done
  echo "no free port between $from and $to" >&2
  return 1
}

# A process that runs (an exited one not yet reaped does not count).
process_alive() {
  local st
  st=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$st" ] && [ "${st:0:1}" != Z ]
}

# Waits until every port listens while the process runs, then a moment longer: a server
# that lost its port to another program exits right after trying to bind. Status 1 when
# the process ended or the ports never listened (about 10 s).
listening_and_alive() {  # pid port...
  local pid=$1 i port ok
  shift
  for ((i = 0; i < 100; i++)); do
    process_alive "$pid" || return 1
    ok=1
    for port in "$@"; do
      [ -n "$(ss -ltnH "sport = :$port")" ] || { ok=0; break; }
    done
    if ((ok)); then
      sleep 0.3
      process_alive "$pid"
      return
    fi
    sleep 0.1
  done
  return 1
}
