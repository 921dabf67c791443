# Finds test material in a folder tree by content, whatever the files are
# called (sourced by the package check):
#   test_material_in <tree> <source folder>
# prints one line per finding and answers 1 when there is any, 2 when it
# cannot look (a search that fails is never a clean result). Looked for:
#   - the libketrina stand-in (its ketrina_test_ probes) and its built-in key;
#   - the key emulator: the emulated transport (TUVK_KEY_EMULATOR), the
#     emulator's test maker key, a copy of any of its files;
#   - the test CAs (their subject "Marovia Test CA") and any PEM private key;
#   - a copy of any file of the test material folders.
test_material_in() {
  local tree=$1 src=$2 found=0 marker hit status
  [ -d "$tree" ] || { echo "test material: no folder $tree to search"; return 2; }
  local emulator=$src/platform/keyemu stand_in=$src/platform/ketrina
  local markers=(ketrina_test_ TUVK_KEY_EMULATOR "Marovia Test CA" "PRIVATE KEY-----")
  # The stand-in's private scalar and the emulator's maker modulus, in
  # either case of hexadecimal digits.
  local stand_in_key maker_modulus
  stand_in_key=$(openssl pkey -in "$stand_in/tests/fixtures/stand_in_key.pem" -noout -text 2>/dev/null \
    | sed -n '/^priv:/,/^pub:/p' | grep -v -e '^priv:' -e '^pub:' | tr -d ' :\n' | sed 's/^00//')
  maker_modulus=$(tr -d ' \n' <"$emulator/maker_modulus.hex")
  [ -n "$stand_in_key" ] && [ -n "$maker_modulus" ] \
    || { echo "test material: cannot read the stand-in's key or the maker modulus"; return 2; }

  for marker in "${markers[@]}"; do
    hit=$(grep -r -l -a -F -e "$marker" "$tree")
    status=$?
    [ $status -le 1 ] || { echo "test material: cannot search $tree"; return 2; }
    [ -n "$hit" ] && { echo "test material ($marker): $hit"; found=1; }
  done
  for marker in "$stand_in_key" "$maker_modulus"; do
    hit=$(grep -r -l -a -i -F -e "$marker" "$tree")
    status=$?
    [ $status -le 1 ] || { echo "test material: cannot search $tree"; return 2; }
    [ -n "$hit" ] && { echo "test material (key ${marker:0:16}...): $hit"; found=1; }
  done

  # Copies of the test material's own files.
  local digests sums
  digests=$(find "$emulator" "$stand_in" "$src/testing" -type f -size +0 -exec sha256sum {} + | sort) &&
    [ -n "$digests" ] || { echo "test material: cannot take the digests of its files"; return 2; }
  sums=$(find "$tree" -type f -exec sha256sum {} +) || { echo "test material: cannot take the digests in $tree"; return 2; }
  while read -r digest file; do
    [ -n "$digest" ] || continue
    hit=$(awk -v d="$digest" '$1 == d { $1 = ""; print; exit }' <<<"$digests")
    [ -n "$hit" ] && { echo "test material (copy of$hit): $file"; found=1; }
  done <<<"$sums"
  return $found
}
