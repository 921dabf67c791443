#!/bin/bash
# Start script of the client: starts harbrow from its program folder (the
# folder of this script) with the arguments it was given. The key tool runs
# it as "/bin/bash <path>", the client's restart as "./harbrowmrv.sh" in the
# program folder.
cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" || exit 1
exec ./harbrow "$@"
