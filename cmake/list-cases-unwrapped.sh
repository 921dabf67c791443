#!/bin/sh
# list-cases-unwrapped.sh <wrapper> <test program> [argument...]
# Runs a test program under its wrapper, except when ctest's discovery only
# asks the program for its list of cases: that runs no test, so it needs
# none of the wrapper's namespaces, helpers or checks of how processes end,
# which cost most of a listing's time.
wrapper=$1
shift
if [ $# -eq 2 ] && [ "$2" = --gtest_list_tests ]; then
  exec "$1" --gtest_list_tests
fi
exec "$wrapper" "$@"
