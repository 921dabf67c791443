#!/bin/bash
# The staged install of the emulator build in a fresh /opt, used by ordinary
# (non-root) users with fresh homes, each on a session bus and an emulated
# key of their own, under Xvfb with openbox. Runs inside
# testing/desktop/isolate.sh --tmp --shm --ipc --net --pid --fresh-opt, as
# root (to make the throwaway users):
#   1. a root-owned 0644 lock file at the machine-wide name of earlier
#      versions stops nobody;
#   2. the first user's first start, through the desktop entry's command,
#      reads the installed client_ec.cfg, fetches the bank list from the
#      local server at that address and the manifest's resource, restarts,
#      and shows the bank page with the key's certificates through zelq;
#      logs, config.ini, ssltype.db, the bank list and the resource are in
#      the user's own 0700 folder;
#   2b. while her client shows the page, an upgrade renames a new copy of
#      the installed harbrow over it; her later start through the installed
#      harbrowmrv.sh, with a user type and a URL, in her session, ends with
#      0: her running client wrote the type in her config.ini and loaded the
#      URL;
#   3. a second user (no runtime folder: its lock lies in /tmp, under the
#      name with its user id, as root's file holds the fixed one) starts
#      while the first runs, with a state of its own that the first cannot
#      read; then, while both run, the second puts semaphores open to all at
#      the first's answer-semaphore names and posts them: the first's page
#      still gets its cookies and the file it picks, and the first's client
#      never maps the second's objects (users_answer_semaphores.sh);
#   3c. a third user without a runtime folder, whose lock names (root's fixed
#      file, and the fallback with the user id, made by bob) are both another
#      user's: the client shows a dialog naming the file and its owner and
#      ends once it is answered;
#   3d. a new client of the first user's starts and runs the same page while
#      the second keeps segments of his own, handed to her, at the keys of
#      her client's shared records: her page gets its answers or her client
#      names him in a dialog and ends with 1; he reads nothing of hers and
#      her processes map none of his segments (users_shared_records.sh);
#   4. a package update: the package in the user's folder is replaced right
#      after the client checked its copy (the test build's hook), and the
#      installer (a stand-in pkexec) gets the checked bytes all the same;
#   6. (before 5) in a second session of the first user, with the desktop's
#      accessibility on, her windows read and worked as a screen reader
#      does (testing/desktop/atspi.py): the signature time-out she saves in
#      the installed key tool's dialog (over a machine default in /opt) is
#      the one her confirmation window counts down during a confirmed
#      signature (skf_confirm.py, verified with openssl), and a save into
#      her settings folder made unwritable shows why over the dialog, which
#      stays open, her file unchanged;
#   5. nothing under /opt changed.
#   users_end_to_end.sh <build folder> <work folder>
set -uo pipefail

build=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/layout_lib.sh"
source "$here/../../testing/demo/system.sh"
source "$here/users_answers_page.sh"
source "$here/users_answer_semaphores.sh"
source "$here/users_shared_records.sh"

[ "$(id -u)" = 0 ] || { echo "needs root to make the throwaway users"; exit 1; }
[ -d /opt ] && [ -z "$(ls -A /opt)" ] || { echo "needs an empty private /opt (isolate.sh --fresh-opt)"; exit 1; }

pids=()
cleanup() {
  # What the users' clients wrote, and what their keys were sent, for a
  # look after the run.
  for home in /tmp/users/alice /tmp/users/bob /tmp/users/carol; do
    [ -d "$home" ] || continue
    mkdir -p "$work/${home##*/}"
    cp -r "$home"/*.log "$home/.local/share/harbrowmrv/log" "$work/${home##*/}/" 2>/dev/null
    cp "$home/key/keyemu.log" "$work/${home##*/}/" 2>/dev/null
  done
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  pkill -u 61001,61002,61003 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
# What the users run of the source tree (key emulator, screen reader's
# script, signature check), where they can read it.
system_user_sources /tmp/users-sources platform/keyemu testing/desktop testing/demo testing/http_server \
  packaging/tests/skf_confirm.py || { fail "sources for the users"; finish; }
system_install "$build" "$work/stage" || { fail "install"; finish; }
cp -a "$work/stage/opt/." /opt/
bin=/opt/apps/harbrowmrv/files/bin
keydir=/opt/apps/tuvk-marovia-native
opt_state() {
  (cd /opt && find . -printf '%p %y %m %U %G %s %l\n' | sort &&
    find . -type f -print0 | sort -z | xargs -0 sha256sum)
}
# The machine's default settings an administrator may put beside the key
# libraries: a signature time-out that no user of this test chooses.
printf '{"Time": 90}\n' >"$keydir/config"
chmod 0644 "$keydir/config"
opt_before=$(opt_state)
entry=$(find "$work/stage" -name harbrowmrv.desktop | head -1)
read -r -a start_command < <(sed -n 's/^Exec=//p' "$entry")
[ ${#start_command[@]} -gt 0 ] || { fail "no Exec line in the desktop entry"; finish; }

# The bank list's address as the package installs it.
filekey=$(sed -n 's/^HARBROW_FILE_KEY:STRING=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
list_url=$(openssl enc -d -sm4-ecb -K "$filekey" -in "$bin/client_ec.cfg")
port=$(sed -n 's#^http://127\.0\.0\.1:\([0-9]*\)/files/[^/]*$#\1#p' <<<"$list_url")
[ -n "$port" ] || { echo "client_ec.cfg holds $list_url, not a local test address: not run"; exit 1; }
[ "${list_url##*/}" = "$(system_bank_list_name)" ] ||
  { echo "the bank list of this system is $(system_bank_list_name), the address names ${list_url##*/}"; exit 1; }

# Shared, read-only for the users: served files, dpkg's view of the staged
# install, the stand-in pkexec, the update hook, the key as udev sees it.
view=/tmp/view served=/tmp/served
mkdir -p -m 0755 "$view" "$served"
system_dpkg_view "$view" "$version"
cat >"$view/pkexec" <<'PKEXEC'
#!/bin/sh
# pkexec dpkg -i <package>: records what the installer was given. The
# record appears whole (renamed into place): the test reads it as soon as
# it is there.
[ "$1 $2" = "dpkg -i" ] || exit 127
{ echo "$3"; sha256sum <"$3" | cut -d' ' -f1; } >"$HOME/pkexec.log.part" &&
  mv "$HOME/pkexec.log.part" "$HOME/pkexec.log"
PKEXEC
cat >"$view/swap.sh" <<'SWAP'
#!/bin/sh
# The update hook: replaces the user's package right after its check.
printf 'swapped package\n' >"$1"
echo "$1" >"$HOME/swapped.log"
SWAP
chmod 0755 "$view/pkexec" "$view/swap.sh"
system_usb_device "$view/usbkey.umockdev"

answers_page
cat >"$served/index.html" <<'PAGE'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>bank</title></head><body>
<script>
// "KEYSTATE <state> <serial numbers of the listed certificates>"
var state = window.zelq ? JSON.parse(zelq.vomu_cef_getvalidkey_ex("0", "0")) : { UkeyState: "no-zelq" };
if (window.zelq) zelq.vomu_cef_usertype("1");
var serials = (state.CertInfoList || []).map(function (c) { return c.CertSn; })
    .filter(function (sn, i, all) { return all.indexOf(sn) === i; }).sort();
document.title = "KEYSTATE " + state.UkeyState + " " + serials.join(",");
</script></body></html>
PAGE
printf 'welcome\n' >"$served/welcome.txt"
sm3() { openssl dgst -sm3 -r "$1" | cut -c1-64 | tr 'a-f' 'A-F'; }
site="http://127.0.0.1:$port/files/index.html"
resource="http://127.0.0.1:$port/files/welcome.txt"
system_bank_list "$served" "$filekey" "$site" "$keydir/libtuvkskf.so" "$version" \
  "$version" "http://127.0.0.1:$port/files/none.deb" "$(printf '0%.0s' {1..64})" \
  "$resource" "$(sm3 "$served/welcome.txt")"
/usr/bin/python3 "$system_source_root/testing/http_server/httpserver.py" --port "$port" \
  --root "$served" --log "$work/http.log" >"$work/http.out" 2>&1 &
pids+=($!)
wait_for 20 grep -q PORT "$work/http.out" || { fail "test server"; finish; }

system_display "$work/xvfb.log" || { fail "Xvfb"; finish; }
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# 1. A lock file left at the old machine-wide name by a root run.
: >/tmp/MRV0022_single_ebank.lock
chmod 0644 /tmp/MRV0022_single_ebank.lock

system_user alice 61001 && system_user bob 61002 || { fail "throwaway users"; finish; }
# alice has a runtime folder (chosen by her user id; isolate.sh gives the
# test an empty /run/user), bob has none (his lock is in /tmp).
mkdir -p /run/user && mkdir -m 0700 /run/user/61001 && chown 61001:61001 /run/user/61001

as_user() {  # as_user <uid> <command...>
  local uid=$1; shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}
user_env() {  # user_env <name>: the environment of the user's desktop session
  local home=/tmp/users/$1
  echo HOME="$home" USER="$1" LOGNAME="$1" LANG=C.UTF-8 DISPLAY="$DISPLAY" NO_AT_BRIDGE=1 \
    PATH="$view:/usr/local/bin:/usr/bin:/bin" TUVK_KEY_EMULATOR="$home/key" \
    HARBROW_TEST_AFTER_PACKAGE_CHECK="$view/swap.sh"
  # The programs choose the runtime folder by the user id, not by this.
  [ "$1" = alice ] && echo XDG_RUNTIME_DIR=/run/user/61001
}
# start_session <name> <uid>: a further desktop session of the user (its
# bus, the key as udev sees it) that lasts until the test ends;
# in_session <name> <uid> <command...> runs the command in the user's
# latest session, this one or start_client's (~/session.env holds its
# environment).
start_session() {
  rm -f "/tmp/users/$1/session.env"
  # shellcheck disable=SC2046,SC2016
  as_user "$2" env -i $(user_env "$1") dbus-run-session -- \
    umockdev-run -d "$view/usbkey.umockdev" -- sh -c \
    'env | grep -E "^(DBUS_SESSION_BUS_ADDRESS|UMOCKDEV_DIR|LD_PRELOAD)=" >"$HOME/session.env.new" &&
     mv "$HOME/session.env.new" "$HOME/session.env" && exec sleep infinity' &
  pids+=($!)
  wait_for 20 test -s "/tmp/users/$1/session.env"
}
in_session() {
  local name=$1 uid=$2 session
  shift 2
  mapfile -t session <"/tmp/users/$name/session.env"
  # shellcheck disable=SC2046
  as_user "$uid" env -i $(user_env "$name") "${session[@]}" "$@"
}
# start_client <name> <uid> [<argument>...]: the desktop entry's command
# (with those arguments) in the user's session; the session (its bus, the
# key as udev sees it) lasts while a client of the user runs, a restarted
# one included (between the old client's end and the new one's start, for a
# few seconds, none runs). The command's exit status goes to
# ~/client-status when it ends.
start_client() {
  local name=$1 uid=$2
  shift 2
  rm -f "/tmp/users/$name/session.env"
  # shellcheck disable=SC2046,SC2016
  as_user "$uid" env -i $(user_env "$name") dbus-run-session -- \
    umockdev-run -d "$view/usbkey.umockdev" -- bash -c \
    'env | grep -E "^(DBUS_SESSION_BUS_ADDRESS|UMOCKDEV_DIR|LD_PRELOAD)=" >"$HOME/session.env.new" &&
     mv "$HOME/session.env.new" "$HOME/session.env"
     "$@"; echo $? >"$HOME/client-status"; gone=0
     while [ $gone -lt 5 ]; do
       if pgrep -u "$(id -u)" -x harbrow >/dev/null; then gone=0; else gone=$((gone + 1)); fi
       sleep 1
     done' session \
    stdbuf -oL "${start_command[@]}" "$@" >>"/tmp/users/$name/client.log" 2>&1 &
  pids+=($!)
}
# user_dialogs <uid>: the user's client's visible dialogs ("提示"), a window
# a line.
user_dialogs() {
  local w pid
  for w in $(xdotool search --onlyvisible --name '^提示$' 2>/dev/null); do
    pid=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
    [ "$(stat -c %u "/proc/$pid" 2>/dev/null)" = "$1" ] && echo "$w"
  done
}
# answer_dialogs <uid> <until command...>: says Yes or OK to each of the
# user's client's dialogs ("提示") until the command succeeds (at most 300 s):
# the buttons' mnemonics (Yes, OK), and Return (the focused OK of a dialog
# with one button) when the dialog is still there.
answer_dialogs() {
  local uid=$1 deadline=$((SECONDS + 300)) w tries; shift
  declare -A tries=()
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    for w in $(user_dialogs "$uid"); do
      tries[$w]=$(( ${tries[$w]:-0} + 1 ))
      echo "answering window $w, try ${tries[$w]}" >>"$work/dialogs-$uid.log"
      xdotool windowactivate --sync "$w" 2>/dev/null || continue
      if [ $(( ${tries[$w]} % 2 )) = 1 ]; then xdotool key alt+y alt+o; else xdotool key Return; fi
    done
    sleep 1
  done
}
key_state() { grep -m1 '^OnTitleChange KEYSTATE' "/tmp/users/$1/client.log"; }
strip_zeros() { tr ',' '\n' | sed 's/^0*//' | sort | paste -sd,; }
expect_key_page() {  # expect_key_page <name>
  local state serials key
  read -r _ _ state serials < <(key_state "$1")
  key=$(system_key_serials "/tmp/users/$1/key")
  echo "$1: key state $state, certificates $serials"
  [ "$state" = 0 ] || fail "$1: key state $state, expected 0 (certificates valid)"
  [ -n "$key" ] && [ "$(strip_zeros <<<"$serials")" = "$(strip_zeros <<<"$key")" ] ||
    fail "$1: the page lists certificates '$serials', the key holds '$key'"
}
folder_of() { echo "/tmp/users/$1/.local/share/harbrowmrv"; }
expect_own_state() {  # expect_own_state <name> <uid>
  local folder f
  folder=$(folder_of "$1")
  [ "$(stat -c '%a %u' "$folder" 2>/dev/null)" = "700 $2" ] ||
    fail "$1: program folder $(stat -c '%a %u' "$folder" 2>&1), expected 0700 of $2"
  wait_for 20 test -e "$folder/config.ini"
  for f in config.ini ssltype.db "$(system_bank_list_name)" welcome.txt; do
    [ "$(stat -c %u "$folder/$f" 2>/dev/null)" = "$2" ] || fail "$1: no $f of its own in $folder"
  done
  ls "$folder"/log/log*.log >/dev/null 2>&1 || fail "$1: no flow log in $folder/log"
  wait_for 20 grep -q '^type=1' "$folder/config.ini" || fail "$1: config.ini without the page's user type"
  [ "$(readlink "$folder/client_ec.cfg")" = "$bin/client_ec.cfg" ] ||
    fail "$1: client_ec.cfg is not the installed one"
  [ "$(readlink "$folder/harbrowmrv.sh")" = "$bin/harbrowmrv.sh" ] ||
    fail "$1: harbrowmrv.sh is not the installed one"
}

for user in alice:61001 bob:61002; do
  name=${user%:*} uid=${user#*:}
  as_user "$uid" mkdir -m 0700 "/tmp/users/$name/key"
  system_key_emulator "/tmp/users/$name/key" enrolled as_user "$uid" env HOME="/tmp/users/$name" ||
    { fail "$name: key emulator"; finish; }
done

# 2. alice's first start: bank list, resource, restart, the page.
start_client alice 61001
answer_dialogs 61001 key_state alice || { fail "alice: no bank page"; tail -30 /tmp/users/alice/client.log; }
grep -q "REQUEST GET /files/$(system_bank_list_name)" "$work/http.log" || fail "the bank list was not fetched"
grep -q 'REQUEST GET /files/welcome.txt' "$work/http.log" || fail "the resource was not fetched"
key_state alice >/dev/null && expect_key_page alice
expect_own_state alice 61001
[ -e /run/user/61001/MRV0022_single_ebank.lock ] || fail "alice: no lock in her runtime folder"
[ "$(stat -c '%u %a' /tmp/MRV0022_single_ebank.lock)" = "0 644" ] || fail "the old lock file changed"

# 2b. An upgrade replaces the installed program file while alice's client
# shows its page, as a package manager does: a whole copy (owner, mode,
# content) under another name, renamed over it. The copy holds the same
# bytes, so /opt ends as step 5 expects. Then a later start of hers, in her
# session, with a user type and a URL: her running client writes the type
# and loads the URL, and the later start ends with 0.
client=$(pgrep -u 61001 -x harbrow)
printf '<!DOCTYPE html><html><head><meta charset="utf-8"><title>UPGRADED</title></head><body></body></html>\n' \
  >"$served/upgraded.html"
chmod 0644 "$served/upgraded.html"
replaced=$(stat -c %i "$bin/harbrow")
cp --preserve=mode,ownership "$bin/harbrow" "$bin/harbrow.dpkg-new" && mv -T "$bin/harbrow.dpkg-new" "$bin/harbrow" ||
  fail "the upgrade could not replace $bin/harbrow"
[ "$(stat -c %i "$bin/harbrow")" != "$replaced" ] || fail "$bin/harbrow was not replaced by another file"
wait_for 20 test -s /tmp/users/alice/session.env || fail "alice: her session's environment was not recorded"
in_session alice 61001 timeout 120 "${start_command[@]}" 4 "http://127.0.0.1:$port/files/upgraded.html?upgraded" \
  >"$work/alice-later-start.log" 2>&1
later=$?
# 124: not ended within 120 s; above 128: ended by a signal.
[ "$later" = 0 ] || { fail "alice: her later start after the upgrade ended with $later"; cat "$work/alice-later-start.log"; }
awk '/^\[/ { section = $0 } section == "[UserType]" && $0 == "type=4" { found = 1 } END { exit !found }' \
  "$(folder_of alice)/config.ini" || fail "alice: config.ini does not hold the later start's type 4"
wait_for 30 grep -q '^OnTitleChange UPGRADED$' /tmp/users/alice/client.log ||
  fail "alice: her client did not load the later start's URL"
grep -q 'REQUEST GET /files/upgraded.html?upgraded' "$work/http.log" || fail "the later start's URL was not fetched"
[ -n "$client" ] && [ "$(pgrep -u 61001 -x harbrow)" = "$client" ] ||
  fail "alice: her client '$client' is not the one running after the later start ($(pgrep -u 61001 -x harbrow))"

# 3. bob starts while alice's client runs.
start_client bob 61002
answer_dialogs 61002 key_state bob || { fail "bob: no bank page"; tail -30 /tmp/users/bob/client.log; }
key_state bob >/dev/null && expect_key_page bob
expect_own_state bob 61002
[ "$(stat -c %u /tmp/MRV0022_single_ebank.lock.61002 2>/dev/null)" = 61002 ] || fail "bob: no lock of his own in /tmp"
for name in alice:61001 bob:61002; do
  pgrep -u "${name#*:}" -x harbrow >/dev/null || fail "${name%:*}'s client is not running"
done
# Refused as ls says it (status 2, "Permission denied"): a user or a
# folder that is missing must not pass as a refusal.
listing=$(as_user 61001 ls "$(folder_of bob)" 2>&1)
case "$?:$listing" in
  "2:"*"Permission denied"*) ;;
  0:*) fail "alice can read bob's program folder" ;;
  *) fail "alice's look into bob's program folder failed otherwise: $listing" ;;
esac
grep -q 'MRV0022' <(ls /dev/shm) || fail "no semaphores of the clients"
for f in /dev/shm/sem.*MRV0022*; do
  case "$f" in *MRV0022.????????????????) ;; *) fail "a semaphore without an instance tag: $f" ;; esac
done

# 3b. bob's semaphores at alice's answer-semaphore names.
answer_semaphores_step 61001 61002
cp /tmp/users/bob/planted.txt "$work/" 2>/dev/null

# 3c. carol's lock names are both another user's.
if system_user carol 61003; then
  as_user 61002 sh -c ': >/tmp/MRV0022_single_ebank.lock.61003 && chmod 0644 /tmp/MRV0022_single_ebank.lock.61003'
  start_client carol 61003
  dialog=""
  deadline=$((SECONDS + 60))
  while [ -z "$dialog" ] && [ $SECONDS -lt $deadline ]; do
    dialog=$(user_dialogs 61003 | tail -1)
    sleep 1
  done
  if [ -n "$dialog" ]; then
    grep -q 'MRV0022_single_ebank.lock.61003.*bob (61002)' /tmp/users/carol/client.log ||
      fail "carol: the message does not name the file and bob"
    xdotool windowactivate --sync "$dialog" key Return 2>/dev/null
    wait_for 20 sh -c 'pgrep -u 61003 -x harbrow; [ $? = 1 ]' || fail "carol's client did not end after the dialog"
  else
    fail "carol: no dialog about the lock held by another user"
    tail -5 /tmp/users/carol/client.log
  fi
  [ "$(stat -c %u /tmp/MRV0022_single_ebank.lock.61003)" = 61002 ] || fail "bob's file at carol's name changed"
else
  fail "throwaway user carol"
fi

# 3d. bob's segments at the keys of alice's shared records.
shared_records_step 61001 61002

# 4. The update: the served bank list names a new client version.
package=$served/harbrowMRV_1.0.4.0.deb
head -c 100000 /dev/urandom >"$package"
system_bank_list "$served" "$filekey" "$site" "$keydir/libtuvkskf.so" "$version" \
  1.0.4.0 "http://127.0.0.1:$port/files/${package##*/}" "$(sm3 "$package")" \
  "$resource" "$(sm3 "$served/welcome.txt")"
pkill -u 61001 -x harbrow
# pgrep's 1: no such process (an error of its own is no end).
wait_for 30 sh -c 'pgrep -u 61001 -x harbrow; [ $? = 1 ]' || fail "alice's client did not end"
start_client alice 61001
answer_dialogs 61001 test -s /tmp/users/alice/pkexec.log || fail "alice: no installation"
if [ -s /tmp/users/alice/pkexec.log ]; then
  { read -r copy; read -r installed; } </tmp/users/alice/pkexec.log
  [ "$installed" = "$(sha256sum <"$package" | cut -d' ' -f1)" ] ||
    fail "the installer got other bytes than the checked package (sha256 '$installed')"
  [ "$(cat /tmp/users/alice/swapped.log 2>/dev/null)" = "$(folder_of alice)/${package##*/}" ] ||
    fail "the hook did not replace the package in alice's folder"
  [ "$(cat "$(folder_of alice)/${package##*/}")" = "swapped package" ] || fail "the package was not swapped"
  case "$copy" in "$(folder_of alice)"/*) fail "the installer got the program folder's file" ;; esac
  wait_for 20 test ! -e "$copy" || fail "the private copy $copy was left behind"
fi

# 6. alice's signature time-out, as alice in a new session of hers whose
# desktop has its accessibility on: the installed programs' windows are read
# and worked over the accessibility bus (testing/desktop/atspi.py), as a
# screen reader does. Her client and its pop-ups end first (the pop-ups of
# this session then start with its environment)
# (as at her logout; a pop-up outlives the client that started it).
pkill -u 61001 -x harbrow
wait_for 30 sh -c 'pgrep -u 61001 -x harbrow; [ $? = 1 ]' || fail "alice's client did not end"
pkill -u 61001 -f "^$keydir/TUVKMAROVIAPopWin"
wait_for 30 sh -c "pgrep -u 61001 -f '^$keydir/TUVKMAROVIAPopWin'; [ \$? = 1 ]" ||
  fail "alice's pop-ups did not end"
# Her first session ends with its bus, and with it the accessibility bus a
# program there may have started: on the same display, both sessions'
# would have the same socket in her runtime folder.
wait_for 30 sh -c "pgrep -u 61001 -x dbus-daemon; [ \$? = 1 ]" || fail "alice's first session did not end"
wait_for 30 sh -c "pgrep -u 61001 -f at-spi-bus-launcher; [ \$? = 1 ]" ||
  fail "the accessibility bus of alice's first session did not end"
start_session alice 61001 || fail "alice: no second session"
atspi() { in_session alice 61001 /usr/bin/python3 "$system_source_root/testing/desktop/atspi.py" "$@"; }
atspi enable || fail "alice: the session's accessibility could not be turned on"
# The key confirms no signature while it has its factory PIN.
factory_pin=$(sed -n 's/^TUVK_DEFAULT_USER_PIN:STRING=//p' "$build/CMakeCache.txt")
pin=24681357
in_session alice 61001 /usr/bin/python3 "$system_source_root/packaging/tests/skf_confirm.py" "$keydir/libtuvkskf.so" pin "$factory_pin" "$pin" \
  >"$work/alice-pin.log" 2>&1 || { fail "alice: the PIN change failed"; cat "$work/alice-pin.log"; }
config=/tmp/users/alice/.config/tuvk-marovia-native/config
saved_time() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["Time"])' "$config"; }
tool=tuvk_marovia_USBKeyTools
in_session alice 61001 "$keydir/$tool" SHOW >/tmp/users/alice/keytool.log 2>&1 &
pids+=($!)
# 6a. The time-out saved in the installed key tool's dialog.
atspi press 90 $tool 'push button=签名超时' &&
  atspi choose 20 $tool 'dialog=签名超时' 'combo box=.*' 60 &&
  atspi press 20 $tool 'dialog=签名超时' 'push button=确定' &&
  atspi gone 20 $tool 'dialog=签名超时' || fail "alice: the time-out dialog did not save and close"
[ "$(saved_time 2>&1)" = 60 ] || fail "alice: her settings hold the time-out '$(saved_time 2>&1)', not 60"
[ "$(stat -c '%U %a' "${config%/*}")" = "alice 700" ] || fail "alice: her settings folder is $(stat -c '%U %a' "${config%/*}")"
# 6b. A save into a folder she cannot write: the reason in a message over the
# dialog, which stays open with her choice; her file unchanged.
as_user 61001 chmod 0500 "${config%/*}"
atspi press 20 $tool 'push button=签名超时' &&
  atspi choose 20 $tool 'dialog=签名超时' 'combo box=.*' 30 &&
  atspi press 20 $tool 'dialog=签名超时' 'push button=确定' || fail "alice: the second save could not be asked for"
message=$(atspi wait 20 $tool 'alert=签名超时' 'label=.*')
case "$message" in
  "设置未保存：无法写入设置文件。"$'\n'"$config: "?*) ;;
  *) fail "alice: the failed save showed '$message', not why it failed" ;;
esac
atspi press 20 $tool 'alert=签名超时' 'push button=确定' && atspi gone 20 $tool 'alert=签名超时' ||
  fail "alice: the message could not be closed"
[ "$(atspi wait 5 $tool 'dialog=签名超时' 'combo box=.*')" = 30 ] ||
  fail "alice: the dialog did not stay open with her choice after the failed save"
atspi press 20 $tool 'dialog=签名超时' 'push button=取消' && atspi gone 20 $tool 'dialog=签名超时' ||
  fail "alice: the dialog did not close on cancel"
[ "$(saved_time 2>&1)" = 60 ] || fail "alice: the failed save changed her time-out to '$(saved_time 2>&1)'"
as_user 61001 chmod 0700 "${config%/*}"
# 6c. Her confirmation window counts down her 60 s, not the machine's 90:
# the label after each one-second tick, read while the key waits for its
# button (first read within a few seconds of the first tick, each later one
# a second less).
keyctl() {
  in_session alice 61001 /usr/bin/python3 "$system_source_root/platform/keyemu/keyemu.py" ctl \
    --dir /tmp/users/alice/key "{\"cmd\": \"button\", \"name\": \"sg0\", \"value\": \"$1\"}" >/dev/null
}
as_user 61001 mkdir -p /tmp/users/alice/sign
keyctl none
in_session alice 61001 /usr/bin/python3 "$system_source_root/packaging/tests/skf_confirm.py" "$keydir/libtuvkskf.so" sign "$pin" \
  /tmp/users/alice/sign >"$work/alice-sign.log" 2>&1 &
signer=$!
pids+=($signer)
countdown=()
if atspi wait 60 TUVKMAROVIAPopWin 'label=剩余时间：[0-9]+秒' >/dev/null; then
  mapfile -t countdown < <(atspi names 3 TUVKMAROVIAPopWin 'label=剩余时间：[0-9]+秒' | tr -dc '0-9\n')
fi
echo "alice's confirmation window counted ${countdown[*]}"
counts_down() {
  local i
  [ ${#countdown[@]} -ge 2 ] && [ "${countdown[0]}" -le 60 ] && [ "${countdown[0]}" -ge 55 ] || return 1
  for ((i = 1; i < ${#countdown[@]}; i++)); do
    [ "${countdown[i]}" = $((countdown[i - 1] - 1)) ] || return 1
  done
}
counts_down || fail "alice: her confirmation window counted '${countdown[*]}', not down from her 60 s"
keyctl press
wait_for 30 sh -c "! kill -0 $signer" || fail "alice: the signature did not end after the button"
signed=0
wait "$signer" || signed=$?
[ "$signed" = 0 ] || { fail "alice: the confirmed signature failed ($signed)"; cat "$work/alice-sign.log"; }
if [ "$signed" = 0 ]; then
  (cd /tmp/users/alice/sign && openssl x509 -inform DER -in cert.der -pubkey -noout >pub.pem &&
    openssl dgst -sha1 -verify pub.pem -signature signature transaction.xml >/dev/null) ||
    fail "alice: the confirmed signature does not verify"
fi
atspi gone 20 TUVKMAROVIAPopWin 'label=剩余时间：.*' || fail "alice: the confirmation window stayed after the signature"

# 5. Nothing under /opt changed.
[ "$(opt_state)" = "$opt_before" ] || { fail "/opt changed"; diff <(echo "$opt_before") <(opt_state) | head; }
import -window root "$work/end.png" 2>/dev/null

finish
