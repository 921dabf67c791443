#!/bin/sh
# Checks testing/desktop/isolate.sh from outside: what a command sees inside
# each kind of isolation, and that a refused namespace fails the run instead
# of running the command unisolated (root without capabilities; an
# unprivileged user where the system gives it no user namespace).
#   isolate_test.sh <isolate.sh> isolation|session-bus|refused|fresh-opt|opt-folders|process-ends|survivors|hosts
isolate=$1
case_name=$2
failures=0
# carried_entries [path...]: the entries of /tmp that isolate.sh carries
# into its private /tmp, sorted, each followed by a space: the top folders
# under /tmp of the checkout, of the working folder and of the paths given.
carried_entries() {
  for p in "$(cd "$(dirname "$isolate")" && pwd)" "$PWD" "$@"; do
    case "$p" in /tmp/?*) echo "$p" | cut -d/ -f3 ;; esac
  done | LC_ALL=C sort -u | tr "\n" " "
}
check() {  # check <what> <expected> <actual>
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}

case "$case_name" in
isolation)
  # Things outside that the command must not see: a file in /tmp and in
  # /dev/shm, a System V segment, a running program, and an installed
  # client (in a mount namespace of this test, not on the machine).
  outside=$(mktemp /tmp/isolate-outside.XXXXXX)
  shm=$(mktemp /dev/shm/isolate-outside.XXXXXX)
  carried=$(mktemp -d /tmp/isolate-carried.XXXXXX)
  echo kept >"$carried/file"
  segment=$(ipcmk -M 4096 | awk '{print $NF}')
  cp /bin/sleep "$carried/isolate-probe-sleeper"
  "$carried/isolate-probe-sleeper" 60 &
  sleeper=$!
  report=$(unshare --mount --propagation private -- /bin/sh -c '
    mount -t tmpfs tmpfs /opt && mkdir -p /opt/apps/tuvk-marovia-native &&
    touch /opt/apps/tuvk-marovia-native/harbrow &&
    mkdir -p /run/user && mount -t tmpfs tmpfs /run/user && mkdir -m 0700 /run/user/0 &&
    exec "$@"' outer "$isolate" --tmp --shm --ipc --net --pid --empty-opt -- /bin/sh -c '
    echo "tmp=$(LC_ALL=C ls -A /tmp | tr "\n" " ")"
    echo "carried=$(cat "$1/file")"
    echo "shm=$(ls -A /dev/shm | wc -l)"
    echo "sysv=$(ipcs -m | grep -c "^0x")"
    echo "links=$(ip -o link | cut -d: -f2 | tr -d " " | tr "\n" " ")"
    echo "lo=$(ip -o link show lo | grep -c "[<,]UP[,>]")"
    echo "pidof=$(pidof isolate-probe-sleeper)"
    echo "ppid=$PPID"
    echo "opt=$(ls -A /opt/apps/tuvk-marovia-native | wc -l)"
    echo "runuser=$(ls -A /run/user | wc -l)"
    touch /tmp/made-inside' inside "$carried")
  status=$?
  kill "$sleeper" 2>/dev/null
  wait "$sleeper" 2>/dev/null
  ipcrm -m "$segment"
  echo "$report"
  check "the command ran" 0 "$status"
  check "/tmp holds only the carried folders" "tmp=$(carried_entries "$carried")" "$(echo "$report" | grep ^tmp=)"
  check "the carried folder keeps its files" "carried=kept" "$(echo "$report" | grep ^carried=)"
  check "/dev/shm is empty" "shm=0" "$(echo "$report" | grep ^shm=)"
  check "no System V segment from outside" "sysv=0" "$(echo "$report" | grep ^sysv=)"
  check "the network has only the loopback" "links=lo " "$(echo "$report" | grep ^links=)"
  check "the loopback is up" "lo=1" "$(echo "$report" | grep ^lo=)"
  check "pidof sees no outside program" "pidof=" "$(echo "$report" | grep ^pidof=)"
  check "the command runs under the namespace's first process" "ppid=1" "$(echo "$report" | grep ^ppid=)"
  check "/opt/apps/tuvk-marovia-native is empty" "opt=0" "$(echo "$report" | grep ^opt=)"
  check "no runtime folder from outside" "runuser=0" "$(echo "$report" | grep ^runuser=)"
  check "files made inside stay inside" "no" "$([ -e /tmp/made-inside ] && echo yes || echo no)"
  rm -f "$outside" "$shm"
  rm -rf "$carried"
  ;;
fresh-opt)
  # Outside, /opt holds an installed client (in a mount namespace of this
  # test); inside, /opt is empty and writable, and what the command writes
  # there stays inside.
  report=$(unshare --mount --propagation private -- /bin/sh -c '
    mount -t tmpfs tmpfs /opt && mkdir -p /opt/apps/harbrowmrv &&
    touch /opt/apps/harbrowmrv/outside &&
    "$@"
    echo "after=$(ls -A /opt/apps/harbrowmrv | tr "\n" " ")"' outer "$isolate" --fresh-opt -- /bin/sh -c '
    echo "opt=$(ls -A /opt | wc -l)"
    mkdir -p /opt/apps/harbrowmrv && touch /opt/apps/harbrowmrv/inside && echo "written=yes"')
  echo "$report"
  check "/opt is empty inside" "opt=0" "$(echo "$report" | grep ^opt=)"
  check "/opt is writable inside" "written=yes" "$(echo "$report" | grep ^written=)"
  check "outside keeps its /opt" "after=outside " "$(echo "$report" | grep ^after=)"
  ;;
opt-folders)
  # Outside, /opt has no apps folder (a /opt of this test, not the
  # machine's): inside, the empty folders asked for are there beside /opt's
  # other entries, and outside nothing was made for them.
  for option in --empty-opt --empty-apps; do
    report=$(unshare --mount --propagation private -- /bin/sh -c '
      mount -t tmpfs tmpfs /opt && mkdir /opt/other && touch /opt/other/file /opt/.hidden &&
        ln -s other /opt/link && "$@"
      echo "after=$(LC_ALL=C ls -A /opt | tr "\n" " ")"' outer "$isolate" "$option" -- /bin/sh -c '
      echo "opt=$(LC_ALL=C ls -A /opt | tr "\n" " ")"
      echo "other=$(ls /opt/link/)"
      echo "native=$(ls -A /opt/apps/tuvk-marovia-native | wc -l)"
      echo "apps=$(LC_ALL=C ls -A /opt/apps | tr "\n" " ")"')
    echo "$report"
    check "$option: /opt's entries stay inside" "opt=.hidden apps link other " "$(echo "$report" | grep ^opt=)"
    check "$option: their contents too" "other=file" "$(echo "$report" | grep ^other=)"
    check "$option: the key folder is there, empty" "native=0" "$(echo "$report" | grep ^native=)"
    check "$option: /opt/apps holds it alone" "apps=tuvk-marovia-native " "$(echo "$report" | grep ^apps=)"
    check "$option: nothing made outside" "after=.hidden link other " "$(echo "$report" | grep ^after=)"
  done
  ;;
hosts)
  # The names given resolve to the loopback inside, beside the machine's
  # own entries; the machine's /etc/hosts stays as it was.
  before=$(cat /etc/hosts)
  report=$("$isolate" --tmp --net --hosts bank.test,www.bank.test -- /bin/sh -c '
    echo "bank=$(getent hosts bank.test | head -n 1 | cut -d" " -f1)"
    echo "www=$(getent hosts www.bank.test | head -n 1 | cut -d" " -f1)"
    echo "other=$(getent hosts otherbank.test | head -n 1 | cut -d" " -f1)"
    echo "localhost=$(getent hosts localhost | head -n 1 | cut -d" " -f1)"
    echo "tmp=$(LC_ALL=C ls -A /tmp | tr "\n" " ")"
    echo "glib=$(getent ahostsv4 bank.test | head -n 1 | cut -d" " -f1)"')
  check "the command ran" 0 $?
  echo "$report"
  check "a name given resolves to the loopback" "bank=127.0.0.1" "$(echo "$report" | grep ^bank=)"
  check "every name given resolves" "www=127.0.0.1" "$(echo "$report" | grep ^www=)"
  check "another name does not" "other=" "$(echo "$report" | grep ^other=)"
  check "the machine's entries stay" "localhost=127.0.0.1" "$(echo "$report" | grep ^localhost=)"
  # Only what isolate.sh carries over (a checkout or build folder under
  # /tmp) is there; anything else is named.
  left=$(for entry in $(echo "$report" | sed -n 's/^tmp=//p'); do
    case " $(carried_entries)" in *" $entry "*) ;; *) printf '%s ' "$entry" ;; esac
  done)
  check "nothing is left in /tmp" "" "$left"
  # As GLib asks: only addresses of a kind the system has configured.
  check "a look-up for configured addresses finds it too" "glib=127.0.0.1" "$(echo "$report" | grep ^glib=)"
  check "the machine's /etc/hosts is unchanged" "yes" "$([ "$(cat /etc/hosts)" = "$before" ] && echo yes || echo no)"
  "$isolate" --hosts 'bank.test;touch /tmp/x' -- true 2>/dev/null
  check "a list that is not host names is an error" 2 $?
  ;;
process-ends)
  # In a PID namespace every process's end is checked, whoever reaps it: a
  # crash of an orphan (reaped by the namespace) and of a grandchild that
  # its parent reaps fails the run and is named; ends by SIGKILL and
  # SIGTERM (the tests' clean-ups) and exit statuses pass.
  [ "$(id -u)" = 0 ] || { echo "process accounting needs root"; exit 77; }
  run() {  # run <isolate options...> -- <script>: prints status and stderr
    out=$("$isolate" "$@" 2>&1 >/dev/null)
    echo "status=$? $(echo "$out" | grep '^isolate.sh:')"
  }
  both=$(run --tmp --pid -- /bin/sh -c '
    cp /bin/sleep /tmp/orphan-crasher && (/tmp/orphan-crasher 30 & echo $! >/tmp/p) &&
    sleep 0.2 && kill -SEGV "$(cat /tmp/p)"
    /bin/sh -c "cp /bin/sleep /tmp/reaped-crasher; /tmp/reaped-crasher 30 & sleep 0.2; kill -ABRT \$!; wait"
    sleep 0.5; exit 0')
  echo "$both"
  check "crashes fail a passing command" "status=1" "$(echo "$both" | grep -o '^status=[0-9]*')"
  check "the orphan's crash is named" 1 \
    "$(echo "$both" | grep -c 'orphan-crashe.* ended by signal 11 (SIGSEGV)')"
  check "the reaped grandchild's crash is named" 1 \
    "$(echo "$both" | grep -c 'reaped-crashe.* ended by signal 6 (SIGABRT)')"
  cleanups=$(run --tmp --pid --session-bus -- /bin/sh -c '
    sleep 30 & kill -KILL $!; sleep 30 & kill -TERM $!; wait; exit 3')
  check "kills and exit statuses pass; the command's status stays" "status=3 " "$cleanups"
  crashed=$(run --tmp --pid -- /bin/sh -c 'kill -SEGV $$')
  check "a crashed command keeps its status" "status=139" "$(echo "$crashed" | grep -o '^status=[0-9]*')"
  ;;
survivors)
  # What still runs in the PID namespace when the command has ended (a web
  # process on its way out after the client) is accounted too, within a
  # bound: a crash on its way out, or when the polite SIGTERM comes, fails
  # the run and is named; survivors that end by SIGTERM, or by SIGKILL
  # when they ignore it, pass, and the command's status stays.
  [ "$(id -u)" = 0 ] || { echo "process accounting needs root"; exit 77; }
  run() {  # run <isolate options...> -- <script>: prints status and stderr
    out=$("$isolate" "$@" 2>&1 >/dev/null)
    echo "status=$? $(echo "$out" | grep '^isolate.sh:')"
  }
  late=$(run --tmp --pid -- /bin/sh -c '
    cp /bin/sh /tmp/late-crasher
    (sleep 1; exec /tmp/late-crasher -c "$1") &
    exit 0' outer 'kill -SEGV $$')
  echo "$late"
  check "a survivor's crash fails a passing command" "status=1" "$(echo "$late" | grep -o '^status=[0-9]*')"
  check "the survivor's crash is named" 1 \
    "$(echo "$late" | grep -c 'late-crasher.* ended by signal 11 (SIGSEGV)')"
  check "a survivor that ends on its own is not signalled" 0 "$(echo "$late" | grep -c 'sent SIG')"
  at_term=$(run --tmp --pid -- /bin/sh -c '
    cp /bin/sh /tmp/term-crasher
    /tmp/term-crasher -c "$1" &
    exit 0' outer 'trap "kill -SEGV \$\$" TERM; while :; do sleep 1; done')
  echo "$at_term"
  check "a crash at the polite signal fails the run" "status=1" "$(echo "$at_term" | grep -o '^status=[0-9]*')"
  check "the crash at the polite signal is named" 1 \
    "$(echo "$at_term" | grep -c 'term-crasher.* ended by signal 11 (SIGSEGV)')"
  # The sleepers would outlast the test's time-out: the run ends only
  # because they are ended.
  start=$(date +%s)
  polite=$(run --tmp --pid -- /bin/sh -c 'sleep 300 & sleep 300 & exit 0')
  echo "$polite"
  check "survivors that end by SIGTERM pass" "status=0" "$(echo "$polite" | grep -o '^status=[0-9]*')"
  check "no crash among them" 0 "$(echo "$polite" | grep -c 'ended by signal')"
  check "the survivors are named with the polite signal" 1 \
    "$(echo "$polite" | grep -c 'sent SIGTERM: [0-9]* (sleep), [0-9]* (sleep)$')"
  check "SIGTERM sufficed" 0 "$(echo "$polite" | grep -c 'SIGKILL')"
  stubborn=$(run --tmp --pid -- /bin/sh -c 'trap "" TERM; sleep 300 & exit 3')
  echo "$stubborn"
  check "a survivor that ignores SIGTERM is killed; the command's status stays" "status=3" \
    "$(echo "$stubborn" | grep -o '^status=[0-9]*')"
  check "it is named with SIGKILL" 1 "$(echo "$stubborn" | grep -c 'sent SIGKILL: [0-9]* (sleep)$')"
  check "the survivors were ended, not waited for" yes \
    "$([ $(($(date +%s) - start)) -lt 200 ] && echo yes || echo no)"
  ;;
session-bus)
  outer_bus=${DBUS_SESSION_BUS_ADDRESS:-none}
  inner_bus=$("$isolate" --tmp --session-bus -- /bin/sh -c '
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetId >/dev/null && echo "$DBUS_SESSION_BUS_ADDRESS"')
  check "a bus answers inside" 0 $?
  check "the bus is not the outside one" "yes" \
    "$([ -n "$inner_bus" ] && [ "$inner_bus" != "$outer_bus" ] && echo yes || echo no)"
  check "the bus lives in the private /tmp" "no" \
    "$(path=${inner_bus#unix:path=}; [ -e "${path%%,*}" ] && echo yes || echo no)"
  # Two runs at once, each asking its bus for the accessibility bus (as
  # WebKit does): each gets its own, in its own cache folder, and neither
  # lands in the machine's (the first run holds until the second has asked).
  meet=$(mktemp -d /tmp/isolate-meet.XXXXXX)
  mkfifo "$meet/asked"
  exec 3<>"$meet/asked"  # the go-ahead never blocks, whether the first run reads it or not
  ask='dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress |
    sed -n "s/.*string \"unix:path=\([^,\"]*\).*/\1/p"'
  "$isolate" --session-bus -- /bin/sh -c "
    echo \"cache=\$XDG_CACHE_HOME\"; echo \"a11y=\$($ask)\"; read go <\"\$1/asked\"" \
    first "$meet" >"$meet/first" 2>/dev/null &
  held=$!
  second=$("$isolate" --session-bus -- /bin/sh -c "
    echo \"cache=\$XDG_CACHE_HOME\"; echo \"a11y=\$($ask)\"" 2>/dev/null)
  second_status=$?
  # Once the second has asked, the first may end: it has long asked
  # (its address is in its report) or asks now.
  echo go >&3
  wait "$held"
  first_status=$?
  exec 3>&-
  first=$(cat "$meet/first")
  echo "first: $first"; echo "second: $second"
  check "both runs ran" "0 0" "$first_status $second_status"
  a11y_first=$(echo "$first" | sed -n 's/^a11y=//p')
  a11y_second=$(echo "$second" | sed -n 's/^a11y=//p')
  cache_first=$(echo "$first" | sed -n 's/^cache=//p')
  check "the accessibility bus binds in the run's cache folder" yes \
    "$([ -n "$cache_first" ] && case "$a11y_first" in "$cache_first"/?*) echo yes ;; *) echo no ;; esac)"
  check "two runs do not share the accessibility bus" yes \
    "$([ -n "$a11y_second" ] && [ "$a11y_first" != "$a11y_second" ] && echo yes || echo no)"
  check "two runs do not share the cache folder" yes \
    "$([ -n "$cache_first" ] && [ "$cache_first" != "$(echo "$second" | sed -n 's/^cache=//p')" ] && echo yes || echo no)"
  check "the cache folder is gone after the run" no \
    "$([ -e "$cache_first" ] && echo yes || echo no)"
  rm -rf "$meet"
  ;;
refused)
  # Root without its capabilities cannot make namespaces.
  [ "$(id -u)" = 0 ] || { echo "needs root to drop capabilities"; exit 77; }
  marker=$(mktemp -u /tmp/isolate-refused.XXXXXX)
  for option in --tmp --shm --ipc --net --pid --empty-opt --empty-apps --fresh-opt; do
    message=$(setpriv --bounding-set=-all --inh-caps=-all -- \
      "$isolate" "$option" -- touch "$marker" 2>&1)
    status=$?
    check "$option refused: exit status" 125 "$status"
    check "$option refused: says so" 1 "$(echo "$message" | grep -c 'not running the test unisolated')"
    check "$option refused: the command did not run" "no" "$([ -e "$marker" ] && echo yes || echo no)"
    rm -f "$marker"
  done
  # An unprivileged user gets a user namespace where the system allows it,
  # and is refused otherwise; either way the command never sees the
  # machine's /tmp.
  # The user runs a copy outside /tmp: the checkout may be closed to it.
  marker=$(mktemp /tmp/isolate-unprivileged.XXXXXX)
  copy=$(mktemp /var/tmp/isolate.XXXXXX)
  cp "$isolate" "$copy" && chmod 755 "$copy"
  seen=$(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups -- \
    "$copy" --tmp -- /bin/sh -c 'ls -A /tmp | wc -l' 2>/dev/null)
  status=$?
  rm -f "$marker" "$copy"
  case "$status:$seen" in
    0:0) echo "ok: unprivileged user isolated through a user namespace" ;;
    125:) echo "ok: unprivileged user refused" ;;
    *) check "unprivileged user isolated or refused" "0:0 or 125:" "$status:$seen" ;;
  esac
  "$isolate" --bogus -- true 2>/dev/null
  check "an unknown option is an error" 2 $?
  "$isolate" --tmp 2>/dev/null
  check "a missing command is an error" 2 $?
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
[ "$failures" = 0 ]
