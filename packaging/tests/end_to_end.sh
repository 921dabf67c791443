#!/bin/bash
# The staged install of the whole system, run end to end on the emulated key.
# Runs inside testing/desktop/isolate.sh (--fresh-opt among its options): the
# install is copied into the private, empty /opt, so the programs find one
# another at their installed places only. Under Xvfb with openbox:
#   1. the client, started through harbrowmrv.sh, opens the local bank page,
#      whose key-state call (zelq) lists the key's two certificates (their
#      serial numbers against the emulator's copies), read through the
#      installed libtuvkskf;
#   2. loading the installed key libraries started the installed pop-ups;
#   3. the installed key tool reads the key;
#   4. a PKCS#11 host logs in to the installed libtuvkp11 without a PIN: the
#      installed pop-up shows its PIN-length message, closed with xdotool,
#      and the login is refused; with the PIN it logs in, and an RSA
#      signature made in that session verifies with openssl;
#   5. the page's restart brings the client back through harbrowmrv.sh, with
#      one instance.
#   end_to_end.sh <build folder> <work folder>
set -uo pipefail

build=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/layout_lib.sh"
source "$here/../../testing/demo/system.sh"

[ -d /opt ] && [ -z "$(ls -A /opt)" ] || { echo "needs an empty private /opt (isolate.sh --fresh-opt)"; exit 1; }

pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  # The client the restart started is no child of this script.
  for p in $(pgrep -x harbrow); do
    [ "$(readlink "/proc/$p/exe")" = /opt/apps/harbrowmrv/files/bin/harbrow ] && kill "$p"
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
system_install "$build" "$work/stage" || { fail "install"; finish; }
cp -a "$work/stage/opt/." /opt/
keydir=/opt/apps/tuvk-marovia-native
bin=/opt/apps/harbrowmrv/files/bin

system_display "$work/xvfb.log" || { fail "Xvfb"; finish; }
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
system_key_emulator "$work/key" enrolled || { fail "key emulator"; finish; }
system_usb_device "$work/usbkey.umockdev"
filekey=$(sed -n 's/^HARBROW_FILE_KEY:STRING=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
system_dpkg_view "$work/dpkg-view" "$version"

# The bank page: its title carries the page object's key-state answer; while
# the test has put restart.txt beside it, it asks the client to restart.
mkdir -p "$work/pages"
cat >"$work/pages/index.html" <<'PAGE'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>bank</title></head><body>
<script>
// "KEYSTATE <state> <serial numbers of the listed certificates>"
var state = window.zelq ? JSON.parse(zelq.vomu_cef_getvalidkey_ex("0", "0")) : { UkeyState: "no-zelq" };
var serials = (state.CertInfoList || []).map(function (c) { return c.CertSn; })
    .filter(function (sn, i, all) { return all.indexOf(sn) === i; }).sort();
document.title = "KEYSTATE " + state.UkeyState + " " + serials.join(",");
var poll = setInterval(function () {
  fetch("restart.txt", { cache: "no-store" }).then(function (r) {
    if (r.ok) { clearInterval(poll); zelq.vomu_cef_relogin(); }
  });
}, 500);
</script></body></html>
PAGE
system_page_server "$work/pages" "$work/http.log" || { fail "page server"; finish; }
# The client's program folder of this user (harbrowmrv.sh names it).
export XDG_DATA_HOME=$work/user-data
mkdir -p -m 0700 "$XDG_DATA_HOME/harbrowmrv"
system_bank_list "$XDG_DATA_HOME/harbrowmrv" "$filekey" "http://127.0.0.1:$page_port/index.html" \
  "$keydir/libtuvkskf.so" "$version"

# 1. The client through its start script, as the desktop entry starts it.
log=$work/client.log
stdbuf -oL umockdev-run -d "$work/usbkey.umockdev" -- /bin/bash "$bin/harbrowmrv.sh" >"$log" 2>&1 &
pids+=($!)
key_state() { grep -m1 '^OnTitleChange KEYSTATE' "$log"; }
if wait_for 120 key_state; then
  read -r _ _ state page_serials < <(key_state)
  echo "key state $state, certificates $page_serials"
  # The serial numbers of the key's two certificates as the emulator holds them.
  key_serials=$(system_key_serials "$work/key")
  strip_zeros() { tr ',' '\n' | sed 's/^0*//' | sort | paste -sd,; }
  [ "$state" = 0 ] || fail "key state $state, expected 0 (certificates valid)"
  [ -n "$key_serials" ] && [ "$(strip_zeros <<<"$page_serials")" = "$(strip_zeros <<<"$key_serials")" ] ||
    fail "the page lists certificates '$page_serials', the key holds '$key_serials'"
else
  fail "the bank page did not report the key state"; tail -20 "$log"
fi
first=$(pgrep -x harbrow)
[ "$(readlink -f "/proc/$first/exe" 2>/dev/null)" = "$bin/harbrow" ] || fail "harbrow runs from elsewhere"

# 2. The installed pop-ups, started by the installed libraries' load hook.
# (By command line: a process name keeps only 15 characters.)
for popup in TUVKMAROVIAPopWin TUVKMAROVIAPopWin_DEZO; do
  wait_for 20 pgrep -f "^$keydir/$popup\$" || { fail "$popup not started"; continue; }
  [ "$(readlink -f "/proc/$(pgrep -f "^$keydir/$popup\$" | head -1)/exe")" = "$keydir/$popup" ] \
    || fail "$popup runs another program"
done

# 3. The key tool reads the key from its list: the emulated key still has
# its maker's PIN, so the tool asks for the first PIN in its own window.
"$keydir/tuvk_marovia_USBKeyTools" SHOW >"$work/keytool.log" 2>&1 &
keytool=$!
pids+=($keytool)
keytool_asks() {
  local w
  for w in $(xdotool search --onlyvisible --name '设置UKey密码' 2>/dev/null); do
    [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$keytool" ] && return 0
  done
  return 1
}
wait_for 90 keytool_asks || fail "the key tool did not read the key (no first-PIN window)"
import -window root "$work/keytool.png" 2>/dev/null

# 4. PKCS#11: the login without a PIN meets the pop-up, then an RSA
# signature in a session logged in with the PIN.
head -c 1000 /dev/urandom >"$work/data"
/usr/bin/python3 "$here/p11_sign.py" "$keydir/libtuvkp11.so" 90817263 "$work" >"$work/p11.log" 2>&1 &
p11=$!
if wait_for 60 xdotool search --onlyvisible --classname 'TUVKMAROVIAPopWin'; then
  window=$(xdotool search --onlyvisible --classname 'TUVKMAROVIAPopWin' | head -1)
  sleep 1
  import -window root "$work/popup.png" 2>/dev/null
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  xdotool key Return
else
  fail "the pop-up showed nothing for the login without a PIN"
fi
p11_status=0
wait_for 60 sh -c "! kill -0 $p11" || { kill "$p11"; fail "the PKCS#11 host did not end"; }
wait "$p11" || p11_status=$?
cat "$work/p11.log"
grep -qx 'no-pin refused' "$work/p11.log" || fail "the login without a PIN was not refused"
grep -qx login "$work/p11.log" || fail "the login with the PIN failed"
if [ "$p11_status" = 0 ]; then
  openssl x509 -inform DER -in "$work/cert.der" -pubkey -noout >"$work/pub.pem" &&
    openssl dgst -sha256 -verify "$work/pub.pem" -signature "$work/signature" "$work/data" \
    || fail "the signature does not verify"
else
  fail "no signature through libtuvkp11 (status $p11_status)"
fi

# 5. Restart: the page asks, the old client ends, harbrowmrv.sh starts the next.
: >"$work/pages/restart.txt"
if wait_for 30 grep -q 'harbrowmrv.sh; exit' "$log"; then
  rm -f "$work/pages/restart.txt"
  next_started() { p=$(pgrep -x harbrow); [ -n "$p" ] && [ "$p" != "$first" ]; }
  wait_for 60 next_started || fail "no new client after the restart"
  page_again() { [ "$(grep -c '^OnTitleChange KEYSTATE' "$log")" -ge 2 ]; }
  wait_for 120 page_again || fail "the restarted client did not load the page"
  [ "$(pgrep -x harbrow | wc -l)" = 1 ] || fail "not one client instance: $(pgrep -x harbrow | tr '\n' ' ')"
else
  fail "the client did not restart"
fi
import -window root "$work/end.png" 2>/dev/null

finish
