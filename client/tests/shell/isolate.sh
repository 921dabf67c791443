#!/bin/sh
# Runs a command in private mount, IPC and network namespaces, with fresh
# /tmp and /dev/shm, on a private session bus. The client's lock file and
# semaphore names are machine-wide, and X servers also listen on abstract
# sockets, which only a network namespace keeps apart; X servers also keep
# their compiled keymaps in /var/lib/xkb by display number. This keeps tests
# away from each other and from a client running on the machine. The test
# program brings the namespace's loopback up itself. The fresh /tmp (with a
# checkout under /tmp carried over) comes from testing/private-tmp.sh.
set -e
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" = 0 ]; then userns=""; else userns="--map-root-user"; fi
exec unshare $userns --ipc --net -- "$here/../../../testing/private-tmp.sh" /bin/sh -c '
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm &&
  { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } &&
  HARBROW_TEST_ISOLATED=1 exec dbus-run-session -- "$@"' isolate "$@"
