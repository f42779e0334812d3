# Sourced by tools/install-deps.sh: apt-get that waits while another
# program uses apt (an update, unattended-upgrades, a package manager)
# instead of stopping at once on its lock, and says so in French.
#   apt_get ARGS...    apt-get ARGS through $SUDO, once apt's locks are free
#   OSTREL_APT_LOCK_WAIT  how long to wait for them, in seconds (600)

# The locks apt and dpkg take while they work, where apt's configuration
# puts them (APT_CONFIG is honoured).
apt_lock_files() {
  local LISTS=/var/lib/apt/lists/ ARCHIVES=/var/cache/apt/archives/ STATUS=/var/lib/dpkg/status
  eval "$(apt-config shell LISTS Dir::State::Lists/d ARCHIVES Dir::Cache::Archives/d STATUS Dir::State::status/f 2>/dev/null)"
  printf '%s\n' "${STATUS%/*}/lock-frontend" "${STATUS%/*}/lock" "${LISTS%/}/lock" "${ARCHIVES%/}/lock"
}

# "PID NAME" of a process that holds one of them, or nothing. The kernel
# lists every lock in /proc/locks with the holder's pid and the file's
# device (major:minor in hexadecimal) and inode; no privilege is needed.
apt_lock_holder() {
  local file dev ino key pid name
  while IFS= read -r file; do
    [ -e "$file" ] || continue
    read -r dev ino < <(stat -L -c '%d %i' "$file") || continue
    key=$(printf '%02x:%02x:%s' $(( ((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff) )) \
      $(( (dev & 0xff) | ((dev >> 12) & ~0xff) )) "$ino")
    # Lines with "->" are programs waiting for a lock, not holding it.
    pid=$(awk -v key="$key" '$2 != "->" { for (i = 2; i <= NF; i++) if ($i == key) { print $(i - 1); exit } }' /proc/locks)
    [ -n "$pid" ] || continue
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || name=""
    echo "$pid $name"
    return
  done < <(apt_lock_files)
}

apt_holder_text() {
  local pid="${1%% *}" name="${1#* }"
  if [ -n "$name" ] && [ "$name" != "$1" ]; then echo "« $name » (processus $pid)"; else echo "un autre programme"; fi
}

# Waits while apt's locks are held, from SECONDS=$1 for at most $2 seconds.
apt_wait_for_locks() {
  local holder said=""
  while holder=$(apt_lock_holder) && [ -n "$holder" ]; do
    if (( SECONDS - $1 >= $2 )); then
      echo "apt est toujours utilisé par $(apt_holder_text "$holder") après $(( ($2 + 59) / 60 )) min : rien n’a été installé. Relance la commande quand il aura fini." >&2
      return 1
    fi
    if [ "$holder" != "$said" ]; then
      echo "En attente d’apt : $(apt_holder_text "$holder") l’utilise ; l’installation reprend dès qu’il aura fini (au plus $(( ($2 + 59) / 60 )) min)…"
      said="$holder"
    fi
    sleep 1
  done
}

apt_get() {
  local start=$SECONDS limit="${OSTREL_APT_LOCK_WAIT:-600}" err status
  err=$(mktemp)
  while :; do
    apt_wait_for_locks "$start" "$limit" || { rm -f "$err"; return 1; }
    $SUDO apt-get "$@" 2>"$err" && status=0 || status=$?
    # Taken between the look and apt-get's own start: wait again. apt's
    # own message about it (in English or French) is not shown.
    if (( status != 0 && SECONDS - start < limit )) && { [ -n "$(apt_lock_holder)" ] ||
        grep -q -e 'Could not get lock' -e 'Unable to lock' -e "Impossible d'obtenir le verrou" \
          -e 'Impossible de verrouiller' "$err"; }; then
      sleep 1
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$status"
  done
}
