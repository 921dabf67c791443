#!/bin/sh
# Runs a command in a private mount namespace with a fresh /tmp, for tests
# whose file names in /tmp are fixed (the PIN pop-up's pipes, lock files).
# A checkout or build folder that itself lies under /tmp (this script, the
# working folder or any path among the arguments) is carried over into the
# fresh /tmp. Where no namespace can be had, the command runs as it is.
here=$(cd "$(dirname "$0")" && pwd)
keep=""
for p in "$here" "$PWD" "$@"; do
  case "$p" in
    /tmp/?*) top=$(printf '%s\n' "$p" | cut -d/ -f1-3)
             case " $keep " in *" $top "*) ;; *) keep="$keep $top" ;; esac ;;
  esac
done
if [ "$(id -u)" = 0 ]; then userns=""; else userns="--map-root-user"; fi
if ! unshare $userns --mount true 2>/dev/null; then exec "$@"; fi
exec unshare $userns --mount --propagation private -- /bin/sh -c '
  keep=$1; shift
  hold=""
  if [ -n "$keep" ]; then
    hold=$(mktemp -d /var/tmp/private-tmp.XXXXXX)
    for t in $keep; do mkdir -p "$hold$t" && mount --bind "$t" "$hold$t"; done
  fi
  mount -t tmpfs -o mode=1777 tmpfs /tmp &&
  for t in $keep; do mkdir -p "$t" && mount --bind "$hold$t" "$t"; done &&
  exec "$@"' private-tmp "$keep" "$@"
