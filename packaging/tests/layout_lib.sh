# Helpers of the install and package checks (sourced).
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
  echo "all checks passed"
}

# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# refused <status> <what must not happen> <command...>: a negative check.
# The command must answer exactly this status, its own "no" (grep's 1: no
# match); 0 fails with the message, and any other status (the command could
# not run or erred) fails as an error, never as a pass.
refused() {
  local expected=$1 what=$2 status; shift 2
  "$@"
  status=$?
  if [ "$status" = "$expected" ]; then return 0; fi
  if [ "$status" = 0 ]; then fail "$what"; else fail "$what: not checked, $1 ended with status $status"; fi
  return 1
}

# layout_paths <layout list> <package|all>: the paths of one package, sorted.
layout_paths() {
  awk -v want="$2" '!/^#/ && NF == 2 && (want == "all" || $1 == want) { print $2 }' "$1" | sort
}

# expect_runpath <file> <run path>: the file's RUNPATH is exactly this (empty:
# none), and it has no RPATH.
expect_runpath() {
  local dynamic runpath
  dynamic=$(readelf -d "$1" 2>&1) || { fail "$1: readelf failed"; return; }
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  [ "$runpath" = "$2" ] || fail "$1: RUNPATH '$runpath', expected '$2'"
  if grep -q '(RPATH)' <<<"$dynamic"; then fail "$1 has an RPATH"; fi
}
