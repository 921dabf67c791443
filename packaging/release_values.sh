#!/bin/bash
# The release settings of the package stage of scripts/run-tests: throw-away
# keys of its own, made once per build folder and kept there (their private
# halves nowhere), and an https bank list address on an example host. The
# package check refuses the test defaults; these pass it.
#   release_values.sh <build folder>
# prints one -D option per line.
set -euo pipefail
folder=$1
mkdir -p "$folder"
if [ ! -s "$folder/maker_modulus.hex" ]; then
  openssl genrsa 1024 2>/dev/null | openssl rsa -noout -modulus | sed 's/^Modulus=//' | tr 'A-F' 'a-f' \
    >"$folder/maker_modulus.hex"
fi
[ -s "$folder/file_key.hex" ] || openssl rand -hex 16 | tr 'a-f' 'A-F' >"$folder/file_key.hex"
[ -s "$folder/popup_channel_key.hex" ] || openssl rand -hex 16 >"$folder/popup_channel_key.hex"
echo "-DTUVK_MAKER_KEY_MODULUS=$(cat "$folder/maker_modulus.hex")"
echo "-DHARBROW_FILE_KEY=$(cat "$folder/file_key.hex")"
echo "-DTUVK_POPUP_CHANNEL_KEY=$(cat "$folder/popup_channel_key.hex")"
echo "-DHARBROW_BANKLIST_URL=https://ebank.marovia.example/harbrow/ebankconf05.xml"
