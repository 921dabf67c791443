#!/bin/sh
# Runs a command in private mount and IPC namespaces, with fresh /tmp and
# /dev/shm, on a private session bus. The client's lock file and semaphore
# names are machine-wide; this keeps tests away from each other and from a
# client running on the machine.
set -e
if [ "$(id -u)" = 0 ]; then userns=""; else userns="--map-root-user"; fi
exec unshare $userns --mount --ipc --propagation private -- /bin/sh -c '
  mount -t tmpfs -o mode=1777 tmpfs /tmp &&
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm &&
  HARBROW_TEST_ISOLATED=1 exec dbus-run-session -- "$@"' isolate "$@"
