#!/bin/bash
# The package check's refusal of the test defaults (release_settings.sh), on
# planted package trees: a tree built on the package stage's own values
# (release_values.sh) passes; one with any single test default in their
# place is refused, naming the setting; so is one whose build's own key
# cannot be found (the check could not tell).
#   release_settings_test.sh <work folder>
set -uo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$here/layout_lib.sh"
source "$here/release_settings.sh"

rm -rf "$work"
mkdir -p "$work"
mapfile -t ci < <(bash "$src/packaging/release_values.sh" "$work/ci") || { fail "release_values.sh"; finish; }
ci_value() { printf '%s\n' "${ci[@]}" | sed -n "s/^-D$1=//p"; }
default_file_key=$(sed -n 's/^set(HARBROW_FILE_KEY "\([0-9A-Fa-f]*\)".*/\1/p' "$src/client/CMakeLists.txt")
default_popup_key=$(sed -n 's/^set(TUVK_POPUP_CHANNEL_KEY "\([0-9A-Fa-f]*\)".*/\1/p' \
  "$src/keylib/src/Token_RUF/src/popup/channel/CMakeLists.txt")
default_modulus=$(tr -d ' \n' <"$src/platform/keyemu/maker_modulus.hex")
default_url=$(sed -n 's/^set(HARBROW_BANKLIST_URL "\([^"]*\)".*/\1/p' "$src/client/shell.cmake")
for v in "$default_file_key" "$default_popup_key" "$default_modulus" "$default_url" \
  "$(ci_value HARBROW_FILE_KEY)" "$(ci_value TUVK_POPUP_CHANNEL_KEY)" "$(ci_value TUVK_MAKER_KEY_MODULUS)"; do
  [ -n "$v" ] || { fail "a default or a value of the package stage is missing"; finish; }
done

# plant <folder> <file key> <pop-up key> <modulus> <address> [<key left out of the programs>]:
# a package tree whose programs hold the keys as the built ones do (their
# digits among other bytes), client_ec.cfg under the file key, and the
# build's CMakeCache.txt beside it.
plant() {
  local folder=$1 file_key=$2 popup_key=$3 modulus=$4 url=$5 left_out=${6:-}
  local bin=$folder/tree/opt/apps/harbrowmrv/files/bin key=$folder/tree/opt/apps/tuvk-marovia-native
  mkdir -p "$bin" "$key"
  { head -c 300 /dev/urandom; [ "$left_out" = file ] || printf '%s\0' "$file_key"; head -c 300 /dev/urandom; } \
    >"$bin/harbrow"
  { head -c 300 /dev/urandom; [ "$left_out" = popup ] || printf '%s\0' "$popup_key"
    head -c 50 /dev/urandom; printf '%s\0' "$modulus"; } >"$key/libtuvkskf.so"
  printf '%s' "$url" | openssl enc -sm4-ecb -K "$file_key" -out "$bin/client_ec.cfg"
  printf 'HARBROW_FILE_KEY:STRING=%s\nTUVK_POPUP_CHANNEL_KEY:STRING=%s\nTUVK_MAKER_KEY_MODULUS:STRING=%s\nHARBROW_BANKLIST_URL:STRING=%s\n' \
    "$file_key" "$popup_key" "$modulus" "$url" >"$folder/CMakeCache.txt"
}

ci_key=$(ci_value HARBROW_FILE_KEY) ci_popup=$(ci_value TUVK_POPUP_CHANNEL_KEY)
ci_modulus=$(ci_value TUVK_MAKER_KEY_MODULUS) ci_url=$(ci_value HARBROW_BANKLIST_URL)

# The package stage's own values pass.
plant "$work/own" "$ci_key" "$ci_popup" "$ci_modulus" "$ci_url"
out=$(release_defaults_in "$work/own/tree" "$src" "$work/own/CMakeCache.txt") ||
  fail "a package on the package stage's own values is refused: $out"

# Each test default alone, and a key the check cannot find, is refused.
# name | file key | pop-up key | modulus | address | left out | expected in the finding
cases=(
  "file key|$default_file_key|$ci_popup|$ci_modulus|$ci_url||HARBROW_FILE_KEY at its test default"
  "file key in lower case|${default_file_key,,}|$ci_popup|$ci_modulus|$ci_url||HARBROW_FILE_KEY at its test default"
  "pop-up channel key|$ci_key|$default_popup_key|$ci_modulus|$ci_url||TUVK_POPUP_CHANNEL_KEY at its test default"
  "maker modulus|$ci_key|$ci_popup|${default_modulus^^}|$ci_url||TUVK_MAKER_KEY_MODULUS at its test default"
  "default address|$ci_key|$ci_popup|$ci_modulus|$default_url||HARBROW_BANKLIST_URL at its test default"
  "http address|$ci_key|$ci_popup|$ci_modulus|http://ebank.marovia.example/harbrow/ebankconf05.xml||not an https address"
  "loopback address|$ci_key|$ci_popup|$ci_modulus|https://127.0.0.1:8443/files/ebankconf05.xml||a loopback address"
  "short loopback address|$ci_key|$ci_popup|$ci_modulus|https://127.1/ebankconf05.xml||a loopback address"
  "loopback as a number|$ci_key|$ci_popup|$ci_modulus|https://2130706433/ebankconf05.xml||a loopback address"
  "IPv6 loopback|$ci_key|$ci_popup|$ci_modulus|https://[::1]:8443/ebankconf05.xml||a loopback address"
  "mapped IPv4 loopback|$ci_key|$ci_popup|$ci_modulus|https://[::ffff:127.0.0.2]/ebankconf05.xml||a loopback address"
  "unspecified address|$ci_key|$ci_popup|$ci_modulus|https://0.0.0.0/ebankconf05.xml||a loopback address"
  "localhost|$ci_key|$ci_popup|$ci_modulus|https://LOCALHOST./ebankconf05.xml||a loopback name"
  "a localhost subdomain|$ci_key|$ci_popup|$ci_modulus|https://bank.localhost/ebankconf05.xml||a loopback name"
  "pop-up key not found|$ci_key|$ci_popup|$ci_modulus|$ci_url|popup|own TUVK_POPUP_CHANNEL_KEY is not found"
  "file key not found|$ci_key|$ci_popup|$ci_modulus|$ci_url|file|own HARBROW_FILE_KEY is not found"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name file_key popup_key modulus url left_out expected <<<"$c"
  n=$((n + 1))
  plant "$work/case$n" "$file_key" "$popup_key" "$modulus" "$url" "$left_out"
  if out=$(release_defaults_in "$work/case$n/tree" "$src" "$work/case$n/CMakeCache.txt"); then
    fail "$name: the package was not refused"
  elif ! grep -qF "$expected" <<<"$out"; then
    fail "$name: refused for another reason: $out"
  else
    echo "$name: $out"
  fi
done

# A host name that merely contains a loopback's digits is an address of
# its own.
release_url_refusal "https://127.0.0.1.bank.example/ebankconf05.xml" >/dev/null ||
  fail "a host name with a loopback's digits was refused"

finish
