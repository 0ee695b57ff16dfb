# shellcheck shell=bash
# Shared by scripts/slurm/start, stop and run-array: a throw-away single-node
# Slurm cluster whose every file (configuration, munge key and socket, state,
# spool, logs, pid files, job outputs) lives under one directory.
#
# Layout of a cluster directory:
#   .velkstan-slurm   marker: stop wipes only directories that carry it
#   env.sh            sourced by callers: SLURM_CONF and PATH for the clients
#   etc/slurm.conf    the configuration
#   munge/            key (mode 600), socket, pid, log; world-executable so
#                     that job processes can reach the socket
#   ctld/ spool/      slurmctld's state and slurmd's spool
#   log/              daemon logs; run/ their pid files
#   jobs/             task outputs written by run-array
set -euo pipefail

SLURM_PACKAGES=(slurmctld slurmd slurm-client munge)
# shellcheck disable=SC2034  # used by the scripts that source this file
SLURM_MARKER=.velkstan-slurm
# Status of a script that cannot run here (no root, no packages, no free
# port): the caller reports a skip, not a failure.
SLURM_SKIP=77

slurm_say() { printf '%s: %s\n' "${0##*/}" "$*" >&2; }
slurm_die() { slurm_say "$*"; exit 1; }
slurm_skip() { slurm_say "skipped: $*"; exit "$SLURM_SKIP"; }

# Seconds since the epoch with a fraction, for the phase timings.
slurm_now() { date +%s.%N; }
slurm_elapsed() { awk -v a="$1" -v b="$(slurm_now)" 'BEGIN { printf "%.2f", b - a }'; }

slurm_missing_packages() {
  local pkg
  for pkg in "${SLURM_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || printf '%s\n' "$pkg"
  done
}

# Installs what is missing with apt-get (root only); anything that keeps the
# packages from being there is a skip, not a failure. The package index is
# refreshed only when an install from the current one fails.
slurm_need_packages() {
  local missing
  missing="$(slurm_missing_packages | tr '\n' ' ')"
  missing="${missing% }"
  [ -z "$missing" ] && return 0
  [ "$(id -u)" -eq 0 ] || slurm_skip "the packages $missing are missing and only root can install them"
  local start
  start="$(slurm_now)"
  slurm_say "installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  if ! apt-get install -y -qq --no-install-recommends $missing >/dev/null 2>&1; then
    apt-get update -qq >/dev/null 2>&1 || true
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >&2 ||
      slurm_skip "apt-get could not install $missing"
  fi
  slurm_say "installed in $(slurm_elapsed "$start") s"
}

# True when a cgroup file system (v1 or v2) is mounted, as MOUNTS (default:
# /proc/self/mounts) lists them. Debian's slurmd 22.05 sets up its cgroup
# support when it starts, even with every cgroup plugin unused, and stops
# without one; a fresh container or a chroot often has none.
slurm_have_cgroups() {
  awk '$3 == "cgroup" || $3 == "cgroup2" { found = 1 } END { exit !found }' "${1:-/proc/self/mounts}" 2>/dev/null
}

# The file a daemon's /proc/PID/exe names: Debian installs the Slurm daemons
# under other names (slurmctld-wlm, ...) behind alternatives links.
slurm_exe() { readlink -f "/usr/sbin/$1"; }

# True when process PID is alive (not a zombie) and runs the executable EXE,
# so that a pid file left by a dead daemon never names a stranger.
slurm_alive() {
  local pid="$1" exe="$2" state
  [ -n "$pid" ] && [ -r "/proc/$pid/stat" ] || return 1
  state="$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" || return 1
  [ "$state" != Z ] || return 1
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$exe" ]
}

# slurm_cluster_pids DIR EXE: live processes running EXE that belong to the
# cluster in DIR. The Slurm daemons, slurmstepd among them, are started with
# the cluster's SLURM_CONF in their environment; munged with its socket in
# its arguments. Other clusters on the machine are left alone.
slurm_cluster_pids() {
  local dir="$1" exe="$2" proc pid
  for proc in /proc/[0-9]*; do
    pid="${proc#/proc/}"
    # -ef compares the files themselves, without a process per candidate.
    [ "$proc/exe" -ef "$exe" ] 2>/dev/null || continue
    slurm_alive "$pid" "$exe" || continue
    if tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "SLURM_CONF=$dir/etc/slurm.conf" ||
      tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qxF -- "--socket=$dir/munge/munge.socket.2"; then
      printf '%s\n' "$pid"
    fi
  done
}

# slurm_end EXE PID...: SIGTERM to each live PID running EXE, up to 5 s for
# them to go, then SIGKILL. Fails if one survives.
slurm_end() {
  local exe="$1" pid i live
  shift
  for pid in "$@"; do
    slurm_alive "$pid" "$exe" && kill -TERM "$pid" 2>/dev/null || true
  done
  for i in $(seq 50); do
    live=()
    for pid in "$@"; do slurm_alive "$pid" "$exe" && live+=("$pid"); done
    [ "${#live[@]}" -eq 0 ] && return 0
    [ "$i" -eq 25 ] && kill -KILL "${live[@]}" 2>/dev/null || true
    sleep 0.1
  done
  slurm_say "could not end ${exe##*/} (pid ${live[*]})"
  return 1
}

# Ports in use by any TCP socket on this machine, in any state, one a line.
slurm_used_ports() {
  awk 'FNR > 1 {
    split($2, a, ":"); h = toupper(a[2]); n = 0
    for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1
    print n
  }' /proc/net/tcp /proc/net/tcp6 2>/dev/null || true
}

# slurm_free_ports N: N distinct ports that no socket uses, below the kernel's
# range of ephemeral ports so that no outgoing connection takes one meanwhile.
slurm_free_ports() {
  local want="$1" low=10000 high=32767 used port tries=0 chosen=()
  if [ -r /proc/sys/net/ipv4/ip_local_port_range ]; then
    read -r eph _ </proc/sys/net/ipv4/ip_local_port_range
    [ "$eph" -gt $((low + 1000)) ] && high=$((eph - 1))
  fi
  used=" $(slurm_used_ports | tr '\n' ' ') "
  while [ "${#chosen[@]}" -lt "$want" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || return 1
    port=$((low + (RANDOM * 32768 + RANDOM) % (high - low + 1)))
    case "$used" in *" $port "*) continue ;; esac
    used="$used$port "
    chosen+=("$port")
  done
  printf '%s\n' "${chosen[@]}"
}

# slurm_dir [DIR]: the cluster directory from the argument or
# $VELKSTAN_SLURM_DIR, made absolute.
slurm_dir() {
  local dir="${1:-${VELKSTAN_SLURM_DIR:-}}"
  [ -n "$dir" ] || slurm_die "no cluster directory: give it as the argument or in VELKSTAN_SLURM_DIR"
  case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
  printf '%s\n' "${dir%/}"
}

# Client commands bounded in time: a dead controller makes them retry for a
# long while otherwise.
slurm_client() { timeout 15 "$@"; }
