# Finds the release settings left at their test defaults in an extracted
# package tree, by content (sourced by the package check and its own test):
#   release_defaults_in <tree> <source folder> <the build's CMakeCache.txt>
# prints one line per finding and answers 1 when there is any. Refused:
#   - HARBROW_FILE_KEY at its test default: the key's digits in a file, or an
#     installed client_ec.cfg that deciphers under it;
#   - TUVK_POPUP_CHANNEL_KEY at its test default: the key's digits;
#   - TUVK_MAKER_KEY_MODULUS at its test default (the key emulator's maker
#     key): its digits;
#   - HARBROW_BANKLIST_URL, read back from client_ec.cfg under the build's
#     file key, that is not https, names a loopback or unspecified address
#     (localhost, 127.0.0.0/8 in any spelling, ::1, 0.0.0.0) or is the
#     default.
# Digits are matched in either case. So that the absence of a default
# proves something, the build's own keys and modulus must be found in the
# tree in the same way (a build whose compiler folded a key away is refused
# too: the check could not tell).
release_defaults_in() {
  local tree=$1 src=$2 cache=$3 found=0 name value default hit cfg url
  # The test defaults, from where the build takes them.
  local -A defaults=(
    [HARBROW_FILE_KEY]=$(sed -n 's/^set(HARBROW_FILE_KEY "\([0-9A-Fa-f]*\)".*/\1/p' "$src/client/CMakeLists.txt")
    [TUVK_POPUP_CHANNEL_KEY]=$(sed -n 's/^set(TUVK_POPUP_CHANNEL_KEY "\([0-9A-Fa-f]*\)".*/\1/p' \
      "$src/keylib/src/Token_RUF/src/popup/channel/CMakeLists.txt")
    [TUVK_MAKER_KEY_MODULUS]=$(tr -d ' \n' <"$src/platform/keyemu/maker_modulus.hex")
    [HARBROW_BANKLIST_URL]=$(sed -n 's/^set(HARBROW_BANKLIST_URL "\([^"]*\)".*/\1/p' "$src/client/shell.cmake")
  )
  for name in "${!defaults[@]}"; do
    [ -n "${defaults[$name]}" ] || { echo "release settings: cannot read the default of $name"; return 1; }
  done
  setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

  for name in HARBROW_FILE_KEY TUVK_POPUP_CHANNEL_KEY TUVK_MAKER_KEY_MODULUS; do
    default=${defaults[$name]} value=$(setting "$name")
    hit=$(grep -r -l -a -i -F -e "$default" "$tree")
    [ -n "$hit" ] && { echo "release settings: $name at its test default: $hit"; found=1; }
    if [ -z "$value" ]; then
      echo "release settings: the build names no $name"; found=1
    elif [ "${value,,}" != "${default,,}" ] && ! grep -r -q -a -i -F -e "$value" "$tree"; then
      echo "release settings: the build's own $name is not found in the package: the check cannot tell"
      found=1
    fi
  done

  # The bank list's address, where the package installs it.
  while IFS= read -r -d '' cfg; do
    url=$(openssl enc -d -sm4-ecb -K "${defaults[HARBROW_FILE_KEY]}" -in "$cfg" 2>/dev/null | tr -d '\0')
    case "$url" in http://* | https://*)
      echo "release settings: HARBROW_FILE_KEY at its test default: $cfg deciphers under it"; found=1 ;;
    esac
    url=$(openssl enc -d -sm4-ecb -K "$(setting HARBROW_FILE_KEY)" -in "$cfg" 2>/dev/null) ||
      { echo "release settings: $cfg does not decipher under the build's file key"; found=1; continue; }
    if [ "$url" = "${defaults[HARBROW_BANKLIST_URL]}" ]; then
      echo "release settings: HARBROW_BANKLIST_URL at its test default $url"; found=1
    elif ! hit=$(release_url_refusal "$url"); then
      echo "release settings: HARBROW_BANKLIST_URL $url: $hit"; found=1
    fi
  done < <(find "$tree" -type f -name client_ec.cfg -print0)
  return $found
}

# Why a bank list address cannot be a release's (printed, answer 1), or
# nothing (answer 0).
release_url_refusal() {
  # The system's interpreter where there is one: a version manager's shim
  # costs seconds per start.
  local python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  "$python" - "$1" <<'PY'
import ipaddress, socket, sys, urllib.parse
url = sys.argv[1]
parts = urllib.parse.urlsplit(url)
if parts.scheme != "https":
    print("not an https address"); sys.exit(1)
host = (parts.hostname or "").rstrip(".")
if host == "" :
    print("no host"); sys.exit(1)
if host == "localhost" or host.endswith(".localhost"):
    print("a loopback name"); sys.exit(1)
address = None
try:
    address = ipaddress.ip_address(host)
except ValueError:
    try:  # the C library's spellings: 127.1, 0x7f000001, 2130706433
        address = ipaddress.ip_address(socket.inet_aton(host))
    except OSError:
        pass
if address is not None:
    if address.version == 6 and address.ipv4_mapped is not None:
        address = address.ipv4_mapped
    if address.is_loopback or address.is_unspecified:
        print("a loopback address"); sys.exit(1)
PY
}
