#!/bin/bash
# Start script of the client: runs the installed harbrow (the folder of this
# script, links resolved) in the user's own program folder,
# $XDG_DATA_HOME/harbrowmrv (~/.local/share/harbrowmrv by default), which
# harbrow makes (0700) on the first start and links to the installed start
# script, install.sh and client_ec.cfg. The key tool runs this script as
# "/bin/bash <path>", the client's restart as "harbrowmrv.sh" in the
# program folder (the link).
installed=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")") || exit 1
data=${XDG_DATA_HOME:-}
case "$data" in
  /*) ;;
  *) [ -n "${HOME:-}" ] || { echo "harbrowmrv.sh: HOME is not set" >&2; exit 1; }
     data=$HOME/.local/share ;;
esac
export HARBROW_PROGRAM_FOLDER="$data/harbrowmrv"
exec "$installed/harbrow" "$@"
