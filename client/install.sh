#!/bin/bash
# Installs the client package given as the only argument, a file of this
# program folder, and starts the client again through its start script.
# The client runs it as "bash install.sh <package file name>" in this folder.
set -u

package="${1:-}"
case "$package" in
  "" | . | .. | */*)
    echo "install.sh: not a package file of the program folder: '$package'" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")" || exit 1
if [ ! -f "$package" ]; then
  echo "install.sh: no package file '$package' in $PWD" >&2
  exit 2
fi

# The client that started us ends right after; let it go before the new one
# starts, or the new one would meet the old one's single-instance lock.
for _ in $(seq 1 100); do
  [ "$(cat "/proc/$PPID/comm" 2>/dev/null)" = harbrow ] || break
  sleep 0.1
done

pkexec dpkg -i "$PWD/$package" || exit 1
exec ./harbrowmrv.sh
