# Sourced by the scripts that start pcscd (directly or through the tests).
# pcscd runs once per machine, so every user of the virtual readers holds
# this lock while pcscd runs; a flock on the file, released when its holder
# ends, whatever way it ends.
readonly READERS_LOCK=/tmp/ostrel-virtual-readers.lock

# The pid of the process that holds the lock, or "unknown".
readers_lock_holder() {
  local inode
  inode=$(stat -c %i "$READERS_LOCK" 2>/dev/null) || {
    echo unknown
    return
  }
  # "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"; waiters
  # have "->" in the second field.
  awk -v inode="$inode" '
    $2 == "FLOCK" { n = split($6, id, ":"); if (id[n] == inode) { print $5; found = 1; exit } }
    END { if (!found) print "unknown" }' /proc/locks
}

# with_readers_lock COMMAND...: runs the command while holding the lock,
# saying who holds it while it waits. The command does not inherit the lock,
# so a pcscd it leaves behind cannot keep it.
with_readers_lock() {
  local status=0
  flock --nonblock --conflict-exit-code 75 --close "$READERS_LOCK" "$@" ||
    status=$?
  [[ $status == 75 ]] || return $status
  echo "waiting for the virtual readers, held by pid $(readers_lock_holder)" >&2
  flock --close "$READERS_LOCK" "$@"
}

# hold_readers_lock FD: takes the lock on file descriptor FD for the rest of
# the script. Start long-lived children with FD closed (`cmd FD>&-`).
hold_readers_lock() {
  local fd=$1
  eval "exec $fd>>\"\$READERS_LOCK\"" 2>/dev/null ||
    eval "exec $fd<\"\$READERS_LOCK\""
  if ! flock --nonblock "$fd"; then
    echo "waiting for the virtual readers, held by pid $(readers_lock_holder)" >&2
    flock "$fd"
  fi
}
