# The installed system on an emulated key, for the demo (scripts/run-demo)
# and the end-to-end test (packaging/tests/end_to_end.sh). Sourced; every
# process started is appended to the caller's array "pids".
#
#   system_install <build folder> <staging folder>
#   system_key_emulator <folder> <profile> [runner...]
#                                             key "sg0" (1677:7007) plugged;
#                                             exports TUVK_KEY_EMULATOR; the
#                                             runner (setpriv ...) runs it as
#                                             another user
#   system_key_serials <folder>               the serial numbers of the key's
#                                             two certificates, sorted, ","
#   system_user <name> <uid>                  a throwaway user with the home
#                                             /tmp/users/<name> (0700), in a
#                                             private /etc/passwd and
#                                             /etc/group (needs root and a
#                                             private mount namespace)
#   system_user_sources <folder> <path>...   copies those parts of the
#                                             source tree into <folder>,
#                                             readable by all, and points
#                                             system_source_root there: the
#                                             throwaway users run helpers
#                                             from it, and the checkout may
#                                             be private to its owner
#   system_usb_device <file>                  udev's view of that key, for
#                                             umockdev-run -d <file>
#   system_page_server <folder> <log>         serves the folder on 127.0.0.1;
#                                             sets page_port
#   system_bank_list <program folder> <file key> <main site> <SKF library> <version>
#                    [<client version> <package address> <package digest>
#                     [<resource address> <resource digest>]...]
#                                             the bank list, encrypted; the
#                                             client version is the key
#                                             middleware's version when not given
#   system_display <log>                      Xvfb; exports DISPLAY
#   system_dpkg_view <folder> <version>       dpkg as an installed system
#                                             answers; puts it first on PATH
system_source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

system_install() {
  DESTDIR=$2 cmake --install "$1" >"$2.install.log" 2>&1 ||
    { cat "$2.install.log" >&2; echo "install into $2 failed" >&2; return 1; }
}

system_user_sources() {
  local folder=$1 path
  shift
  mkdir -p "$folder" || return 1
  for path in "$@"; do
    mkdir -p "$folder/$(dirname "$path")" && cp -r "$system_source_root/$path" "$folder/$path" || return 1
  done
  chmod -R a+rX "$folder" && system_source_root=$folder
}

system_key_emulator() {
  local folder=$1 profile=$2 script=$system_source_root/platform/keyemu/keyemu.py
  shift 2
  mkdir -p "$folder"
  "$@" /usr/bin/python3 "$script" serve --dir "$folder" --image "$folder/image.json" \
    >"$folder/serve.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 150); do [ -S "$folder/control.sock" ] && break; sleep 0.1; done
  [ -S "$folder/control.sock" ] || { echo "key emulator did not start" >&2; return 1; }
  "$@" /usr/bin/python3 "$script" ctl --dir "$folder" \
    "{\"cmd\": \"plug\", \"name\": \"sg0\", \"pid\": \"7007\", \"profile\": \"$profile\"}" \
    >"$folder/plug.log" 2>&1 || { cat "$folder/plug.log" >&2; return 1; }
  grep -q '"ok": true' "$folder/plug.log" || { cat "$folder/plug.log" >&2; return 1; }
  export TUVK_KEY_EMULATOR=$folder
}

system_key_serials() {
  /usr/bin/python3 "$system_source_root/platform/keyemu/keyemu.py" ctl --dir "$1" \
      '{"cmd": "state", "name": "sg0"}' | /usr/bin/python3 -c '
import json, sys
from cryptography import x509
files = json.load(sys.stdin)["state"]["files"]
serials = []
for fid in ("0281", "0282"):
    der = bytes.fromhex(files[fid])
    length = int.from_bytes(der[2:4], "big") + 4   # SEQUENCE with a two-byte length
    serials.append("%X" % x509.load_der_x509_certificate(der[:length]).serial_number)
print(",".join(sorted(serials)))'
}

system_user() {
  local name=$1 uid=$2 etc=/tmp/users/etc
  if [ ! -d "$etc" ]; then
    mkdir -p "$etc" && cp /etc/passwd /etc/group "$etc/" &&
      mount --bind "$etc/passwd" /etc/passwd && mount --bind "$etc/group" /etc/group ||
      { echo "no private /etc/passwd" >&2; return 1; }
  fi
  printf '%s:x:%s:%s::/tmp/users/%s:/bin/bash\n' "$name" "$uid" "$uid" "$name" >>"$etc/passwd"
  printf '%s:x:%s:\n' "$name" "$uid" >>"$etc/group"
  chmod 0755 /tmp/users
  mkdir -m 0700 "/tmp/users/$name" && chown "$uid:$uid" "/tmp/users/$name"
}

system_usb_device() {
  cat >"$1" <<'DEVICE'
P: /devices/pci0000:00/0000:00:14.0/usb1/1-7
N: bus/usb/001/007
E: DEVNAME=/dev/bus/usb/001/007
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=1677
A: idProduct=7007
DEVICE
}

system_page_server() {
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" >"$2" 2>&1 &
  pids+=($!)
  page_port=""
  for _ in $(seq 50); do
    page_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$2" | head -1)
    [ -n "$page_port" ] && return 0
    sleep 0.1
  done
  echo "page server did not start" >&2
  return 1
}

# The bank list's file name by the system's tag, as the client derives it
# from /etc/issue.
system_bank_list_name() {
  local issue
  issue=$(head -n 1 /etc/issue 2>/dev/null | tr '[:upper:]' '[:lower:]' || true)
  case "$issue" in
    *"uniontech os"*|*uos*) echo ebankconf05_uos_arm64.xml ;;
    *kylin*) echo ebankconf05_kylin_arm64.xml ;;
    *) echo ebankconf05.xml ;;
  esac
}

# Encrypted as the client reads it: SM4 ECB, PKCS#7 padding, the file key.
system_bank_list() {
  local folder=$1 key=$2 site=$3 skf=$4 version=$5
  local client=${6:-$5} package=${7:-http://127.0.0.1/harbrowMRV.deb} digest=${8:-$(printf '0%.0s' {1..64})}
  shift 8 2>/dev/null || shift $#
  local resources=""
  while [ $# -ge 2 ]; do
    resources+="<File><DownloadUrl>$1</DownloadUrl><Digest>$2</Digest></File>"
    shift 2
  done
  sed -e "s#@MAIN_SITE@#$site#" -e "s#@SKF_PATH@#$skf#" -e "s#@DRIVER_VERSION@#$version#" \
      -e "s#@VERSION@#$client#" -e "s#@ASSIST_URL@#$package#" -e "s#@ASSIST_DIGEST@#$digest#" \
      -e "s#@RESOURCES@#$resources#" \
      "$system_source_root/testing/demo/banklist.xml.in" |
    openssl enc -sm4-ecb -K "$key" -out "$folder/$(system_bank_list_name)"
}

system_display() {
  local display
  # -noreset: a program that connects while the server resets after its
  # last client left would fail to open the display.
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset 2>"$1")
  pids+=($!)
  read -r -t 20 display <&3 || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$display"
}

# The client asks dpkg (through PATH) whether its own package and the key
# middleware are installed. A staged install is not in dpkg's database, so a
# dpkg in front of the real one answers "-s" for those two as an installed
# system would, and hands everything else to /usr/bin/dpkg.
system_dpkg_view() {
  mkdir -p "$1"
  cat >"$1/dpkg" <<DPKG
#!/bin/sh
if [ "\$1" = -s ]; then
  name=\$2
  [ "\$2" = -- ] && name=\${3:-}
  case "\$(printf '%s' "\$name" | tr '[:upper:]' '[:lower:]')" in
    harbrowmrv|tuvk-marovia-native)
      printf 'Package: %s\\nStatus: install ok installed\\nVersion: %s\\n' "\$name" "$2"
      exit 0 ;;
  esac
fi
exec /usr/bin/dpkg "\$@"
DPKG
  chmod +x "$1/dpkg"
  export PATH="$1:$PATH"
}
