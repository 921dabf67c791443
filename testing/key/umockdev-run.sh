#!/bin/sh
# Runs a test program with umockdev's preload library, so that a testbed the
# program makes stands in for sysfs and /dev. A sanitizer runtime the program
# is linked with must come first among the preloaded libraries; under
# ThreadSanitizer the races inside umockdev itself are suppressed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
preload=libumockdev-preload.so.0
for runtime in libasan libtsan; do
  path=$(ldd "$1" 2>/dev/null | awk -v lib="$runtime" 'index($1, lib) == 1 { print $3; exit }')
  [ -n "$path" ] && preload="$path:$preload"
  [ -n "$path" ] && [ "$runtime" = libtsan ] &&
    export TSAN_OPTIONS="suppressions=$here/umockdev.tsan-supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
done
exec env LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
