#!/bin/sh
# isolate.sh [--tmp] [--shm] [--ipc] [--net] [--pid] [--session-bus]
#            [--empty-opt] [--empty-apps | --fresh-opt] [--hosts name,...]
#            -- command [argument...]
#
# Runs a test command in private namespaces, so that tests never meet each
# other, the user's session, or an installed client, pop-up or key tool:
#   --tmp          a fresh /tmp (a checkout or build folder that lies under
#                  /tmp: this script, the working folder or any path among
#                  the arguments, is carried over), a fresh /var/lib/xkb,
#                  where X servers keep compiled keymaps by display number,
#                  and an empty /run/user, so that no user has a runtime
#                  folder until the test makes one
#   --shm          a fresh /dev/shm (POSIX semaphores and shared memory)
#   --ipc          a private System V IPC namespace
#   --net          a private network namespace: only the loopback, up (X
#                  servers also listen on abstract sockets)
#   --pid          a private PID namespace with its own /proc, so that
#                  programs that find each other by name (pidof) see only
#                  the test's processes; how each of them ended is checked
#                  (process_ends.py beside this script: a process that a
#                  crash signal ended fails the run; what still runs when
#                  the command has ended gets 5 s, then SIGTERM, then
#                  SIGKILL, and is checked too; needs root)
#   --session-bus  a private D-Bus session bus (dbus-run-session), without
#                  the accessibility bus that GTK and WebKit would have it
#                  start (NO_AT_BRIDGE=1): its services outlive the test
#                  and hold ctest's output pipe; and a fresh cache folder
#                  (XDG_CACHE_HOME) in the private /tmp (implies --tmp), since
#                  without a runtime folder the services that the bus
#                  starts (WebKit asks it for the accessibility bus anyway)
#                  bind their sockets there, in ~/.cache/at-spi/bus and
#                  ~/.cache/dconf, where every other test's would meet them
#   --empty-opt    an empty, private /opt/apps/tuvk-marovia-native (where
#                  it or /opt/apps is missing, it is made in the private
#                  mount namespace only, over a copy of /opt's entries:
#                  nothing is made on the machine)
#   --empty-apps   an empty, private /opt/apps (the browser client's program
#                  folder among others; made the same way when missing)
#                  holding only an empty tuvk-marovia-native; implies
#                  --empty-opt
#   --fresh-opt    all of /opt on a fresh, empty tmpfs (for a staged install
#                  of the whole system)
#   --hosts names  a private /etc/hosts that also resolves these host names
#                  (comma-separated) to 127.0.0.1, for tests of sites by
#                  name (cookie domains) on the loopback; with --net the
#                  loopback also gets the address 192.0.2.1/32, since name
#                  look-ups that ask for configured addresses only (GLib's,
#                  WebKit's) find nothing where the loopback has none but
#                  its own
# Where a namespace, a mount or a helper program cannot be had, it says why
# and exits with status 125 without running the command: a test never runs
# unisolated.
me=isolate.sh
usage() {
  sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
refuse() {
  echo "$me: $*; not running the test unisolated" >&2
  exit 125
}

tmp=0 shm=0 ipc=0 net=0 pid=0 bus=0 opt=0 apps=0 hosts=""
while [ $# -gt 0 ]; do
  case "$1" in
    --hosts) [ $# -gt 1 ] || usage
             case "$2" in *[!A-Za-z0-9.,-]*|"") echo "$me: --hosts takes host names, comma-separated" >&2; usage ;; esac
             hosts=$2; shift ;;
    --tmp) tmp=1 ;;
    --shm) shm=1 ;;
    --ipc) ipc=1 ;;
    --net) net=1 ;;
    --pid) pid=1 ;;
    --session-bus) bus=1; tmp=1 ;;
    --empty-opt) opt=1 ;;
    --empty-apps) opt=1; apps=1 ;;
    --fresh-opt) opt=2 ;;
    --) shift; break ;;
    *) echo "$me: unknown option $1" >&2; usage ;;
  esac
  shift
done
[ $# -gt 0 ] || usage

flags=""
if [ $tmp = 1 ] || [ $shm = 1 ] || [ $opt != 0 ] || [ $pid = 1 ] || [ -n "$hosts" ]; then
  flags="--mount --propagation private"
fi
[ $ipc = 1 ] && flags="$flags --ipc"
[ $net = 1 ] && flags="$flags --net"
[ $pid = 1 ] && flags="$flags --pid --fork --kill-child --mount-proc"
if [ -n "$flags" ] && [ "$(id -u)" != 0 ]; then flags="--map-root-user $flags"; fi

if [ $pid = 1 ] && ! command -v python3 >/dev/null 2>&1; then
  refuse "python3 is missing to check how the test's processes end"
fi
if [ $bus = 1 ] && ! command -v dbus-run-session >/dev/null 2>&1; then
  refuse "dbus-run-session is missing (package dbus-daemon)"
fi
if [ $net = 1 ] && ! command -v ip >/dev/null 2>&1; then
  refuse "ip is missing (package iproute2) to bring the loopback up"
fi
if [ -n "$flags" ]; then
  # shellcheck disable=SC2086
  why=$(unshare $flags -- true 2>&1) || refuse "cannot create the namespaces (unshare $flags): $why"
fi

here=$(cd "$(dirname "$0")" && pwd)
# In a PID namespace of its own the command (and its session bus) runs under
# the check of how every process of the namespace ends.
check=""
[ $pid = 1 ] && check="$here/process_ends.py"

# Folders under /tmp that the command needs, by their top-level folder.
keep=""
if [ $tmp = 1 ]; then
  for p in "$here" "$PWD" "$@"; do
    case "$p" in
      /tmp/?*) top=$(printf '%s\n' "$p" | cut -d/ -f1-3)
               case " $keep " in *" $top "*) ;; *) keep="$keep $top" ;; esac ;;
    esac
  done
fi

inside='
refuse() { echo "isolate.sh: $*; not running the test unisolated" >&2; exit 125; }
tmp=$1 shm=$2 net=$3 bus=$4 opt=$5 apps=$6 keep=$7 check=$8 hosts=$9
shift 9
if [ "$tmp" = 1 ]; then
  hold=""
  if [ -n "$keep" ]; then
    # The folders to carry over wait outside /tmp while it is replaced.
    hold=$(mktemp -d /var/tmp/isolate.XXXXXX) || refuse "no folder in /var/tmp"
    for t in $keep; do
      mkdir -p "$hold$t" && mount --bind "$t" "$hold$t" || refuse "cannot carry $t over"
    done
  fi
  mount -t tmpfs -o mode=1777 tmpfs /tmp || refuse "cannot mount a private /tmp"
  for t in $keep; do
    mkdir -p "$t" && mount --bind "$hold$t" "$t" && umount "$hold$t" && rmdir "$hold$t" ||
      refuse "cannot carry $t over"
  done
  [ -z "$hold" ] || rmdir "$hold/tmp" "$hold"
  if [ -d /var/lib/xkb ]; then
    mount -t tmpfs tmpfs /var/lib/xkb || refuse "cannot mount a private /var/lib/xkb"
  fi
  mkdir -p /run/user && mount -t tmpfs -o mode=0755 tmpfs /run/user || refuse "cannot mount an empty /run/user"
fi
if [ "$shm" = 1 ]; then
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm || refuse "cannot mount a private /dev/shm"
  # Tests may change this /dev/shm (testsupport::ReadOnlyShm).
  TUVK_PRIVATE_SHM=1; export TUVK_PRIVATE_SHM
fi
# private_folder <folder>: makes the folder exist in this mount namespace
# only. Where it is missing, the nearest folder above it that exists is
# covered by a tmpfs holding the same entries (bound in), and the missing
# folders are made there: a mount point made on the machine would outlive
# the test.
private_folder() {
  [ -d "$1" ] && return 0
  top=$1
  while [ ! -d "$(dirname "$top")" ]; do top=$(dirname "$top"); done
  base=$(dirname "$top")
  [ "$base" != / ] || return 1
  seen=$(mktemp -d /var/tmp/isolate.XXXXXX) || return 1
  mount --rbind "$base" "$seen" &&
    mount -t tmpfs -o "mode=$(stat -c %a "$seen")" tmpfs "$base" || return 1
  for entry in "$seen"/* "$seen"/.[!.]* "$seen"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    if [ -L "$entry" ]; then
      cp -P "$entry" "$base/$name"
    elif [ -d "$entry" ]; then
      mkdir "$base/$name" && mount --rbind "$entry" "$base/$name"
    else
      touch "$base/$name" && mount --bind "$entry" "$base/$name"
    fi || return 1
  done
  umount -l "$seen" && rmdir "$seen" && mkdir -p "$1"
}
if [ "$apps" = 1 ]; then
  private_folder /opt/apps && mount -t tmpfs -o mode=0755 tmpfs /opt/apps ||
    refuse "cannot mount an empty /opt/apps"
fi
if [ "$opt" = 1 ]; then
  private_folder /opt/apps/tuvk-marovia-native &&
    mount -t tmpfs -o mode=0755 tmpfs /opt/apps/tuvk-marovia-native ||
    refuse "cannot mount an empty /opt/apps/tuvk-marovia-native"
fi
if [ "$opt" = 2 ]; then
  mount -t tmpfs -o mode=0755 tmpfs /opt || refuse "cannot mount a fresh /opt"
fi
if [ "$net" = 1 ]; then
  ip link set lo up || refuse "cannot bring the loopback up"
fi
if [ -n "$hosts" ]; then
  # The bind mount keeps the file after its name is gone.
  list=$(mktemp /tmp/isolate-hosts.XXXXXX) || refuse "no file for a private /etc/hosts"
  { cat /etc/hosts 2>/dev/null; echo "127.0.0.1 $(echo "$hosts" | tr "," " ")"; } >"$list" &&
    chmod 0644 "$list" && mount --bind "$list" /etc/hosts || refuse "cannot mount a private /etc/hosts"
  rm -f "$list"
  if [ "$net" = 1 ]; then
    ip address add 192.0.2.1/32 dev lo || refuse "cannot give the loopback an address for name look-ups"
  fi
fi
if [ "$bus" = 1 ]; then
  # Gone with the private /tmp when the run ends.
  XDG_CACHE_HOME=$(mktemp -d /tmp/isolate-cache.XXXXXX) || refuse "no private cache folder"
  NO_AT_BRIDGE=1; export NO_AT_BRIDGE XDG_CACHE_HOME
  set -- dbus-run-session -- "$@"
fi
[ -z "$check" ] || exec python3 "$check" -- "$@"
exec "$@"'

if [ -n "$flags" ]; then
  # shellcheck disable=SC2086
  exec unshare $flags -- /bin/sh -c "$inside" isolate "$tmp" "$shm" "$net" "$bus" "$opt" "$apps" "$keep" "$check" "$hosts" "$@"
fi
exec /bin/sh -c "$inside" isolate "$tmp" "$shm" "$net" "$bus" "$opt" "$apps" "$keep" "$check" "$hosts" "$@"
