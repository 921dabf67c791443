#!/bin/bash
# Installs the build into a staging folder (DESTDIR) that already holds user
# data, twice, and checks: exactly the files of the layout list, user data
# untouched, the programs' run paths, library resolution inside the staged
# folders only, the start script, the desktop entries.
#   install_layout.sh <build folder> <layout list> <work folder> <emulator ON|OFF>
set -uo pipefail
build=$1 layout=$2 work=$3 emulator=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/layout_lib.sh"

rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
key=$stage/opt/apps/tuvk-marovia-native
client=$stage/opt/apps/harbrowmrv/files
bin=$client/bin

# User data that an install must leave alone: the key tool's settings, the
# client's settings and bank list.
user_files=("$key/config" "$bin/config.ini" "$bin/ebankconf05.xml")
mkdir -p "$key" "$bin"
for f in "${user_files[@]}"; do printf 'user data of %s\n' "${f##*/}" >"$f"; done

for round in 1 2; do
  DESTDIR=$stage cmake --install "$build" >"$work/install-$round.log" 2>&1 \
    || { cat "$work/install-$round.log"; fail "cmake --install failed (round $round)"; continue; }
  for f in "${user_files[@]}"; do
    [ "$(cat "$f")" = "user data of ${f##*/}" ] || fail "install round $round changed $f"
  done
done

# Exactly the layout (files and links), user files aside.
(cd "$stage" && find . \( -type f -o -type l \) | sed 's#^\.##' | sort) \
  | grep -v -x -F -e /opt/apps/tuvk-marovia-native/config \
      -e /opt/apps/harbrowmrv/files/bin/config.ini \
      -e /opt/apps/harbrowmrv/files/bin/ebankconf05.xml >"$work/installed.txt"
layout_paths "$layout" all >"$work/expected.txt"
diff -u "$work/expected.txt" "$work/installed.txt" >"$work/layout.diff" \
  || { cat "$work/layout.diff"; fail "installed files differ from $layout"; }

# Programs and scripts are executable.
for p in "$bin/harbrow" "$bin/harbrowmrv.sh" "$bin/install.sh" "$key/TUVKMAROVIAPopWin" \
         "$key/TUVKMAROVIAPopWin_DEZO" "$key/tuvk_marovia_USBKeyTools"; do
  [ -x "$p" ] || fail "$p is not executable"
done

# Run paths: the client's through its own lib/, nothing else anywhere (no
# build folder left in an installed file).
expect_runpath "$bin/harbrow" '$ORIGIN/../lib'
expect_runpath "$bin/webext/libharbrow_webext.so" '$ORIGIN/../../lib'
for f in "$client"/lib/*.so "$key"/*.so "$key/TUVKMAROVIAPopWin" "$key/TUVKMAROVIAPopWin_DEZO" \
         "$key/tuvk_marovia_USBKeyTools"; do
  expect_runpath "$f" ""
done

# The client's libraries that a program or the extension needs resolve
# inside the staged folder, with no library path set, and nothing is missing.
for f in "$bin/harbrow" "$bin/webext/libharbrow_webext.so"; do
  out=$(env -i PATH=/usr/bin:/bin ldd "$f" 2>&1)
  if grep -q "not found" <<<"$out"; then fail "$f: $(grep 'not found' <<<"$out" | tr -s '\t\n' '  ')"; fi
  needed=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in libovisa.so libfetcha.so; do
    grep -qx "$lib" <<<"$needed" || fail "$f does not need $lib"
  done
  # libketrina is opened at run time: the client starts without it.
  grep -qx libketrina.so <<<"$needed" && fail "$f needs libketrina.so"
  for lib in $needed; do
    [ -e "$client/lib/$lib" ] || continue
    resolved=$(awk -v l="$lib" '$1 == l { print $3 }' <<<"$out")
    [ "$(readlink -f "$resolved")" = "$(readlink -f "$client/lib/$lib")" ] || fail "$f: $lib resolves to '$resolved'"
  done
done

# The emulated key transport is in the key middleware exactly when the build
# asked for it (the packaged build leaves it out).
for f in "$key/libtuvkskf.so" "$key/libtuvkp11.so" "$key/tuvk_marovia_USBKeyTools"; do
  if grep -q -a TUVK_KEY_EMULATOR "$f"; then has=ON; else has=OFF; fi
  [ "$has" = "$emulator" ] || fail "$f: emulated key transport $has, build setting $emulator"
done

# The start script runs the program of its own folder (links resolved) with
# exactly its arguments, whatever the caller's folder, and names the user's
# program folder: $XDG_DATA_HOME/harbrowmrv, else ~/.local/share/harbrowmrv.
copy=$work/start-script
mkdir -p "$copy"
cp "$bin/harbrowmrv.sh" "$copy/"
printf '#!/bin/sh\necho "$0"\necho "$HARBROW_PROGRAM_FOLDER"\nfor a in "$@"; do printf "<%%s>\\n" "$a"; done\n' >"$copy/harbrow"
chmod +x "$copy/harbrow"
ln -s "$copy/harbrowmrv.sh" "$work/linked.sh"
program=$(readlink -f "$copy")/harbrow
expected=$(printf '%s\n' "$program" /data/harbrowmrv '<a b>' '<$HOME;x>' '<>')
for script in "$copy/harbrowmrv.sh" "$work/linked.sh"; do
  got=$(cd / && XDG_DATA_HOME=/data /bin/bash "$script" 'a b' '$HOME;x' '')
  [ "$got" = "$expected" ] || fail "$script started: $got"
done
expected=$(printf '%s\n' "$program" /home/u/.local/share/harbrowmrv)
got=$(cd / && env -u XDG_DATA_HOME HOME=/home/u /bin/bash "$copy/harbrowmrv.sh")
[ "$got" = "$expected" ] || fail "without XDG_DATA_HOME: $got"
got=$(cd / && XDG_DATA_HOME=relative HOME=/home/u /bin/bash "$copy/harbrowmrv.sh")
[ "$got" = "$expected" ] || fail "with a relative XDG_DATA_HOME: $got"
# The restart runs the script's link in the program folder.
folder=$work/program-folder
mkdir -p "$folder"
ln -s "$copy/harbrowmrv.sh" "$folder/harbrowmrv.sh"
got=$(cd "$folder" && XDG_DATA_HOME=/data /bin/bash -c './harbrowmrv.sh; exit')
[ "$got" = "$(printf '%s\n' "$program" /data/harbrowmrv)" ] || fail "the restart's command started: $got"

# Desktop entries start the installed programs.
grep -qx 'Exec=/bin/bash /opt/apps/harbrowmrv/files/bin/harbrowmrv.sh' \
  "$stage/usr/share/applications/harbrowmrv.desktop" || fail "client desktop entry: wrong Exec"
# The key tool: the menu opens its window, the login session starts it
# hidden in the tray (its plug-in monitor).
grep -qx 'Exec=/opt/apps/tuvk-marovia-native/tuvk_marovia_USBKeyTools SHOW' \
  "$stage/usr/share/applications/tuvk-marovia-usbkeytools.desktop" || fail "key tool desktop entry: wrong Exec"
autostart=$stage/etc/xdg/autostart/tuvk-marovia-usbkeytools.desktop
grep -qx 'Exec=/opt/apps/tuvk-marovia-native/tuvk_marovia_USBKeyTools' "$autostart" \
  || fail "key tool autostart entry: wrong Exec"
grep -q -E '^(Hidden=true|X-GNOME-Autostart-enabled=false)' "$autostart" && fail "key tool autostart entry is disabled"
for entry in "$stage"/usr/share/applications/*.desktop "$autostart"; do
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$stage$icon" ] || fail "$entry: icon $icon not installed"
  desktop-file-validate "$entry" || fail "$entry does not validate"
done

finish
