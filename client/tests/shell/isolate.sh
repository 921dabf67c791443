#!/bin/sh
# Runs a command in private mount, IPC and network namespaces, with fresh
# /tmp and /dev/shm, on a private session bus. The client's lock file and
# semaphore names are machine-wide, and X servers also listen on abstract
# sockets, which only a network namespace keeps apart; X servers also keep
# their compiled keymaps in /var/lib/xkb by display number. This keeps tests
# away from each other and from a client running on the machine. The test
# program brings the namespace's loopback up itself.
#
# A checkout or build folder that itself lies under /tmp (the command, this
# script or the working folder) is carried over into the fresh /tmp.
set -e
if [ "$(id -u)" = 0 ]; then userns=""; else userns="--map-root-user"; fi
here=$(cd "$(dirname "$0")" && pwd)
keep=""
for p in "$here" "$1" "$PWD"; do
  case "$p" in
    /tmp/?*) top=$(printf '%s\n' "$p" | cut -d/ -f1-3)
             case " $keep " in *" $top "*) ;; *) keep="$keep $top" ;; esac ;;
  esac
done
exec unshare $userns --mount --ipc --net --propagation private -- /bin/sh -c '
  keep=$1; shift
  hold=""
  if [ -n "$keep" ]; then
    hold=$(mktemp -d /var/tmp/isolate.XXXXXX)
    for t in $keep; do mkdir -p "$hold$t" && mount --bind "$t" "$hold$t"; done
  fi
  mount -t tmpfs -o mode=1777 tmpfs /tmp &&
  for t in $keep; do mkdir -p "$t" && mount --bind "$hold$t" "$t"; done &&
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm &&
  { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } &&
  HARBROW_TEST_ISOLATED=1 exec dbus-run-session -- "$@"' isolate "$keep" "$@"
