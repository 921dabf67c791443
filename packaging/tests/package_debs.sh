#!/bin/bash
# Builds the two Debian packages with CPack from the build folder and checks
# them with dpkg-deb and dpkg: names, version, dependencies (every library a
# packaged ELF file needs comes from a package it depends on), exactly the
# files of the layout list (libketrina.so only when the build named the
# maker's file), no test material by content (and a client package with the
# libketrina stand-in slipped in is caught), no release setting at its test
# default (tests/release_settings.sh), no maintainer scripts; then
# installs them twice into a scratch dpkg root, where "dpkg -s harbrowMRV"
# gives the version and user data survives the second install.
#   package_debs.sh <build folder> <layout list> <work folder> <version>
#                   <maker's libketrina file, or "">
set -uo pipefail
build=$1 layout=$2 work=$3 version=$4 maker_ketrina=$5
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$here/layout_lib.sh"
source "$here/test_material.sh"
source "$here/release_settings.sh"
ketrina=/opt/apps/harbrowmrv/files/lib/libketrina.so

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; finish; }
arch=$(dpkg --print-architecture)

field() { sed -n "s/^ $1: //p" <<<"$2"; }

debs=()
for pkg in harbrowmrv tuvk-marovia-native; do
  deb=$work/out/${pkg}_${version}_${arch}.deb
  [ -f "$deb" ] || { fail "no package $deb"; continue; }
  debs+=("$deb")
  info=$(dpkg-deb --info "$deb")
  echo "== $pkg"; echo "$info"
  [ "$(field Package "$info")" = "$pkg" ] || fail "$pkg: Package field"
  [ "$(field Version "$info")" = "$version" ] || fail "$pkg: Version field"
  [ "$(field Architecture "$info")" = "$arch" ] || fail "$pkg: Architecture field"
  depends=$(field Depends "$info")
  [ -n "$depends" ] || fail "$pkg: no Depends"

  # No maintainer scripts.
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t) || fail "$pkg: cannot list its control files"
  grep -qx './control' <<<"$control" || fail "$pkg: no control file among its control files: $control"
  refused 1 "$pkg carries a maintainer script" grep -E 'preinst|postinst|prerm|postrm|config$' <<<"$control"

  # Exactly the layout's files, with the maker's libketrina when the build
  # named it and none otherwise.
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/ -> .*/, ""); print substr($6, 2) }' \
    | sort >"$work/$pkg.contents"
  { layout_paths "$layout" "$pkg"
    if [ "$pkg" = harbrowmrv ] && [ -n "$maker_ketrina" ]; then echo "$ketrina"; fi
  } | sort >"$work/$pkg.expected"
  diff -u "$work/$pkg.expected" "$work/$pkg.contents" || fail "$pkg: files differ from $layout"
  if [ "$pkg" = harbrowmrv ]; then
    if grep -q 'libketrina\.so' "$work/$pkg.contents"; then has=yes; else has=no; fi
    [ "$has" = "$([ -n "$maker_ketrina" ] && echo yes || echo no)" ] \
      || fail "harbrowmrv: libketrina.so in the package: $has, maker's file named: '${maker_ketrina}'"
  fi

  # Every library a packaged ELF file needs is the package's own or comes
  # from a package named in Depends.
  tree=$work/trees/$pkg
  mkdir -p "$work/trees"
  dpkg-deb -x "$deb" "$tree"
  depend_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/[[:space:]]//g' | sort -u)
  needed=$(find "$tree" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print0 \
    | xargs -0 -n1 readelf -d | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
  # (Looked up by file name: with merged /usr the owned path and the one
  # the loader uses may differ.)
  libraries=()
  for lib in $needed; do
    find "$tree" -name "$lib" | grep -q . && continue
    path=$(ldconfig -p | awk -v n="$lib" '$1 == n { print $NF; exit }')
    [ -n "$path" ] || { fail "$pkg: needs $lib, not on this system"; continue; }
    libraries+=("$(basename "$(readlink -f "$path")")")
  done
  [ ${#libraries[@]} -gt 0 ] || fail "$pkg: needs no system library"
  owners=$(dpkg -S "${libraries[@]/#/*/}" 2>/dev/null)
  for lib in "${libraries[@]}"; do
    found=no
    for owner in $(grep "/$lib\$" <<<"$owners" | cut -d: -f1 | tr ',' ' ' | sort -u); do
      grep -qx "${owner%%:*}" <<<"$depend_names" && found=yes
    done
    [ $found = yes ] || fail "$pkg: needs $lib ($(grep "/$lib\$" <<<"$owners" | cut -d: -f1 | sort -u | tr '\n' ' ')), not in Depends"
  done

  # No test material, whatever its name (the emulated key transport among
  # it), and no test hooks of the client.
  test_material_in "$tree" "$src"
  case $? in
    0) ;;
    1) fail "$pkg carries test material" ;;
    *) fail "$pkg: not searched for test material" ;;
  esac
  refused 1 "$pkg: built with the client's test hooks" grep -l -r -a HARBROW_TEST_AFTER_PACKAGE_CHECK "$tree"

  # The bank list's address: the build setting, under the client's file key.
  if [ "$pkg" = harbrowmrv ]; then
    filekey=$(sed -n 's/^HARBROW_FILE_KEY:STRING=//p' "$build/CMakeCache.txt")
    url=$(sed -n 's/^HARBROW_BANKLIST_URL:STRING=//p' "$build/CMakeCache.txt")
    cfg=$tree/opt/apps/harbrowmrv/files/bin/client_ec.cfg
    [ "$(openssl enc -d -sm4-ecb -K "$filekey" -in "$cfg" 2>/dev/null)" = "$url" ] ||
      fail "$pkg: client_ec.cfg does not hold the bank list's address $url"
  fi
done
[ ${#debs[@]} -eq 2 ] || finish

# No release setting at its test default (keys, maker key, bank list
# address), looked for in both packages together: each key lies in the
# package whose programs use it.
release_defaults_in "$work/trees" "$src" "$build/CMakeCache.txt" || fail "the packages are built on a test default"

# The check is by content: the client package with the libketrina stand-in
# slipped in under another name is refused.
planted=$work/planted
dpkg-deb -R "$work/out/harbrowmrv_${version}_${arch}.deb" "$planted"
cp "$build/platform/ketrina/libketrina.so" "$planted/opt/apps/harbrowmrv/files/lib/libpagecrypto.so"
dpkg-deb -b "$planted" "$work/planted.deb" >/dev/null || fail "cannot build the planted package"
dpkg-deb -x "$work/planted.deb" "$work/planted-tree"
findings=$(test_material_in "$work/planted-tree" "$src")
case $? in
  1) ;;
  0) fail "the stand-in in the client package went unnoticed" ;;
  *) fail "the planted package was not searched: $findings" ;;
esac
grep -q 'ketrina_test_.*libpagecrypto.so' <<<"$findings" || fail "the stand-in was not found by its probes: $findings"
grep -q 'key ee7d04a5.*libpagecrypto.so' <<<"$findings" || fail "the stand-in's key was not found: $findings"

# Installed into a scratch dpkg database: the client's version as the update
# check reads it, user data kept by a second install (an upgrade in place).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless "$@"; }
dpkg_root -i "${debs[@]}" >"$work/dpkg-1.log" 2>&1 || { cat "$work/dpkg-1.log"; fail "dpkg -i failed"; }
status=$(dpkg --root="$root" -s harbrowMRV 2>&1)
[ "$(sed -n 's/^Version: //p' <<<"$status")" = "$version" ] || fail "dpkg -s harbrowMRV: $status"
printf 'settings\n' >"$root/opt/apps/tuvk-marovia-native/config"
printf 'settings\n' >"$root/opt/apps/harbrowmrv/files/bin/config.ini"
dpkg_root -i "${debs[@]}" >"$work/dpkg-2.log" 2>&1 || { cat "$work/dpkg-2.log"; fail "second dpkg -i failed"; }
for f in "$root/opt/apps/tuvk-marovia-native/config" "$root/opt/apps/harbrowmrv/files/bin/config.ini"; do
  [ "$(cat "$f" 2>/dev/null)" = settings ] || fail "reinstall changed $f"
done
[ -x "$root/opt/apps/harbrowmrv/files/bin/harbrowmrv.sh" ] || fail "harbrowmrv.sh not installed by dpkg"

finish
