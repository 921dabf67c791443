#!/bin/bash
# Installs the client package given as the only argument and starts the
# client again through its start script. The client runs it as
# "bash <program folder>/install.sh <package>" in the program folder; the
# package is a private copy whose digest the client checked: a file in a
# new folder of this user that nobody else can enter. It is removed, with
# its folder, once the installer has run.
set -u

package="${1:-}"
refuse() {
  echo "install.sh: $*" >&2
  exit 2
}
case "$package" in
  /*) ;;
  *) refuse "not a private copy of a package: '$package'" ;;
esac
folder=$(dirname "$package")
[ -f "$package" ] && [ ! -L "$package" ] && [ ! -L "$folder" ] && [ -O "$folder" ] &&
  [ "$(stat -c %a "$folder")" = 700 ] ||
  refuse "'$package' is not a file of a folder only this user can enter"
cd "$(dirname "$0")" || exit 1

# The client that started us ends right after; let it go before the new one
# starts, or the new one would meet the old one's single-instance lock.
for _ in $(seq 1 100); do
  [ "$(cat "/proc/$PPID/comm" 2>/dev/null)" = harbrow ] || break
  sleep 0.1
done

pkexec dpkg -i "$package"
status=$?
rm -f "$package"
rmdir "$folder" 2>/dev/null
[ "$status" = 0 ] || exit 1
exec ./harbrowmrv.sh
